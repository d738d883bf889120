# SPDX-License-Identifier: MIT
"""The two C libraries through ctypes: their records' layouts, their
operations, and the one lock that keeps their calls from overlapping."""

from __future__ import annotations

import ctypes
import struct
import threading
from typing import Any, Optional

NAME_SIZE = 261
UNREADABLE = 2**64 - 1

# get_hypervisor_rootpath(), get_hypervisor_info() and get_zvm_info() share
# process-wide state and the filesystem's one refresh a second: every call
# of them in this process takes this lock.
LOCK = threading.RLock()


class CpuRecord(ctypes.Structure):
    """struct cpu_record of hypervisor_snapshot.h."""
    _fields_ = [
        ("level", ctypes.c_int32),
        ("name", ctypes.c_char * NAME_SIZE),
        ("type", ctypes.c_char * NAME_SIZE),
        ("mgmtime", ctypes.c_uint64),
        ("cputime", ctypes.c_uint64),
        ("onlinetime", ctypes.c_uint64),
    ]


class SystemRecord(ctypes.Structure):
    """struct system_record of hypervisor_snapshot.h."""


SystemRecord._fields_ = [  # pylint: disable=protected-access
    ("level", ctypes.c_int32),
    ("name", ctypes.c_char * NAME_SIZE),
    ("stamp", ctypes.c_long),
    ("system_count", ctypes.c_int32),
    ("cpu_count", ctypes.c_int32),
    ("systems", ctypes.POINTER(SystemRecord)),
    ("cpus", ctypes.POINTER(CpuRecord)),
]


class ZvmGuestRecord(ctypes.Structure):
    """struct zvm_guest_record of zvm_snapshot.h."""
    _fields_ = [
        ("name", ctypes.c_char * NAME_SIZE),
        ("incomplete", ctypes.c_int32),
        ("cpu_count", ctypes.c_int32),
        ("capped", ctypes.c_int32),
        ("dedicated", ctypes.c_int32),
    ] + [(field, ctypes.c_uint64) for field in (
        "onlinetime_us", "cputime_us", "weight_min", "weight_max", "weight_cur",
        "mem_min_kib", "mem_max_kib", "mem_used_kib", "mem_share_kib",
        "samples_cpu_using", "samples_cpu_delay", "samples_mem_delay",
        "samples_idle", "samples_other", "samples_total")]


class ZvmRecord(ctypes.Structure):
    """struct zvm_record of zvm_snapshot.h."""
    _fields_ = [
        ("type", ctypes.c_char * NAME_SIZE),
        ("stamp", ctypes.c_long),
        ("cpu_count", ctypes.c_int32),
        ("guest_count", ctypes.c_int32),
        ("guests", ctypes.POINTER(ZvmGuestRecord)),
    ]


STRUCTURES = (CpuRecord, SystemRecord, ZvmGuestRecord, ZvmRecord)


def _code(ctype: Any) -> str:
    """The struct module's code of a ctypes field, in standard sizes."""
    if issubclass(ctype, ctypes.Array):
        return f"{ctypes.sizeof(ctype)}s"
    if issubclass(ctype, ctypes._Pointer):  # pylint: disable=protected-access
        ctype = ctypes.c_void_p
    size = ctypes.sizeof(ctype)
    signed = ctype in (ctypes.c_int32, ctypes.c_long, ctypes.c_int64)
    code = {4: "i", 8: "q"}[size]
    return code if signed else code.upper()


def unpacker(structure: Any) -> struct.Struct:
    """A struct.Struct that unpacks records of structure from their bytes,
    field by field, at the offsets ctypes gives them (so the layout test of
    the ctypes structures covers it too)."""
    layout = "="
    position = 0
    for name, ctype in structure._fields_:  # pylint: disable=protected-access
        offset = getattr(structure, name).offset
        if offset > position:
            layout += f"{offset - position}x"
        layout += _code(ctype)
        position = offset + ctypes.sizeof(ctype)
    if ctypes.sizeof(structure) > position:
        layout += f"{ctypes.sizeof(structure) - position}x"
    unpacking = struct.Struct(layout)
    assert unpacking.size == ctypes.sizeof(structure)
    return unpacking


class Libraries:
    """libvarnok.so.0 and libvarnok-zvm.so.0, each loaded when first used
    (through the loader's search path: LD_LIBRARY_PATH, then the system's)."""

    def __init__(self) -> None:
        self._lpar: Optional[ctypes.CDLL] = None
        self._zvm: Optional[ctypes.CDLL] = None

    @property
    def lpar(self) -> ctypes.CDLL:
        """libvarnok.so.0, its operations typed."""
        if self._lpar is None:
            library = ctypes.CDLL("libvarnok.so.0", use_errno=True)
            library.get_hypervisor_rootpath.restype = ctypes.c_char_p
            library.get_hypervisor_rootpath.argtypes = []
            library.get_hypervisor_info.restype = ctypes.POINTER(SystemRecord)
            library.get_hypervisor_info.argtypes = [ctypes.c_char_p]
            library.release_hypervisor_info.restype = None
            library.release_hypervisor_info.argtypes = [ctypes.POINTER(SystemRecord)]
            self._lpar = library
        return self._lpar

    @property
    def zvm(self) -> ctypes.CDLL:
        """libvarnok-zvm.so.0, its operations typed."""
        if self._zvm is None:
            library = ctypes.CDLL("libvarnok-zvm.so.0", use_errno=True)
            library.get_zvm_info.restype = ctypes.POINTER(ZvmRecord)
            library.get_zvm_info.argtypes = [ctypes.c_char_p]
            library.release_zvm_info.restype = None
            library.release_zvm_info.argtypes = [ctypes.POINTER(ZvmRecord)]
            self._zvm = library
        return self._zvm


LIBRARIES = Libraries()
