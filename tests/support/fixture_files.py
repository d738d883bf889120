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


def cpu_files(prefix, name, kind, mgmtime=None, cputime=None, onlinetime=None):
    """The files of an LPAR CPU below prefix (a level's path and "/", or
    ""): its type, and each counter given as bytes; None leaves it out."""
    files = {f"{prefix}cpus/{name}/type": kind + b"\n"}
    for field, value in (("mgmtime", mgmtime), ("cputime", cputime),
                         ("onlinetime", onlinetime)):
        if value is not None:
            files[f"{prefix}cpus/{name}/{field}"] = value
    return files


# The files of a z/VM guest, by their path below systems/GUEST/.
ZVM_GUEST_FILES = ("onlinetime_us", "cpus/cputime_us", "cpus/capped", "cpus/dedicated",
                   "cpus/count", "cpus/weight_min", "cpus/weight_max", "cpus/weight_cur",
                   "mem/min_KiB", "mem/max_KiB", "mem/used_KiB", "mem/share_KiB",
                   "samples/cpu_using", "samples/cpu_delay", "samples/mem_delay",
                   "samples/idle", "samples/other", "samples/total")


def zvm_guest(**values):
    """A guest's values, file by file: a complete guest that has logged on
    for 100 s with 2 vCPUs, 50 s of CPU time and 1000 samples; keyword
    arguments (the file's path with __ for /, such as cpus__cputime_us)
    replace a value, None leaves the file out, bytes are written as they
    are."""
    guest = {"onlinetime_us": 100000000, "cpus/cputime_us": 50000000, "cpus/capped": 0,
             "cpus/dedicated": 0, "cpus/count": 2, "cpus/weight_min": 10,
             "cpus/weight_max": 1000, "cpus/weight_cur": 100, "mem/min_KiB": 0,
             "mem/max_KiB": 4194304, "mem/used_KiB": 1048576, "mem/share_KiB": 524288,
             "samples/cpu_using": 250, "samples/cpu_delay": 50, "samples/mem_delay": 10,
             "samples/idle": 650, "samples/other": 40, "samples/total": 1000}
    for name, value in values.items():
        guest[name.replace("__", "/")] = value
    return guest


def zvm_tree(guests, stamp, cpu_count=4):
    """The files of a z/VM tree: guests maps a name (bytes or text) to its
    values (zvm_guest); cpu_count None leaves out the root's cpus/count."""
    files = {"update": b"%d\n" % stamp, "hyp/type": b"z/VM Hypervisor\n", "systems": None}
    if cpu_count is not None:
        files["cpus/count"] = b"%d\n" % cpu_count
    else:
        files["cpus"] = None
    for name, values in guests.items():
        prefix = b"systems/" + os.fsencode(name) + b"/"
        files[prefix[:-1]] = None
        for path, value in values.items():
            if value is None:
                continue
            files[prefix + path.encode()] = value if isinstance(value, bytes) else b"%d\n" % value
    return files
