#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A day of an LPAR hypervisor recorded every minute, for the examples of
docs/REPORTING.md: 12 partitions on 4 CPs and 8 IFLs, busier in the
working hours, one partition re-IPLed at noon and a quarter of an hour in
which no snapshot was taken.

    example_day.py FILE
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# pylint: disable=wrong-import-position
from recordings import Lpar, failure, header, write  # noqa: E402

START = 1798156800  # 2026-12-25 00:00:00 UTC
NAMES = ["PROD1", "PROD2", "PROD3", "DB1", "DB2", "WEB1", "WEB2", "BATCH", "TEST1", "TEST2",
         "DEV", "ADMIN"]


def day():
    machine = Lpar({"CP": 4, "IFL": 8},
                   {name: ["CP", "IFL", "IFL"] if i < 8 else ["CP", "IFL"]
                    for i, name in enumerate(NAMES)}, START)
    lines = [header("lpar7"), machine.line()]
    for minute in range(1, 24 * 60):
        hour = minute / 60
        working = 0.7 * max(0.0, math.sin((hour - 6) / 12 * math.pi))
        busy = {name: [0.05 + 0.5 * working * (1 - i / 14) + 0.05 * math.sin(minute / 7 + i),
                       0.1 + 0.6 * working * (1 - i / 16),
                       0.05 + 0.3 * (1 if name == "BATCH" and hour < 5 else working)]
                for i, name in enumerate(NAMES)}
        machine.advance(60, busy, mgmt=0.02)
        if minute == 12 * 60:
            machine.reset("TEST2")
        if 15 * 60 < minute <= 15 * 60 + 15:
            if minute % 5 == 0:
                lines.append(failure(machine.stamp, "the filesystem is busy"))
            continue
        lines.append(machine.line())
    return lines


if __name__ == "__main__":
    write(sys.argv[1], day())
