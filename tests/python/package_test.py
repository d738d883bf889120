#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The varnok Python package against the tools: the same snapshot, the same
shares, the same causes, the same recordings.

Groups: FixtureTest, RecordingTest and LockTest run on fixture trees with
the tools' fake clock preloaded into this very process (LD_PRELOAD, as
tests/tool/tool_test.py does for the tools), so that the fixture's stamp is
the current time and a refresh can be refused at will; EmulatorTest runs on
hypfs-emu with the real clock. Usage: package_test.py [-v] GROUP"""
import ctypes
import errno
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings
import zlib

import zstandard

import varnok
from varnok import _clib

from emulator_process import mount_emulator, unmount_emulator
import polling
from fixture_files import T0, build_tree, cpu_files, zvm_guest, zvm_tree
from messages import unwrapped

TOOL = os.environ["VARNOK_TOOL"]
EMU = os.environ.get("VARNOK_HYPFS_EMU", "")
SHIM = os.environ.get("VARNOK_SHIM", "")
IN_CI = os.environ.get("CI") == "true"
SHARE_COLUMNS = "NAME,KIND,PATH,TYPE,LEVEL,CPUS,SYSTEMS,MGMTIME,CPUTIME,ONLINETIME,BUSY,MGMT,EPOCH"


# Counters beyond 32 bits and at the largest readable value, unreadable and
# malformed ones, a CPU busier than its online time, a nested system, a
# level whose CPUs and one whose systems cannot be listed, an empty one.
FIXTURE = {
    "update": b"%d\n" % T0,
    "hyp/type": b"LPAR Hypervisor\n",
    **cpu_files("", "0", b"CP", mgmtime=b"1200\n"),
    **cpu_files("", "1", b"IFL", mgmtime=b"4294967296\n"),
    **cpu_files("systems/LPAR1/", "0", b"CP", b"150\n", b"25000000\n", b"100000000\n"),
    **cpu_files("systems/LPAR1/", "2", b"ZIIP", b"20\n", b"garbage\n", b"100000000\n"),
    **cpu_files("systems/LPAR1/", "10", b"CP", b"30\n", b"18446744073709551614\n",
                b"100000000\n"),
    **cpu_files("systems/LPAR1/systems/G1/", "1", b"IFL", b"7\n", b"33000000\n", b"99000000\n"),
    **cpu_files("systems/LINUX/", "0", b"IFL", b"5\n", b"7000000\n"),
    **cpu_files("systems/FAST/", "0", b"IFL", b"5\n", b"300\n", b"200\n"),
    "systems/IDLE/cpus": None,
    "systems/BROKEN/systems": None,
}


def json_rows(tree):
    """The rows of varnok-snapshot -J's tree, by PATH."""
    rows = {}
    pending = list(tree["hypervisor"])
    while pending:
        row = pending.pop()
        rows[row["path"]] = row
        pending.extend(row.get("children", ()))
    return rows


def tool_json(*args):
    result = subprocess.run([TOOL, "-J", *args], capture_output=True, check=False)
    if result.returncode != 0:
        raise AssertionError(result.stderr.decode(errors="replace"))
    return [json.loads(line) for line in result.stdout.decode().splitlines()] \
        if "-i" in args or "-c" in args else json.loads(result.stdout)


def tool_failure(root, *args):
    """What varnok-snapshot says on standard error for root, which must fail."""
    result = subprocess.run([TOOL, "--no-wait", *args, root], capture_output=True, check=False)
    assert result.returncode != 0, result.stdout
    # Wrapped at 80 columns: the message read whole.
    return unwrapped(result.stderr).decode(errors="replace")


def rounded(value):
    """A share as the tool's JSON shows it, to a tenth."""
    return None if value is None else float(f"{value:.1f}")


def row_path(level_or_cpu):
    """The tool's PATH of a level or CPU."""
    if isinstance(level_or_cpu, varnok.System):
        return level_or_cpu.directory or "."
    return level_or_cpu.path


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-python-test.")
        os.chmod(self.scratch, 0o755)
        self.root = os.path.join(self.scratch, "root")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def assert_like_the_tool(self, snapshot, tree, shares):
        """Every level and CPU of snapshot is the tool's row of the same
        path with the same values, and the shares are the tool's."""
        rows = json_rows(tree)
        seen = set()
        for level in snapshot.levels():
            row = rows[row_path(level)]
            seen.add(row_path(level))
            self.assertEqual((row["name"], row["level"]), (level.name, level.level))
            self.assertEqual(row["cpus"], None if level.cpus is None else len(level.cpus))
            self.assertEqual(row["systems"],
                             None if level.systems is None else len(level.systems))
            share = shares.systems[level.path]
            self.assertEqual((row["busy"], row["mgmt"]),
                             (rounded(share.busy), rounded(share.mgmt)), level.path)
            for cpu in level.cpus or ():
                row = rows[cpu.path]
                seen.add(cpu.path)
                self.assertEqual((row["name"], row["type"], row["level"]),
                                 (cpu.name, cpu.type, cpu.level))
                self.assertEqual((row["mgmtime"], row["cputime"], row["onlinetime"]),
                                 (cpu.mgmtime, cpu.cputime, cpu.onlinetime))
                share = shares.cpus[cpu.path]
                self.assertEqual((row["busy"], row["mgmt"]),
                                 (rounded(share.busy), rounded(share.mgmt)), cpu.path)
        self.assertEqual(seen, set(rows), "rows the tool shows and the package does not")


class FixtureTest(Scratch):
    """Snapshots of fixture trees on the fake clock, with varnok-snapshot's
    rows and causes beside them."""

    def test_snapshot_holds_what_the_tool_shows_with_its_shares(self):
        build_tree(self.root, FIXTURE)
        snapshot = varnok.snapshot(self.root)
        self.assertEqual((snapshot.stamp, snapshot.hypervisor.name), (T0, "LPAR Hypervisor"))
        self.assert_like_the_tool(snapshot, tool_json("-o", SHARE_COLUMNS, self.root),
                                  varnok.shares(None, snapshot))
        # The cases the tool's rows show only in part.
        lpar1 = snapshot.system("LPAR1")
        self.assertEqual(snapshot.cpu("systems/LPAR1/cpus/10").cputime, 2**64 - 2)
        self.assertIsNone(snapshot.cpu("systems/LPAR1/cpus/2").cputime)
        self.assertEqual(snapshot.system("LPAR1/G1").cpus[0].path,
                         "systems/LPAR1/systems/G1/cpus/1")
        self.assertEqual(lpar1.depth, 1)
        self.assertIsNone(varnok.shares(None, snapshot).cpus["systems/FAST/cpus/0"].busy,
                          "busier than online: no share")
        for missing in ("NOPE", "LPAR1/NOPE", "LPAR1/G1/X"):
            with self.subTest(missing=missing), self.assertRaises(KeyError):
                snapshot.system(missing)
        for missing in ("cpus/9", "systems/LPAR1/cpus/9", "systems/NOPE/cpus/0", "cpus",
                        "LPAR1/cpus/0", "systems/LPAR1/systems/cpus/1"):
            with self.subTest(missing=missing), self.assertRaises(KeyError):
                snapshot.cpu(missing)

    def test_objects_are_immutable(self):
        build_tree(self.root, FIXTURE)
        snapshot = varnok.snapshot(self.root)
        cpu = snapshot.cpu("cpus/0")
        for target, field in ((snapshot, "stamp"), (snapshot.hypervisor, "name"),
                              (cpu, "cputime")):
            with self.subTest(field=field), self.assertRaises(AttributeError):
                setattr(target, field, 1)
        self.assertIsInstance(snapshot.hypervisor.systems, tuple)
        with self.assertRaises(TypeError):
            varnok.shares(None, snapshot).cpus["cpus/0"] = varnok.Share(1.0, 1.0)

    def test_walk_follows_the_records_order_each_level_before_its_systems(self):
        build_tree(self.root, FIXTURE)
        snapshot = varnok.snapshot(self.root)
        walked = [level.path for level in snapshot.levels()]
        expected = []

        def walk(level):
            expected.append(level.path)
            for system in level.systems or ():
                walk(system)
        walk(snapshot.hypervisor)
        self.assertEqual(walked, expected)
        self.assertLess(walked.index("LPAR1"), walked.index("LPAR1/G1"))
        self.assertEqual(len(list(snapshot.cpus())), 8)

    def test_each_cause_is_the_tools_with_its_class_and_errno(self):
        table = [
            # name, files replaced (None: removed), refresh refused, class, errno, cause
            ("no root", "gone", False, varnok.NotMountedError, None, None),
            ("no update file", {"update": None}, False, varnok.NotMountedError, None, None),
            ("stale stamp", {"update": b"%d\n" % (T0 - 5)}, False, varnok.StaleError,
             errno.ESTALE, "stale_stamp"),
            ("stamp ahead", {"update": b"%d\n" % (T0 + 2)}, False, varnok.StaleError,
             errno.ESTALE, "stale_stamp"),
            ("no cpus", {"cpus": None}, False, varnok.NotMountedError, errno.ENOENT, "no_cpus"),
            ("no systems", {"systems": None}, False, varnok.NotMountedError, errno.ENOENT,
             "no_systems"),
            ("refused refresh", {}, True, varnok.BusyError, errno.EBUSY, "busy"),
        ]
        for name, change, refused, kind, number, cause in table:
            with self.subTest(name):
                shutil.rmtree(self.root, ignore_errors=True)
                if change != "gone":
                    build_tree(self.root, FIXTURE)
                    for path, content in change.items():
                        full = os.path.join(self.root, path)
                        if content is None:
                            shutil.rmtree(full) if os.path.isdir(full) else os.remove(full)
                        else:
                            build_tree(self.root, {path: content})
                if refused:
                    os.environ["VARNOK_FAKE_BUSY_UNTIL"] = str(T0)
                try:
                    with self.assertRaises(kind) as caught:
                        varnok.snapshot(self.root)
                    said = tool_failure(self.root)
                finally:
                    os.environ.pop("VARNOK_FAKE_BUSY_UNTIL", None)
                error = caught.exception
                self.assertIsInstance(error, OSError)
                self.assertIn(str(error), said)
                self.assertEqual(error.filename, self.root)
                self.assertEqual(error.transient, cause == "busy")
                if number is not None:
                    self.assertEqual((error.errno, error.cause), (number, cause))
                else:
                    self.assertIn(error.cause, ("not_mounted", "no_filesystem"))

    def test_no_right_to_refresh_as_an_unprivileged_user(self):
        build_tree(self.root, FIXTURE)
        os.chmod(os.path.join(self.root, "update"), 0o644)
        read, write = os.pipe()
        child = os.fork()
        if child == 0:  # pragma: no cover - the child reports through the pipe
            os.close(read)
            outcome = "no error"
            try:
                os.setgid(65534)
                os.setuid(65534)
                varnok.snapshot(self.root)
            except varnok.SnapshotError as error:
                outcome = f"{type(error).__name__} {error.errno} {error.cause}"
            except BaseException as error:  # pylint: disable=broad-except
                outcome = repr(error)
            os.write(write, outcome.encode())
            os._exit(0)
        os.close(write)
        with os.fdopen(read, "rb") as pipe:
            outcome = pipe.read().decode()
        os.waitpid(child, 0)
        self.assertEqual(outcome, f"NoRightsError {errno.EACCES} no_rights")

    def test_zvm_snapshot_holds_every_field_and_the_tools_shares(self):
        guests = {"LINUX01": zvm_guest(onlinetime_us=2**40, cpus__cputime_us=2**39,
                                       samples__total=4294967296),
                  "LINUX02": zvm_guest(cpus__capped=None, samples__idle=b"x\n")}
        build_tree(self.root, zvm_tree(guests, T0, cpu_count=16))
        snapshot = varnok.zvm_snapshot(self.root)
        self.assertEqual((snapshot.type, snapshot.stamp, snapshot.cpu_count),
                         (varnok.ZVM_TYPE, T0, 16))
        files = dict(zip(varnok.Guest._fields[2:], (
            "cpus/count", "cpus/capped", "cpus/dedicated", "onlinetime_us", "cpus/cputime_us",
            "cpus/weight_min", "cpus/weight_max", "cpus/weight_cur", "mem/min_KiB",
            "mem/max_KiB", "mem/used_KiB", "mem/share_KiB", "samples/cpu_using",
            "samples/cpu_delay", "samples/mem_delay", "samples/idle", "samples/other",
            "samples/total")))
        for name, values in guests.items():
            guest = snapshot.guest(name)
            for field, path in files.items():
                value = values[path]
                with self.subTest(guest=name, field=field):
                    self.assertEqual(getattr(guest, field),
                                     value if isinstance(value, int) else None)
        self.assertEqual([guest.incomplete for guest in snapshot.guests].count(True), 1)
        self.assertTrue(snapshot.guest("LINUX02").incomplete)
        rows = json_rows(tool_json("-o", "PATH,BUSY,USING,CPUDELAY,MEMDELAY", self.root))
        shares = varnok.shares(None, snapshot).guests
        for name in guests:
            row = rows["systems/" + name]
            share = shares[name]
            self.assertEqual((row["busy"], row["using"], row["cpudelay"], row["memdelay"]),
                             tuple(rounded(value) for value in (
                                 share.busy, share.using, share.cpu_delay, share.mem_delay)))
        with self.assertRaises(varnok.WrongLayoutError) as caught:
            build_tree(self.scratch + "/lpar", FIXTURE)
            varnok.zvm_snapshot(self.scratch + "/lpar")
        self.assertEqual((caught.exception.errno, caught.exception.cause),
                         (errno.EMEDIUMTYPE, "wrong_layout"))


def snapshot_of(root_row, stamp):
    """A Snapshot of the counters of one -J tree of varnok-snapshot."""
    def level(row, path):
        children = row.get("children", [])
        cpus = [varnok.Cpu(child["path"], child["level"], child["name"], child["type"],
                           child["mgmtime"], child["cputime"], child["onlinetime"])
                for child in children if child["kind"] == "cpu"]
        systems = [level(child, f"{path}/{child['name']}" if path else child["name"])
                   for child in children if child["kind"] != "cpu"]
        return varnok.System(path, row["level"], row["name"],
                             None if row["cpus"] is None else tuple(cpus),
                             None if row["systems"] is None else tuple(systems))
    return varnok.Snapshot(stamp, level(root_row, ""))


class SharesTest(unittest.TestCase):
    """The share rule's cases that a live tree seldom shows, one CPU each."""

    def test_cases_of_a_cpu_over_an_interval(self):
        def tree(stamp, mgmtime, cputime, onlinetime, name="0"):
            cpu = varnok.Cpu(f"systems/L/cpus/{name}", 2, name, "IFL", mgmtime, cputime,
                             onlinetime)
            system = varnok.System("L", 2, "L", (cpu,), ())
            return varnok.Snapshot(stamp, varnok.System("", 1, "LPAR Hypervisor", (), (system,)))
        table = [
            # name, earlier (stamp, mgmt, cpu, online), later, busy, mgmt
            ("against online time", (10, 0, 0, 0), (12, 10**4, 5 * 10**5, 10**6), 50.0, 1.0),
            ("online time stood still: wall time", (10, 0, 0, 5), (12, 0, 10**6, 5), 50.0, 0.0),
            ("no online time: wall time", (10, 0, 0, None), (14, 0, 10**6, None), 25.0, 0.0),
            ("no time passed", (10, 0, 0, 5), (10, 0, 10, 5), None, None),
            ("counter went back", (10, 9, 100, 0), (12, 10009, 50, 10**6), None, 1.0),
            ("unreadable before", (10, 0, None, 0), (12, 0, 10, 10**6), None, 0.0),
            ("busier than the time", (10, 0, 0, 0), (12, 0, 10**6 + 1, 10**6), None, 0.0),
            ("all of the time", (10, 0, 0, 0), (12, 0, 10**6, 10**6), 100.0, 0.0),
        ]
        for name, before, after, busy, mgmt in table:
            with self.subTest(name):
                share = varnok.shares(tree(*before), tree(*after))
                got = share.cpus["systems/L/cpus/0"]
                self.assertEqual((got.busy, got.mgmt), (busy, mgmt))
                self.assertEqual(share.systems["L"], got, "one CPU: the level's sum is its")
                self.assertEqual(share.systems[""], varnok.Share(None, None))
        new = varnok.shares(tree(10, 0, 0, 0, name="1"), tree(12, 5, 5, 10))
        self.assertEqual(new.cpus["systems/L/cpus/0"], varnok.Share(None, None), "a new CPU")
        with self.assertRaises(TypeError):
            varnok.shares(tree(10, 0, 0, 0), varnok.ZvmSnapshot("z/VM Hypervisor", 1, 1, ()))


class RecordingTest(Scratch):
    """Recordings of varnok-snapshot --record read back as the snapshots."""

    def record(self, name, *args):
        path = os.path.join(self.scratch, name)
        subprocess.run([TOOL, "--record", path, *args, self.root], check=True)
        return path

    def test_each_compression_gives_back_the_live_snapshot(self):
        build_tree(self.root, FIXTURE)
        live = varnok.snapshot(self.root)
        build_tree(self.root + "-zvm", zvm_tree({"LINUX01": zvm_guest(samples__idle=None)}, T0))
        zvm = varnok.zvm_snapshot(self.root + "-zvm")
        for name in ("r.jsonl", "r.jsonl.gz", "r.jsonl.zst"):
            with self.subTest(name):
                path = self.record(name)
                self.record(name)  # a second part, with a header of its own
                subprocess.run([TOOL, "--record", path, self.root + "-zvm"], check=True)
                self.assertEqual(list(varnok.read_recording(path)), [live, live, zvm])

    def test_a_failure_is_an_entry_with_its_message(self):
        build_tree(self.root, FIXTURE)
        os.environ["VARNOK_FAKE_BUSY_UNTIL"] = str(T0)
        try:
            path = os.path.join(self.scratch, "r.jsonl")
            subprocess.run([TOOL, "--record", path, "--no-wait", self.root], check=False)
        finally:
            os.environ.pop("VARNOK_FAKE_BUSY_UNTIL")
        (failure,) = varnok.read_recording(path)
        self.assertIsInstance(failure, varnok.RecordedFailure)
        self.assertEqual(failure.time, T0)
        self.assertIn("refused", failure.message)

    def test_cut_off_and_malformed_recordings(self):
        build_tree(self.root, FIXTURE)
        path = self.record("r.jsonl")
        with open(path, "rb") as whole:
            header, line = whole.read().splitlines(keepends=True)
        stamp = b'"stamp":%d' % T0
        cases = [
            ("a cut-off last line is dropped", header + line + line[:18], None,
             f": the last line is cut off after line 2 (18 bytes without a line end): dropped"),
            ("a newer version", header.replace(b'"version":1', b'"version":2') + line,
             "r.jsonl:1: format version 2 is newer than this program reads (up to 1)", None),
            ("no header", line, "r.jsonl:1: no recording: the first line is no header", None),
            ("no JSON first", b"{\n" + header + line, "r.jsonl:1: not a JSON object", None),
            ("a counter of all ones", header + line.replace(b"4294967296", b"%d" % (2**64 - 1)),
             'r.jsonl:2: "mgmtime" is no counter', None),
            # Past a header, a line that is no JSON is damage: passed over.
            ("not JSON", header + line + b"{\n", None, ":3: no JSON (a damaged line): passed over"),
            ("a stamp before 0", header + line.replace(stamp, b'"stamp":-1'),
             'r.jsonl:2: "stamp" is no time in seconds from 0 to 253402300799', None),
            ("a stamp after the year 9999", header + line.replace(stamp, b'"stamp":253402300800'),
             'r.jsonl:2: "stamp" is no time in seconds from 0 to 253402300799', None),
            ("a failure's time far out", header + line +
             b'{"failed":"x","time":10000000000000000}\n',
             'r.jsonl:3: "time" is no time in seconds from 0 to 253402300799', None),
        ]
        for name, data, error, warning in cases:
            for suffix, write in (("", open), (".gz", gzip.open)):
                with self.subTest(name, suffix=suffix):
                    target = path + suffix
                    with write(target, "wb") as out:
                        out.write(data)
                    with warnings.catch_warnings(record=True) as said:
                        warnings.simplefilter("always")
                        if error is None:
                            self.assertEqual(len(list(varnok.read_recording(target))), 1)
                        else:
                            with self.assertRaises(varnok.RecordingError) as caught:
                                list(varnok.read_recording(target))
                            self.assertEqual(str(caught.exception),
                                             os.path.dirname(path) + "/" +
                                             error.replace("r.jsonl", "r.jsonl" + suffix, 1))
                    messages = [str(item.message) for item in said]
                    self.assertEqual(messages, [target + warning] if warning else [])
        with gzip.open(path + ".gz", "wb") as out:
            out.write(header + line)
        with open(path + ".gz", "rb") as whole:
            data = whole.read()
        with open(path + ".gz", "wb") as out:
            out.write(data[:-12])
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            list(varnok.read_recording(path + ".gz"))
        # The stream's end cut the line short: that line is what it lost.
        self.assertEqual([str(item.message) for item in said][0].split(": ", 1)[1][:38],
                         "the last line is cut off after line 1 ")


def compressed(suffix, lines, flushed=False):
    """lines as a recording holds them: plain, or each line a gzip member or
    zstd frame of its own; flushed: as an older writer left them, one
    member or frame of all, each line flushed through it, never ended."""
    texts = [line + b"\n" for line in lines]
    if suffix == "":
        return b"".join(texts)
    if flushed and suffix == ".gz":
        stream = zlib.compressobj(wbits=31)
        return b"".join(stream.compress(text) + stream.flush(zlib.Z_SYNC_FLUSH)
                        for text in texts)
    if flushed:
        stream = zstandard.ZstdCompressor().compressobj()
        return b"".join(stream.compress(text) + stream.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)
                        for text in texts)
    one = gzip.compress if suffix == ".gz" else zstandard.ZstdCompressor().compress
    return b"".join(one(text) for text in texts)


class DamagedRecordingTest(Scratch):
    """Recordings a crash or a hostile hand left damaged, read as the tools
    read them: what is damaged is passed over and said with where it is,
    and reading goes on at the next whole line, member or frame."""

    def setUp(self):
        super().setUp()
        build_tree(self.root, FIXTURE)
        path = os.path.join(self.scratch, "r.jsonl")
        subprocess.run([TOOL, "--record", path, self.root], check=True)
        with open(path, "rb") as whole:
            self.header, self.line = whole.read().splitlines()

    def snapshots(self, *stamps):
        return [self.line.replace(b'"stamp":%d' % T0, b'"stamp":%d' % stamp)
                for stamp in stamps]

    def crashed_then_appended(self, suffix):
        """1000 and 1001, the second cut off in its middle, then another
        part of 2000 and 2001, as a crash and an append without the cut
        back leave them."""
        first = [self.header, *self.snapshots(1000, 1001)]
        whole = len(compressed(suffix, first[:2]))
        cut = compressed(suffix, first)[:(whole + len(compressed(suffix, first))) // 2]
        return cut + compressed(suffix, [self.header, *self.snapshots(2000, 2001)])

    def changed_inside(self, suffix):
        """1000 to 1002, with bytes of the second's member or frame changed."""
        lines = [self.header, *self.snapshots(1000, 1001, 1002)]
        data = bytearray(compressed(suffix, lines))
        middle = (len(compressed(suffix, lines[:2])) + len(compressed(suffix, lines[:3]))) // 2
        for at in range(middle, middle + 8):
            data[at] ^= 0x5A
        return bytes(data)

    def old_stream_then_appended(self, suffix):
        """An older writer's stream of 1000 to 1002 and 1003 cut off, then a
        part of the writer of now (2000, 2001)."""
        lines = [self.header, *self.snapshots(1000, 1001, 1002, 1003)]
        old = compressed(suffix, lines, flushed=True)
        whole = compressed(suffix, lines[:4], flushed=True)
        return (old[:(len(whole) + len(old)) // 2]
                + compressed(suffix, [self.header, *self.snapshots(2000, 2001)]))

    def read(self, name, data):
        path = os.path.join(self.scratch, name)
        with open(path, "wb") as out:
            out.write(data)
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            stamps = [entry.stamp for entry in varnok.read_recording(path)]
        self.assertTrue(all(isinstance(item.message, varnok.RecordingWarning) for item in said))
        return path, stamps, [str(item.message) for item in said]

    def test_damage_is_passed_over_and_said(self):
        long_line = b"x" * (8 << 20)
        many = [self.header]
        for number in range(25):
            many += [*self.snapshots(1000 + number), b"{"]
        cases = [
            # name, suffix, bytes, stamps read, a part of each message
            ("a cut line run into the next part", "", self.crashed_then_appended(""),
             [1000, 2000, 2001], [":3: no JSON (a damaged line): passed over"]),
            ("a cut member and the next part", ".gz", self.crashed_then_appended(".gz"),
             [1000, 2000, 2001], [": after line 2: the gzip member at byte "]),
            ("a cut frame and the next part", ".zst", self.crashed_then_appended(".zst"),
             [1000, 2000, 2001], [": after line 2: the zstd frame at byte "]),
            ("bytes changed inside a member", ".gz", self.changed_inside(".gz"),
             [1000, 1002], [": after line 2: the gzip member at byte "]),
            ("bytes changed inside a frame", ".zst", self.changed_inside(".zst"),
             [1000, 1002], [": after line 2: the zstd frame at byte "]),
            ("an older writer's gzip stream cut off", ".gz",
             self.old_stream_then_appended(".gz"), [1000, 1001, 1002, 2000, 2001],
             [": after line 4: the gzip member at byte 0 is damaged"]),
            ("an older writer's zstd stream cut off", ".zst",
             self.old_stream_then_appended(".zst"), [1000, 1001, 1002, 2000, 2001],
             [": after line 4: the zstd frame at byte 0 is damaged"]),
            ("lines of no JSON in a row", "",
             compressed("", [self.header, *self.snapshots(1000), b"{", b"", b"[1,", b"7",
                              *self.snapshots(1001)]),
             [1000, 1001], [": lines 3 to 6: no JSON (damaged lines): passed over"]),
            ("more places than are said one by one", "", compressed("", many),
             list(range(1000, 1025)),
             [f":{3 + 2 * number}: no JSON" for number in range(20)]
             + [": 5 more places of damage passed over"]),
            ("a line longer than a line holds", "",
             compressed("", [self.header, *self.snapshots(1000), long_line,
                             *self.snapshots(1001)]),
             [1000, 1001], [": after line 2: a line longer than 8 MiB from byte "
                            f"{len(self.header) + len(self.snapshots(1000)[0]) + 2} of the "
                            f"decompressed "
                            f"file passed over"]),
            ("a frame of zeros longer than a line holds", ".zst",
             compressed(".zst", [self.header, bytes((8 << 20) + 1000)]), [],
             [": after line 1: a line longer than 8 MiB"]),
            ("a member of zeros longer than a line holds", ".gz",
             compressed(".gz", [self.header, bytes(64 << 20), *self.snapshots(1000)]), [1000],
             [": after line 1: a line longer than 8 MiB"]),
        ]
        for name, suffix, data, stamps, parts in cases:
            with self.subTest(name):
                path, read, said = self.read("damaged.jsonl" + suffix, data)
                self.assertEqual(read, stamps)
                self.assertEqual(len(said), len(parts), said)
                for message, part in zip(said, parts):
                    self.assertTrue(message.startswith(path + part), (message, part))

    def test_no_recording_starts_with_damage(self):
        for name, data in (("zeros.jsonl", bytes((8 << 20) + 10) + b"\n" + self.header),
                           ("no-gzip.jsonl.gz", b"not gzip\n")):
            with self.subTest(name):
                path = os.path.join(self.scratch, name)
                with open(path, "wb") as out:
                    out.write(data)
                with self.assertRaises(varnok.RecordingError) as caught:
                    list(varnok.read_recording(path))
                self.assertTrue(str(caught.exception).startswith(path + ":1: no recording: "),
                                caught.exception)

    def test_a_line_too_long_is_never_held(self):
        # A sparse file of a quarter gigabyte of zeros in one line: read in
        # a process of its own, whose peak memory shows what it held.
        path = os.path.join(self.scratch, "sparse.jsonl")
        with open(path, "wb") as out:
            out.write(self.header + b"\n")
            out.truncate(256 << 20)
            out.seek(0, os.SEEK_END)
            out.write(b"\n" + self.line + b"\n")
        script = ("import resource, sys, warnings, varnok\n"
                  "warnings.simplefilter('ignore')\n"
                  "print(len(list(varnok.read_recording(sys.argv[1]))),\n"
                  "      resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)\n")
        # No timeout: its wait would sleep on the clock shim of this process.
        result = subprocess.run([sys.executable, "-c", script, path], capture_output=True,
                                check=True)
        entries, peak_mib = map(int, result.stdout.split())
        self.assertEqual(entries, 1)
        self.assertLess(peak_mib, 100, "MiB at the peak")


class CountingLibrary:
    """The real library, with its calls counted: how many run at once at
    most, and which trees are released how often."""

    def __init__(self, library):
        self.library = library
        self.running = 0
        self.most = 0
        self.given = []
        self.released = []
        self.guard = threading.Lock()

    def get_hypervisor_info(self, root):
        with self.guard:
            self.running += 1
            self.most = max(self.most, self.running)
        try:
            # Long enough for another thread's call to overlap this one if
            # it were let in.
            threading.Event().wait(0.005)
            tree = self.library.get_hypervisor_info(root)
            self.given.append(ctypes.addressof(tree.contents) if tree else None)
            return tree
        finally:
            with self.guard:
                self.running -= 1

    def get_hypervisor_rootpath(self):
        return self.library.get_hypervisor_rootpath()

    def release_hypervisor_info(self, tree):
        self.released.append(ctypes.addressof(tree.contents))
        self.library.release_hypervisor_info(tree)


class LockTest(Scratch):
    def test_calls_from_threads_never_overlap_and_each_tree_is_released_once(self):
        build_tree(self.root, FIXTURE)
        counting = CountingLibrary(_clib.LIBRARIES.lpar)
        _clib.LIBRARIES._lpar = counting  # pylint: disable=protected-access
        taken = []
        start = threading.Barrier(4)

        def take():
            start.wait()
            for _ in range(5):
                taken.append(varnok.snapshot(self.root))
                varnok.rootpath()
        try:
            threads = [threading.Thread(target=take) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            _clib.LIBRARIES._lpar = counting.library  # pylint: disable=protected-access
        self.assertEqual(counting.most, 1)
        self.assertEqual(len(taken), 20)
        self.assertEqual(sorted(counting.released), sorted(counting.given))
        self.assertEqual(len(set(map(id, taken))), 20)


def in_its_turn(call, *args):
    """call(*args) as soon as the filesystem allows another refresh (once a
    second): tried again while it is refused, within a bound."""
    outcome = []

    def once():
        try:
            outcome.append(call(*args))
        except varnok.SnapshotError as error:
            if not error.transient:
                raise
            return False
        return True
    polling.wait_for(once, "a refresh in a later second", 10, step=0.05)
    return outcome[0]


# A snapshot in a process of its own: the failure's class, errno, cause and
# message.
FAILURE_OF_CHILD = """import sys, varnok
take = varnok.zvm_snapshot if sys.argv[2] == "zvm" else varnok.snapshot
try:
    take(sys.argv[1])
except varnok.SnapshotError as error:
    print(type(error).__name__, error.errno, error.cause)
    print(error)
"""


class EmulatorTest(unittest.TestCase):
    """The emulator's trees with the real clock."""

    def setUp(self):
        if not EMU:
            self.skipTest("hypfs-emu is not built")
        if not os.path.exists("/dev/fuse"):
            if IN_CI:
                self.fail("no /dev/fuse")
            self.skipTest("no /dev/fuse")
        self.scratch = tempfile.mkdtemp(prefix="varnok-python-emu.")
        self.mount_point = os.path.join(self.scratch, "hypfs")
        os.mkdir(self.mount_point)
        self.pid = None

    def tearDown(self):
        if self.pid is not None:
            unmount_emulator(self.pid, self.mount_point)
        shutil.rmtree(self.scratch)

    def mount(self, *args):
        self.pid, _ = mount_emulator(EMU, self.mount_point,
                                     os.path.join(self.scratch, "pid"), *args)

    def test_shares_over_an_interval_are_the_tools(self):
        self.mount("--layout=lpar", "--systems=3", "--cpus=2", "--physical=2")
        earlier, later = tool_json("-i", "1", "-c", "2", "-o", SHARE_COLUMNS, self.mount_point)
        first = snapshot_of(earlier["hypervisor"][0], earlier["hypervisor"][0]["epoch"])
        second = snapshot_of(later["hypervisor"][0], later["hypervisor"][0]["epoch"])
        shares = varnok.shares(first, second)
        self.assertGreater(shares.seconds, 0)
        self.assert_like_the_tool = Scratch.assert_like_the_tool.__get__(self)
        self.assert_like_the_tool(second, later, shares)
        self.assertIsNotNone(shares.systems["LPAR1"].busy)

    def test_a_failed_refresh_request_is_the_tools_cause_with_its_errno(self):
        # The emulator fails every refresh with the error the kernel's
        # filesystem gives for a failed hypervisor call: the package says
        # what varnok-snapshot says, with that errno, on the real clock (the
        # mount's stamp current or a little old) and on a fake one, which
        # the stamp is far off.
        description = os.path.join(self.scratch, "description")
        for layout, name in (("lpar", "ENOSYS"), ("lpar", "ENOMEM"), ("zvm", "EACCES")):
            with open(description, "w", encoding="ascii") as file:
                file.write(f"layout {layout}\nrefresh-error {name}\ncpu 0 IFL 0.5\n"
                           "system ONE\ncpu 0 IFL 0.3\n")
            self.mount("--description=" + description)
            try:
                for clock in ("real", "fake"):
                    with self.subTest(layout=layout, error=name, clock=clock):
                        self.assert_refresh_failed(layout, getattr(errno, name), clock)
            finally:
                unmount_emulator(self.pid, self.mount_point)
                self.pid = None

    def assert_refresh_failed(self, layout, number, clock):
        env = dict(os.environ)
        if clock == "fake":
            env.update(LD_PRELOAD=SHIM, VARNOK_FAKE_CLOCK="1797000000")
        child = subprocess.run([sys.executable, "-c", FAILURE_OF_CHILD, self.mount_point,
                                layout], capture_output=True, env=env, timeout=60, check=True)
        said = subprocess.run([TOOL, "--no-wait", self.mount_point], capture_output=True,
                              env=env, timeout=60, check=False)
        self.assertEqual(said.returncode, 1, said.stderr)
        kind, message = child.stdout.decode().split("\n", 1)
        self.assertEqual(kind, f"RefreshFailedError {number} refresh_failed")
        self.assertIn("the refresh request failed: " + os.strerror(number), message)
        self.assertIn(message.strip(), unwrapped(said.stderr).decode(errors="replace"))

    def test_live_snapshots_of_both_layouts(self):
        self.mount("--layout=lpar", "--systems=3", "--cpus=2", "--physical=4")
        snapshot = varnok.snapshot(self.mount_point)
        self.assertEqual([len(level.cpus) for level in snapshot.levels()], [4, 2, 2, 2])
        self.assertTrue(all(cpu.cputime is not None for cpu in snapshot.cpus()
                            if cpu.path.startswith("systems/")))
        with self.assertRaises(varnok.WrongLayoutError):
            in_its_turn(varnok.zvm_snapshot, self.mount_point)
        unmount_emulator(self.pid, self.mount_point)
        self.pid = None
        with self.assertRaises(varnok.NotMountedError):
            varnok.snapshot(self.mount_point)
        self.mount("--layout=zvm", "--systems=3", "--cpus=2")
        zvm = in_its_turn(varnok.zvm_snapshot, self.mount_point)
        self.assertEqual(len(zvm.guests), 3)
        self.assertTrue(all(not guest.incomplete for guest in zvm.guests))
        self.assertIsNotNone(varnok.shares(None, zvm).guests[zvm.guests[0].name].busy)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
