# SPDX-License-Identifier: MIT
"""Why a snapshot could not be taken: OSError subclasses with the errno and
the cause that the tools give (varnok-snapshot's message, varnok-exporter's
cause label)."""

from __future__ import annotations

import errno as errnos
from typing import Dict, Optional, Type


class SnapshotError(OSError):
    """A snapshot that could not be taken. errno is the error's number,
    strerror the tools' message (what is wrong, then what to do), cause the
    tools' short name of the cause, filename the root."""

    cause: str = ""
    """"busy", "changed", "stale_stamp", "no_stamp", "refresh_failed", "not_mounted",
    "no_filesystem", "emulated_only", "no_cpus", "no_systems", "no_rights",
    "read_only" or "wrong_layout"."""
    transient = False
    """Whether the same request may well succeed in a later second."""

    def __init__(self, error: int, message: str, root: str, cause: str) -> None:
        super().__init__(error, message, root)
        self.cause = cause

    def __str__(self) -> str:
        return str(self.strerror)


class BusyError(SnapshotError):
    """The refresh was refused: the filesystem was refreshed in this second
    already (EBUSY)."""
    transient = True


class ChangedError(SnapshotError):
    """The data was refreshed again while it was read (EAGAIN)."""
    transient = True


class StaleError(SnapshotError):
    """The refresh did not take effect: the update stamp is not the current
    time, or there is none (ESTALE)."""


class RefreshFailedError(SnapshotError):
    """The refresh request failed: the filesystem could not get the
    hypervisor's data (errno: the error of the write to the update file,
    ENOSYS or ENOMEM for a failed hypervisor call)."""


class NotMountedError(SnapshotError):
    """The root is not a whole hypervisor filesystem: nothing mounted, no
    such filesystem, or its cpus or systems directory missing (ENOENT)."""


class NoRightsError(SnapshotError):
    """This user may not look into the root or refresh it, or it is mounted
    read-only (EACCES, EROFS)."""


class WrongLayoutError(SnapshotError):
    """The tree is of another hypervisor's layout than the call reads
    (EMEDIUMTYPE)."""


# Each cause's class and errno (refresh_failed: where the failed write's
# error is not known).
CAUSES: Dict[str, tuple] = {
    "busy": (BusyError, errnos.EBUSY),
    "changed": (ChangedError, errnos.EAGAIN),
    "stale_stamp": (StaleError, errnos.ESTALE),
    "no_stamp": (StaleError, errnos.ESTALE),
    "refresh_failed": (RefreshFailedError, errnos.EIO),
    "not_mounted": (NotMountedError, errnos.ENOENT),
    "no_filesystem": (NotMountedError, errnos.ENODEV),
    "emulated_only": (NotMountedError, errnos.ENOENT),
    "no_cpus": (NotMountedError, errnos.ENOENT),
    "no_systems": (NotMountedError, errnos.ENOENT),
    "no_rights": (NoRightsError, errnos.EACCES),
    "read_only": (NoRightsError, errnos.EROFS),
    "wrong_layout": (WrongLayoutError, errnos.EMEDIUMTYPE),
}


def snapshot_error(cause: str, message: str, root: str,
                   error: Optional[int] = None) -> SnapshotError:
    """The error of cause, with message; error: its errno where not the
    cause's own (the failed refresh request's)."""
    kind: Type[SnapshotError]
    kind, number = CAUSES[cause]
    return kind(number if error is None else error, message, root, cause)
