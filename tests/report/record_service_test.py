#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-record without systemd running: a day recorded under the fake
clock into its file, the days beyond those to keep removed and nothing
else, a restart after a crash going on beside the cut file, a full disk
said and no earlier day touched, a z/VM hypervisor's guests, a stop signal
to the script ending its recording too; and the service unit verified by
systemd-analyze."""
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
# pylint: disable=wrong-import-position
from fixture_files import build_tree, zvm_guest, zvm_tree  # noqa: E402
from program_environment import base_environment  # noqa: E402

RECORD = os.environ["VARNOK_RECORD"]
REPORT = os.environ["VARNOK_REPORT"]
BIN = os.environ["VARNOK_BIN"]
SHIM = os.environ["VARNOK_SHIM"]
UNIT = os.environ["VARNOK_RECORD_UNIT"]
MANUALS = os.environ["VARNOK_MANUALS"]
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
IN_CI = os.environ.get("CI") == "true"
DAY = 1798156800  # 2026-12-25 00:00:00 UTC
EVENING = DAY + 86400 - 300  # 23:55, five snapshots before midnight


def skip_or_fail(case, reason):
    if IN_CI:
        case.fail(reason)
    case.skipTest(reason)


class RecordCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-record-test.")
        self.root = os.path.join(self.scratch, "root")
        self.history = os.path.join(self.scratch, "history")
        os.mkdir(self.history)
        build_tree(self.root, {"update": b"%d\n" % EVENING, "hyp/type": b"LPAR Hypervisor\n",
                               "cpus/0/type": b"IFL\n", "cpus/0/mgmtime": b"1\n",
                               "systems/A/cpus/0/type": b"IFL\n",
                               "systems/A/cpus/0/mgmtime": b"1\n",
                               "systems/A/cpus/0/cputime": b"0\n",
                               "systems/A/cpus/0/onlinetime": b"0\n"})

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def hook(self, crash_at=None):
        """Each refresh's stamp, and A half busy since the evening."""
        cpu = f"{self.root}/systems/A/cpus/0"
        hook = (f'echo "$VARNOK_FAKE_NOW" > {self.root}/update; '
                f'echo $(( ($VARNOK_FAKE_NOW - {EVENING}) * 500000 )) > {cpu}/cputime; '
                f'echo $(( ($VARNOK_FAKE_NOW - {EVENING}) * 1000000 )) > {cpu}/onlinetime')
        if crash_at is not None:
            # The recording process dies as a power loss would end it.
            hook += f'; if [ "$VARNOK_FAKE_NOW" -ge {crash_at} ]; then kill -KILL "$PPID"; fi'
        return hook

    def environment(self, clock, hook, **settings):
        env = base_environment(PATH=BIN + ":" + os.environ.get("PATH", "/usr/bin:/bin"),
                               VARNOK_FAKE_CLOCK=str(clock), VARNOK_FAKE_FILE_TIMES="1",
                               VARNOK_FAKE_SLEEP_HOOK=hook,
                               LD_PRELOAD=":".join(p for p in (PRELOAD_FIRST, SHIM) if p),
                               VARNOK_RECORD_DIR=self.history, VARNOK_RECORD_ROOT=self.root)
        if "ASAN_OPTIONS" in env:
            # The preloads reach the shell and date too, whose leaks are
            # not ours; varnok-snapshot's own tests look for its leaks.
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        env.update(settings)
        return env

    def record(self, clock=EVENING, hook=None, status=0, **settings):
        # The live filesystem's stamp is that of its last refresh.
        with open(os.path.join(self.root, "update"), "w", encoding="utf-8") as file:
            file.write("%d\n" % clock)
        result = subprocess.run([RECORD, "--one-day"], capture_output=True, timeout=120,
                                env=self.environment(clock, hook or self.hook(), **settings),
                                check=False)
        self.assertEqual(result.returncode, status, result.stderr.decode())
        return result.stderr.decode()

    def report(self, *args, status=0):
        result = subprocess.run([REPORT, "-J", *args], capture_output=True, timeout=60,
                                env={"PATH": os.environ.get("PATH", ""), "TZ": "UTC"},
                                check=False)
        self.assertEqual(result.returncode, status, result.stderr.decode())
        return json.loads(result.stdout)

    def day_file(self, name="2026-12-25.jsonl.zst"):
        return os.path.join(self.history, name)


class RotationTest(RecordCase):
    def test_a_day_into_its_file_and_old_days_removed(self):
        names = ["2026-11-%02d.jsonl.zst" % day for day in range(20, 31)]
        names += ["2026-11-27.01.jsonl.zst", "2026-11-26.jsonl.gz", "notes.txt", "2026-12.zst"]
        for name in names:
            with open(os.path.join(self.history, name), "wb") as file:
                file.write(name.encode())
        said = self.record(VARNOK_RECORD_KEEP_DAYS="28")
        # 28 days to the 25th of December, today's among them: from the 28th
        # of November on.
        removed = sorted(re.findall(r"removed (\S+): older than 28 days", said))
        self.assertEqual(removed, sorted(["2026-11-%02d.jsonl.zst" % day for day in range(20, 28)]
                                         + ["2026-11-27.01.jsonl.zst"]))
        left = sorted(os.listdir(self.history))
        self.assertEqual(left, sorted(["2026-11-28.jsonl.zst", "2026-11-29.jsonl.zst",
                                       "2026-11-30.jsonl.zst", "2026-11-26.jsonl.gz",
                                       "notes.txt", "2026-12.zst", "2026-12-25.jsonl.zst"]))
        for name in ("2026-11-28.jsonl.zst", "notes.txt"):
            with open(os.path.join(self.history, name), "rb") as file:
                self.assertEqual(file.read(), name.encode())
        (span,) = self.report(self.day_file())["hypervisors"]
        self.assertEqual((span["snapshots"], span["from"], span["to"]), (5, EVENING, DAY + 86340))
        self.assertAlmostEqual(span["systems"][0]["busy"]["avg"], 0.5, places=6)

    def test_settings_out_of_range_are_refused(self):
        for setting, value in (("VARNOK_RECORD_KEEP_DAYS", "0"),
                               ("VARNOK_RECORD_INTERVAL", "1m"),
                               ("VARNOK_RECORD_INTERVAL", "99999999999")):
            with self.subTest(setting=setting, value=value):
                said = self.record(status=2, **{setting: value})
                self.assertIn(setting, said)
        self.assertEqual(os.listdir(self.history), [])

    def test_a_restart_after_a_crash_goes_on_in_the_day_file(self):
        # Killed after the snapshot of 23:56 was written, restarted at 23:58:
        # each line is a whole frame, so the file is whole and goes on.
        self.record(hook=self.hook(crash_at=EVENING + 120), status=1)
        self.record(clock=EVENING + 180)
        self.assertEqual(sorted(os.listdir(self.history)), ["2026-12-25.jsonl.zst"])
        document = self.report(self.history)
        (span,) = document["hypervisors"]
        # 23:55, 23:56, then 23:58, 23:59 in a part of its own.
        self.assertEqual((span["snapshots"], span["gap_count"]), (4, 1))
        self.assertFalse(any("ends early" in note for note in document["notes"]),
                         document["notes"])

    def test_a_stop_signal_to_the_script_ends_its_recording(self):
        # SIGTERM to varnok-record's process alone, as a kill from a shell
        # sends it, at 23:56: varnok-snapshot, its child, stops too instead
        # of recording on to midnight.
        recorder = os.path.join(self.scratch, "recorder.pid")
        stop = (f'; if [ "$VARNOK_FAKE_NOW" -ge {EVENING + 60} ] && [ ! -e {recorder} ]; '
                f'then echo "$PPID" > {recorder}; '
                "kill -TERM \"$(awk '{print $4}' /proc/$PPID/stat)\"; fi")
        self.record(hook=self.hook() + stop, status=-signal.SIGTERM)
        with open(recorder, encoding="utf-8") as file:
            pid = int(file.read())
        try:
            ended = os.pidfd_open(pid)
        except ProcessLookupError:
            ended = None
        if ended is not None:
            # A recorder left behind: wait for it to reach midnight.
            try:
                select.select([ended], [], [], 60)
            finally:
                os.close(ended)
        (span,) = self.report(self.day_file())["hypervisors"]
        self.assertLess(span["snapshots"], 5)  # of 23:55 to 23:59
        self.assertIsNone(ended, "varnok-snapshot outlived the script")

    def test_a_file_cut_in_a_frame_is_set_aside(self):
        # As a crash in the middle of a write leaves it: the day goes on in
        # a new file beside it.
        self.record(hook=self.hook(crash_at=EVENING + 120), status=1)
        path = self.day_file()
        with open(path, "r+b") as recording:
            recording.truncate(os.path.getsize(path) - 3)
        self.record(clock=EVENING + 180)
        self.assertEqual(sorted(os.listdir(self.history)),
                         ["2026-12-25.01.jsonl.zst", "2026-12-25.jsonl.zst"])
        (span,) = self.report(self.history)["hypervisors"]
        self.assertEqual(span["snapshots"], 3)

    def test_a_full_disk_is_said_and_no_earlier_day_touched(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            skip_or_fail(self, "a small filesystem needs root and unshare")
        earlier = os.path.join(self.scratch, "2026-12-24.jsonl.zst")
        with open(earlier, "wb") as file:
            file.write(os.urandom(3000))
        with open(earlier, "rb") as file:
            digest = hashlib.sha256(file.read()).hexdigest()
        # A day of snapshots into a filesystem of 16 KiB.
        with open(os.path.join(self.root, "update"), "w", encoding="utf-8") as file:
            file.write("%d\n" % DAY)
        env = self.environment(DAY, self.hook())
        env["VARNOK_TOOL_PRELOAD"] = env.pop("LD_PRELOAD")
        script = ('mount -t tmpfs -o size=16k varnok-full "$1" && cp "$2" "$1"/ && '
                  'LD_PRELOAD="$VARNOK_TOOL_PRELOAD" "$3" --one-day; status=$?; '
                  'sha256sum "$1"/2026-12-24.jsonl.zst; '
                  'cp "$1"/2026-12-25.jsonl.zst "$4"/ ; exit $status')
        saved = os.path.join(self.scratch, "saved")
        os.mkdir(saved)
        result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                 script, "sh", self.history, earlier, RECORD, saved],
                                capture_output=True, timeout=120, env=env, check=False)
        said = result.stderr.decode()
        self.assertEqual(result.returncode, 1, said)
        self.assertIn("No space left on device", said)
        self.assertIn("the recordings of the days before are kept as they are", said)
        self.assertIn(digest, result.stdout.decode())
        # What was written of the day reads up to where the disk ran full.
        document = self.report(os.path.join(saved, "2026-12-25.jsonl.zst"))
        self.assertGreater(document["hypervisors"][0]["snapshots"], 10)

    def test_zvm_guests_are_recorded(self):
        shutil.rmtree(self.root)
        build_tree(self.root, zvm_tree({"LINUX1": zvm_guest(), "LINUX2": zvm_guest()},
                                       EVENING))
        hook = f'echo "$VARNOK_FAKE_NOW" > {self.root}/update'
        self.record(hook=hook)
        (span,) = self.report(self.day_file())["hypervisors"]
        self.assertEqual((span["hypervisor"], span["snapshots"]), ("z/VM Hypervisor", 5))
        self.assertEqual([s["name"] for s in span["systems"]], ["LINUX1", "LINUX2"])


class UnitTest(unittest.TestCase):
    def test_unit_verifies_and_is_sandboxed(self):
        if shutil.which("systemd-analyze") is None:
            skip_or_fail(self, "systemd-analyze is missing")
        with open(UNIT, encoding="utf-8") as file:
            text = file.read()
        self.assertIn("ExecStart=/usr/sbin/varnok-record\n", text)
        self.assertIn("StateDirectory=varnok\n", text)
        scratch = tempfile.mkdtemp(prefix="varnok-record-unit.")
        try:
            local = os.path.join(scratch, "varnok-record.service")
            with open(local, "w", encoding="utf-8") as file:
                file.write(text.replace("/usr/sbin/varnok-record", os.path.abspath(RECORD)))
            env = dict(os.environ, MANPATH=MANUALS + ":")
            verify = subprocess.run(["systemd-analyze", "verify", local], capture_output=True,
                                    timeout=120, env=env, check=False)
            self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
            self.assertNotIn(b"varnok-record", verify.stdout + verify.stderr)
            security = subprocess.run(["systemd-analyze", "security", "--offline=yes", local],
                                      capture_output=True, timeout=120, env=env, check=False)
            match = re.search(rb"exposure level for varnok-record.service: ([0-9.]+)",
                              security.stdout + security.stderr)
            self.assertTrue(match, security.stdout + security.stderr)
            self.assertLessEqual(float(match.group(1)), 2.0)
        finally:
            shutil.rmtree(scratch)


if __name__ == "__main__":
    unittest.main()
