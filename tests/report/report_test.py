#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-report over recordings written here with known counters: the
figures of a span (average over time, nearest-rank percentiles, maximum
with its time, headroom, top consumers), counter resets, steps, CSV and
JSON against its schema, z/VM entitlements, today's file of the history
directory, and a table of bad input that each gets a note and its exit
status."""
import csv
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
# pylint: disable=wrong-import-position
from program_environment import base_environment  # noqa: E402
from recordings import Lpar, Zvm, failure, header, write  # noqa: E402

REPORT = os.environ["VARNOK_REPORT"]
SHIM = os.environ["VARNOK_SHIM"]
SCHEMA = os.environ["VARNOK_REPORT_SCHEMA"]
COMPLETION = os.environ["VARNOK_REPORT_COMPLETION"]
MANUAL = os.environ["VARNOK_REPORT_MANUAL"]
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
# The emulator of a cross build, which runs the program; its preloads go to
# the program, not to the emulator.
EMULATOR = [part for part in os.environ.get("VARNOK_EMULATOR", "").split(";") if part]
T0 = 1798156800  # 2026-12-25 00:00:00 UTC
EXIT_PARTIAL = 3


def command(args, env):
    """The command line that runs the report with args, and its environment."""
    if not EMULATOR:
        return [REPORT, *args], env
    env = dict(env)
    preload = env.pop("LD_PRELOAD", "")
    return [*EMULATOR, *(["-E", "LD_PRELOAD=" + preload] if preload else []), REPORT,
            *args], env


def environment(clock=None):
    env = base_environment()
    if clock is not None:
        env["VARNOK_FAKE_CLOCK"] = str(clock)
        env["LD_PRELOAD"] = ":".join(p for p in (PRELOAD_FIRST, SHIM) if p)
    return env


def busy_day(start=T0):
    """20 minutes: partition A busy 1 CPU of its 2 IFLs, 2 in minute 10; B
    half an IFL and a quarter of a CP."""
    machine = Lpar({"IFL": 4, "CP": 2}, {"A": ["IFL", "IFL"], "B": ["IFL", "CP"]}, start)
    lines = [header("lpar7"), machine.line()]
    for minute in range(1, 21):
        machine.advance(60, {"A": 1.0 if minute == 10 else 0.5, "B": [0.5, 0.25]}, mgmt=0.01)
        lines.append(machine.line())
    return lines


class ReportCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-report-test.")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def path(self, name):
        return os.path.join(self.scratch, name)

    def recording(self, lines, name="day.jsonl", end=b"\n"):
        path = self.path(name)
        write(path, lines, end)
        return path

    def report(self, *args, clock=None, status=0):
        line, env = command(args, environment(clock))
        result = subprocess.run(line, capture_output=True, timeout=120, env=env, check=False)
        self.assertEqual(result.returncode, status, result.stderr.decode())
        return result

    def document(self, *args, status=0):
        return json.loads(self.report("-J", *args, status=status).stdout)


class SpanFiguresTest(ReportCase):
    def test_pool_and_partition_figures(self):
        lines = busy_day()
        (span,) = self.document(self.recording(lines))["hypervisors"]
        self.assertEqual((span["host"], span["snapshots"], span["from"], span["to"]),
                         ("lpar7", 21, T0, T0 + 1200))
        pools = {pool["type"]: pool for pool in span["pools"]}
        ifl = pools["IFL"]
        self.assertEqual(ifl["capacity"], 4)
        # 1.5 CPUs for 19 minutes, 2.5 for one: the 95th percentile of time
        # is still 1.5 (1140 of 1200 seconds), the 99th is the peak.
        self.assertAlmostEqual(ifl["used"]["avg"], (19 * 1.5 + 2.5) / 20, places=6)
        self.assertAlmostEqual(ifl["used"]["p95"], 1.5, places=6)
        self.assertAlmostEqual(ifl["used"]["p99"], 2.5, places=6)
        self.assertAlmostEqual(ifl["used"]["max"], 2.5, places=6)
        self.assertEqual(ifl["used"]["max_at"], T0 + 600)
        self.assertAlmostEqual(ifl["headroom"]["p95"], 2.5, places=6)
        self.assertAlmostEqual(ifl["headroom"]["max"], 1.5, places=6)
        # Two physical IFLs each 1% in management.
        self.assertAlmostEqual(ifl["mgmt"]["avg"], 0.04, places=6)
        self.assertAlmostEqual(pools["CP"]["used"]["max"], 0.25, places=6)
        self.assertEqual([c["name"] for c in ifl["top"]["by_avg"]], ["A", "B"])
        systems = {system["name"]: system for system in span["systems"]}
        self.assertAlmostEqual(systems["A"]["online_percent"]["max"], 100.0, places=4)
        self.assertAlmostEqual(systems["A"]["online_percent"]["p50"], 50.0, places=4)
        self.assertAlmostEqual(systems["B"]["busy"]["avg"], 0.75, places=6)
        self.assertAlmostEqual(systems["B"]["types"]["CP"]["avg"], 0.25, places=6)

    def test_lines_read_by_the_shared_reader_give_the_same_report(self):
        # Members in another order than the recorder's are left to the
        # shared reader of recordings; the report is the same.
        day = busy_day()
        sorted_day = [day[0], *(json.dumps(json.loads(line), sort_keys=True) for line in day[1:])]
        fast = self.document(self.recording(day, "fast.jsonl"))
        shared = self.document(self.recording(sorted_day, "shared.jsonl"))
        self.assertEqual(fast, shared)
        # Mixed in one file, line by line.
        mixed = [line if i % 2 else sorted_day[i] for i, line in enumerate(day)]
        self.assertEqual(self.document(self.recording(mixed, "mixed.jsonl")), fast)

    def test_counters_of_every_width_read_as_the_shared_reader_reads_them(self):
        # Partition Wn's counters start with n digits: 1 to 19 go eight
        # digits at a time on the recorder's lines, 20 to simdjson.
        widths = range(1, 21)
        machine = Lpar({"IFL": 2}, {f"W{n}": ["IFL", "IFL"] for n in widths}, T0)
        for n in widths:
            for cpu in machine.partitions[f"W{n}"]:
                cpu[1] = cpu[2] = 10 ** (n - 1) + n
        machine.mgmtime = [10 ** 18 + 12345678, 99999999]
        lines = [header("lpar7"), machine.line()]
        for _ in range(3):
            machine.advance(60, {f"W{n}": 0.5 for n in widths}, mgmt=0.01)
            lines.append(machine.line())
        sorted_lines = [lines[0], *(json.dumps(json.loads(line), sort_keys=True)
                                    for line in lines[1:])]
        fast = self.document(self.recording(lines, "fast.jsonl"))
        self.assertEqual(fast, self.document(self.recording(sorted_lines, "shared.jsonl")))
        (span,) = fast["hypervisors"]
        busy = {system["name"]: system["busy"]["avg"] for system in span["systems"]}
        self.assertEqual(sorted(busy), sorted(f"W{n}" for n in widths))
        for name, avg in busy.items():
            self.assertAlmostEqual(avg, 1.0, places=6, msg=name)
        (pool,) = span["pools"]
        self.assertAlmostEqual(pool["mgmt"]["avg"], 0.02, places=6)

    def test_text_within_80_columns_with_every_part(self):
        path = self.recording(busy_day())
        text = self.report(path).stdout.decode()
        for part in ("lpar7: LPAR Hypervisor", "POOL", "Top 2 consumers of IFL", "AVG%"):
            self.assertIn(part, text)
        self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])

    def test_a_counter_that_goes_back_is_a_reset_not_a_share(self):
        machine = Lpar({"IFL": 2}, {"A": ["IFL"], "B": ["IFL"]}, T0)
        lines = [header("lpar7"), machine.line()]
        for minute in range(1, 6):
            machine.advance(60, {"A": 0.5, "B": 0.5})
            if minute == 3:
                machine.reset("A")
            lines.append(machine.line())
        (span,) = self.document(self.recording(lines))["hypervisors"]
        self.assertEqual(span["reset_count"], 1)
        self.assertEqual(span["resets"], [{"at": T0 + 180, "system": "A"}])
        systems = {system["name"]: system for system in span["systems"]}
        # The interval of the reset has no share of A; the others are 0.5.
        for key in ("avg", "p50", "max"):
            self.assertAlmostEqual(systems["A"]["busy"][key], 0.5, places=6)
        self.assertIn("Reset      2026-12-25 00:03:00 A", self.report(self.path("day.jsonl"))
                      .stdout.decode())

    def test_steps_from_counter_deltas_and_a_gap_said(self):
        machine = Lpar({"IFL": 2}, {"A": ["IFL"]}, T0)
        lines = [header("lpar7"), machine.line()]
        # Four minutes at 0.25, then four at 0.75; a failure in the second step.
        for minute in range(1, 9):
            machine.advance(60, {"A": 0.25 if minute <= 4 else 0.75})
            if minute == 6:
                lines.append(failure(T0 + 330))
            lines.append(machine.line())
        path = self.recording(lines)
        (span,) = self.document("--step", "4m", path)["hypervisors"]
        steps = [(s["start"], s["gap"], s["systems"]["A"]) for s in span["steps"]]
        self.assertEqual([(start, gap) for start, gap, _ in steps],
                         [(T0, False), (T0 + 240, True)])
        self.assertAlmostEqual(steps[0][2], 0.25, places=6)
        self.assertAlmostEqual(steps[1][2], 0.75, places=6)
        self.assertEqual((span["failures"], span["gap_count"]), (1, 1))
        rows = list(csv.DictReader(io.StringIO(self.report("--csv", "-s", "4m", path)
                                               .stdout.decode())))
        partition = [(r["start"], r["used"], r["gap"]) for r in rows if r["kind"] == "partition"]
        self.assertEqual(partition, [("2026-12-25T00:00:00Z", "0.2500", "0"),
                                     ("2026-12-25T00:04:00Z", "0.7500", "1")])
        pool = [r for r in rows if r["kind"] == "pool"]
        self.assertEqual([(r["type"], r["cpus"]) for r in pool], [("IFL", "2")] * 2)
        text = self.report("-s", "4m", path).stdout.decode()
        self.assertIn("steps of 4m", text)
        self.assertRegex(text, r"\n  ENDING +IFL\n  12-25 00:04 +0\.25\n  12-25 00:08 +0\.75  gap\n")

    def test_a_maximum_is_timed_within_the_span(self):
        # Three snapshots a second apart, busiest in the last interval: a
        # step that outlasts them gives the time of their last one.
        machine = Lpar({"IFL": 2}, {"A": ["IFL"]}, T0 + 200)
        lines = [header("lpar7"), machine.line()]
        for busy in (0.25, 0.75):
            machine.advance(1, {"A": busy})
            lines.append(machine.line())
        path = self.recording(lines)
        for args in ((), ("--step", "1s"), ("--step", "5m"), ("--step", "1h")):
            with self.subTest(args=args):
                (span,) = self.document(*args, path)["hypervisors"]
                (pool,) = span["pools"]
                (system,) = span["systems"]
                self.assertEqual((pool["used"]["max_at"], system["busy"]["max_at"]),
                                 (T0 + 202, T0 + 202))
                text = self.report(*args, path).stdout.decode()
                self.assertRegex(text, r"\n  IFL .* 12-25 00:03 ")

    def test_json_follows_its_schema(self):
        import jsonschema  # pylint: disable=import-outside-toplevel
        with open(SCHEMA, encoding="utf-8") as file:
            schema = json.load(file)
        machine = Zvm(4, {"LINUX1": {"vcpus": 2, "weight": 100}}, T0)
        zvm = [header("vm1"), machine.line()]
        machine.advance(60, {"LINUX1": 1.0})
        zvm.append(machine.line())
        inputs = [self.recording(busy_day(), "lpar.jsonl"), self.recording(zvm, "zvm.jsonl"),
                  self.recording([header("x"), "{"], "bad.jsonl")]
        for args in ((), ("--step", "5m")):
            document = self.document(*args, *inputs, status=EXIT_PARTIAL)
            jsonschema.validate(document, schema)
            self.assertEqual(len(document["hypervisors"]), 2)


class CommandLineTest(ReportCase):
    def test_every_option_in_completion_and_manual(self):
        text = self.report("--help").stdout.decode()
        options = sorted(set(re.findall(r"(--[a-z][a-z-]*)", text)))
        with open(COMPLETION, encoding="utf-8") as file:
            completion = file.read()
        with open(MANUAL, encoding="utf-8") as file:
            manual = file.read().replace("\\-", "-")
        self.assertGreater(len(options), 10)
        for option in options:
            self.assertIn(option, completion)
            self.assertIn(option, manual)
        columns = re.findall(r"^ ([A-Z0-9%]+) ", text, re.M)
        self.assertEqual(columns, re.search(r'_columns="([^"]*)"', completion)[1].split())

    def test_usage_errors_end_with_2(self):
        for args in (["--step", "0"], ["--step", "5x"], ["--from", "yesterday"],
                     ["-o", "NOPE"], ["--json", "--csv"], ["--chart", "IFL"],
                     ["--from", "2027-01-02", "--to", "2027-01-01"]):
            with self.subTest(args):
                result = self.report(*args, status=2)
                self.assertIn("--help", result.stderr.decode())


class ZvmTest(ReportCase):
    def test_entitlement_of_weights_and_dedicated_cpus(self):
        # 6 CPUs, 2 dedicated to DB; the other 4 shared 1:3 by weight.
        machine = Zvm(6, {"DB": {"vcpus": 2, "weight": 100, "dedicated": 1},
                          "WEB": {"vcpus": 2, "weight": 100, "capped": 1},
                          "APP": {"vcpus": 4, "weight": 300, "mem_max": 8388608}}, T0)
        lines = [header("vm1"), machine.line()]
        for _ in range(3):
            machine.advance(60, {"DB": 1.0, "WEB": 1.5, "APP": 1.5},
                            mem_used={"APP": 2097152, "WEB": 1024})
            lines.append(machine.line())
        (span,) = self.document(self.recording(lines))["hypervisors"]
        guests = {system["name"]: system for system in span["systems"]}
        self.assertEqual(span["pools"][0]["capacity"], 6)
        self.assertAlmostEqual(span["pools"][0]["used"]["avg"], 4.0, places=6)
        expected = {"DB": (2.0, 50.0), "WEB": (1.0, 150.0), "APP": (3.0, 50.0)}
        for name, (entitled, use) in expected.items():
            guest = guests[name]["guest"]
            self.assertAlmostEqual(guest["entitlement"]["avg"], entitled, places=6, msg=name)
            self.assertAlmostEqual(guest["entitlement_use_percent"]["avg"], use, places=4)
        self.assertEqual((guests["WEB"]["guest"]["capped"], guests["DB"]["guest"]["dedicated"]),
                         (True, True))
        self.assertEqual((guests["APP"]["guest"]["mem_used_kib_max"],
                          guests["APP"]["guest"]["mem_max_kib"]), (2097152, 8388608))
        text = self.report(self.path("day.jsonl")).stdout.decode()
        self.assertRegex(text, r"WEB +2 +1\.50 +1\.50 +1\.50 +1\.00 +150\.0 +cap +1\.0M")


class HistoryTest(ReportCase):
    def test_no_file_named_reads_today_of_the_history(self):
        if shutil.which("zstd") is None:
            self.skipTest("zstd is missing")
        history = self.path("history")
        os.mkdir(history)
        subprocess.run(["zstd", "-q", "-o", os.path.join(history, "2026-12-25.jsonl.zst")],
                       input=("\n".join(busy_day()) + "\n").encode(), check=True)
        with gzip.open(os.path.join(history, "2026-12-24.jsonl.gz"), "wb") as file:
            file.write(("\n".join(busy_day(T0 - 86400)) + "\n").encode())
        text = self.report("--history", history, clock=T0 + 3600).stdout.decode()
        self.assertIn("Snapshots  21,", text)
        missing = self.report("--history", history, clock=T0 + 86400, status=1)
        self.assertIn("2026-12-26.jsonl.zst", missing.stdout.decode())
        # With nothing to read, the notes say where recordings come from.
        self.assertIn("let varnok-record(8) write one a day into " + history,
                      " ".join(missing.stdout.decode().split()))
        # A span of days reads the directory's files of those days alone.
        (span,) = self.document("--history", history, "--from", "2026-12-24 00:10",
                                "--to", "2026-12-25 23:00")["hypervisors"]
        self.assertEqual((span["snapshots"], span["gap_count"]), (32, 1))
        (span,) = self.document("--history", history, "--from", "2026-12-25")["hypervisors"]
        self.assertEqual(span["snapshots"], 21)


def cut(lines):
    text = "\n".join(lines) + "\n"
    return text[:len(text) - 40]


class BadInputTest(ReportCase):
    """Each input: the note the report gives and its exit status, and the
    report of what could be read."""

    def cases(self):
        day = busy_day()
        two = [header("lpar7"), *day[1:6], header("other"), *day[1:6]]
        backwards = [*day[:6], day[3], *day[6:]]
        machine = Lpar({"IFL": 2}, {"A": ["IFL"], "B": ["IFL"]}, T0)
        coming = [header("lpar7"), machine.line()]
        machine.advance(60, {"A": 0.5})
        coming.append(machine.line())
        machine.partitions["NEW"] = [["IFL", 0, 0]]
        for _ in range(3):
            machine.advance(60, {"A": 0.5, "NEW": 0.5})
            coming.append(machine.line())
        del machine.partitions["NEW"]
        machine.advance(60, {"A": 0.5})
        coming.append(machine.line())
        apart = Lpar({"IFL": 2}, {"A": ["IFL"]}, T0)
        days = [header("lpar7"), apart.line()]
        for seconds in (60, 60, 3 * 86400, 60):
            apart.advance(seconds, {"A": 0.5})
            days.append(apart.line())
        return {
            "cut mid-line": (cut(day), 0, "the last line is cut off after line 21"),
            "a gap of days": ("\n".join(days) + "\n", 0, None),
            "two machines in one file": ("\n".join(two) + "\n", 0,
                                         "a part recorded on other follows one of lpar7"),
            "stamps going back": ("\n".join(backwards) + "\n", 0, "the stamp goes back"),
            "a partition appearing and vanishing": ("\n".join(coming) + "\n", 0, None),
            "an empty file": ("", 1, "empty"),
            "a line of no format": ("\n".join([day[0], "not json", *day[1:]]) + "\n",
                                    EXIT_PARTIAL, "day.jsonl:2:"),
            "no header": ("\n".join(day[1:]) + "\n", 1, "the first line is no header"),
        }

    def test_each_says_what_it_left_out(self):
        for name, (content, status, note) in self.cases().items():
            with self.subTest(name):
                path = self.path("day.jsonl")
                with open(path, "w", encoding="utf-8") as file:
                    file.write(content)
                document = self.document(path, status=status)
                if note is not None:
                    self.assertTrue(any(note in n for n in document["notes"]), document["notes"])
                text = self.report(path, status=status).stdout.decode()
                self.assertEqual([line for line in text.splitlines() if len(line) > 80], [])
                self.check(name, document)

    def check(self, name, document):
        spans = document["hypervisors"]
        if name == "two machines in one file":
            self.assertEqual([s["host"] for s in spans], ["lpar7", "other"])
        elif name == "stamps going back":
            self.assertEqual((spans[0]["stamps_back"], spans[0]["snapshots"]), (1, 21))
        elif name == "a gap of days":
            self.assertEqual(spans[0]["gaps"], [{"from": T0 + 120, "to": T0 + 120 + 3 * 86400,
                                                 "failures": 0}])
            systems = {s["name"]: s for s in spans[0]["systems"]}
            # The gap counts in the average (counters go on), not the ranks.
            self.assertAlmostEqual(systems["A"]["busy"]["avg"], 0.5, places=6)
        elif name == "a partition appearing and vanishing":
            systems = {s["name"]: s for s in spans[0]["systems"]}
            self.assertEqual((systems["NEW"]["first_seen"], systems["NEW"]["last_seen"]),
                             (T0 + 120, T0 + 240))
            self.assertAlmostEqual(systems["NEW"]["busy"]["avg"], 0.5, places=6)
        elif name == "cut mid-line":
            self.assertEqual(spans[0]["snapshots"], 20)

    def days(self, name, count):
        directory = self.path(name)
        os.mkdir(directory)
        machine = Lpar({"IFL": 2}, {"A": ["IFL"]}, T0)
        for day in range(count):
            lines = [header("lpar7")]
            for _ in range(3):
                machine.advance(28800, {"A": 0.5})
                lines.append(machine.line())
            name = "%04d-%02d-%02d.jsonl" % (2027 + day // 360, day // 30 % 12 + 1, day % 30 + 1)
            write(os.path.join(directory, name), lines)
        return directory

    def peak_memory(self, directory):
        """The report's JSON of the directory and its peak memory in KiB."""
        env = environment()
        if "ASAN_OPTIONS" in env:
            # Freed memory would otherwise stay in the sanitizer's
            # quarantine, counted as resident and growing with the work.
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=1"
        line, env = command(["-J", directory], env)
        process = subprocess.Popen(line, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        out = process.stdout.read()
        process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, 0)
        return json.loads(out), usage.ru_maxrss

    def test_a_directory_of_400_days_in_bounded_memory(self):
        document, _ = self.peak_memory(self.days("many", 400))
        (span,) = document["hypervisors"]
        self.assertEqual((span["snapshots"], span["gap_count"]), (1200, 0))
        if EMULATOR:
            # The emulator's memory is its own.
            return
        _, few = self.peak_memory(self.days("few", 40))
        _, many = self.peak_memory(self.path("many"))
        # Ten times the days, not more memory.
        self.assertLess(many, few + 4096)
        self.assertLess(many, 64 * 1024)

if __name__ == "__main__":
    unittest.main()
