#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a recording for the report's benchmark to standard output: DAYS
days of snapshots every minute of an LPAR hypervisor with PARTITIONS
partitions of CPUS logical CPUs each (IFL and CP), on 64 physical CPUs,
their counters advancing minute by minute with a load that moves through
the day as the emulator's do.

    bench/report_recording.py DAYS [PARTITIONS [CPUS]] | zstd -q -o FILE
"""
import json
import math
import sys

START = 1798156800  # 2026-12-25 00:00:00 UTC
STEP = 60
MICROSECONDS = 1_000_000


def main():
    days = int(sys.argv[1])
    partitions = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    cpus = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    out = sys.stdout
    out.write(json.dumps({"format": "varnok-recording", "version": 1, "host": "bench",
                          "tool": "varnok-snapshot", "tool_version": "0.1.0"}) + "\n")
    kinds = ["CP" if i % 4 == 0 else "IFL" for i in range(cpus)]
    physical = ",".join('{"name":"%d","type":"%s","mgmtime":%%d,"cputime":null,'
                        '"onlinetime":null}' % (i, "CP" if i < 16 else "IFL")
                        for i in range(64))
    names = ["LP%02d" % p for p in range(partitions)]
    cputime = [[0] * cpus for _ in range(partitions)]
    online = 0
    mgmt = 0
    for step in range(days * 1440 + 1):
        stamp = START + step * STEP
        hour = (step % 1440) / 60
        load = 0.2 + 0.6 * max(0.0, math.sin((hour - 6) / 12 * math.pi))
        systems = []
        for p, name in enumerate(names):
            row = cputime[p]
            entries = []
            for c in range(cpus):
                if step > 0:
                    row[c] += int(STEP * MICROSECONDS * load * (0.5 + ((p * 7 + c * 3 + step)
                                                                          % 11) / 22))
                entries.append('{"name":"%d","type":"%s","mgmtime":%d,"cputime":%d,'
                               '"onlinetime":%d}' % (c, kinds[c], mgmt // 10, row[c], online))
            systems.append('{"name":"%s","cpus":[%s],"systems":[]}' % (name, ",".join(entries)))
        out.write('{"stamp":%d,"hypervisor":"LPAR Hypervisor","level":"hypervisor",'
                  '"cpus":[%s],"systems":[%s]}\n'
                  % (stamp, physical.replace("%d", str(mgmt)), ",".join(systems)))
        online += STEP * MICROSECONDS
        mgmt += STEP * MICROSECONDS // 100


if __name__ == "__main__":
    main()
