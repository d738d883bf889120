#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-top in batch mode: text blocks against golden files, JSON Lines,
a snapshot that fails and is retried at the next interval, usage errors.

The program runs against a fixture tree with the real library. A preloaded
clock shim fixes the clock and turns the pauses between snapshots into
steps of a fake clock, at which a hook copies the fixture's next state in,
so every output is the same on every run."""
import json
import os
import re
import subprocess
import sys
import unittest

from top_support import (COMPLETION, GOLDEN, PRELOAD_FIRST, SHIM, T0, TOP, Scratch,
                         base_environment, build_tree, completions, unwrapped)



def counter(value):
    return b"%d\n" % value


def cpu(prefix, name, kind, mgmtime, cputime=None, onlinetime=None):
    files = {f"{prefix}cpus/{name}/type": kind + b"\n",
             f"{prefix}cpus/{name}/mgmtime": counter(mgmtime)}
    if cputime is not None:
        files[f"{prefix}cpus/{name}/cputime"] = counter(cputime)
    if onlinetime is not None:
        files[f"{prefix}cpus/{name}/onlinetime"] = counter(onlinetime)
    return files


# Seconds of CPU time each partition CPU uses per second at each step; the
# physical CPUs have management time only.
DAY = 86400 * 10**6


def state(step):
    """The tree's counters after step intervals of two seconds."""
    t = 2 * 10**6 * step
    return {
        "update": counter(T0 + 2 * step),
        **cpu("", "0", b"CP", 5 * DAY + t // 100),
        **cpu("", "1", b"IFL", 3 * DAY + t // 50),
        # PROD: 50 % and 25 % of the time online, a ZIIP at 10 %.
        **cpu("systems/PROD/", "0", b"CP", DAY // 100 + t // 200, DAY // 2 + t // 2, DAY + t),
        **cpu("systems/PROD/", "1", b"CP", DAY // 200 + t // 400, DAY // 4 + t // 4, DAY + t),
        **cpu("systems/PROD/", "10", b"ZIIP", 0, 3 * 3600 * 10**6 + t // 10, DAY + t),
        # LINUX: both IFLs at 90 %, without an online time counter: the
        # shares are taken against the time between the refreshes.
        **cpu("systems/LINUX/", "0", b"IFL", 0, 2 * DAY + 9 * t // 10),
        **cpu("systems/LINUX/", "1", b"IFL", 0, 2 * DAY + 9 * t // 10),
        # A hypervisor in a partition, with a guest of its own.
        **cpu("systems/ZVM/", "0", b"IFL", 0, 600 * 10**6 + t // 20, 7200 * 10**6 + t),
        **cpu("systems/ZVM/systems/GUEST1/", "0", b"IFL", 0, 60 * 10**6 + t // 40,
              7200 * 10**6 + t),
    }


class BatchCase(Scratch):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.scratch, "root")
        build_tree(self.root, {"hyp/type": b"LPAR Hypervisor\n", **state(0)})

    def states(self, states):
        """Writes the files that change when the fake clock reaches each
        second, and returns the hook that copies them in."""
        base = os.path.join(self.scratch, "states")
        for clock, files in states.items():
            build_tree(os.path.join(base, str(clock)), files)
        return f'cp -R "{base}/$VARNOK_FAKE_NOW/." "{self.root}/"'

    def run_top(self, *args, hook=None, busy_until=None):
        env = base_environment()
        env["VARNOK_FAKE_CLOCK"] = str(T0)
        env["LD_PRELOAD"] = ":".join(p for p in (PRELOAD_FIRST, SHIM) if p)
        if hook is not None:
            env["VARNOK_FAKE_SLEEP_HOOK"] = hook
        if busy_until is not None:
            env["VARNOK_FAKE_BUSY_UNTIL"] = str(busy_until)
        result = subprocess.run([TOP, *args], stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60, env=env)
        # Messages come wrapped at 80 columns; the tests read each whole.
        result.stderr = unwrapped(result.stderr)
        return result

    def batch(self, *args, hook=None, busy_until=None):
        result = self.run_top(*args, hook=hook, busy_until=busy_until)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")
        return result.stdout.decode()

    def golden(self, name):
        with open(os.path.join(GOLDEN, name)) as golden:
            return golden.read()


class BatchTest(BatchCase):
    def test_systems_view(self):
        hook = self.states({T0 + 2: state(1)})
        self.assertEqual(self.batch("-b", "-n", "2", self.root, hook=hook),
                         self.golden("systems.txt"))

    def test_cpu_view_sorted_by_busy_reversed(self):
        hook = self.states({T0 + 2: state(1)})
        self.assertEqual(self.batch("-b", "-n", "2", "-S", "PROD", "-s", "busy", "-r",
                                    self.root, hook=hook),
                         self.golden("cpus.txt"))

    def test_cpu_view_title_gives_a_missing_share_without_its_sign(self):
        # The hypervisor's own CPUs have no busy share, and since they came
        # online no management share either (no online time): "-" alone.
        hook = self.states({T0 + 2: state(1)})
        output = self.batch("-b", "-n", "2", "-S", ".", self.root, hook=hook)
        titles = [line for line in output.splitlines() if line.startswith("CPUs of ")]
        self.assertEqual(titles, ["CPUs of LPAR Hypervisor: 2, busy -, management -",
                                  "CPUs of LPAR Hypervisor: 2, busy -, management 3.0%"])

    def test_columns_type_filter_and_sort(self):
        hook = self.states({T0 + 2: state(1)})
        output = self.batch("-b", "-n", "2", "-o", "name,busy", "-t", "IFL", "--sort", "NAME",
                            self.root, hook=hook)
        last = output.split("\n\n")[-1].splitlines()
        self.assertEqual(last[1:], [
            "NAME            BUSY%",
            "LPAR Hypervisor     -",
            "  LINUX         180.0",
            "  ZVM             5.0",
            "    GUEST1        2.5",
            "TOTAL           187.5",
        ])

    def test_failed_snapshot_retried_at_next_interval(self):
        # At T0+4 the refresh does not take (the stamp stays old): a line on
        # stderr, and the next interval compares with the last good one.
        hook = self.states({T0 + 2: state(1), T0 + 4: {"update": counter(T0 + 2)},
                            T0 + 6: state(3)})
        result = self.run_top("-J", "-n", "4", self.root, hook=hook)
        self.assertEqual(result.returncode, 0)
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("varnok-top: "), errors)
        lines = result.stdout.decode().splitlines()
        self.assertEqual([json.loads(line)["stamp"] for line in lines], [T0, T0 + 2, T0 + 6])
        last = json.loads(lines[-1])
        self.assertEqual(last["interval"], 4)
        prod = next(s for s in last["systems"] if s["path"] == "systems/PROD")
        self.assertEqual(prod["busy"], 85.0)

    def test_first_snapshot_tried_as_varnok_snapshot_tries_it(self):
        # A cause that lasts (no such ROOT) is said at once; a refresh
        # refused as busy is tried again a second apart, silently, and said
        # once when the last try fails too; -n or not.
        missing = os.path.join(self.scratch, "missing")
        log = os.path.join(self.scratch, "sleeps")
        cases = [
            ("missing", missing, None, f"varnok-top: {missing}: no such directory, and this "
                                       "kernel has no s390 hypervisor filesystem (only s390 "
                                       "machines have one); --demo shows a demonstration tree "
                                       "instead", 0),
            ("busy", self.root, T0 + 100, "the refresh was refused", 4),
        ]
        for name, root, busy_until, error, sleeps in cases:
            for args in (["-b"], ["-b", "-n", "1"], ["-J", "-n", "3"]):
                with self.subTest(name, args=args):
                    if os.path.exists(log):
                        os.remove(log)
                    build_tree(self.root, {"update": counter(T0)})
                    # Each second another program refreshes the tree.
                    hook = (f'echo "$VARNOK_FAKE_NOW" >> "{log}"; '
                            f'echo "$VARNOK_FAKE_NOW" > "{self.root}/update"')
                    result = self.run_top(*args, root, hook=hook, busy_until=busy_until)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, b"")
                    said = result.stderr.decode().splitlines()
                    self.assertEqual(len(said), 1, said)
                    self.assertIn(error, said[0])
                    woken = open(log).read().split() if os.path.exists(log) else []
                    self.assertEqual(woken, [str(T0 + i) for i in range(1, sleeps + 1)])

    def test_busy_first_second_is_silent(self):
        # Another program refreshed in the first two seconds: the third try
        # takes the snapshot, with nothing on standard error (no mail from
        # cron) and status 0.
        output = self.batch("-J", "-n", "1", self.root, busy_until=T0 + 1,
                            hook=f'echo "$VARNOK_FAKE_NOW" > "{self.root}/update"')
        self.assertEqual(json.loads(output)["stamp"], T0 + 2)

    def test_type_named_in_any_case(self):
        # -t takes a type present in any case; another is refused with the
        # types present.
        for given, shown in (("IFL", "IFL"), ("ifl", "IFL"), ("Ziip", "ZIIP")):
            with self.subTest(given=given):
                document = json.loads(self.batch("-J", "-n", "1", "-t", given, self.root))
                self.assertEqual(set(document["total"]["types"]), {shown})
        for given in ("IFX", "I", "CPU"):
            with self.subTest(given=given):
                result = self.run_top("-b", "-n", "1", "-t", given, self.root)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(f"varnok-top: no CPU of type {given}; the types present: CP, IFL, "
                              "ZIIP\n".encode(), result.stderr)

    def test_title_says_what_the_shares_cover(self):
        # The first block's shares cover the time online, the next ones the
        # interval between the refreshes (4 s when one of -d 2 failed); the
        # CPUs counted are the systems' logical ones, not the physical too.
        hook = self.states({T0 + 2: {"update": counter(T0)}, T0 + 4: state(2)})
        output = self.run_top("-b", "-n", "3", "-o", "NAME", self.root, hook=hook).stdout
        titles = [block.splitlines()[0] for block in output.decode().split("\n\n")]
        self.assertEqual(titles, [
            "LPAR Hypervisor  2026-12-11 14:40:00  since online  logical CP(2) IFL(4) ZIIP(1)",
            "LPAR Hypervisor  2026-12-11 14:40:04  interval 4s  logical CP(2) IFL(4) ZIIP(1)"])


class JsonLinesTest(BatchCase):
    def test_one_document_per_line(self):
        hook = self.states({T0 + 2: state(1), T0 + 4: state(2)})
        output = self.batch("-J", "-n", "3", "-d", "2", self.root, hook=hook)
        lines = output.split("\n")
        self.assertEqual(lines[-1], "")
        documents = [json.loads(line) for line in lines[:-1]]
        self.assertEqual(len(documents), 3)
        first, _, last = documents
        self.assertEqual(first["interval"], 0)
        self.assertEqual(last["interval"], 2)
        self.assertEqual(last["hypervisor"], "LPAR Hypervisor")
        self.assertEqual(last["time"], "2026-12-11 14:40:04")
        # The logical CPUs by type; the physical ones are the hypervisor's.
        self.assertEqual(last["types"], {"CP": 2, "IFL": 4, "ZIIP": 1})
        systems = {s["path"]: s for s in last["systems"]}
        self.assertEqual(list(systems), [".", "systems/LINUX", "systems/PROD", "systems/ZVM",
                                         "systems/ZVM/systems/GUEST1"])
        self.assertEqual([s["depth"] for s in systems.values()], [0, 1, 1, 1, 2])
        prod = systems["systems/PROD"]
        self.assertEqual((prod["busy"], prod["cpus"], prod["types"]),
                         (85.0, 3, {"CP": 2, "ZIIP": 1}))
        self.assertEqual([(c["name"], c["busy"]) for c in prod["cpu"]],
                         [("0", 50.0), ("1", 25.0), ("10", 10.0)])
        self.assertEqual(prod["cpu"][0]["cputime"], 86400 * 10**6 // 2 + 2 * 2 * 10**6 // 2)
        # Physical CPUs: management time against the wall clock.
        hypervisor = systems["."]
        self.assertEqual(hypervisor["types"], {"CP": 1, "IFL": 1})
        self.assertEqual([(c["type"], c["busy"], c["mgmt"]) for c in hypervisor["cpu"]],
                         [("CP", None, 1.0), ("IFL", None, 2.0)])
        # The first snapshot shows the shares over the time online.
        first_prod = next(s for s in first["systems"] if s["path"] == "systems/PROD")
        self.assertEqual([c["busy"] for c in first_prod["cpu"]], [50.0, 25.0, 12.5])
        self.assertEqual(last["total"]["busy"], 85.0 + 180.0 + 5.0 + 2.5)
        self.assertEqual(last["total"]["cpus"], 7)

    def test_names_escaped(self):
        # A name with a byte that is no UTF-8, a quote and a backslash; one
        # that reorders what is read (U+202E), and one in another script.
        # JSON keeps valid UTF-8; the text shows every byte that is not
        # printable ASCII as \xHH, in any locale.
        for name in ("B\udcffD\"\\", "EVIL\u202eTXE.EXE", "caf\u00e9"):
            build_tree(self.root, cpu(f"systems/{name}/", "0", b"CP", 1, 2, 3))
        output = self.batch("-J", "-n", "1", self.root)
        names = [s["name"] for s in json.loads(output)["systems"]]
        for name in ("B\\xffD\"\\x5c", "EVIL\u202eTXE.EXE", "caf\u00e9"):
            self.assertIn(name, names)
        text = self.batch("-b", "-n", "1", self.root)
        for name in ("B\\xffD\"\\x5c", "EVIL\\xe2\\x80\\xaeTXE.EXE", "caf\\xc3\\xa9"):
            self.assertIn(f"  {name} ", text)


def guest(name, values):
    """A guest's files, its values by file below it; None leaves one out,
    which the guest's records then hold as unreadable."""
    return {f"systems/{name}/{path}": counter(value)
            for path, value in values.items() if value is not None}


def guest_values(changes):
    values = {"onlinetime_us": 3600 * 10**6, "cpus/count": 2, "cpus/cputime_us": 1800 * 10**6,
              "cpus/capped": 0, "cpus/dedicated": 0, "cpus/weight_cur": 100,
              "cpus/weight_min": 1, "cpus/weight_max": 10000, "mem/used_KiB": 1024,
              "mem/max_KiB": 2 * 1024**2, "mem/min_KiB": 512, "mem/share_KiB": 256,
              "samples/total": 3600, "samples/cpu_using": 1800, "samples/cpu_delay": 0,
              "samples/mem_delay": 0, "samples/idle": 1800, "samples/other": 0}
    return {**values, **changes}


class GuestValuesTest(BatchCase):
    """A guest's memory, weights and flags as its cells show them, sort by
    them and JSON gives them, readable or not."""

    def setUp(self):
        super().setUp()
        self.zvm = os.path.join(self.scratch, "zvm")
        build_tree(self.zvm, {
            "hyp/type": b"z/VM Hypervisor\n", "update": counter(T0), "cpus/count": counter(4),
            **guest("FULL", guest_values({"cpus/capped": 1, "mem/used_KiB": 3 * 1024**2})),
            **guest("DED", guest_values({"cpus/dedicated": 1, "mem/used_KiB": 1536})),
            **guest("UNREAD", guest_values({"cpus/capped": None, "cpus/dedicated": None,
                                            "cpus/weight_cur": None, "mem/used_KiB": None})),
            **guest("HALF", guest_values({"cpus/dedicated": None, "cpus/weight_cur": None,
                                          "mem/used_KiB": None})),
        })

    def rows(self, *args):
        lines = self.batch("-b", "-n", "1", *args, self.zvm).splitlines()
        heading = lines[1].split()
        # The guests' rows, between the hypervisor's and the total.
        return [dict(zip(heading, line.split())) for line in lines[3:-1]]

    def test_cells(self):
        rows = {row["NAME"]: row for row in self.rows("-o", "name,memused,weight,flags")}
        self.assertEqual(rows["FULL"], {"NAME": "FULL", "MEMUSED": "3.0G", "WEIGHT": "100",
                                        "FLAGS": "cap"})
        self.assertEqual(rows["DED"], {"NAME": "DED", "MEMUSED": "1.5M", "WEIGHT": "100",
                                       "FLAGS": "ded"})
        self.assertEqual(rows["UNREAD"], {"NAME": "UNREAD", "MEMUSED": "-", "WEIGHT": "-",
                                          "FLAGS": "-"})
        self.assertEqual(rows["HALF"]["FLAGS"], "?")

    def test_sorted_by_guest_values(self):
        # The largest first, or with -r the smallest; rows without a value
        # last either way, by name.
        for args, order in [
            (["-s", "memused"], ["FULL", "DED", "HALF", "UNREAD"]),
            (["-s", "memused", "-r"], ["DED", "FULL", "HALF", "UNREAD"]),
            (["-s", "weight"], ["DED", "FULL", "HALF", "UNREAD"]),
            # Capped first, then dedicated; flags not both read last.
            (["-s", "flags"], ["FULL", "DED", "HALF", "UNREAD"]),
            (["-s", "flags", "-r"], ["DED", "FULL", "HALF", "UNREAD"]),
        ]:
            with self.subTest(args=args):
                self.assertEqual([row["NAME"] for row in self.rows("-o", "name", *args)], order)

    def test_json(self):
        output = self.batch("-J", "-n", "1", self.zvm)
        guests = {s["name"]: s for s in json.loads(output)["systems"][1:]}
        self.assertEqual({key: guests["FULL"][key] for key in (
            "memused", "memmax", "memmin", "memshare", "weight", "weightmin", "weightmax",
            "capped", "dedicated", "using", "idle")},
            {"memused": 3 * 1024**3, "memmax": 2 * 1024**3, "memmin": 512 * 1024,
             "memshare": 256 * 1024, "weight": 100, "weightmin": 1, "weightmax": 10000,
             "capped": 1, "dedicated": 0, "using": 50.0, "idle": 50.0})
        self.assertEqual([guests["UNREAD"][key] for key in ("memused", "weight", "capped",
                                                             "dedicated", "weightmin")],
                         [None, None, None, None, 1])


class UsageTest(BatchCase):
    def test_usage_errors(self):
        for args, message in [
            (["-d", "0.5"], b"invalid delay"),
            (["-n", "0"], b"invalid count"),
            (["-o", "NAME,NOPE"], b"unknown column: NOPE"),
            (["-s", "BAR"], b"cannot sort by: BAR"),
            (["--demo", "/tmp"], b"--demo takes no ROOT"),
            (["a", "b"], b"unexpected argument: b"),
        ]:
            with self.subTest(args=args):
                result = self.run_top(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertIn(b"--help", result.stderr)

    def test_options_after_root(self):
        output = self.batch(self.root, "-b", "-n", "1", "-o", "NAME")
        self.assertIn("  PROD\n", output)

    def test_help_lists_columns_and_keys(self):
        output = self.batch("--help")
        for word in ("--batch", "--json", "--delay", "BUSY", "ONLINETIME", "q quit"):
            self.assertIn(word, output)

    def test_not_a_terminal(self):
        result = self.run_top(self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"must be a terminal", result.stderr)



class CompletionTest(BatchCase):
    """The bash completion offers what --help lists: the columns those of
    the program being completed, as typed."""

    @staticmethod
    def complete(program, *words):
        return completions(COMPLETION, "_varnok_top", program, *words)

    def test_options_and_columns(self):
        options_text, columns_text = self.batch("--help").split("Columns (")
        options = set(re.findall(r"(--[a-z-]+)", options_text))
        columns = re.findall(r"^ +([A-Z]+)  ", columns_text, re.M)
        sortable = re.findall(r"^ +([A-Z]+)  [a-z]  ", columns_text, re.M)
        self.assertLess(len(sortable), len(columns))
        self.assertEqual(set(self.complete(TOP, "--")), options)
        self.assertEqual(self.complete(TOP, "--sort", ""), sortable)
        self.assertEqual(self.complete(TOP, "-o", ""), columns)
        self.assertEqual(self.complete(TOP, "-o", "NAME,cpu"), ["NAME,CPUS", "NAME,CPUTIME"])
        self.assertEqual(self.complete(TOP, "--output", "+ba"), ["+BAR"])
        self.assertEqual(self.complete(TOP, os.path.join(self.scratch, "ro")), [self.root])

    def test_columns_of_the_program_typed(self):
        # Another build's columns are its own; one that cannot run has none.
        other = os.path.join(self.scratch, "other-build")
        with open(other, "w", encoding="utf-8") as script:
            script.write("#!/bin/sh\nprintf 'Options:\\n\\nColumns (the key sorts):\\n"
                         "       NAME  n  name\\n    NEWTIME     new\\n\\nKeys: q\\n'\n")
        os.chmod(other, 0o755)
        for program, columns, sortable in ((other, ["NAME", "NEWTIME"], ["NAME"]),
                                           (os.path.join(self.scratch, "none"), [], [])):
            with self.subTest(program=program):
                self.assertEqual(self.complete(program, "-o", ""), columns)
                self.assertEqual(self.complete(program, "-s", ""), sortable)
                self.assertIn("--batch", self.complete(program, "--ba"))


if __name__ == "__main__":
    unittest.main()
