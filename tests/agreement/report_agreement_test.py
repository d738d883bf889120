#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-report's busy shares over a span equal varnok-snapshot's interval
figures for the same two snapshots: varnok-snapshot --record records two
refreshes of a fixture under the fake clock, varnok-snapshot -J -i shows
the same two refreshes live, and the report of the recording gives each
partition's and z/VM guest's busy CPUs and each pool's used CPUs as the live
interval's shares (shown there with one decimal)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
# pylint: disable=wrong-import-position
from fixture_files import T0, build_tree, zvm_guest, zvm_tree  # noqa: E402
from program_environment import base_environment  # noqa: E402

SNAPSHOT = os.environ["VARNOK_TOOL"]
REPORT = os.environ["VARNOK_REPORT"]
SHIM = os.environ["VARNOK_SHIM"]
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
ROUNDING = 0.05 + 1e-9
INTERVAL = 300


def cpu(prefix, name, kind, cputime, onlinetime, mgmtime=5):
    return {f"{prefix}cpus/{name}/type": kind + b"\n",
            f"{prefix}cpus/{name}/mgmtime": b"%d\n" % mgmtime,
            f"{prefix}cpus/{name}/cputime": b"%d\n" % cputime,
            f"{prefix}cpus/{name}/onlinetime": b"%d\n" % onlinetime}


def lpar(stamp, counters):
    """counters: {partition: [(type, cputime, onlinetime)]}."""
    files = {"update": b"%d\n" % stamp, "hyp/type": b"LPAR Hypervisor\n",
             "cpus/0/type": b"CP\n", "cpus/0/mgmtime": b"%d\n" % (stamp * 7),
             "cpus/1/type": b"IFL\n", "cpus/1/mgmtime": b"%d\n" % (stamp * 3),
             "cpus/2/type": b"ZIIP\n", "cpus/2/mgmtime": b"%d\n" % (stamp * 2)}
    for name, cpus in counters.items():
        for index, (kind, cputime, onlinetime) in enumerate(cpus):
            files.update(cpu(f"systems/{name}/", index, kind, cputime, onlinetime))
    return files


LATER = T0 + INTERVAL
# Shares that the rounding of neither program hides: 1/3, 2/7 of an interval.
LPAR_STATES = (
    lpar(T0, {"PROD": [(b"CP", 10 ** 9, 4 * 10 ** 9), (b"ZIIP", 5 * 10 ** 8, 4 * 10 ** 9)],
              "LINUX": [(b"IFL", 3 * 10 ** 9, 4 * 10 ** 9)]}),
    lpar(LATER, {"PROD": [(b"CP", 10 ** 9 + 100_000_000, 4 * 10 ** 9 + 300_000_000),
                          (b"ZIIP", 5 * 10 ** 8 + 85_714_286, 4 * 10 ** 9 + 300_000_000)],
                 "LINUX": [(b"IFL", 3 * 10 ** 9 + 299_000_000, 4 * 10 ** 9 + 300_000_000)]}))
ZVM_STATES = (
    zvm_tree({"LINUX1": zvm_guest(), "LINUX2": zvm_guest(**{"cpus__count": 4})}, T0),
    zvm_tree({"LINUX1": zvm_guest(onlinetime_us=400000000, cpus__cputime_us=150000000),
              "LINUX2": zvm_guest(onlinetime_us=400000000, cpus__count=4,
                                  cpus__cputime_us=50000000 + 1000000000)}, LATER))


def environment(hook):
    return base_environment(VARNOK_FAKE_CLOCK=str(T0), VARNOK_FAKE_FILE_TIMES="1",
                            VARNOK_FAKE_SLEEP_HOOK=hook,
                            LD_PRELOAD=":".join(p for p in (PRELOAD_FIRST, SHIM) if p))


class ReportAgreementTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-report-agreement.")
        self.root = os.path.join(self.scratch, "root")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def run_tool(self, command, hook):
        result = subprocess.run(command, capture_output=True, timeout=60,
                                env=environment(hook), check=False)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout

    def both(self, states):
        """The live documents of the two refreshes, and the report of their
        recording."""
        later = os.path.join(self.scratch, "later")
        build_tree(later, states[1])
        hook = f'if [ "$VARNOK_FAKE_NOW" = {LATER} ]; then cp -R "{later}/." "{self.root}/"; fi'
        recording = os.path.join(self.scratch, "span.jsonl.zst")
        build_tree(self.root, states[0])
        self.run_tool([SNAPSHOT, "--record", recording, "-i", str(INTERVAL), "-c", "2",
                       self.root], hook)
        shutil.rmtree(self.root)
        build_tree(self.root, states[0])
        live = self.run_tool([SNAPSHOT, "-J", "-i", str(INTERVAL), "-c", "2", self.root], hook)
        interval = json.loads(live.decode().splitlines()[1])["hypervisor"][0]
        report = json.loads(self.run_tool([REPORT, "-J", recording], ""))
        (span,) = report["hypervisors"]
        self.assertEqual((span["from"], span["to"], span["snapshots"]), (T0, LATER, 2))
        return interval, span

    def assert_share(self, reported_cpus, shown_percent, what):
        self.assertIsNotNone(shown_percent, what)
        self.assertLessEqual(abs(reported_cpus * 100 - shown_percent), ROUNDING,
                             f"{what}: report {reported_cpus * 100}, live {shown_percent}")

    def test_partitions_and_pools(self):
        interval, span = self.both(LPAR_STATES)
        systems = {s["name"]: s for s in span["systems"]}
        by_type = {}
        for partition in interval["children"]:
            if partition["kind"] == "cpu":
                continue
            self.assert_share(systems[partition["name"]]["busy"]["avg"], partition["busy"],
                              partition["name"])
            for one in partition["children"]:
                by_type.setdefault(one["type"], []).append(one["busy"])
                self.assert_share(systems[partition["name"]]["types"][one["type"]]["avg"],
                                  one["busy"], partition["name"] + " " + one["type"])
        pools = {pool["type"]: pool for pool in span["pools"]}
        for kind, shares in by_type.items():
            self.assertLessEqual(abs(pools[kind]["used"]["avg"] * 100 - sum(shares)),
                                 ROUNDING * len(shares), kind)
        self.assertEqual(sorted(pools), ["CP", "IFL", "ZIIP"])

    def test_zvm_guests(self):
        interval, span = self.both(ZVM_STATES)
        systems = {s["name"]: s for s in span["systems"]}
        guests = [row for row in interval["children"] if row["kind"] == "guest"]
        self.assertEqual(len(guests), 2)
        for guest in guests:
            self.assert_share(systems[guest["name"]]["busy"]["avg"], guest["busy"],
                              guest["name"])


if __name__ == "__main__":
    unittest.main()
