# SPDX-License-Identifier: MIT
"""The C records turned into the package's objects: each array read at once
as bytes and unpacked by the records' layout."""

from __future__ import annotations

import ctypes
from typing import Optional, Tuple

from . import _clib
from .records import Cpu, Guest, Snapshot, System, ZvmSnapshot

_CPU = _clib.unpacker(_clib.CpuRecord)
_SYSTEM = _clib.unpacker(_clib.SystemRecord)
_GUEST = _clib.unpacker(_clib.ZvmGuestRecord)
_ZVM = _clib.unpacker(_clib.ZvmRecord)
_UNREADABLE = _clib.UNREADABLE


def text(raw: bytes) -> str:
    """A record's text: its bytes up to the first NUL."""
    return raw.partition(b"\0")[0].decode("utf-8", "surrogateescape")


def _counter(value: int) -> Optional[int]:
    return None if value == _UNREADABLE else value


def _cpus(address: int, count: int, level_directory: str) -> Optional[Tuple[Cpu, ...]]:
    if count < 0:
        return None
    if count == 0 or not address:
        return ()
    prefix = level_directory + "/cpus/" if level_directory else "cpus/"
    data = ctypes.string_at(address, count * _CPU.size)
    cpus = []
    for level, name, kind, mgmtime, cputime, onlinetime in _CPU.iter_unpack(data):
        name = text(name)
        cpus.append(Cpu(prefix + name, level, name, text(kind),
                        None if mgmtime == _UNREADABLE else mgmtime,
                        None if cputime == _UNREADABLE else cputime,
                        None if onlinetime == _UNREADABLE else onlinetime))
    return tuple(cpus)


def _system(fields: tuple, path: str) -> System:
    level, name, _stamp, system_count, cpu_count, systems, cpus = fields
    name = text(name)
    directory = "/".join("systems/" + part for part in path.split("/")) if path else ""
    return System(path, level, name, _cpus(cpus, cpu_count, directory),
                  _systems(systems, system_count, path))


def _systems(address: int, count: int, parent: str) -> Optional[Tuple[System, ...]]:
    if count < 0:
        return None
    if count == 0 or not address:
        return ()
    data = ctypes.string_at(address, count * _SYSTEM.size)
    systems = []
    for fields in _SYSTEM.iter_unpack(data):
        name = text(fields[1])
        systems.append(_system(fields, parent + "/" + name if parent else name))
    return tuple(systems)


def snapshot(root: ctypes.c_void_p) -> Snapshot:
    """The objects of a tree of get_hypervisor_info() (not released here)."""
    fields = _SYSTEM.unpack(ctypes.string_at(root, _SYSTEM.size))
    return Snapshot(fields[2], _system(fields, ""))


def zvm_snapshot(record: ctypes.c_void_p) -> ZvmSnapshot:
    """The objects of a record of get_zvm_info() (not released here)."""
    kind, stamp, cpu_count, guest_count, guests = _ZVM.unpack(
        ctypes.string_at(record, _ZVM.size))
    made = []
    if guest_count > 0 and guests:
        data = ctypes.string_at(guests, guest_count * _GUEST.size)
        for name, incomplete, vcpus, capped, dedicated, *counters in _GUEST.iter_unpack(data):
            made.append(Guest(text(name), incomplete != 0,
                              None if vcpus < 0 else vcpus,
                              None if capped < 0 else capped,
                              None if dedicated < 0 else dedicated,
                              *[_counter(value) for value in counters]))
    return ZvmSnapshot(text(kind), stamp, None if cpu_count < 0 else cpu_count, tuple(made))
