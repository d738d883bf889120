#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-top in a real terminal: tmux runs it in a detached pane, the tests
type keys with send-keys and read the screen with capture-pane, waiting for
what they expect by polling the pane until a deadline, never for a fixed
time. ScreenTest watches the demonstration tree; NoSnapshotTest a ROOT without
one and terminals that cannot show the screen; EmulatorTest watches the
emulated filesystem with busy shares it was given."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import unittest

from top_support import (TOP, Emulator, Pane, Scratch, base_environment, can_mount_emulator,
                         column, require, share, table, unwrapped)


def demo_systems():
    """The names of the demonstration tree's systems, from its JSON."""
    output = subprocess.run([TOP, "--demo", "-J", "-n", "1"], capture_output=True, check=True,
                            timeout=60, env=base_environment()).stdout
    return [s["name"] for s in json.loads(output)["systems"] if s["depth"] == 1]


def names(rows):
    return [row.split()[0] for row in rows]


def has_heading(lines):
    return any(line.startswith("NAME ") for line in lines) and \
        any(line.startswith("TOTAL") for line in lines)


class ScreenCase(Scratch):
    def setUp(self):
        super().setUp()
        self.tmpdir = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmpdir)
        self.pane = None

    def tearDown(self):
        if self.pane is not None:
            self.pane.close()
        super().tearDown()

    def start(self, *args, width=100, height=30, directory=None, prefix=()):
        env = base_environment()
        env["TMPDIR"] = self.tmpdir
        if directory is not None:
            os.mkdir(directory)
        self.pane = Pane(directory or self.scratch, args, width, height, env, prefix)
        return self.pane

    def assert_ended_cleanly(self, status=0):
        self.assertEqual(self.pane.wait_finished(), status, self.pane.read("err"))
        errors = self.pane.read("err")
        if status == 0:
            self.assertEqual(errors, "")
        else:
            # Only the shell's word on how the program ended.
            self.assertLessEqual(len(errors.splitlines()), 1, errors)
            self.assertNotIn("varnok-top", errors)
        self.assertEqual(self.pane.read("before"), self.pane.read("after"),
                         "the terminal's modes were not restored")


class ScreenTest(ScreenCase):
    def start_demo(self, *args, **kwargs):
        pane = self.start("--demo", "-d", "1", *args, **kwargs)
        # The second snapshot: shares over an interval.
        pane.wait_for(lambda lines: has_heading(lines) and not any(
            "until the next snapshot" in line for line in lines), "second snapshot")
        return pane

    def test_every_system_shown_then_quit(self):
        expected = demo_systems()
        self.assertTrue(expected)
        # At 80 columns the title is whole: the logical CPUs by type last.
        pane = self.start_demo(width=80)
        lines = pane.wait_for(has_heading, "systems view")
        self.assertRegex(lines[0], r"^LPAR Hypervisor  \S+ \S+  interval [12]s  "
                         r"logical CP\(\d+\) IFL\(\d+\) ZIIP\(\d+\)$")
        _, rows = table(lines)
        self.assertEqual(sorted(names(rows)[1:]), sorted(expected))
        self.assertEqual(names(rows)[0], "LPAR")
        pane.send("q")
        self.assert_ended_cleanly()
        self.assertEqual(os.listdir(self.tmpdir), [], "the demonstration tree was left")

    def test_sort_by_busy_and_reverse(self):
        pane = self.start_demo()

        def busy_order(status, descending):
            """A screen sorted as status says, the busy shares of its
            systems in that order (polled again should one capture meet the
            screen half redrawn)."""
            def check(lines):
                if not any(re.match(status, line) for line in lines) or not has_heading(lines):
                    return False
                heading, rows = table(lines)
                busy = [share(cell) for cell in column(heading, rows[1:], "BUSY%")]
                return len(busy) > 1 and busy == sorted(busy, reverse=descending)
            return check

        pane.send("n")
        pane.wait_for_text(r"^sort NAME \(up\)")
        pane.send("b")
        lines = pane.wait_for(busy_order(r"sort BUSY% \(down\)", True), "busiest first")
        heading, rows = table(lines)
        busy = [share(cell) for cell in column(heading, rows[1:], "BUSY%")]
        self.assertEqual(busy[0], max(busy))
        pane.send("b")
        lines = pane.wait_for(busy_order(r"sort BUSY% \(up\)", False), "busiest last")
        heading, rows = table(lines)
        busy = [share(cell) for cell in column(heading, rows[1:], "BUSY%")]
        self.assertEqual(busy[-1], max(busy))

    def test_enter_opens_cpu_view_of_selected_system(self):
        pane = self.start_demo()
        pane.send("n")
        lines = pane.wait_for_text(r"^sort NAME \(up\)")
        _, rows = table(lines)
        # The hypervisor first, then its systems A to Z; two down is the second.
        second = names(rows)[2]
        pane.send("Down", "Down", "Enter")
        lines = pane.wait_for_text(r"^CPUs of systems/" + second + ":")
        count = int(re.search(r"CPUs of \S+: (\d+),", "\n".join(lines)).group(1))
        heading = next(line for line in lines if line.startswith("NAME "))
        self.assertIn("TYPE", heading)
        cpu_rows = lines[lines.index(heading) + 1:][:count]
        # The bar fills the rest of the line at 100 % of one CPU.
        start = len(heading) + 1
        for row, busy in zip(cpu_rows, column(heading, cpu_rows, "BUSY%")):
            bar = row[start:]
            self.assertEqual(bar, "#" * len(bar), row)
            self.assertAlmostEqual(len(bar), float(busy) / 100 * (100 - start), delta=1, msg=row)
        pane.send("Escape")
        pane.wait_for(has_heading, "systems view after Escape")

    def test_search_selects_by_name(self):
        pane = self.start_demo()
        target = demo_systems()[-1]
        pane.send("/")
        pane.wait_for_text(r"^search:$")
        pane.send(target.lower()[:-1], target.lower()[-1], "Enter")
        pane.wait_for_text(r"^Enter CPUs")
        pane.send("Enter")
        pane.wait_for_text(r"^CPUs of systems/" + target + ":")

    def test_type_filter_hides_other_types(self):
        pane = self.start_demo()
        lines = pane.wait_for(has_heading, "systems view")
        _, rows = table(lines)
        every = names(rows)
        # The types in the order of their names: CP, then IFL.
        pane.send("t")
        pane.wait_for_text(r"^sort .*  type CP  ")
        pane.send("t")
        lines = pane.wait_for_text(r"^sort .*  type IFL  ")
        heading, rows = table(lines)
        types = column(heading, rows, "CPUS")
        self.assertTrue(all(int(count) > 0 for count in types), rows)
        for row in rows:
            kinds = set(re.findall(r"([A-Z]+)\(\d+\)", row))
            self.assertEqual(kinds, {"IFL"}, row)
        self.assertLess(len(rows), len(every))
        # The title counts what the view counts.
        self.assertRegex(lines[0], r"  logical IFL\(\d+\)$")

    def test_resize_redraws_and_too_small_note(self):
        pane = self.start_demo()
        pane.resize(60, 20)
        lines = pane.wait_for(lambda l: len(l) == 20 and has_heading(l) and
                              l[0].startswith("LPAR Hypervisor  ") and
                              all(len(x) <= 60 for x in l), "view at 60x20")
        # Every line is one the program drew for this size: the rows end at
        # the total, nothing but blank lines follow until the key hints.
        heading, rows = table(lines)
        self.assertLessEqual(len(heading), 60)
        total = next(i for i, line in enumerate(lines) if line.startswith("TOTAL"))
        self.assertEqual(lines[total + 1:-1], [""] * (len(lines) - total - 2), lines)
        self.assertTrue(lines[-1].startswith("Enter CPUs"), lines[-1])
        self.assertTrue(lines[1].startswith("sort "), lines[1])
        for row in rows:
            self.assertNotIn("#", row)
        pane.resize(20, 5)
        lines = pane.wait_for_text(r"^Terminal too small$")
        self.assertEqual(lines[1], "20x5, need 40x8")
        self.assertEqual([line for line in lines[3:] if line], [])
        pane.resize(100, 30)
        pane.wait_for(has_heading, "view after the terminal grew")
        pane.send("q")
        self.assert_ended_cleanly()

    def test_pause_help_and_delay(self):
        pane = self.start_demo()
        pane.send("p")
        paused = pane.wait_for_text(r"  PAUSED$")
        pane.send("?")
        lines = pane.wait_for_text(r"^varnok-top keys$")
        # The keys of the LPAR views only, each line within 80 columns.
        keys = [line.split()[0] for line in lines if re.match(r"^  \w  \S+: ", line)]
        self.assertEqual(keys, list("ncybmugo"))
        self.assertTrue(all(len(line) <= 80 for line in lines), lines)
        pane.send("x")
        pane.wait_for(has_heading, "view after the help")
        self.assertEqual(pane.capture()[0], paused[0], "a paused view moved on")
        pane.send("d", "0", ".", "5", "Enter")
        pane.wait_for_text(r"^the delay is 1 to 86400 seconds: 0\.5$")
        pane.send("d", "3", "Enter")
        pane.wait_for_text(r"^sort .*  delay 3s  PAUSED$")

    def test_failed_snapshot_keeps_last_data(self):
        pane = self.start_demo()
        _, before = table(pane.wait_for(has_heading, "systems view"))
        (tree,) = os.listdir(self.tmpdir)
        update = os.path.join(self.tmpdir, tree, "update")
        # Without its update file the tree cannot be refreshed: the next
        # ticks fail, and the screen keeps the last good rows with a note.
        os.rename(update, update + ".away")
        lines = pane.wait_for_text(r"^last good snapshot \S+ \S+; no new one:")
        # The cause in full, wrapped over the lines below.
        self.assertIn(f"no new one: {os.path.join(self.tmpdir, tree)} is no s390 hypervisor "
                      "filesystem: it has no update file", " ".join(lines[2:5]))
        self.assertTrue(has_heading(lines), lines)
        self.assertEqual(names(table(lines)[1]), names(before))
        os.rename(update + ".away", update)
        pane.wait_for(lambda l: has_heading(l) and not l[2], "the note gone")
        pane.send("q")
        self.assert_ended_cleanly()

    def test_signals_restore_terminal(self):
        for how in ("SIGINT", signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal=how):
                self.start_demo(directory=os.path.join(self.scratch, str(how)))
                if how == "SIGINT":
                    self.pane.send("C-c")
                else:
                    os.kill(self.pane.program_pid(), how)
                # Ended as the signal ends a program, after the clean-up.
                number = signal.SIGINT if how == "SIGINT" else how
                self.assert_ended_cleanly(128 + number)
                self.assertEqual(os.listdir(self.tmpdir), [], "the demonstration tree was left")
                self.pane.close()
                self.pane = None

    def test_crash_restores_terminal(self):
        self.start_demo()
        os.kill(self.pane.program_pid(), signal.SIGSEGV)
        # The shell reports death by SIGSEGV as 128 + 11.
        self.assert_ended_cleanly(128 + signal.SIGSEGV)


class NoSnapshotTest(ScreenCase):
    """A ROOT that never gives a snapshot for a cause that lasts: the screen
    ends at once with status 1 and the whole cause, as varnok-snapshot
    gives it, and the terminal as it was."""

    CAUSE = ("no such directory, and this kernel has no s390 hypervisor filesystem (only s390 "
             "machines have one); --demo shows a demonstration tree instead")

    def test_wrong_root(self):
        missing = os.path.join(self.scratch, "missing")
        pane = self.start(missing, width=60, height=20)
        self.assertEqual(pane.wait_finished(), 1)
        self.assertEqual(pane.read("err").splitlines(), [f"varnok-top: {missing}: {self.CAUSE}"])
        self.assertEqual(pane.read("before"), pane.read("after"))

    def test_terminal_without_cursor_addressing(self):
        pane = self.start("--demo", prefix=("env", "TERM=dumb"))
        self.assertEqual(pane.wait_finished(), 1)
        self.assertEqual(pane.read("err"), "varnok-top: this terminal (TERM=dumb) cannot move the "
                         "cursor, so no full screen can be drawn; use -b for plain text blocks\n")
        self.assertEqual(os.listdir(self.tmpdir), [], "the demonstration tree was left")

    def test_unknown_type(self):
        pane = self.start("--demo", "-t", "ifx")
        self.assertEqual(pane.wait_finished(), 2)
        self.assertIn("varnok-top: no CPU of type ifx; the types present: CP, IFL, ZIIP\n",
                      pane.read("err"))
        self.assertEqual(pane.read("before"), pane.read("after"))


class EmulatedCase(ScreenCase):
    """varnok-top on the emulated filesystem of the class's DESCRIPTION."""

    DESCRIPTION = ""

    def setUp(self):
        super().setUp()
        self.emulator = Emulator(self.scratch, self.DESCRIPTION)

    def tearDown(self):
        if self.pane is not None:
            self.pane.close()
            self.pane = None
        self.emulator.close()
        super().tearDown()


class EmulatorTest(EmulatedCase):
    """Busy shares as the emulated filesystem was told to make them."""

    DESCRIPTION = ("layout lpar\ncpu 0 CP 0.5\ncpu 1 IFL 0.5\n"
                   "system PROD\ncpu 0 CP 0.50\ncpu 1 CP 0.30\ncpu 2 ZIIP 0.10\n"
                   "system TEST\ncpu 0 IFL 0.05\n")
    TOLERANCE = 3.0  # percent of one CPU

    def near(self, shares, expected):
        return all(shares.get(name) is not None and abs(shares[name] - value) <= self.TOLERANCE
                   for name, value in expected.items())

    def test_rates_after_two_intervals(self):
        pane = self.start("-d", "1", self.emulator.mount_point)
        stamps = set()

        def system_shares(lines):
            heading, rows = table(lines)
            return dict(zip(names(rows), (share(c) for c in column(heading, rows, "BUSY%"))))

        def two_intervals(lines):
            if not (has_heading(lines) and lines[0].startswith("LPAR Hypervisor  ")):
                return False
            stamps.add(lines[0].split("  ")[1])
            # A capture that meets the screen half redrawn is polled again.
            return len(stamps) >= 3 and self.near(system_shares(lines),
                                                  {"PROD": 90.0, "TEST": 5.0})

        lines = pane.wait_for(two_intervals, "the set shares after two intervals")
        self.assertEqual(names(table(lines)[1])[1:], ["PROD", "TEST"])
        pane.send("Down", "Enter")

        def cpu_shares(lines):
            if not any(line.startswith("CPUs of systems/PROD: 3,") for line in lines):
                return False
            heading = next((line for line in lines if line.startswith("NAME ")), None)
            if heading is None:
                return False
            cpu_rows = lines[lines.index(heading) + 1:][:3]
            shares = dict(zip(names(cpu_rows),
                              (share(c) for c in column(heading, cpu_rows, "BUSY%"))))
            return self.near(shares, {"0": 50.0, "1": 30.0, "2": 10.0})

        pane.wait_for(cpu_shares, "the CPU view of PROD with the set shares")
        pane.send("q")
        self.assert_ended_cleanly()

    def test_batch_json_rates(self):
        env = base_environment()
        result = subprocess.run([TOP, "-J", "-n", "3", "-d", "1", self.emulator.mount_point],
                                capture_output=True, timeout=60, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        last = json.loads(result.stdout.decode().splitlines()[-1])
        self.assertGreaterEqual(last["interval"], 1)
        systems = {s["name"]: s for s in last["systems"]}
        self.assertAlmostEqual(systems["PROD"]["busy"], 90.0, delta=self.TOLERANCE, msg=last)
        self.assertEqual([c["type"] for c in systems["PROD"]["cpu"]], ["CP", "CP", "ZIIP"],
                         last)


class GuestsTest(EmulatedCase):
    """A z/VM tree's guests as the systems view, on the emulated filesystem."""

    GUESTS = {"LINUX01": (0.50, 0.30), "LINUX02": (0.10,), "DB2PROD": (0.90, 0.90, 0.80),
              "TCPIP": (0.05,), "WEB1": (0.20, 0.20)}
    DESCRIPTION = "layout zvm\ncpu 0 IFL 0\ncpu 1 IFL 0\ncpu 2 IFL 0\ncpu 3 IFL 0\n" + "".join(
        f"system {name}\n" + "".join(f"cpu {i} IFL {busy}\n" for i, busy in enumerate(shares))
        for name, shares in GUESTS.items())

    def batch(self, *args):
        result = subprocess.run([TOP, "-b", "-n", "1", *args, self.emulator.mount_point],
                                capture_output=True, timeout=60, env=base_environment())
        result.stderr = unwrapped(result.stderr)
        return result

    def test_batch_options(self):
        # Guests' CPUs have no type: -t is a usage error.
        result = self.batch("-t", "IFL")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(b"varnok-top: -t does not apply to a z/VM tree: its guests' virtual CPUs "
                      b"have no type", result.stderr)
        # A guest has no CPU view: -S shows its row of the guests table.
        result = self.batch("-S", "WEB1")
        self.assertEqual(result.returncode, 0, result.stderr)
        _, heading, row = result.stdout.decode().splitlines()
        self.assertEqual(heading.split()[:3], ["NAME", "CPUS", "BUSY%"])
        self.assertEqual(row.split()[:2], ["WEB1", "2"])
        # A list with "+" extends the guests' defaults, not the LPAR ones.
        result = self.batch("-o", "+cputime")
        self.assertEqual(result.returncode, 0, result.stderr)
        heading = result.stdout.decode().splitlines()[1]
        self.assertEqual(heading.split()[-3:], ["WMAX", "FLAGS", "CPUTIME"])

    def test_guests_view(self):
        for width, height in ((100, 30), (80, 24)):
            with self.subTest(size=f"{width}x{height}"):
                self.guests_view(width, height)

    def guests_view(self, width, height):
        pane = self.start("-d", "1", self.emulator.mount_point, width=width, height=height,
                          directory=os.path.join(self.scratch, f"{width}x{height}"))
        lines = pane.wait_for(lambda l: has_heading(l) and not any(
            "until the next snapshot" in line for line in l), "the guests over an interval")
        # The hypervisor's CPUs, then the guests' virtual ones.
        self.assertRegex(lines[0], r"^z/VM Hypervisor  .*  4 CPUs, guests 9 vCPUs$")
        self.assertNotIn("type", lines[1])
        heading, rows = table(lines)
        self.assertTrue(all(len(line) <= width for line in lines), lines)
        self.assertEqual(heading.split()[:4], ["NAME", "CPUS", "BUSY%", "ONLINE"])
        if width >= 100:
            self.assertEqual(heading.split()[4:], ["MEMUSED", "MEMMAX", "WEIGHT", "WMIN",
                                                   "WMAX", "FLAGS"])
        # Every guest, with its vCPUs; the hypervisor with its CPU count.
        self.assertEqual(sorted(names(rows)[1:]), sorted(self.GUESTS))
        self.assertEqual(rows[0].split()[:3], ["z/VM", "Hypervisor", "4"])
        vcpus = dict(zip(names(rows), column(heading, rows, "CPUS")))
        for name, shares in self.GUESTS.items():
            self.assertEqual(vcpus[name], str(len(shares)), rows)

        def order(key, status, descending):
            def check(l):
                if not any(re.match(status, line) for line in l) or not has_heading(l):
                    return False
                head, found = table(l)
                values = [float(c) for c in column(head, found[1:], key)]
                return len(values) == len(self.GUESTS) and \
                    values == sorted(values, reverse=descending)
            return check

        pane.send("c")
        pane.wait_for(order("CPUS", r"sort CPUS \(down\)", True), "most vCPUs first")
        pane.send("b")
        lines = pane.wait_for(order("BUSY%", r"sort BUSY% \(down\)", True), "busiest first")
        self.assertEqual(names(table(lines)[1])[1], "DB2PROD")
        pane.send("b")
        pane.wait_for(order("BUSY%", r"sort BUSY% \(up\)", False), "busiest last")
        pane.send("/")
        pane.wait_for_text(r"^search:$")
        pane.send("tcp", "Enter")
        pane.wait_for_text(r"^Enter details  / search  p pause")
        # Enter: the guest's details, taken anew at each interval; Escape
        # goes back. The hypervisor's row has none.
        pane.send("Enter")
        stamps = set()

        def refreshed(l):
            if re.fullmatch(r"Guest TCPIP: 1 vCPUs, busy \d+\.\d%", l[3]) and \
                    any(re.match(r"^  virtual CPUs +1( |$)", line) for line in l):
                stamps.add(l[0])
            return len(stamps) >= 2

        lines = pane.wait_for(refreshed, "the details of TCPIP at two snapshots")
        self.assertTrue(all(len(line) <= width for line in lines), lines)
        self.assertRegex(lines[-1], r"^Esc back  / search")
        pane.send("Escape", "Home", "Enter")
        lines = pane.wait_for_text(r"^the z/VM hypervisor has no details beyond its CPU count: "
                                   r"select a guest$")
        self.assertTrue(has_heading(lines), lines)
        pane.send("t")
        pane.wait_for_text(r"^a z/VM guest's virtual CPUs have no type$")
        # The help lists the guests' keys only, and all of them fit.
        pane.send("?")
        lines = pane.wait_for_text(r"^varnok-top keys \(z/VM guests\)")
        self.assertTrue(all(len(line) <= width for line in lines), lines)
        self.assertEqual(lines[-1], "")
        keys = [line.split()[0] for line in lines if re.match(r"^  \w  \S+: ", line)]
        self.assertEqual(keys, list("ncbuoexwiaf"))
        pane.send("Escape")
        pane.wait_for_text(r"^Enter details  / search  p pause")
        pane.send("q")
        self.assert_ended_cleanly()
        self.pane.close()
        self.pane = None


if __name__ == "__main__":
    require(shutil.which("tmux") is not None, "tmux is not installed")
    if "EmulatorTest" in sys.argv[1:] or "GuestsTest" in sys.argv[1:]:
        require(can_mount_emulator(), "the emulated filesystem cannot be mounted here "
                "(hypfs-emu, /dev/fuse and root are needed)")
    unittest.main()
