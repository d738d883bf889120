# SPDX-License-Identifier: MIT
"""Fixture trees for the programs' tests, written from a table of files."""

import os

T0 = 1797000000  # 2026-12-11 14:40:00 UTC: the fake clock of fixture trees


def build_tree(root, files):
    """Writes files (path -> bytes, or None for an empty directory) below
    root, which is created if needed. Paths are text or bytes."""
    os.makedirs(root, exist_ok=True)
    for path, content in files.items():
        full = os.path.join(os.fsencode(root), os.fsencode(path))
        if content is None:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(content)
