#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Recordings made by varnok-snapshot --record, checked against the format's
JSON Schema (docs/recording.schema.json) and against the fixture they were
taken of, on the tools' fake clock (see tests/tool/tool_test.py)."""
import gzip
import json
import os
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "tool"))
# pylint: disable=wrong-import-position
from tool_test import (EMU, FIXTURE, PRELOAD_FIRST, SHIM, T0, ToolCase,  # noqa: E402
                       build_tree, cpu_files, skip_or_fail, stamp, zvm_guest, zvm_tree)
from emulator_process import mount_emulator, unmount_emulator  # noqa: E402
import polling  # noqa: E402
from messages import unwrapped  # noqa: E402

SCHEMA_PATH = os.environ["VARNOK_RECORDING_SCHEMA"]
EXPORTER = os.environ.get("VARNOK_EXPORTER", "")
TOP = os.environ.get("VARNOK_TOP", "")
KILL_SHIM = os.environ.get("VARNOK_KILL_SHIM", "")
STOP_SHIM = os.environ.get("VARNOK_STOP_SHIM", "")
HEADER = {"format": "varnok-recording", "version": 1, "host": "h", "tool": "t",
          "tool_version": "1"}


def schema_validator():
    with open(SCHEMA_PATH, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


VALIDATOR = schema_validator()


def recorded_lines(data):
    """The documents of a recording, each checked against the schema."""
    documents = []
    for number, line in enumerate(data.decode("utf-8").splitlines(), 1):
        document = json.loads(line)
        errors = [error.message for error in VALIDATOR.iter_errors(document)]
        if errors:
            raise AssertionError(f"line {number}: {errors}")
        documents.append(document)
    return documents


class RecordingCase(ToolCase):
    """The fixture tree, a recording's path and the fake clock's states."""

    def setUp(self):
        super().setUp()
        build_tree(self.root, FIXTURE)
        self.recording = os.path.join(self.scratch, "incident.jsonl")

    def states(self, states):
        """The fake clock's hook that copies in each state's files when the
        clock reaches its second."""
        base = os.path.join(self.scratch, "states")
        for clock, files in states.items():
            build_tree(os.path.join(base, str(clock)), files)
        return (f'if [ -d "{base}/$VARNOK_FAKE_NOW" ]; then '
                f'cp -R "{base}/$VARNOK_FAKE_NOW/." "{self.root}/"; fi')

    def read(self, path=None):
        with open(path or self.recording, "rb") as recording:
            return recorded_lines(recording.read())


class RecordTest(RecordingCase):
    def test_every_value_and_the_failures(self):
        hook = self.states({
            T0 + 1: {"update": stamp(T0 + 1),
                     **cpu_files("systems/LPAR1/", "0", b"CP", b"151\n", b"26000000\n",
                                 b"101000000\n")},
            # A refresh that does not take: recorded as a failure, with its
            # cause, and the monitor goes on (not retried, with --no-wait).
            T0 + 2: {"update": stamp(T0)},
            T0 + 3: {"update": stamp(T0 + 3)},
        })
        result = self.run_tool("--record", self.recording, "--no-wait", "-i", "1", "-c", "4",
                               self.root, hook=hook)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        header, first, second, failure, fourth = self.read()
        self.assertEqual(header["format"], "varnok-recording")
        self.assertEqual((header["version"], header["tool"]), (1, "varnok-snapshot"))
        self.assertEqual(failure["time"], T0 + 2)
        self.assertIn("the refresh did not take effect", failure["failed"])
        self.assertIn(failure["failed"], result.stderr.decode())
        self.assertEqual([first["stamp"], second["stamp"], fourth["stamp"]],
                         [T0, T0 + 1, T0 + 3])
        self.assertEqual(first["hypervisor"], "LPAR Hypervisor")
        self.assertEqual(first["level"], "system")  # a fixture is no mount point
        self.assertEqual({cpu["name"]: cpu["mgmtime"] for cpu in first["cpus"]},
                         {"0": 1200, "1": 3400})
        systems = {system["name"]: system for system in first["systems"]}
        lpar1 = {cpu["name"]: cpu for cpu in systems["LPAR1"]["cpus"]}
        self.assertEqual(lpar1["10"], {"name": "10", "type": "CP", "mgmtime": 30,
                                       "cputime": 18446744073709551614,
                                       "onlinetime": 100000000})
        # Unreadable: null, never 0.
        self.assertIsNone(lpar1["2"]["cputime"])
        self.assertEqual(lpar1["0"]["type"], "CP")
        self.assertIsNone(systems["LINUX"]["cpus"][0]["onlinetime"])
        self.assertEqual((systems["IDLE"]["cpus"], systems["IDLE"]["systems"]), ([], None))
        self.assertIsNone(systems["BROKEN"]["cpus"])
        second_lpar1 = {cpu["name"]: cpu for cpu in
                        {s["name"]: s for s in second["systems"]}["LPAR1"]["cpus"]}
        self.assertEqual((second_lpar1["0"]["cputime"], second_lpar1["0"]["onlinetime"]),
                         (26000000, 101000000))

    def test_compressed_and_appended(self):
        path = self.recording + ".gz"
        for _ in range(2):
            self.snapshot("--record", path, self.root)
        with gzip.open(path) as recording:
            documents = recorded_lines(recording.read())
        self.assertEqual(["format" in document for document in documents],
                         [True, False, True, False])
        self.assertEqual(documents[1], documents[3])

    def test_file_that_cannot_be_written(self):
        path = os.path.join(self.scratch, "missing", "incident.jsonl")
        result = self.run_tool("--record", path, self.root)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(),
                         f"varnok-snapshot: {path}: cannot open the file: "
                         "No such file or directory\n")


class ReplayTest(ToolCase):
    """hypfs-emu --replay serves a recording that varnok-snapshot made of
    the emulator, on the real clock."""

    def setUp(self):
        super().setUp()
        self.mount = self.emulator_mount_point()
        self.emulator = None

    def start_emulator(self, *args):
        """Mounts the emulator; its standard error up to the mount."""
        self.emulator, message = mount_emulator(EMU, self.mount,
                                                os.path.join(self.scratch, "emu.pid"), *args)
        return message

    def stop_emulator(self):
        if self.emulator is not None:
            unmount_emulator(self.emulator, self.mount)
            self.emulator = None

    def tearDown(self):
        self.stop_emulator()
        super().tearDown()

    def record(self, path, count):
        result = self.run_tool("--record", path, "-i", "1", "-c", str(count), self.mount,
                               clock=None)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(path, "rb") as recording:
            data = recording.read()
        return recorded_lines(gzip.decompress(data) if path.endswith(".gz") else data)

    def test_round_trip(self):
        # Snapshots larger than what the reader holds of the file: the
        # daemon reads each step from the recording it keeps open.
        self.start_emulator("--systems=20", "--cpus=16", "--physical=6")
        first_path = os.path.join(self.scratch, "first.jsonl")
        first = self.record(first_path, 3)
        self.stop_emulator()
        # A line that a crash cut off is dropped, and said so.
        with open(first_path, "ab") as recording:
            recording.write(b'{"stamp":17')
        # Fast enough that every refresh steps on; after the last snapshot
        # the first again.
        message = self.start_emulator(f"--replay={first_path}", "--speed=100", "--loop")
        self.assertEqual(message, f"hypfs-emu: {first_path}: the last line is cut off after "
                                  "line 4 (11 bytes without a line end): dropped\n")
        second = self.record(os.path.join(self.scratch, "second.jsonl"), 4)
        self.assertEqual(second[0], first[0])
        stamps = [document.pop("stamp") for document in second[1:]]
        # The stamps are those of the refreshes that served the snapshots.
        self.assertEqual(stamps, sorted(set(stamps)))
        for document in first[1:]:
            del document["stamp"]
        self.assertEqual(second[1:], first[1:] + first[1:2])

    def test_zvm_round_trip(self):
        # A z/VM tree's snapshots are of its guests; compressed, the loop
        # reads the recording again from its start.
        self.start_emulator("--layout=zvm", "--systems=3")
        first_path = os.path.join(self.scratch, "first.jsonl.gz")
        first = self.record(first_path, 2)
        self.stop_emulator()
        self.assertEqual([len(document["zvm"]["guests"]) for document in first[1:]], [3, 3])
        self.start_emulator(f"--replay={first_path}", "--speed=100", "--loop")
        second = self.record(os.path.join(self.scratch, "second.jsonl"), 3)
        stamps = [document["zvm"].pop("stamp") for document in second[1:]]
        self.assertEqual(stamps, sorted(set(stamps)))
        for document in first[1:]:
            del document["zvm"]["stamp"]
        self.assertEqual(second, first + first[1:2])

    def test_recordings_that_cannot_be_served(self):
        failures = os.path.join(self.scratch, "failures.jsonl")
        with open(failures, "w", encoding="utf-8") as recording:
            recording.write('{"format":"varnok-recording","version":1,"host":"h","tool":"t",'
                            '"tool_version":"1"}\n{"failed":"busy","time":5}\n')
        missing = os.path.join(self.scratch, "missing.jsonl")
        hidden = os.path.join(self.scratch, "hidden.jsonl")
        with open(hidden, "w", encoding="utf-8") as recording:
            guest = {"name": ".hid", "incomplete": False, **{
                field: 1 for field in ("cpu_count", "capped", "dedicated", "onlinetime_us",
                                       "cputime_us", "weight_min", "weight_max", "weight_cur",
                                       "mem_min_kib", "mem_max_kib", "mem_used_kib",
                                       "mem_share_kib", "samples_cpu_using", "samples_cpu_delay",
                                       "samples_mem_delay", "samples_idle", "samples_other",
                                       "samples_total")}}
            recording.write('{"format":"varnok-recording","version":1,"host":"h","tool":"t",'
                            '"tool_version":"1"}\n' + json.dumps(
                                {"zvm": {"type": "z/VM Hypervisor", "stamp": 5, "cpu_count": 1,
                                         "guests": [guest]}}) + "\n")
        for path, message in ((failures, f"{failures}: the recording holds no snapshot"),
                              (hidden, f'{hidden}:2: the name ".hid" begins with a dot: the '
                                       "library skips such entries"),
                              (missing, f"{missing}: cannot open the file: No such file or "
                                        "directory")):
            result = subprocess.run([EMU, f"--replay={path}", self.mount], capture_output=True,
                                    timeout=30, check=False)
            if result.returncode == 0:
                # Mounted where it should not have: the daemon ends with
                # its mount.
                subprocess.run(["fusermount3", "-u", self.mount], check=False, timeout=30)
            self.assertEqual((result.returncode, result.stderr.decode()),
                             (1, f"hypfs-emu: {message}\n"))


class BackfillTest(RecordingCase):
    """varnok-exporter --backfill of a recording, made into blocks by
    promtool and loaded by a real Prometheus from its storage directory."""

    def setUp(self):
        super().setUp()
        if not EXPORTER:
            skip_or_fail(self, "varnok-exporter is not built")
        if not shutil.which("promtool") or not shutil.which("prometheus"):
            skip_or_fail(self, "promtool and prometheus are needed")

    def start_prometheus(self, data):
        port = polling.free_port()
        config = os.path.join(self.scratch, "prometheus.yml")
        with open(config, "w", encoding="utf-8") as out:
            out.write("global:\n  scrape_interval: 1m\n")
        # The recording is older than the default retention would keep.
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={data}",
             "--storage.tsdb.retention.time=100y", f"--web.listen-address=127.0.0.1:{port}",
             "--log.level=warn"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(polling.stop, prometheus)
        base = f"http://127.0.0.1:{port}"
        polling.wait_until_serving(base + "/-/ready", prometheus, "prometheus", 60)
        return base

    @staticmethod
    def query_range(base, expression, start, end):
        url = base + "/api/v1/query_range?" + urllib.parse.urlencode(
            {"query": expression, "start": start, "end": end, "step": 1})
        with urllib.request.urlopen(url, timeout=30) as answer:
            document = json.load(answer)
        return {tuple(sorted(series["metric"].items())): dict(series["values"])
                for series in document["data"]["result"]}

    def test_blocks_in_prometheus(self):
        hook = self.states({
            T0 + 1: {"update": stamp(T0 + 1),
                     **cpu_files("systems/LPAR1/", "0", b"CP", b"151\n", b"26000000\n",
                                 b"101000000\n")},
            T0 + 2: {"update": stamp(T0)},
            T0 + 3: {"update": stamp(T0 + 3),
                     **cpu_files("systems/LPAR1/", "0", b"CP", b"152\n", b"27500000\n",
                                 b"102000000\n")},
        })
        self.run_tool("--record", self.recording, "--no-wait", "-i", "1", "-c", "4", self.root,
                      hook=hook)
        exposition = os.path.join(self.scratch, "incident.om")
        # The labels of the machine's scrapes: the instance given, the job
        # the default.
        with open(exposition, "wb") as out:
            result = subprocess.run([EXPORTER, "--backfill", self.recording, "--label",
                                     "instance=cec1"], stdout=out,
                                    stderr=subprocess.PIPE, timeout=60, check=False)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        data = os.path.join(self.scratch, "data")
        subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics", exposition,
                        data], check=True, capture_output=True, timeout=120)
        base = self.start_prometheus(data)
        found = self.query_range(base, 'varnok_cpu_time_seconds_total{system="LPAR1"}',
                                 T0, T0 + 3)
        target = (("instance", "cec1"), ("job", "varnok"))
        cpu0 = found[(("__name__", "varnok_cpu_time_seconds_total"), ("cpu", "0")) + target
                     + (("system", "LPAR1"), ("type", "CP"))]
        # The recorded counters, at the times of their snapshots.
        self.assertEqual({t: cpu0[t] for t in (T0, T0 + 1, T0 + 3)},
                         {T0: "25", T0 + 1: "26", T0 + 3: "27.5"})
        huge = found[(("__name__", "varnok_cpu_time_seconds_total"), ("cpu", "10")) + target
                     + (("system", "LPAR1"), ("type", "CP"))]
        self.assertEqual(float(huge[T0]), 18446744073709.551614)
        # The unreadable counter is no series.
        self.assertNotIn("2", [dict(key)["cpu"] for key in found])
        success = self.query_range(base, "varnok_snapshot_success", T0, T0 + 3)
        self.assertEqual(list(success.values())[0],
                         {T0: "1", T0 + 1: "1", T0 + 2: "0", T0 + 3: "1"})

    def test_zvm_guests_in_prometheus(self):
        shutil.rmtree(self.root)
        build_tree(self.root, zvm_tree({"LINUX01": zvm_guest(), "LINUX02": zvm_guest(
            cpus__cputime_us=None)}, T0))
        hook = self.states({T0 + 1: zvm_tree({"LINUX01": zvm_guest(cpus__cputime_us=51500000),
                                              "LINUX02": zvm_guest(cpus__cputime_us=None)},
                                             T0 + 1)})
        self.snapshot("--record", self.recording, "-i", "1", "-c", "2", self.root, hook=hook)
        exposition = os.path.join(self.scratch, "incident.om")
        with open(exposition, "wb") as out:
            subprocess.run([EXPORTER, "--backfill", self.recording], stdout=out, timeout=60,
                           check=True)
        data = os.path.join(self.scratch, "data")
        subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics", exposition,
                        data], check=True, capture_output=True, timeout=120)
        base = self.start_prometheus(data)
        found = self.query_range(base, "varnok_guest_cpu_time_seconds_total", T0, T0 + 1)
        # The guest whose CPU time was unreadable has no such series.
        self.assertEqual(list(found.values()), [{T0: "50", T0 + 1: "51.5"}])
        # Without --label: the recording's host as the instance, job varnok.
        host = self.read()[0]["host"]
        self.assertEqual(dict(list(found)[0]),
                         {"__name__": "varnok_guest_cpu_time_seconds_total", "instance": host,
                          "job": "varnok", "system": "LINUX01"})


class BackfillSpoolTest(ToolCase):
    """varnok-exporter --backfill of a recording whose families outgrow
    what the exporter holds of them, put aside in temporary files of a
    TMPDIR of the test's own, and its failures to write."""

    SNAPSHOTS = 300
    CPUS = 16

    def setUp(self):
        super().setUp()
        if not EXPORTER:
            skip_or_fail(self, "varnok-exporter is not built")
        self.temporary = os.path.join(self.scratch, "tmp")
        os.mkdir(self.temporary)
        self.recording = os.path.join(self.scratch, "long.jsonl")
        header = {"format": "varnok-recording", "version": 1, "host": "h", "tool": "t",
                  "tool_version": "1"}
        with open(self.recording, "w", encoding="utf-8") as out:
            out.write(json.dumps(header) + "\n")
            for second in range(self.SNAPSHOTS):
                cpus = [{"name": str(cpu), "type": "IFL", "mgmtime": second,
                         "cputime": 1000000 * second + cpu, "onlinetime": None}
                        for cpu in range(self.CPUS)]
                out.write(json.dumps({"stamp": T0 + second, "hypervisor": "LPAR Hypervisor",
                                      "level": "hypervisor", "cpus": [], "systems": [
                                          {"name": "LP1", "cpus": cpus, "systems": []}]}) + "\n")

    def backfill(self, stdout=subprocess.PIPE, temporary=None, file_size=None, labels=()):
        """The exporter's status, output and standard error; file_size
        limits the size of the files it writes."""
        def limit():
            # A write past the limit then fails (EFBIG) instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
        result = subprocess.run([EXPORTER, "--backfill", self.recording,
                                 *(f"--label={label}" for label in labels)], stdout=stdout,
                                stderr=subprocess.PIPE, timeout=60, check=False,
                                env=dict(os.environ, TMPDIR=temporary or self.temporary),
                                preexec_fn=limit if file_size else None)
        return result.returncode, result.stdout, result.stderr.decode()

    def test_families_whole_and_in_order(self):
        status, output, errors = self.backfill()
        self.assertEqual((status, errors), (0, ""))
        lines = output.decode().splitlines()
        self.assertEqual(lines[-1], "# EOF")
        families = [line.split()[2] for line in lines if line.startswith("# TYPE")]
        self.assertEqual(len(families), len(set(families)))
        # Each family's samples together below its lines, each series'
        # samples all there, in time order.
        series = {}
        family = None
        for line in lines[:-1]:
            if line.startswith("# TYPE"):
                family = line.split()[2]
            elif not line.startswith("#"):
                sample, _value, time = line.rsplit(" ", 2)
                self.assertTrue(family and sample.startswith(family), line)
                series.setdefault(sample, []).append(int(time))
        times = list(range(T0, T0 + self.SNAPSHOTS))
        target = 'instance="h",job="varnok"'
        self.assertEqual(series['varnok_cpu_time_seconds_total{%s,system="LP1",cpu="15",'
                                'type="IFL"}' % target], times)
        self.assertEqual(series["varnok_snapshot_success{%s}" % target], times)
        self.assertEqual(len(series), 2 * self.CPUS + 2 * 2 + 3)
        self.assertEqual(os.listdir(self.temporary), [])

    def test_labels_given_replace_and_drop_the_defaults(self):
        status, output, errors = self.backfill(labels=("job=", "site=s1", "instance=m\\1"))
        self.assertEqual((status, errors), (0, ""))
        samples = {line.rsplit(" ", 2)[0] for line in output.decode().splitlines()
                   if not line.startswith("#")}
        # In name order, escaped as label values are.
        self.assertIn('varnok_snapshot_success{instance="m\\\\x5c1",site="s1"}', samples)
        self.assertIn('varnok_level_cpus{instance="m\\\\x5c1",site="s1",system="LP1"}', samples)

    def test_failures_to_write(self):
        with open("/dev/full", "wb") as full:
            status, _, errors = self.backfill(stdout=full)
        self.assertEqual((status, errors),
                         (1, "varnok-exporter: cannot write the output: No space left on "
                             "device\n"))
        # Nothing is written where the lines cannot be put aside.
        missing = os.path.join(self.scratch, "missing")
        for name, options, message in (
                ("no directory", {"temporary": missing},
                 f"cannot create a temporary file in {missing}: No such file or directory"),
                ("a directory that takes no files", {"temporary": "/proc"},
                 "cannot create a temporary file in /proc: Operation not supported"),
                ("file too large", {"file_size": 4096},
                 f"cannot write a temporary file in {self.temporary}: File too large")):
            with self.subTest(name):
                self.assertEqual(self.backfill(**options),
                                 (1, b"", f"varnok-exporter: {message}\n"))
        self.assertEqual(os.listdir(self.temporary), [])


class CrashSweepTest(RecordingCase):
    """varnok-snapshot --record killed (SIGKILL, by a shim) at each write to
    its recording, having written none, one, half, all but one or all of its
    bytes, plain, gzip and zstd; then appended to with --record. Every reader
    gets every snapshot whose line was written whole before the kill, and
    the appended one, and says nothing of damage: the append cut the
    damaged end back, and said so."""

    COUNT = 3          # snapshots of the killed recorder, a second apart
    APPENDED = T0 + 10  # the appended snapshot's stamp

    def setUp(self):
        super().setUp()
        if not KILL_SHIM or not TOP or not EXPORTER:
            skip_or_fail(self, "the kill shim, varnok-top and varnok-exporter are needed")
        # Each second's refresh has a stamp and a counter of its own.
        self.hook = self.states({T0 + k: {"update": stamp(T0 + k),
                                          "cpus/0/mgmtime": b"%d\n" % (1200 + k)}
                                 for k in range(1, self.COUNT)})

    def record(self, path, kill=None, log=None):
        """The killed recorder: its status."""
        env = self.environment(T0, self.hook)
        # Ahead of the clock shim, whose write() makes the system call.
        env["LD_PRELOAD"] = ":".join(p for p in (PRELOAD_FIRST, KILL_SHIM, SHIM) if p)
        env["VARNOK_KILL_FILE"] = path
        if kill:
            env["VARNOK_KILL_AT"] = "%d %d" % kill
        if log:
            env["VARNOK_KILL_LOG"] = log
        build_tree(self.root, FIXTURE)
        return self.run_tool("--record", path, "-i", "1", "-c", str(self.COUNT), self.root,
                             env=env).returncode

    def append(self, path):
        """--record once more, a snapshot of its own: its standard error."""
        build_tree(self.root, {"update": stamp(self.APPENDED), "cpus/0/mgmtime": b"1300\n"})
        result = self.run_tool("--record", path, self.root, clock=self.APPENDED)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr.decode()

    def read_back(self, path):
        """The stamps that varnok-top --replay and the backfill read."""
        top = subprocess.run([TOP, "--replay", path, "-J"], capture_output=True, timeout=60,
                             check=False)
        self.assertEqual((top.returncode, top.stderr), (0, b""))
        backfill = subprocess.run([EXPORTER, "--backfill", path], capture_output=True,
                                  timeout=60, check=False)
        self.assertEqual((backfill.returncode, backfill.stderr), (0, b""))
        successes = [int(line.split()[-1]) for line in backfill.stdout.decode().split("\n")
                     if line.startswith("varnok_snapshot_success")]
        return ([json.loads(line)["stamp"] for line in top.stdout.decode().splitlines()],
                successes)

    def test_killed_at_every_write(self):
        suffixes = ("", ".gz", ".zst")
        sizes = {}
        for suffix in suffixes:
            path = os.path.join(self.scratch, "whole.jsonl" + suffix)
            log = os.path.join(self.scratch, "writes" + suffix)
            self.assertEqual(self.record(path, log=log), 0)
            with open(log, encoding="ascii") as writes:
                sizes[suffix] = [int(size) for size in writes.read().split()]
            # One write a line: the header and each snapshot.
            self.assertEqual(len(sizes[suffix]), 1 + self.COUNT)
        points = 0
        for suffix in suffixes:
            for write, size in enumerate(sizes[suffix], 1):
                for kept in sorted({0, 1, size // 2, size - 1, size}):
                    with self.subTest(suffix=suffix, write=write, kept=kept):
                        path = os.path.join(self.scratch, f"killed-{write}-{kept}.jsonl{suffix}")
                        self.assertEqual(self.record(path, kill=(write, kept)), -signal.SIGKILL)
                        torn = 0 < kept < size
                        said = self.append(path)
                        self.assertEqual("cut back to" in said, torn, said)
                        whole = write - 1 + (kept == size)
                        expected = [T0 + k for k in range(max(whole - 1, 0))] + [self.APPENDED]
                        self.assertEqual(self.read_back(path), (expected, expected))
                        points += 1
        print(f"crash sweep: {points} points", file=sys.stderr)

    def test_emulator_replays_what_the_readers_read(self):
        mount = self.emulator_mount_point()
        for suffix in ("", ".gz", ".zst"):
            with self.subTest(suffix=suffix):
                path = os.path.join(self.scratch, "killed.jsonl" + suffix)
                log = os.path.join(self.scratch, "writes" + suffix)
                self.assertEqual(self.record(path, log=log), 0)
                with open(log, encoding="ascii") as writes:
                    size = int(writes.read().split()[-1])
                os.remove(path)
                # The last snapshot's line torn in its middle.
                self.assertEqual(self.record(path, kill=(1 + self.COUNT, size // 2)),
                                 -signal.SIGKILL)
                self.append(path)
                emulator, message = mount_emulator(EMU, mount, os.path.join(self.scratch, "pid"),
                                                   f"--replay={path}", "--speed=100")
                try:
                    self.assertEqual(message, "")
                    again = os.path.join(self.scratch, "again.jsonl")
                    result = self.run_tool("--record", again, "-i", "1", "-c", str(self.COUNT),
                                           mount, clock=None)
                    self.assertEqual(result.returncode, 0, result.stderr)
                finally:
                    unmount_emulator(emulator, mount)
                counters = [document["cpus"][0]["mgmtime"] for document in self.read(again)[1:]]
                os.remove(again)
                self.assertEqual(counters, [1200 + k for k in range(self.COUNT - 1)] + [1300])


class HostileRecordingTest(ToolCase):
    """Recordings made to hurt the readers: a line of zeros far longer than
    a line holds, compressed into a few kilobytes or sparse on the disk; a
    million failures in a row; times whose milliseconds overflow; /dev/zero.
    varnok-top --replay, the backfill and the emulator pass over what they
    cannot hold and say so, hold a run of failures as one entry, refuse a
    time out of range, and stop at a stop signal in the middle of reading."""

    def setUp(self):
        super().setUp()
        if not TOP or not EXPORTER:
            skip_or_fail(self, "varnok-top and varnok-exporter are needed")
        self.snapshot_line = json.dumps({"stamp": T0, "hypervisor": "LPAR Hypervisor",
                                         "level": "hypervisor", "cpus": [], "systems": []})

    def path(self, name):
        return os.path.join(self.scratch, name)

    def readers(self, path, top=("-b",)):
        """(status, standard error) of varnok-top --replay and the backfill;
        the backfill's output too."""
        top_run = subprocess.run([TOP, "--replay", path, *top], capture_output=True,
                                 timeout=120, check=False, env=dict(os.environ, TZ="UTC"))
        backfill = subprocess.run([EXPORTER, "--backfill", path], capture_output=True,
                                  timeout=120, check=False)
        # varnok-top's messages come wrapped at 80 columns, the exporter's
        # log lines whole: each read whole.
        return ((top_run.returncode, unwrapped(top_run.stderr).decode()),
                (backfill.returncode, unwrapped(backfill.stderr, False).decode()),
                backfill.stdout.decode())

    def test_a_line_longer_than_a_line_holds(self):
        zeros = self.path("zeros.jsonl.gz")
        with gzip.open(zeros, "wb") as out:
            out.write((json.dumps(HEADER) + "\n").encode())
            for _ in range(64):
                out.write(bytes(1 << 20))
            out.write(b"\n" + self.snapshot_line.encode() + b"\n")
        sparse = self.path("sparse.jsonl")
        with open(sparse, "wb") as out:
            out.write((json.dumps(HEADER) + "\n").encode())
            out.truncate(256 << 20)
            out.seek(0, os.SEEK_END)
            out.write(b"\n" + self.snapshot_line.encode() + b"\n")
        for path in (zeros, sparse):
            with self.subTest(path=path):
                said = (f"{path}: after line 1: a line longer than 8 MiB from byte "
                        f"{len(json.dumps(HEADER)) + 1} of the decompressed file passed over\n")
                top, backfill, output = self.readers(path)
                self.assertEqual(top, (0, "varnok-top: " + said))
                self.assertEqual(backfill, (0, "varnok-exporter: " + said))
                self.assertIn(f"varnok_snapshot_success{{instance=\"h\",job=\"varnok\"}} 1 {T0}",
                              output)
        # No header first: no recording, refused once a line's limit is read.
        top, _, _ = self.readers("/dev/zero")
        self.assertEqual(top[0], 1)
        self.assertIn("/dev/zero:1: no recording: a line longer than 8 MiB", top[1])

    def test_failures_in_a_row(self):
        path = self.path("failures.jsonl.zst")
        lines = [json.dumps(HEADER), self.snapshot_line]
        lines += [json.dumps({"failed": "busy", "time": T0 + 1 + k}) for k in range(100000)]
        subprocess.run(["zstd", "-q", "-o", path], input=("\n".join(lines) + "\n").encode(),
                       check=True)
        top, backfill, output = self.readers(path)
        # One note for the run, as one entry of the index.
        last = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(T0 + 100000))
        self.assertEqual(top, (0, f"varnok-top: busy (and 99999 more failures in a row, up to "
                                  f"{last})\n"))
        self.assertEqual(backfill, (0, ""))
        failures = [line for line in output.splitlines()
                    if line.startswith("varnok_snapshot_success") and " 0 " in line]
        self.assertEqual(len(failures), 100000)
        self.assertTrue(failures[-1].endswith(f" {T0 + 100000}"), failures[-1])

    def test_times_out_of_range_are_refused(self):
        for name, line in (("failure time", {"failed": "x", "time": 10000000000000000}),
                           ("stamp", {"stamp": 9223372036854775807, "hypervisor": "x",
                                      "level": "system", "cpus": [], "systems": []})):
            with self.subTest(name):
                path = self.path("times.jsonl")
                with open(path, "w", encoding="utf-8") as out:
                    out.write(json.dumps(HEADER) + "\n" + self.snapshot_line + "\n" +
                              json.dumps(line) + "\n")
                key = "time" if "failed" in line else "stamp"
                said = f'{path}:3: "{key}" is no time in seconds from 0 to 253402300799\n'
                top, backfill, output = self.readers(path)
                self.assertEqual(top, (1, "varnok-top: " + said))
                self.assertEqual(backfill, (1, "varnok-exporter: " + said))
                self.assertEqual(output, "")

    def test_a_stop_signal_while_the_recording_is_read(self):
        if not STOP_SHIM:
            skip_or_fail(self, "the stop shim is needed")
        path = self.path("long.jsonl")
        with open(path, "w", encoding="utf-8") as out:
            out.write(json.dumps(HEADER) + "\n" + self.snapshot_line + "\n")
            failure = json.dumps({"failed": "busy", "time": T0 + 1}) + "\n"
            out.write(failure * 500000)
        log = self.path("stop.log")
        env = dict(os.environ, VARNOK_STOP_AT=f"after read 20 {int(signal.SIGTERM)}",
                   VARNOK_STOP_LOG=log,
                   LD_PRELOAD=":".join(p for p in (PRELOAD_FIRST, STOP_SHIM) if p))
        result = subprocess.run([TOP, "--replay", path, "-b"], capture_output=True, env=env,
                                timeout=120, check=False)
        with open(log, encoding="ascii") as stops:
            self.assertEqual(stops.read(), f"raised {int(signal.SIGTERM)} after read 20\n")
        # Ended by the signal in the middle of the index: nothing shown.
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (-signal.SIGTERM, b"", b""))


if __name__ == "__main__":
    unittest.main()
