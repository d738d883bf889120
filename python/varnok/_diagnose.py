# SPDX-License-Identifier: MIT
"""The cause of a failed snapshot, found as the tools find it: the library
reports none, so the root is looked at after the failure, in this order:
missing or not to be looked into, no update file, no right to refresh, no
stamp, a refresh request that fails when made once more (where the stamp did
not advance or is not current), a stamp that is not current, no cpus or
systems directory, and else a refused (busy) or overtaken (changed)
refresh."""

from __future__ import annotations

import errno
import os
import stat
import time
from typing import NamedTuple, Optional

USUAL_MOUNT_POINT = "/sys/hypervisor/s390"
FILESYSTEM_TYPE = "s390_hypfs"
EMULATED_TYPE = "fuse.s390_hypfs"
MOUNT_TABLE = "/etc/mtab"
KERNEL_FILESYSTEMS = "/proc/filesystems"
CLOCK_TOLERANCE = 1



class Diagnosis(NamedTuple):
    """The tools' cause and message; error: the errno of a failed refresh
    request (cause refresh_failed), else None."""
    cause: str
    message: str
    error: Optional[int] = None


def read_update_stamp(root: str) -> Optional[int]:
    """The update stamp as the library reads it: the number at the start of
    root/update, or its modification time where reading it is refused."""
    update = os.path.join(root, "update")
    try:
        descriptor = os.open(update, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        if error.errno in (errno.EMFILE, errno.ENFILE, errno.ENOMEM, errno.EINTR):
            return None
        try:
            return int(os.stat(update).st_mtime)
        except OSError:
            return None
    try:
        text = os.read(descriptor, 31)
    except OSError:
        return None
    finally:
        os.close(descriptor)
    digits = text.lstrip(b" \t\n\v\f\r")
    end = 1 if digits[:1] in (b"-", b"+") else 0
    while end < len(digits) and digits[end:end + 1].isdigit():
        end += 1
    try:
        return int(digits[:end])
    except ValueError:
        return None


def _kernel_has_filesystem() -> bool:
    try:
        with open(KERNEL_FILESYSTEMS, encoding="utf-8", errors="replace") as table:
            return any(line.rstrip("\n").rsplit("\t", 1)[-1] == FILESYSTEM_TYPE
                       for line in table)
    except OSError:
        return False


def _emulated_mount() -> Optional[str]:
    try:
        with open(MOUNT_TABLE, encoding="utf-8", errors="surrogateescape") as table:
            for line in table:
                fields = line.split()
                if len(fields) > 2 and fields[2] == EMULATED_TYPE:
                    return fields[1].replace("\\040", " ")
    except OSError:
        pass
    return None


def _absent(what: str, looked_up: bool) -> Diagnosis:
    if looked_up:
        emulated = _emulated_mount()
        if emulated is not None:
            return Diagnosis("emulated_only",
                             f"no s390 hypervisor filesystem is mounted, but an emulated one "
                             f"({EMULATED_TYPE}) is mounted at {emulated}; give that directory as "
                             f"ROOT to read it")
    if _kernel_has_filesystem():
        return Diagnosis("not_mounted",
                         f"{what}; the s390 hypervisor filesystem is usually mounted at "
                         f"{USUAL_MOUNT_POINT} with 'mount -t {FILESYSTEM_TYPE} none "
                         f"{USUAL_MOUNT_POINT}'")
    return Diagnosis("no_filesystem",
                     f"{what}, and this kernel has no s390 hypervisor filesystem (only s390 "
                     f"machines have one)")


def _no_access(path: str, error: OSError) -> Diagnosis:
    return Diagnosis("no_rights",
                     f"{path}: {os.strerror(error.errno or 0)}: this user may not look into it "
                     f"(or into a directory above it); run as root, or as a user who may")


def _path_failure(root: str, looked_up: bool) -> Optional[Diagnosis]:
    try:
        status = os.stat(root)
    except OSError as error:
        if error.errno == errno.EACCES:
            return _no_access(root, error)
        if error.errno == errno.ENOENT:
            return _absent(f"{root}: no such directory", looked_up)
        if error.errno == errno.ENOTDIR:
            return _absent(f"{root}: not a directory", looked_up)
        return _absent(f"{root}: {os.strerror(error.errno or 0)}", looked_up)
    if not stat.S_ISDIR(status.st_mode):
        return _absent(f"{root}: not a directory", looked_up)
    try:
        os.lstat(os.path.join(root, "update"))
    except OSError as error:
        if error.errno == errno.EACCES:
            return _no_access(root, error)
        return _absent(f"{root} is no s390 hypervisor filesystem: it has no update file",
                       looked_up)
    return None


def _stamp_text(stamp: int) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(stamp))


def _request_refresh(update: str) -> int:
    """Makes the refresh request as the library does: "1" written to the
    update file. 0, or the error of the open or the write."""
    try:
        descriptor = os.open(update, os.O_WRONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK
                             | os.O_NOFOLLOW)
    except OSError as error:
        return error.errno or errno.EIO
    try:
        return 0 if os.write(descriptor, b"1") == 1 else errno.EIO
    except OSError as error:
        return error.errno or errno.EIO
    finally:
        os.close(descriptor)


def _refused(root: str) -> Diagnosis:
    return Diagnosis("busy",
                     f"{root}: the refresh was refused: the data was refreshed in this second "
                     f"already (by another program), and the filesystem allows one refresh a "
                     f"second; try again")


def _refresh_failure(root: str, stamp_before: Optional[int], stamp: int,
                     now: int) -> Optional[Diagnosis]:
    """Where the stamp did not advance over the failed call, or is not
    current, the library's request may have failed: made once more, its
    failure is the cause. A refusal for a refresh in this second is, where
    the stamp is current; where it is not, that refresh took place and the
    stamp is off the clock. None where the request goes through now."""
    current = abs(stamp - now) <= CLOCK_TOLERANCE
    if current and stamp_before != stamp:
        return None
    error = _request_refresh(os.path.join(root, "update"))
    if error == 0:
        return None
    if error == errno.EBUSY:
        return _refused(root) if current else None
    return Diagnosis("refresh_failed",
                     f"the refresh request failed: {os.strerror(error)} (writing "
                     f"{root}/update); the filesystem could not get the hypervisor's data and "
                     f"shows none until a refresh succeeds (the kernel's log may say why)",
                     error)


def diagnose(root: str, stamp_before: Optional[int], looked_up: bool) -> Diagnosis:
    """The cause and message of a failed snapshot of root; stamp_before:
    the update stamp just before the request, where it could be read."""
    failure = _path_failure(root, looked_up)
    if failure is not None:
        return failure
    update = os.path.join(root, "update")
    if not os.access(update, os.W_OK):
        error = errno.EROFS if _read_only(update) else errno.EACCES
        if error == errno.EROFS:
            return Diagnosis("read_only",
                             f"{update}: {os.strerror(error)}: the filesystem is mounted "
                             f"read-only; remount it read-write with 'mount -o remount,rw "
                             f"{root}'")
        return Diagnosis("no_rights",
                         f"{update}: {os.strerror(error)}: refreshing the data needs the right to "
                         f"write this file; run as root, or mount the filesystem with the uid= or "
                         f"gid= option of this user or group")
    stamp = read_update_stamp(root)
    if stamp is None:
        return Diagnosis("no_stamp",
                         f"{update} holds no time stamp, so no refresh can be checked; the update "
                         f"file of the s390 hypervisor filesystem cannot be read and is stamped by "
                         f"its modification time")
    now = int(time.time())
    failure = _refresh_failure(root, stamp_before, stamp, now)
    if failure is not None:
        return failure
    # The request went through this time: the stamp it gave.
    again = read_update_stamp(root)
    stamp = stamp if again is None else again
    if abs(stamp - now) > CLOCK_TOLERANCE:
        off = abs(now - stamp)
        seconds = f"{off} second" + ("" if off == 1 else "s")
        where = " ago" if stamp < now else " ahead of the clock"
        return Diagnosis("stale_stamp",
                         f"the data was last refreshed at {_stamp_text(stamp)}, "
                         f"{seconds}{where}: the refresh did not take effect; check the system "
                         f"clock, and that {root} is the live filesystem and not a copy")
    if not os.path.isdir(os.path.join(root, "cpus")):
        return Diagnosis("no_cpus",
                         f"{root} has no cpus directory, and a snapshot needs the hypervisor's "
                         f"CPUs; a partition sees them only with global performance data "
                         f"authority (in its security settings)")
    if not os.path.isdir(os.path.join(root, "systems")):
        return Diagnosis("no_systems",
                         f"{root} has no systems directory, and a snapshot needs the list of "
                         f"systems; {root} is not a whole hypervisor filesystem")
    if stamp_before is not None and stamp_before == stamp:
        return _refused(root)
    return Diagnosis("changed",
                     f"{root}: the data was refreshed again while it was being read, so the "
                     f"snapshot would not have been consistent; try again")


def _read_only(path: str) -> bool:
    try:
        return bool(os.statvfs(path).f_flag & os.ST_RDONLY)
    except OSError:
        return False
