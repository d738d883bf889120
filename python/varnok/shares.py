# SPDX-License-Identifier: MIT
"""Busy and management shares, by the one rule of the tools (varnok-snapshot,
varnok-top, varnok-exporter's documentation): in percent of one CPU, 100
being one CPU busy all the time.

Without an earlier snapshot a CPU's share is its counter against its online
time (the hypervisor's physical CPUs have none, so no share). Over an
interval it is the counter's growth against the growth of the online time
where that advanced, else against the wall time between the two refreshes.
No share (None) where a counter is unreadable in either snapshot, went back,
the CPU is new, no time passed, or the counter grew by more than the time
it is measured against. A level's share is the sum over its own CPUs that
have one (None where none has).

A z/VM guest's busy share is its CPU time against its online time times its
virtual CPUs, in percent of one CPU (two busy vCPUs make 200); each sample
share is the growth of the state's samples against the growth of all
samples."""

from __future__ import annotations

import dataclasses
import types
from typing import Dict, Mapping, Optional, overload

from .records import Cpu, Guest, Snapshot, ZvmSnapshot

_MICROSECONDS = 1e6
_PERCENT = 100.0


class Share(tuple):
    """busy and mgmt shares of a CPU or a level, each None where the
    counters do not tell."""

    __slots__ = ()

    def __new__(cls, busy: Optional[float], mgmt: Optional[float]) -> "Share":
        return tuple.__new__(cls, (busy, mgmt))

    @property
    def busy(self) -> Optional[float]:
        """The share of CPU time."""
        return self[0]

    @property
    def mgmt(self) -> Optional[float]:
        """The share of management time."""
        return self[1]

    def __repr__(self) -> str:
        return f"Share(busy={self[0]!r}, mgmt={self[1]!r})"


@dataclasses.dataclass(frozen=True, slots=True)
class Shares:
    """The shares of one snapshot's CPUs and levels."""

    seconds: int
    """Seconds between the two refreshes; 0 over online time."""
    cpus: Mapping[str, Share]
    """Each CPU's shares by its directory below the root ("cpus/0",
    "systems/LP01/cpus/3")."""
    systems: Mapping[str, Share]
    """Each level's shares by its path ("" the hypervisor, "LP01")."""


@dataclasses.dataclass(frozen=True, slots=True)
class GuestShare:
    """A z/VM guest's shares, each None where the counters do not tell."""

    busy: Optional[float]
    using: Optional[float]
    """Samples running."""
    cpu_delay: Optional[float]
    """Samples waiting for a CPU."""
    mem_delay: Optional[float]
    """Samples waiting for memory."""
    idle: Optional[float]
    other: Optional[float]


@dataclasses.dataclass(frozen=True, slots=True)
class GuestShares:
    """The shares of one z/VM snapshot's guests."""

    seconds: int
    guests: Mapping[str, GuestShare]
    """Each guest's shares by its name."""


def growth(now: Optional[int], before: Optional[int]) -> Optional[float]:
    """How much a counter grew; None where it is unreadable in either
    snapshot or went back."""
    if now is None or before is None or now < before:
        return None
    return float(now - before)


def share_of(used: Optional[float], basis: Optional[float]) -> Optional[float]:
    """used against basis in percent; None where either is None, basis is
    not above 0, or used exceeds it."""
    if used is None or basis is None or basis <= 0 or used > basis:
        return None
    return used / basis * _PERCENT


def _add(total: Optional[float], value: Optional[float]) -> Optional[float]:
    if value is None:
        return total
    return value if total is None else total + value


def _cpu_share(cpu: Cpu, before: Optional[Cpu], seconds: int, interval: bool) -> Share:
    if not interval:
        online = growth(cpu.onlinetime, 0)
        return Share(share_of(growth(cpu.cputime, 0), online),
                     share_of(growth(cpu.mgmtime, 0), online))
    if before is None:
        return Share(None, None)
    basis = growth(cpu.onlinetime, before.onlinetime)
    if basis is None or basis <= 0:
        basis = seconds * _MICROSECONDS if seconds > 0 else None
    return Share(share_of(growth(cpu.cputime, before.cputime), basis),
                 share_of(growth(cpu.mgmtime, before.mgmtime), basis))


def _seconds(earlier_stamp: Optional[int], stamp: int) -> int:
    if earlier_stamp is None or stamp <= earlier_stamp:
        return 0
    return stamp - earlier_stamp


def _tree_shares(earlier: Optional[Snapshot], later: Snapshot) -> Shares:
    seconds = _seconds(earlier.stamp if earlier is not None else None, later.stamp)
    previous: Dict[str, Cpu] = {}
    if earlier is not None:
        previous = {cpu.path: cpu for cpu in earlier.cpus()}
    cpus: Dict[str, Share] = {}
    systems: Dict[str, Share] = {}
    for level in later.levels():
        busy: Optional[float] = None
        mgmt: Optional[float] = None
        for cpu in level.cpus or ():
            share = _cpu_share(cpu, previous.get(cpu.path), seconds, earlier is not None)
            cpus[cpu.path] = share
            busy = _add(busy, share[0])
            mgmt = _add(mgmt, share[1])
        systems[level.path] = Share(busy, mgmt)
    return Shares(seconds, types.MappingProxyType(cpus), types.MappingProxyType(systems))


def _guest_share(guest: Guest, before: Optional[Guest]) -> GuestShare:
    def grown(field: str) -> Optional[float]:
        return growth(getattr(guest, field), getattr(before, field) if before else 0)
    online = grown("onlinetime_us")
    busy = None
    if online is not None and guest.cpu_count is not None and guest.cpu_count > 0:
        vcpus = float(guest.cpu_count)
        busy = share_of(grown("cputime_us"), online * vcpus)
        busy = busy * vcpus if busy is not None else None
    total = grown("samples_total")
    return GuestShare(busy, *(share_of(grown("samples_" + state), total)
                              for state in ("cpu_using", "cpu_delay", "mem_delay",
                                            "idle", "other")))


def _guest_shares(earlier: Optional[ZvmSnapshot], later: ZvmSnapshot) -> GuestShares:
    seconds = _seconds(earlier.stamp if earlier is not None else None, later.stamp)
    previous = {guest.name: guest for guest in earlier.guests} if earlier is not None else {}
    guests: Dict[str, GuestShare] = {}
    for guest in later.guests:
        if earlier is not None and guest.name not in previous:
            guests[guest.name] = GuestShare(None, None, None, None, None, None)
        else:
            guests[guest.name] = _guest_share(guest, previous.get(guest.name))
    return GuestShares(seconds, types.MappingProxyType(guests))


@overload
def shares(earlier: Optional[Snapshot], later: Snapshot) -> Shares: ...
@overload
def shares(earlier: Optional[ZvmSnapshot], later: ZvmSnapshot) -> GuestShares: ...


def shares(earlier, later):  # type: ignore[no-untyped-def]
    """The shares of later's CPUs and levels (or z/VM guests) over the
    interval since earlier, or, with earlier None, since they came online
    (logged on). The two snapshots must be of the same kind."""
    if isinstance(later, ZvmSnapshot):
        if earlier is not None and not isinstance(earlier, ZvmSnapshot):
            raise TypeError("shares of a z/VM snapshot need an earlier z/VM snapshot")
        return _guest_shares(earlier, later)
    if not isinstance(later, Snapshot) or (
            earlier is not None and not isinstance(earlier, Snapshot)):
        raise TypeError("shares need two snapshots of the same kind")
    return _tree_shares(earlier, later)
