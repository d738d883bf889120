# SPDX-License-Identifier: MIT
"""Consistent snapshots of the s390 hypervisor filesystem's CPU data, for
Python: libvarnok.so.0 (and libvarnok-zvm.so.0 for z/VM guests) through
ctypes.

    import varnok
    earlier = varnok.snapshot()
    ...
    later = varnok.snapshot()
    for path, share in varnok.shares(earlier, later).systems.items():
        print(path or later.hypervisor.name, share.busy)

Each call refreshes the filesystem once and reads it under that refresh; the
filesystem allows one refresh a second. The calls of this package are
serialized within the process (the libraries require it), so threads may
call them freely. A snapshot that cannot be taken raises a SnapshotError
(an OSError) whose subclass, errno and cause say why, as the tools do."""

from __future__ import annotations

import ctypes
import errno as errnos
import os
from typing import Optional

from . import _clib, _convert, _diagnose
from .errors import (BusyError, ChangedError, NoRightsError, NotMountedError,
                     RefreshFailedError, SnapshotError, StaleError, WrongLayoutError,
                     snapshot_error)
from .records import (LEVEL_HYPERVISOR, LEVEL_SYSTEM, AnySnapshot, Cpu, Guest, Snapshot,
                      System, ZvmSnapshot)
from .recording import RecordedFailure, RecordingError, RecordingWarning, read_recording
from .shares import GuestShare, GuestShares, Share, Shares, shares

__version__ = "0.1.0"

ZVM_TYPE = "z/VM Hypervisor"
"""The hypervisor type (the root's name) of a z/VM tree."""


def rootpath() -> str:
    """The directory where the hypervisor filesystem is mounted, from the
    first s390_hypfs entry of /etc/mtab, else "/sys/hypervisor"."""
    with _clib.LOCK:
        path = _clib.LIBRARIES.lpar.get_hypervisor_rootpath()
        return os.fsdecode(path)


def _root_of(root: Optional[str]) -> tuple:
    if root is None:
        return rootpath(), True
    return os.fspath(root), False


def _failure(root: str, stamp_before: Optional[int], looked_up: bool) -> SnapshotError:
    cause, message, error = _diagnose.diagnose(root, stamp_before, looked_up)
    return snapshot_error(cause, message, root, error)


def snapshot(root: Optional[str] = None) -> Snapshot:
    """Refreshes the filesystem at root (default: rootpath()) and returns
    its levels and CPUs under that one refresh. Raises a SnapshotError where
    no consistent snapshot can be taken. On a z/VM tree the levels are its
    guests without their values: take those with zvm_snapshot()."""
    with _clib.LOCK:
        path, looked_up = _root_of(root)
        stamp_before = _diagnose.read_update_stamp(path)
        library = _clib.LIBRARIES.lpar
        tree = library.get_hypervisor_info(os.fsencode(path))
        if not tree:
            raise _failure(path, stamp_before, looked_up)
        try:
            return _convert.snapshot(ctypes.cast(tree, ctypes.c_void_p).value)
        finally:
            library.release_hypervisor_info(tree)


def zvm_snapshot(root: Optional[str] = None) -> ZvmSnapshot:
    """Refreshes the filesystem at root (default: rootpath()) and returns
    its z/VM guests under that one refresh. Raises WrongLayoutError for a
    tree of another hypervisor, and another SnapshotError where no
    consistent snapshot can be taken."""
    with _clib.LOCK:
        path, looked_up = _root_of(root)
        stamp_before = _diagnose.read_update_stamp(path)
        library = _clib.LIBRARIES.zvm
        ctypes.set_errno(0)
        record = library.get_zvm_info(os.fsencode(path))
        if not record:
            if ctypes.get_errno() == errnos.EMEDIUMTYPE:
                raise snapshot_error("wrong_layout",
                                     f"{path} is no z/VM hypervisor's tree: its hyp/type does "
                                     f"not say {ZVM_TYPE}", path)
            raise _failure(path, stamp_before, looked_up)
        try:
            return _convert.zvm_snapshot(ctypes.cast(record, ctypes.c_void_p).value)
        finally:
            library.release_zvm_info(record)


__all__ = [
    "AnySnapshot", "BusyError", "ChangedError", "Cpu", "Guest", "GuestShare", "GuestShares",
    "LEVEL_HYPERVISOR", "LEVEL_SYSTEM", "NoRightsError", "NotMountedError", "RecordedFailure",
    "RecordingError", "RecordingWarning", "RefreshFailedError", "Share", "Shares", "Snapshot",
    "SnapshotError", "StaleError", "System", "WrongLayoutError", "ZVM_TYPE", "ZvmSnapshot", "read_recording",
    "rootpath", "shares", "snapshot", "zvm_snapshot",
]
