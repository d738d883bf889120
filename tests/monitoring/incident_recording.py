# SPDX-License-Identifier: MIT
"""Recordings of an incident, written as varnok-snapshot writes them
(docs/RECORDING.md), for the tests that take the past into Prometheus and
VictoriaMetrics.

Two machines, each recorded every STEP seconds for SPAN seconds, quiet but
for INCIDENT (seconds from the start, start and end): on the LPAR machine
PROD's two logical CPs, busy 0.30 each, then 0.95; on z/VM LINUX1's two
virtual CPUs, 0.40 each, then 0.90. The counters are read at a moment
within the second of the stamp (as the filesystem's are), so that a share
over a window is the counters' difference over those two snapshots, not
the stamps' busy share exactly.
"""
import json

STEP = 30
SPAN = 2 * 3600
INCIDENT = (3600, 3600 + 20 * 60)
US = 1000000

# The LPAR machine: physical CPs 0 and 1 and IFL 2 (managed a hundredth of
# the time each); PROD with two CPs, TEST with an IFL busy 0.20.
LPAR_QUIET, LPAR_BUSY = 0.30, 0.95
PHYSICAL = (("0", "CP"), ("1", "CP"), ("2", "IFL"))
PHYSICAL_MANAGEMENT = 0.01
TEST_BUSY = 0.20
# z/VM: 4 CPUs; LINUX1 two virtual CPUs at weight 100, LINUX2 one at 300,
# busy 0.50.
ZVM_CPUS = 4
ZVM_QUIET, ZVM_BUSY = 0.40, 0.90
LINUX2_BUSY = 0.50


def read_moment(index):
    """Seconds after the stamp at which snapshot index's counters were read."""
    return (index * 7919 % 900) / 1000


def busy_seconds(elapsed, quiet, busy):
    """Seconds of CPU time, from the start, of a CPU that is quiet but for
    the incident."""
    start, end = INCIDENT
    before = min(elapsed, start)
    during = min(max(elapsed - start, 0), end - start)
    after = max(elapsed - end, 0)
    return quiet * (before + after) + busy * during


def counter(seconds):
    return int(round(seconds * US))


def header(host):
    return {"format": "varnok-recording", "version": 1, "host": host,
            "tool": "varnok-snapshot", "tool_version": "0.1.0"}


def lpar_snapshot(start, index):
    elapsed = index * STEP + read_moment(index)
    online = counter(elapsed)

    def cpu(name, kind, cputime):
        return {"name": name, "type": kind, "mgmtime": counter(elapsed / 1000),
                "cputime": cputime, "onlinetime": online}
    prod = [cpu(n, "CP", counter(busy_seconds(elapsed, LPAR_QUIET, LPAR_BUSY)))
            for n in ("0", "1")]
    test = [cpu("0", "IFL", counter(TEST_BUSY * elapsed))]
    return {"stamp": start + index * STEP, "hypervisor": "LPAR Hypervisor",
            "level": "hypervisor",
            "cpus": [{"name": n, "type": t, "mgmtime": counter(PHYSICAL_MANAGEMENT * elapsed),
                      "cputime": None, "onlinetime": None} for n, t in PHYSICAL],
            "systems": [{"name": "PROD", "cpus": prod, "systems": []},
                        {"name": "TEST", "cpus": test, "systems": []}]}


def guest(name, vcpus, weight, cputime, elapsed):
    # Ten samples a second of each virtual CPU, using while it is busy.
    using = counter(cputime) // 100000
    total = vcpus * counter(elapsed) // 100000
    return {"name": name, "incomplete": False, "cpu_count": vcpus, "capped": 0,
            "dedicated": 0, "onlinetime_us": counter(elapsed), "cputime_us": counter(cputime),
            "weight_min": 1, "weight_max": 10000, "weight_cur": weight,
            "mem_min_kib": 262144, "mem_max_kib": 4194304, "mem_used_kib": 1048576,
            "mem_share_kib": 1048576, "samples_cpu_using": using, "samples_cpu_delay": 0,
            "samples_mem_delay": 0, "samples_idle": total - using,
            "samples_other": 0, "samples_total": total}


def zvm_snapshot(start, index):
    elapsed = index * STEP + read_moment(index)
    return {"zvm": {"type": "z/VM Hypervisor", "stamp": start + index * STEP,
                    "cpu_count": ZVM_CPUS, "guests": [
                        guest("LINUX1", 2, 100, 2 * busy_seconds(elapsed, ZVM_QUIET, ZVM_BUSY),
                              elapsed),
                        guest("LINUX2", 1, 300, LINUX2_BUSY * elapsed, elapsed)]}}


def write(path, host, snapshot, start, indexes=None):
    """Writes the recording of host (snapshot: lpar_snapshot or
    zvm_snapshot) from start, of every snapshot or those of indexes."""
    with open(path, "w", encoding="utf-8") as out:
        for line in [header(host)] + [snapshot(start, i) for i in
                                      (indexes if indexes is not None
                                       else range(SPAN // STEP + 1))]:
            out.write(json.dumps(line, separators=(",", ":")) + "\n")
