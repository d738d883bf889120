# SPDX-License-Identifier: MIT
"""The environment in which the tests run the programs: the search path,
UTC, the C locale, and the sanitizers' options that the test was given."""

import os

SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def base_environment(**extra):
    """That environment, with the variables of extra added or replaced."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LC_ALL": "C"}
    env.update((name, os.environ[name]) for name in SANITIZER_OPTIONS if name in os.environ)
    env.update(extra)
    return env
