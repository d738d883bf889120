#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The package's ctypes records against the C compiler's layout of the
public headers: every field's offset and size and every record's size, as
the program layout_dump (built from the headers for the same machine)
prints them. Also the byte unpacking built from the ctypes layout, on a
record filled through ctypes. Usage: layout_test.py DUMP-OUTPUT-FILE"""
import ctypes
import sys
import unittest

from varnok import _clib

RECORDS = {"cpu_record": _clib.CpuRecord, "system_record": _clib.SystemRecord,
           "zvm_guest_record": _clib.ZvmGuestRecord, "zvm_record": _clib.ZvmRecord}
DUMP = sys.argv.pop(1)


class LayoutTest(unittest.TestCase):
    def setUp(self):
        with open(DUMP, encoding="ascii") as dump:
            self.lines = [line.split() for line in dump if line.strip()]

    def test_every_field_has_the_headers_offset_and_size(self):
        seen = set()
        for record, field, offset, size in self.lines:
            structure = RECORDS[record]
            with self.subTest(record=record, field=field):
                if field == "-":
                    self.assertEqual(ctypes.sizeof(structure), int(size))
                    continue
                described = getattr(structure, field)
                self.assertEqual((described.offset, described.size), (int(offset), int(size)))
                seen.add((record, field))
        declared = {(record, name) for record, structure in RECORDS.items()
                    for name, _ in structure._fields_}  # pylint: disable=protected-access
        self.assertEqual(declared, seen, "fields the C program does not print, or ctypes lacks")

    def test_the_unpacking_reads_each_field_where_ctypes_puts_it(self):
        guest = _clib.ZvmGuestRecord()
        guest.name = b"LINUX01"
        guest.cpu_count = -1
        guest.samples_total = 2**64 - 2
        guest.onlinetime_us = 2**40 + 7
        fields = _clib.unpacker(_clib.ZvmGuestRecord).unpack(bytes(guest))
        self.assertEqual(fields[0].rstrip(b"\0"), b"LINUX01")
        self.assertEqual((fields[2], fields[5], fields[-1]), (-1, 2**40 + 7, 2**64 - 2))
        cpu = _clib.CpuRecord(level=2, name=b"3", type=b"IFL", mgmtime=1, cputime=2**33,
                              onlinetime=2**64 - 1)
        self.assertEqual(_clib.unpacker(_clib.CpuRecord).unpack(bytes(cpu))[3:],
                         (1, 2**33, 2**64 - 1))


if __name__ == "__main__":
    unittest.main()
