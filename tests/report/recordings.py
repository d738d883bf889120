# SPDX-License-Identifier: MIT
"""Recordings written as varnok-snapshot --record writes them, from machines
whose counters advance as the test says: an LPAR hypervisor with physical
CPUs by type and partitions of logical CPUs, or a z/VM hypervisor's guests."""
import json

MICROSECONDS = 1_000_000


def header(host, tool="varnok-snapshot"):
    return json.dumps({"format": "varnok-recording", "version": 1, "host": host,
                       "tool": tool, "tool_version": "0.1.0"})


def failure(time, cause="the filesystem is busy"):
    return json.dumps({"failed": cause, "time": time})


class Lpar:
    """physical: {type: count}; partitions: {name: [type of each CPU]}."""

    def __init__(self, physical, partitions, stamp):
        self.stamp = stamp
        self.physical = [(str(i), kind) for i, kind in
                         enumerate(k for kind, n in physical.items() for k in [kind] * n)]
        self.mgmtime = [0] * len(self.physical)
        self.partitions = {name: [[kind, 0, 0] for kind in kinds]
                           for name, kinds in partitions.items()}

    def advance(self, seconds, busy, mgmt=0.0):
        """busy: {partition: fraction of each CPU busy (one number for all)}."""
        self.stamp += seconds
        for i in range(len(self.mgmtime)):
            self.mgmtime[i] += round(mgmt * seconds * MICROSECONDS)
        for name, cpus in self.partitions.items():
            share = busy.get(name, 0.0)
            for index, cpu in enumerate(cpus):
                fraction = share[index] if isinstance(share, (list, tuple)) else share
                cpu[1] += round(fraction * seconds * MICROSECONDS)
                cpu[2] += seconds * MICROSECONDS

    def reset(self, name):
        """The partition is re-IPLed: its counters start again."""
        for cpu in self.partitions[name]:
            cpu[1] = cpu[2] = 0

    def line(self):
        return json.dumps({
            "stamp": self.stamp, "hypervisor": "LPAR Hypervisor", "level": "hypervisor",
            "cpus": [{"name": name, "type": kind, "mgmtime": mgmtime, "cputime": None,
                      "onlinetime": None}
                     for (name, kind), mgmtime in zip(self.physical, self.mgmtime)],
            "systems": [{"name": name, "cpus": [
                {"name": str(i), "type": kind, "mgmtime": 0, "cputime": cputime,
                 "onlinetime": onlinetime} for i, (kind, cputime, onlinetime) in enumerate(cpus)],
                "systems": []} for name, cpus in self.partitions.items()]})


class Zvm:
    """guests: {name: dict of vcpus, weight, capped, dedicated, mem_max}."""

    def __init__(self, cpus, guests, stamp):
        self.cpus = cpus
        self.stamp = stamp
        self.guests = {name: dict(settings, cputime=0, onlinetime=0, mem_used=0)
                       for name, settings in guests.items()}

    def advance(self, seconds, busy, mem_used=None):
        """busy: {guest: CPUs busy}; mem_used: {guest: KiB}."""
        self.stamp += seconds
        for name, guest in self.guests.items():
            guest["cputime"] += round(busy.get(name, 0.0) * seconds * MICROSECONDS)
            guest["onlinetime"] += seconds * MICROSECONDS
            guest["mem_used"] = (mem_used or {}).get(name, guest["mem_used"])

    def line(self):
        guests = []
        for name, guest in self.guests.items():
            guests.append({
                "name": name, "incomplete": False, "cpu_count": guest["vcpus"],
                "capped": guest.get("capped", 0), "dedicated": guest.get("dedicated", 0),
                "onlinetime_us": guest["onlinetime"], "cputime_us": guest["cputime"],
                "weight_min": 0, "weight_max": 10000, "weight_cur": guest["weight"],
                "mem_min_kib": 0, "mem_max_kib": guest.get("mem_max", 4194304),
                "mem_used_kib": guest["mem_used"], "mem_share_kib": 0,
                "samples_cpu_using": 0, "samples_cpu_delay": 0, "samples_mem_delay": 0,
                "samples_idle": 0, "samples_other": 0, "samples_total": 0})
        return json.dumps({"zvm": {"type": "z/VM Hypervisor", "stamp": self.stamp,
                                   "cpu_count": self.cpus, "guests": guests}})


def write(path, lines, end=b"\n"):
    with open(path, "wb") as file:
        file.write(b"\n".join(line.encode() for line in lines) + end)
