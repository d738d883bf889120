#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-top --replay over a recording that varnok-snapshot --record made of
a fixture on the fake clock: in batch and in a real terminal (tmux), its
CPUs' shares are those that varnok-snapshot -i printed live from the same
refreshes, and stepping back and forward shows the recorded snapshots."""
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tool"))
sys.path.insert(0, os.path.join(HERE, os.pardir, "top"))
# pylint: disable=wrong-import-position
from tool_test import T0, ToolCase, build_tree, cpu_files, json_documents, rows, stamp  # noqa
from top_support import TOP, Pane, base_environment, column, share, table  # noqa: E402


def state(second, lpar1, lpar2):
    """The files of the refresh at T0 + second: (cputime, onlinetime) of
    LPAR1's two CPUs and of LPAR2's one."""
    files = {"update": stamp(T0 + second)}
    for prefix, counters in (("systems/LPAR1/", lpar1), ("systems/LPAR2/", lpar2)):
        for name, (cputime, onlinetime) in enumerate(counters):
            files.update(cpu_files(prefix, str(name), b"IFL", b"7\n", b"%d\n" % cputime,
                                   b"%d\n" % onlinetime))
    return files


STATES = {
    1: state(1, ((1250000, 6000000), (500000, 6000000)), ((2100000, 6000000),)),
    2: state(2, ((1350000, 7000000), (1250000, 7000000)), ((2600000, 7000000),)),
    3: state(3, ((2350000, 8000000), (1250000, 8000000)), ((2600000, 8000000),)),
}
FIRST = {"hyp/type": b"LPAR Hypervisor\n", **cpu_files("", "0", b"CP", mgmtime=b"9\n"),
         **state(0, ((1000000, 5000000), (0, 5000000)), ((2000000, 5000000),))}
CPUS = ("systems/LPAR1/cpus/0", "systems/LPAR1/cpus/1", "systems/LPAR2/cpus/0")


class TopReplayTest(ToolCase):
    def setUp(self):
        super().setUp()
        base = os.path.join(self.scratch, "states")
        for second, files in STATES.items():
            build_tree(os.path.join(base, str(T0 + second)), files)
        self.hook = (f'if [ -d "{base}/$VARNOK_FAKE_NOW" ]; then '
                     f'cp -R "{base}/$VARNOK_FAKE_NOW/." "{self.root}/"; fi')
        self.recording = os.path.join(self.scratch, "incident.jsonl")
        self.fresh_tree()
        self.snapshot("--record", self.recording, "-i", "1", "-c", "4", self.root, hook=self.hook)
        # The same refreshes, taken live.
        self.fresh_tree()
        live = self.snapshot("-J", "-i", "1", "-c", "4", "-o", "PATH,BUSY", self.root,
                             hook=self.hook)
        self.live = [{path: rows(document)[path].get("busy") for path in CPUS}
                     for document in json_documents(live)]

    def fresh_tree(self):
        shutil.rmtree(self.root, ignore_errors=True)
        build_tree(self.root, FIRST)

    def test_batch_shares_as_live(self):
        result = subprocess.run([TOP, "--replay", self.recording, "-J"], capture_output=True,
                                timeout=60, env=base_environment(), check=False)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        replayed = []
        for line in result.stdout.decode().splitlines():
            shares = {}
            for system in json.loads(line)["systems"]:
                for cpu in system["cpu"]:
                    shares[cpu["path"]] = cpu["busy"]
            replayed.append({path: shares[path] for path in CPUS})
        self.assertEqual(replayed, self.live)
        # Over intervals, not the time online: every later share is known.
        self.assertEqual(self.live[2], {CPUS[0]: 10.0, CPUS[1]: 75.0, CPUS[2]: 50.0})

    def test_steps_in_a_terminal(self):
        # So slow that the play never moves on by itself.
        pane = Pane(self.scratch, ["--replay", self.recording, "--speed", "0.01", "-S", "LPAR1"],
                    env=base_environment())
        self.addCleanup(pane.close)

        def shown(position):
            lines = pane.wait_for_text(rf"replay {position + 1}/4 ")
            heading, cpu_rows = table(lines)
            names = [row.split()[0] for row in cpu_rows]
            busy = dict(zip(names, (share(cell) for cell in column(heading, cpu_rows, "BUSY%"))))
            expected = {name: self.live[position][f"systems/LPAR1/cpus/{name}"]
                        for name in ("0", "1")}
            self.assertEqual(busy, expected, "\n".join(lines))
            self.assertTrue(any(f"14:40:0{position}" in line for line in lines))

        shown(0)
        for key, position in ((".", 1), (".", 2), (",", 1), (".", 2), (".", 3)):
            pane.send(key)
            shown(position)
        pane.wait_for_text("PAUSED")
        pane.send("G", "14:40:01", "Enter")
        shown(1)
        pane.send(".", ".", ".")
        pane.wait_for_text("at the last snapshot")
        shown(3)
        # The help of a replay: its keys, not the delay, and every sort key
        # within 80x24 (23 lines above the last).
        pane.send("?")
        lines = pane.wait_for_text(r"^  G  +go to HH:MM")
        self.assertNotIn("change the delay", "\n".join(lines))
        self.assertTrue(all(len(line) <= 80 for line in lines), lines)
        self.assertLessEqual(len([line for line in lines if line]), 21, lines)
        self.assertTrue(any(line.startswith("  o  ONLINE:") for line in lines), lines)
        pane.send("x")
        pane.send("q")
        self.assertEqual(pane.wait_finished(), 0)


if __name__ == "__main__":
    unittest.main()
