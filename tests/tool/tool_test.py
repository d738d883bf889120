#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of varnok-snapshot through its command line.

The tool runs against fixture trees built here, with the real shared
library. A preloaded clock shim (clock_shim.c) fixes the clock and turns the
tool's pauses into steps of a fake clock, between which the tests change the
fixture, so nothing sleeps and every output is the same on every run.
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["VARNOK_TOOL"]
SHIM = os.environ["VARNOK_SHIM"]
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
GOLDEN = os.environ["VARNOK_GOLDEN"]
LIBRARY = os.environ["VARNOK_LIBRARY"]
# In a cross build, the emulator command (a ;-separated list) that runs the
# tool; the loader's variables then go to the emulated program, not to the
# emulator.
EMULATOR = [part for part in os.environ.get("VARNOK_EMULATOR", "").split(";") if part]

T0 = 1797000000  # 2026-12-11 14:40:00 UTC


def build_tree(root, files):
    """Writes files (path -> bytes, or None for an empty directory) below
    root, which is created if needed."""
    os.makedirs(root, exist_ok=True)
    for path, content in files.items():
        full = os.path.join(os.fsencode(root), os.fsencode(path))
        if content is None:
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(content)


def stamp(seconds):
    return b"%d\n" % seconds


def cpu_files(prefix, name, kind, mgmtime=None, cputime=None, onlinetime=None):
    files = {f"{prefix}cpus/{name}/type": kind + b"\n"}
    for field, value in (("mgmtime", mgmtime), ("cputime", cputime),
                         ("onlinetime", onlinetime)):
        if value is not None:
            files[f"{prefix}cpus/{name}/{field}"] = value
    return files


# A small LPAR tree with the cases that show in the output: numeric order
# of CPU addresses, unreadable counters, a system without CPUs and one
# whose CPU directory cannot be listed.
FIXTURE = {
    "update": stamp(T0),
    "hyp/type": b"LPAR Hypervisor\n",
    **cpu_files("", "0", b"CP", mgmtime=b"1200\n"),
    **cpu_files("", "1", b"IFL", mgmtime=b"3400\n"),
    **cpu_files("systems/LPAR1/", "0", b"CP", b"150\n", b"25000000\n", b"100000000\n"),
    **cpu_files("systems/LPAR1/", "2", b"ZIIP", b"20\n", b"garbage\n", b"100000000\n"),
    **cpu_files("systems/LPAR1/", "10", b"CP", b"30\n", b"18446744073709551614\n",
                b"100000000\n"),
    **cpu_files("systems/LINUX/", "0", b"IFL", b"5\n", b"7000000\n"),
    "systems/IDLE/cpus": None,
    "systems/BROKEN/systems": None,
}


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-tool-test.")
        os.chmod(self.scratch, 0o755)
        self.root = os.path.join(self.scratch, "root")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def environment(self, clock, hook=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "LC_ALL": "C",
               "VARNOK_FAKE_CLOCK": str(clock)}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env["LD_PRELOAD"] = ":".join(p for p in (PRELOAD_FIRST, SHIM) if p)
        if hook is not None:
            env["VARNOK_FAKE_SLEEP_HOOK"] = hook
        return env

    @staticmethod
    def tool_command(args, env, prefix=(), tool=TOOL):
        """The command line and environment that run tool with args."""
        env = dict(env)
        if not EMULATOR:
            return [*prefix, tool, *args], env
        options = []
        for name in ("LD_PRELOAD", "LD_LIBRARY_PATH"):
            value = env.pop(name, "")
            if not value:
                continue
            # Ahead of what the emulator sets itself, which a later -E replaces.
            for option, setting in zip(EMULATOR, EMULATOR[1:]):
                if option == "-E" and setting.startswith(name + "="):
                    value += ":" + setting[len(name) + 1:]
            options += ["-E", f"{name}={value}"]
        return [*prefix, *EMULATOR, *options, tool, *args], env

    def run_tool(self, *args, clock=T0, hook=None, prefix=(), env=None, tool=TOOL):
        command, env = self.tool_command(args, env or self.environment(clock, hook), prefix,
                                         tool)
        result = subprocess.run(command, capture_output=True, timeout=60, env=env)
        return result

    def snapshot(self, *args, **kwargs):
        result = self.run_tool(*args, **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def golden(self, name):
        with open(os.path.join(GOLDEN, name), "rb") as golden:
            return golden.read()


def json_documents(data):
    """The JSON documents that follow each other in data."""
    text = data.decode("utf-8")  # strict: invalid UTF-8 fails here
    decoder = json.JSONDecoder()
    documents, position = [], 0
    while True:
        while position < len(text) and text[position].isspace():
            position += 1
        if position == len(text):
            return documents
        document, position = decoder.raw_decode(text, position)
        documents.append(document)


def rows(tree):
    """Every row of a parsed snapshot, depth first, by its path."""
    found = {}

    def walk(row):
        found[row["path"]] = row
        for child in row.get("children", []):
            walk(child)

    for row in tree["hypervisor"]:
        walk(row)
    return found


class GoldenTest(ToolCase):
    def setUp(self):
        super().setUp()
        build_tree(self.root, FIXTURE)

    def test_tree(self):
        self.assertEqual(self.snapshot(self.root).decode(), self.golden("tree.txt").decode())

    def test_raw(self):
        self.assertEqual(self.snapshot("--raw", self.root).decode(),
                         self.golden("raw.txt").decode())

    def test_json(self):
        # Compared parsed, so that only the document's content counts.
        (document,) = json_documents(self.snapshot("--json", self.root))
        self.assertEqual(document, json.loads(self.golden("snapshot.json")))

    def test_selected_columns(self):
        cases = [
            (["-r", "-n", "-o", "path,cputime"],
             ". \ncpus/0 -\ncpus/1 -\nsystems/BROKEN \nsystems/IDLE \nsystems/LINUX \n"
             "systems/LINUX/cpus/0 7000000\nsystems/LPAR1 \nsystems/LPAR1/cpus/0 25000000\n"
             "systems/LPAR1/cpus/2 -\nsystems/LPAR1/cpus/10 18446744073709551614\n"),
            (["-n", "-o", "NAME,Kind", "-r"],
             "LPAR\\x20Hypervisor hypervisor\n0 cpu\n1 cpu\nBROKEN system\nIDLE system\n"
             "LINUX system\n0 cpu\nLPAR1 system\n0 cpu\n2 cpu\n10 cpu\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.snapshot(*args, self.root).decode(), expected)

    def test_extended_columns(self):
        (document,) = json_documents(self.snapshot("-J", "-o", "+MGMTIME,BUSY", self.root))
        row = rows(document)["."]
        self.assertEqual(list(row)[:3], ["name", "kind", "path"])
        self.assertIn("busy", row)
        self.assertIsNone(row["busy"])


class FailuresTest(ToolCase):
    def test_usage_errors(self):
        build_tree(self.root, FIXTURE)
        cases = [
            (["-o", "NAME,COLOUR", self.root], "unknown column: COLOUR"),
            (["-o", "NAME,", self.root], "empty column name"),
            (["--json", "--raw", self.root], "mutually exclusive"),
            (["--interval", "0.5", self.root], "interval out of range"),
            (["--interval", "soon", self.root], "invalid interval"),
            (["--count", "0", self.root], "invalid count"),
            (["--demo", self.root], "--demo takes no ROOT"),
            ([self.root, self.root], "unexpected argument"),
            (["--colour"], "invalid option"),
            (["-o"], "requires an argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.stderr.decode())

    def assert_failure(self, result, *phrases):
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout, b"")
        message = result.stderr.decode()
        self.assertTrue(message.startswith("varnok-snapshot: "), message)
        self.assertEqual(message.count("\n"), 1, message)
        for phrase in phrases:
            self.assertIn(phrase, message)

    def test_missing_root(self):
        self.assert_failure(self.run_tool(self.root), self.root, "not mounted",
                            "mount -t s390_hypfs none " + self.root)

    def test_directory_without_update_file(self):
        os.makedirs(self.root)
        self.assert_failure(self.run_tool(self.root), "no update file", "not mounted")

    def test_stale_stamp(self):
        build_tree(self.root, FIXTURE)
        for clock in (T0 - 2, T0 + 2, T0 + 86400):
            with self.subTest(clock=clock):
                self.assert_failure(self.run_tool(self.root, clock=clock),
                                    "could not be refreshed or changed while being read",
                                    "try again")
        for clock in (T0 - 1, T0 + 1):
            with self.subTest(clock=clock):
                self.snapshot(self.root, clock=clock)

    def test_unwritable_update_file(self):
        build_tree(self.root, FIXTURE)
        for directory, _, files in os.walk(self.scratch):
            os.chmod(directory, 0o755)
            for name in files:
                os.chmod(os.path.join(directory, name), 0o444)
        if os.geteuid() != 0:
            result = self.run_tool(self.root)
        else:
            # Root writes any file: drop to an unprivileged user, who runs
            # copies of the tool, the library and the shim, since the build
            # tree may be out of that user's reach.
            setpriv = shutil.which("setpriv")
            if setpriv is None:
                self.skipTest("running as root without setpriv to drop privileges")
            copies = os.path.join(self.scratch, "bin")
            os.makedirs(copies)
            for source, name in ((TOOL, "varnok-snapshot"), (LIBRARY, "libvarnok.so.0"),
                                 (SHIM, "clock_shim.so")):
                shutil.copy(source, os.path.join(copies, name))
                os.chmod(os.path.join(copies, name), 0o755)
            env = self.environment(T0)
            env["LD_PRELOAD"] = ":".join(
                p for p in (PRELOAD_FIRST, os.path.join(copies, "clock_shim.so")) if p)
            env["LD_LIBRARY_PATH"] = copies
            result = self.run_tool(
                self.root, env=env, tool=os.path.join(copies, "varnok-snapshot"),
                prefix=(setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"))
        self.assert_failure(result, os.path.join(self.root, "update"), "Permission denied",
                            "uid=", "gid=")


class EscapingTest(ToolCase):
    NAMES = [
        # listed bytes, the text the JSON gives back
        (b"\xff\xfeSYS", "\\xff\\xfeSYS"),
        (b"BACK\\x41", "BACK\\x5cx41"),
        (b"caf\xc3\xa9", "caf\u00e9"),
        (b"CUT\xc3", "CUT\\xc3"),
        (b"SUR\xed\xa0\x80", "SUR\\xed\\xa0\\x80"),
        (b"LONG\xc0\xaf", "LONG\\xc0\\xaf"),
        (b'Q"\x01\x07\x7f', 'Q"\x01\x07\x7f'),
    ]

    def test_any_bytes_give_valid_json(self):
        files = {"update": stamp(T0), "hyp/type": b"LPAR \xa4 Hypervisor\n", "cpus": None}
        for index, (name, _) in enumerate(self.NAMES):
            files.update(cpu_files(f"systems/S{index}/", "0", b"T\x80" + bytes([index + 1])))
        build_tree(self.root, files)
        for index, (name, _) in enumerate(self.NAMES):
            os.rename(os.path.join(os.fsencode(self.root), b"systems", b"S%d" % index),
                      os.path.join(os.fsencode(self.root), b"systems", name))

        for locale in ("C", "C.UTF-8"):
            with self.subTest(locale=locale):
                env = self.environment(T0)
                env["LC_ALL"] = locale
                (document,) = json_documents(self.snapshot("-J", self.root, env=env))
                found = rows(document)
                self.assertEqual(found["."]["name"], "LPAR \\xa4 Hypervisor")
                names = sorted(row["name"] for row in found.values() if row["kind"] == "system")
                self.assertEqual(names, sorted(text for _, text in self.NAMES))
                types = sorted(row["type"] for row in found.values() if row["kind"] == "cpu")
                self.assertEqual(types, sorted("T\\x80" + chr(i + 1)
                                               for i in range(len(self.NAMES))))
        # The other formats print such names too.
        for args in ((), ("--raw",)):
            with self.subTest(args=args):
                self.assertIn(b"SYS", self.snapshot(*args, self.root))


class IntervalTest(ToolCase):
    """Snapshots two seconds apart on a fixture that changes between them."""

    def states(self, states):
        """Writes, for each clock value, the files that change when the
        fake clock reaches it, and returns the hook that copies them in."""
        base = os.path.join(self.scratch, "states")
        for clock, files in states.items():
            build_tree(os.path.join(base, str(clock)), files)
        return f'cp -R "{base}/$VARNOK_FAKE_NOW/." "{self.root}/"'

    def counters(self, when, cpu0, cpu1):
        return {
            "update": stamp(when),
            **cpu_files("systems/LPAR1/", "0", b"CP", b"1\n", b"%d\n" % cpu0[0],
                        b"%d\n" % cpu0[1]),
            # No onlinetime: its share is taken against the wall clock.
            **cpu_files("systems/LPAR1/", "1", b"IFL", b"1\n", b"%d\n" % cpu1),
        }

    def setUp(self):
        super().setUp()
        build_tree(self.root, {"hyp/type": b"LPAR Hypervisor\n",
                               **self.counters(T0, (1000000, 5000000), 0),
                               **cpu_files("", "0", b"CP", mgmtime=b"9\n")})

    def busy(self, document):
        return {path: row.get("busy") for path, row in rows(document).items()}

    def test_busy_shares(self):
        hook = self.states({
            T0 + 2: self.counters(T0 + 2, (1500000, 7000000), 1000000),
            # A refresh that does not take: the stamp stays old, so the tool
            # tries again a second later.
            T0 + 4: {"update": stamp(T0 + 2)},
            T0 + 5: self.counters(T0 + 5, (3500000, 9000000), 1000000),
        })
        output = self.snapshot("-J", "-i", "2", "-c", "3", "-o", "PATH,BUSY", self.root,
                               hook=hook)
        documents = json_documents(output)
        self.assertEqual(len(documents), 3)
        expected = [
            {".": None, "cpus/0": None, "systems/LPAR1": None, "systems/LPAR1/cpus/0": None,
             "systems/LPAR1/cpus/1": None},
            # cpu 0: 0.5 s of 2 s online; cpu 1: 1 s of 2 s wall time.
            {".": None, "cpus/0": None, "systems/LPAR1": 37.5, "systems/LPAR1/cpus/0": 25.0,
             "systems/LPAR1/cpus/1": 50.0},
            # 3 s between the stamps, 2 s online time for cpu 0.
            {".": None, "cpus/0": None, "systems/LPAR1": 40.0, "systems/LPAR1/cpus/0": 100.0,
             "systems/LPAR1/cpus/1": 0.0},
        ]
        self.assertEqual([self.busy(document) for document in documents], expected)

    def test_table_output(self):
        hook = self.states({T0 + 1: self.counters(T0 + 1, (1100000, 6000000), 250000)})
        output = self.snapshot("-r", "-o", "PATH,CPUTIME,BUSY", "-c", "2", self.root,
                               hook=hook).decode()
        first, second = output.split("\n\n")
        self.assertIn("systems/LPAR1/cpus/0 1000000 -\n", first)
        self.assertEqual(second.splitlines()[0], "PATH CPUTIME BUSY")
        self.assertIn("systems/LPAR1/cpus/0 1100000 10.0\n", second)
        self.assertIn("systems/LPAR1/cpus/1 250000 25.0\n", second)
        self.assertIn("systems/LPAR1  17.5\n", second)

    def test_failure_after_retry(self):
        hook = self.states({T0 + 2: {"update": stamp(T0)}, T0 + 3: {"update": stamp(T0)}})
        result = self.run_tool("-i", "2", "-c", "2", self.root, hook=hook)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"try again", result.stderr)
        # The first snapshot was printed before the failure.
        self.assertIn(b"LPAR1", result.stdout)


class DemoTest(ToolCase):
    def demo(self, *args, clock=T0):
        env = self.environment(clock)
        env["TMPDIR"] = self.scratch
        output = self.snapshot("--demo", *args, env=env)
        self.assertEqual(os.listdir(self.scratch), [], "the demonstration tree was left")
        return output

    def test_snapshot(self):
        (document,) = json_documents(self.demo("-J"))
        (hypervisor,) = document["hypervisor"]
        self.assertEqual(hypervisor["name"], "LPAR Hypervisor")
        self.assertEqual(hypervisor["level"], 1)
        self.assertEqual(hypervisor["epoch"], T0)
        self.assertEqual(hypervisor["stamp"], "2026-12-11 14:40:00")
        systems = [row for row in hypervisor["children"] if row["kind"] == "system"]
        physical = [row for row in hypervisor["children"] if row["kind"] == "cpu"]
        self.assertTrue(4 <= len(systems) <= 6, len(systems))
        self.assertTrue(physical)
        for cpu in physical:
            self.assertIsInstance(cpu["mgmtime"], int)
            self.assertIsNone(cpu["cputime"])
            self.assertIsNone(cpu["onlinetime"])
        types = set()
        for system in systems:
            self.assertLessEqual(len(system["name"]), 8)
            self.assertIsNone(system["systems"])  # partitions have no systems
            self.assertEqual(system["cpus"], len(system["children"]))
            for cpu in system["children"]:
                types.add(cpu["type"])
                self.assertLess(cpu["mgmtime"], cpu["cputime"])
                self.assertLess(cpu["cputime"], cpu["onlinetime"])
        self.assertEqual(types, {"CP", "IFL", "ZIIP"})
        self.assertEqual(physical[0]["type"], "CP")

    def test_interval(self):
        documents = json_documents(self.demo("-J", "-i", "5", "-c", "3", "-o", "PATH,BUSY"))
        self.assertEqual(len(documents), 3)
        for document in documents[1:]:
            shares = [row["busy"] for path, row in rows(document).items()
                      if path.startswith("systems/")]
            self.assertTrue(shares)
            for share in shares:
                self.assertTrue(0 < share < 100, share)

    def test_reader_gone(self):
        # Snapshots without end into a pipe whose reader leaves after one
        # line: the tool stops and removes its tree.
        env = self.environment(T0)
        env["TMPDIR"] = self.scratch
        command, env = self.tool_command(("--demo", "-i", "1"), env)
        tool = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertTrue(tool.stdout.readline().startswith(b"NAME "))
        tool.stdout.close()
        self.assertEqual(tool.wait(timeout=60), 1)
        self.assertEqual(tool.stderr.read(), b"")
        tool.stderr.close()
        self.assertEqual(os.listdir(self.scratch), [], "the demonstration tree was left")

    def test_tree(self):
        output = self.demo().decode()
        self.assertTrue(output.startswith("NAME "), output)
        self.assertIn("LPAR Hypervisor", output)
        self.assertIn("2026-12-11 14:40:00 1797000000", output)


if __name__ == "__main__":
    unittest.main()
