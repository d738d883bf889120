# SPDX-License-Identifier: MIT
"""The snapshot's objects: immutable, typed, and the same whether taken live
or read back from a recording.

Counters are microseconds as the files hold them, None where a counter could
not be read (never 0). Names are the bytes of the directory names, decoded
as UTF-8 with surrogateescape (os.fsencode gives the bytes back)."""

from __future__ import annotations

import dataclasses
from typing import Iterator, NamedTuple, Optional, Tuple, Union

LEVEL_HYPERVISOR = 1
"""The level of a record whose directory is the mount point."""
LEVEL_SYSTEM = 2
"""The level of every other record."""


class Cpu(NamedTuple):
    """One CPU listed in a level's cpus directory."""

    path: str
    """Its directory below the root: "cpus/0", "systems/LP01/cpus/3"."""
    level: int
    """The level of the record that lists it."""
    name: str
    """Its directory name below cpus (the CPU address)."""
    type: str
    """The first line of its type file ("IFL", "CP"), or "n/a"."""
    mgmtime: Optional[int]
    """Management time in microseconds; None where unreadable."""
    cputime: Optional[int]
    """CPU time in microseconds; None where unreadable (physical CPUs)."""
    onlinetime: Optional[int]
    """Time online in microseconds; None where unreadable."""


@dataclasses.dataclass(frozen=True, slots=True)
class System:
    """One level of the tree: the hypervisor (the root) or a system below
    it. cpus and systems are None where the level's directory of them could
    not be listed."""

    path: str
    """The system names from the top joined by "/": "" for the hypervisor,
    "LP01" for a partition, "LP01/G1" for a system below it."""
    level: int
    """LEVEL_HYPERVISOR or LEVEL_SYSTEM."""
    name: str
    """The root: the hypervisor type or "unknown"; a system: its directory
    name below systems."""
    cpus: Optional[Tuple[Cpu, ...]]
    systems: Optional[Tuple["System", ...]]

    @property
    def directory(self) -> str:
        """The level's directory below the root: "" for the hypervisor,
        "systems/LP01/systems/G1" for a nested system."""
        return "/".join("systems/" + part for part in self.path.split("/")) if self.path else ""

    @property
    def depth(self) -> int:
        """0 for the hypervisor, 1 for its systems, and so on."""
        return self.path.count("/") + 1 if self.path else 0


@dataclasses.dataclass(frozen=True, slots=True)
class Snapshot:
    """A consistent snapshot of the hypervisor filesystem's CPU data."""

    stamp: int
    """The update stamp of the refresh, seconds since the epoch."""
    hypervisor: System
    """The root level: its name is the hypervisor type."""

    def levels(self) -> Iterator[System]:
        """Every level, each before the systems below it, in the records'
        order (the hypervisor first)."""
        pending = [self.hypervisor]
        while pending:
            level = pending.pop()
            yield level
            if level.systems:
                pending.extend(reversed(level.systems))

    def cpus(self) -> Iterator[Cpu]:
        """Every CPU of every level, in the order of levels()."""
        for level in self.levels():
            yield from level.cpus or ()

    def system(self, path: str) -> System:
        """The level at path ("" for the hypervisor, "LP01/G1");
        KeyError where there is none."""
        level = self.hypervisor
        for name in path.split("/") if path else ():
            found = [system for system in level.systems or () if system.name == name]
            if not found:
                raise KeyError(path)
            level = found[0]
        return level

    def cpu(self, path: str) -> Cpu:
        """The CPU whose directory below the root is path ("cpus/0",
        "systems/LP01/cpus/3"); KeyError where there is none."""
        level_directory, _, name = path.rpartition("cpus/")
        parts = level_directory.rstrip("/").split("/") if level_directory else []
        if len(parts) % 2 or any(part != "systems" for part in parts[::2]):
            raise KeyError(path)
        try:
            level = self.system("/".join(parts[1::2]))
        except KeyError:
            raise KeyError(path) from None
        for cpu in level.cpus or ():
            if cpu.name == name:
                return cpu
        raise KeyError(path)


class Guest(NamedTuple):
    """One z/VM guest: a directory below systems. Times in microseconds,
    memory in KiB, samples as counts since the guest logged on; None where a
    value was marked unreadable."""

    name: str
    incomplete: bool
    """True when any field below is None."""
    cpu_count: Optional[int]
    """Virtual CPUs."""
    capped: Optional[int]
    """1 when the guest's CPU share is capped, else 0."""
    dedicated: Optional[int]
    """1 when its virtual CPUs have dedicated real ones, else 0."""
    onlinetime_us: Optional[int]
    """Time since the guest logged on."""
    cputime_us: Optional[int]
    """CPU time over all its virtual CPUs."""
    weight_min: Optional[int]
    weight_max: Optional[int]
    weight_cur: Optional[int]
    mem_min_kib: Optional[int]
    mem_max_kib: Optional[int]
    mem_used_kib: Optional[int]
    mem_share_kib: Optional[int]
    samples_cpu_using: Optional[int]
    samples_cpu_delay: Optional[int]
    samples_mem_delay: Optional[int]
    samples_idle: Optional[int]
    samples_other: Optional[int]
    samples_total: Optional[int]
    """All samples: the five above are parts of it."""


@dataclasses.dataclass(frozen=True, slots=True)
class ZvmSnapshot:
    """A consistent snapshot of a z/VM hypervisor's guests."""

    type: str
    """The first line of hyp/type: "z/VM Hypervisor"."""
    stamp: int
    """The update stamp of the refresh, seconds since the epoch."""
    cpu_count: Optional[int]
    """The hypervisor's CPUs; None where unreadable."""
    guests: Tuple[Guest, ...]

    def guest(self, name: str) -> Guest:
        """The guest named name; KeyError where there is none."""
        for guest in self.guests:
            if guest.name == name:
                return guest
        raise KeyError(name)


AnySnapshot = Union[Snapshot, ZvmSnapshot]
