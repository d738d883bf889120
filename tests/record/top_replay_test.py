#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-top --replay over a recording that varnok-snapshot --record made of
a fixture on the fake clock: in batch and in a real terminal (tmux), its
CPUs' shares are those that varnok-snapshot -i printed live from the same
refreshes, and stepping back and forward shows the recorded snapshots; a
z/VM guest's details show its recorded values and their shares."""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tool"))
sys.path.insert(0, os.path.join(HERE, os.pardir, "top"))
# pylint: disable=wrong-import-position
from tool_test import (ZVM_FIXTURE, ZVM_FIXTURE_LATER, T0, ToolCase, build_tree,  # noqa
                       cpu_files, json_documents, rows, stamp)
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

        def busy_of(lines):
            # None while the table is not whole on the screen.
            if not any(line.startswith("NAME ") and "BUSY%" in line for line in lines):
                return None
            heading, cpu_rows = table(lines)
            try:
                cells = [share(cell) for cell in column(heading, cpu_rows, "BUSY%")]
            except ValueError:
                return None
            return dict(zip((row.split()[0] for row in cpu_rows), cells))

        def shown(position):
            # The whole screen of the snapshot: its position, its time and
            # the shares a live tool had. A screen caught while it is being
            # drawn may still hold the rows of the one before, so it is
            # waited for, not taken at its first line.
            expected = {name: self.live[position][f"systems/LPAR1/cpus/{name}"]
                        for name in ("0", "1")}

            def complete(lines):
                text = "\n".join(lines)
                return (f"replay {position + 1}/4 " in text and f"14:40:0{position}" in text
                        and busy_of(lines) == expected)

            pane.wait_for(complete, f"snapshot {position + 1} with the shares {expected}")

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
        # Waited for by its last sort key: a screen caught while it is
        # being drawn holds only the lines above.
        lines = pane.wait_for_text(r"^  o  ONLINE:")
        self.assertNotIn("change the delay", "\n".join(lines))
        self.assertTrue(all(len(line) <= 80 for line in lines), lines)
        self.assertLessEqual(len([line for line in lines if line]), 21, lines)
        self.assertTrue(any(re.match(r"  G  +go to HH:MM", line) for line in lines), lines)
        pane.send("x")
        pane.send("q")
        self.assertEqual(pane.wait_finished(), 0)


# A value of the details view: a number, with a unit, "-", yes or no.
VALUE = re.compile(r"[-\d.]+[KMGsmhd]?|yes|no")


class GuestDetailsTest(ToolCase):
    """The details view of a z/VM guest, replayed in a real terminal: the
    values of the tool's z/VM fixture (BROKEN's unreadable), then LINUX1's
    shares since log-on and over the interval to the next snapshot."""

    def setUp(self):
        super().setUp()
        later = os.path.join(self.scratch, "later")
        build_tree(later, ZVM_FIXTURE_LATER)
        build_tree(self.root, ZVM_FIXTURE)
        self.recording = os.path.join(self.scratch, "guests.jsonl")
        hook = f'[ "$VARNOK_FAKE_NOW" = {T0 + 2} ] && cp -R "{later}/." "{self.root}/"; true'
        result = self.snapshot("--record", self.recording, "-i", "2", "-c", "2", self.root,
                               hook=hook)
        self.assertEqual(result, b"")

    def details(self, pane, guest, position):
        """The details shown once the replay stands at position (from 1)
        with guest's: each label with the values after it, in the order
        shown (a label of two columns, such as max, more than once)."""
        # The bottom line is drawn last: a screen caught while being drawn
        # may hold the title and not yet all the details.
        lines = pane.wait_for(lambda l: any(line.startswith(f"Guest {guest}: ") for line in l)
                              and any(f"replay {position}/2 " in line for line in l)
                              and l[-1].startswith(", back"),
                              f"the details of {guest} at {position}")
        self.assertTrue(all(len(line) <= 80 for line in lines), lines)
        self.assertTrue(lines[-1].startswith(", back"), lines)
        values = {}
        for line in lines[3:-1]:
            # Label and value cells stand two spaces apart or more.
            cells = re.split(r"\s{2,}", line.strip())
            for i, cell in enumerate(cells[:-1]):
                after = [c for c in cells[i + 1:i + 3] if VALUE.fullmatch(c)]
                if after and not VALUE.fullmatch(cell):
                    values.setdefault(cell, []).append(after[0] if len(after) == 1 else
                                                       tuple(after))
        return lines, values

    def test_details_of_guests(self):
        pane = Pane(self.scratch, ["--replay", self.recording, "--speed", "0.01", "-S",
                                   "BROKEN"], width=80, height=24, env=base_environment())
        self.addCleanup(pane.close)
        lines, values = self.details(pane, "BROKEN", 1)
        self.assertEqual(lines[3], "Guest BROKEN: - vCPUs, busy -")
        # Counts since log-on and shares over the title's span, each column
        # saying which it holds.
        self.assertTrue(any(re.fullmatch(r"Samples\s+since logon\s+share \(%\)", line)
                            for line in lines), lines)
        # Unreadable in the record: vCPUs, capped, CPU time, max memory, the
        # samples taken; so no busy share either.
        for label in ("virtual CPUs", "capped", "busy (%)", "CPU since logon", "taken"):
            self.assertEqual(values[label], ["-"], label)
        self.assertEqual(values["max"], ["-", "1000"])
        self.assertEqual((values["dedicated"], values["used"]), (["no"], ["1.0G"]))
        # Back, and a search that finds no guest says so.
        pane.send("Left")
        pane.wait_for_text(r"^NAME +CPUS")
        pane.send("/", "zzz", "Enter")
        pane.wait_for_text(r"^no guest matches 'zzz'$")
        pane.send("/", "linux", "Enter", "Enter")
        _, values = self.details(pane, "LINUX1", 1)
        # Since log-on: 50 s of CPU in 100 s, 250 of 1000 samples using.
        self.assertEqual(values, {
            "virtual CPUs": ["2"], "capped": ["no"], "dedicated": ["no"], "busy (%)": ["50.0"],
            "CPU since logon": ["50.0s"], "online time": ["1.7m"], "used": ["1.0G"],
            "max": ["4.0G", "1000"], "min": ["0K", "10"], "share": ["512.0M"],
            "current": ["100"], "CPU using": [("250", "25.0")], "CPU delay": [("50", "5.0")],
            "memory delay": [("10", "1.0")], "idle": [("650", "65.0")],
            "other": [("40", "4.0")], "taken": ["1000"]})
        # The next snapshot: over the interval, 3 s of CPU in 2 s, 100 samples.
        pane.send(".")
        _, values = self.details(pane, "LINUX1", 2)
        self.assertEqual([values[label] for label in ("busy (%)", "CPU since logon", "CPU using",
                                                      "CPU delay", "memory delay", "idle",
                                                      "other", "taken")],
                         [["150.0"], ["53.0s"], [("300", "50.0")], [("60", "10.0")],
                          [("10", "0.0")], [("690", "40.0")], [("40", "0.0")], ["1100"]])
        # The help of a z/VM replay keeps every sort key within 80x24: its
        # blank lines give way.
        pane.send("?")
        lines = pane.wait_for_text(r"^  f  FLAGS: ")
        self.assertIn("  Enter                 the details of the selected guest (Escape: back)",
                      lines)
        pane.send("x", "q")
        self.assertEqual(pane.wait_finished(), 0)


if __name__ == "__main__":
    unittest.main()
