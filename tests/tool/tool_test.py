#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of varnok-snapshot through its command line.

The tool runs against fixture trees built here, with the real shared
library. A preloaded clock shim (clock_shim.c) fixes the clock and turns the
tool's pauses into steps of a fake clock, between which the tests change the
fixture, so nothing sleeps and every output is the same on every run; it also
makes refreshes busy where a test asks for it. Mount tables and the kernel's
list of filesystems come from fixtures bound over them in a private mount
namespace.
"""
import itertools
import json
import re
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import unittest

# The fixture files shared with the other programs' tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from fixture_files import (  # noqa: E402  pylint: disable=wrong-import-position
    T0, build_tree, cpu_files, zvm_guest, zvm_tree)
from emulator_process import (mount_emulator,  # noqa: E402  pylint: disable=wrong-import-position
                              unmount_emulator)
import polling  # noqa: E402  pylint: disable=wrong-import-position
from messages import unwrapped  # noqa: E402  pylint: disable=wrong-import-position
from program_environment import (  # noqa: E402  pylint: disable=wrong-import-position
    base_environment)
from bash_completion import completions  # noqa: E402  pylint: disable=wrong-import-position

TOOL = os.environ["VARNOK_TOOL"]
SHIM = os.environ["VARNOK_SHIM"]
STOP_SHIM = os.environ.get("VARNOK_STOP_SHIM", "")
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
GOLDEN = os.environ["VARNOK_GOLDEN"]
LIBRARY = os.environ["VARNOK_LIBRARY"]
EMU = os.environ.get("VARNOK_HYPFS_EMU", "")
COMPLETION = os.environ.get("VARNOK_COMPLETION", "")
IN_CI = os.environ.get("CI") == "true"
# The signals that stop the tool.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGQUIT, signal.SIGHUP)
# In a cross build, the emulator command (a ;-separated list) that runs the
# tool; the loader's variables then go to the emulated program, not to the
# emulator.
EMULATOR = [part for part in os.environ.get("VARNOK_EMULATOR", "").split(";") if part]



def skip_or_fail(case, reason):
    """Skips locally; fails under CI, which has everything."""
    if IN_CI:
        case.fail(reason)
    case.skipTest(reason)


def stamp(seconds):
    return b"%d\n" % seconds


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


def processes_naming(text):
    """The processes whose command line names text (a scratch directory)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if text.encode() in cmdline.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-tool-test.")
        os.chmod(self.scratch, 0o755)
        self.root = os.path.join(self.scratch, "root")
        # Cleanups run last to first, after tearDown: a test's own (a
        # terminal's server closed through its socket) before the scratch
        # directory goes, and then the check that no process of the test
        # is left.
        self.addCleanup(self.assert_no_process_left)
        self.addCleanup(shutil.rmtree, self.scratch)

    def assert_no_process_left(self):
        polling.wait_for(lambda: not processes_naming(self.scratch),
                         f"the processes of {self.scratch} to end", 10)

    def environment(self, clock, hook=None, busy_until=None):
        """The tool's environment; clock None: the real clock, no shim."""
        env = base_environment()
        if clock is None:
            return env
        env["VARNOK_FAKE_CLOCK"] = str(clock)
        env["VARNOK_FAKE_FILE_TIMES"] = "1"
        env["LD_PRELOAD"] = ":".join(p for p in (PRELOAD_FIRST, SHIM) if p)
        if hook is not None:
            env["VARNOK_FAKE_SLEEP_HOOK"] = hook
        if busy_until is not None:
            env["VARNOK_FAKE_BUSY_UNTIL"] = str(busy_until)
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

    def run_tool(self, *args, clock=T0, hook=None, busy_until=None, prefix=(), env=None,
                 tool=TOOL):
        env = env or self.environment(clock, hook, busy_until)
        command, env = self.tool_command(args, env, prefix, tool)
        result = subprocess.run(command, capture_output=True, timeout=60, env=env)
        # Messages come wrapped at 80 columns; the tests read each whole.
        result.stderr = unwrapped(result.stderr)
        return result

    def run_in_namespace(self, setup, *args, **kwargs):
        """Runs the tool in a private mount namespace after the shell
        commands setup; the shell's own mount table is /proc/$$/mounts,
        which the tool inherits with the shell's process id."""
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            skip_or_fail(self, "a private mount namespace needs root and unshare")
        env = kwargs.pop("env", None) or self.environment(kwargs.pop("clock", T0))
        command, env = self.tool_command(args, env)
        # The preloads are for the tool alone, not for the shell and mount.
        env["VARNOK_TOOL_PRELOAD"] = env.pop("LD_PRELOAD", "")
        script = (f"set -e; {setup}; "
                  'if [ -n "$VARNOK_TOOL_PRELOAD" ]; then '
                  'export LD_PRELOAD="$VARNOK_TOOL_PRELOAD"; fi; exec "$0" "$@"')
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                 script, *command], capture_output=True, timeout=60, env=env)
        result.stderr = unwrapped(result.stderr)
        return result

    def emulator_mount_point(self):
        """A new directory to mount the emulator at; the test is skipped
        (failed under CI) where the emulator cannot mount."""
        if not EMU:
            skip_or_fail(self, "hypfs-emu is not built")
        if not os.path.exists("/dev/fuse") or os.geteuid() != 0:
            skip_or_fail(self, "mounting the emulator needs /dev/fuse and root")
        mount = os.path.join(self.scratch, "mnt")
        os.makedirs(mount)
        return mount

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


def pairs(output):
    """The rows of -P output as dictionaries."""
    found = []
    for line in output.decode().splitlines():
        found.append(dict(item.split("=", 1) for item in shlex.split(line)))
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
             ". \ncpus/0 \ncpus/1 \nsystems/BROKEN \nsystems/IDLE \nsystems/LINUX \n"
             "systems/LINUX/cpus/0 7000000\nsystems/LPAR1 \nsystems/LPAR1/cpus/0 25000000\n"
             "systems/LPAR1/cpus/2 -\nsystems/LPAR1/cpus/10 18446744073709551614\n"),
            (["-n", "-o", "NAME,Kind", "-r"],
             "LPAR\\x20Hypervisor hypervisor\n0 cpu\n1 cpu\nBROKEN system\nIDLE system\n"
             "LINUX system\n0 cpu\nLPAR1 system\n0 cpu\n2 cpu\n10 cpu\n"),
            # Options after ROOT, and between other options' arguments.
            ([self.root, "-o", "NAME,Kind", "-n", "-r"],
             "LPAR\\x20Hypervisor hypervisor\n0 cpu\n1 cpu\nBROKEN system\nIDLE system\n"
             "LINUX system\n0 cpu\nLPAR1 system\n0 cpu\n2 cpu\n10 cpu\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.snapshot(*args, self.root).decode()
                                 if self.root not in args else
                                 self.snapshot(*args).decode(), expected)

    def test_extended_columns(self):
        (document,) = json_documents(self.snapshot("-J", "-o", "+MGMTIME,BUSY", self.root))
        row = rows(document)["."]
        self.assertEqual(list(row)[:3], ["name", "kind", "path"])
        self.assertIn("busy", row)
        self.assertIsNone(row["busy"])

    def test_output_all(self):
        # Every column that a row of the tree has a value in, in the order
        # of --help, once; of both trees together, every column.
        help_text = self.snapshot("--help").decode().split("Available output columns:\n")[1]
        listed = re.findall(r"^ ([A-Z]+)  ", help_text, re.M)
        self.assertEqual(len(set(listed)), len(listed))
        offered = set()
        for name, files in (("levels", FIXTURE), ("guests", ZVM_FIXTURE)):
            with self.subTest(tree=name):
                root = os.path.join(self.scratch, name)
                build_tree(root, files)
                every = self.snapshot("-r", "--output-all", root).decode().splitlines()[0].split()
                (document,) = json_documents(self.snapshot("-J", "-o", ",".join(listed), root))
                valued = {key.upper() for row in rows(document).values()
                          for key, value in row.items() if value is not None}
                self.assertEqual(every, [column for column in listed if column in valued])
                offered.update(every)
        self.assertEqual(offered, set(listed))

    def test_columns_of_a_tree_with_nothing_below(self):
        # The columns are those of the rows that a tree of its kind has,
        # whether or not it holds any: a hypervisor without CPUs or systems,
        # a z/VM hypervisor without guests.
        def heading(root, args):
            output = self.snapshot(*args, root)
            if "-J" in args:
                return [key for key in json_documents(output)[0]["hypervisor"][0]
                        if key != "children"]
            return output.decode().splitlines()[0 if "-r" in args else 1].split()

        bare_levels = {"update": stamp(T0), "hyp/type": b"LPAR Hypervisor\n", "cpus": None,
                       "systems": None}
        for name, full, bare in (("levels", self.root, bare_levels),
                                 ("guests", ZVM_FIXTURE, zvm_tree({}, T0))):
            roots = [os.path.join(self.scratch, name + part) for part in ("-full", "-bare")]
            if isinstance(full, str):
                roots[0] = full
            else:
                build_tree(roots[0], full)
            build_tree(roots[1], bare)
            for args in ([], ["-l"], ["-w", "120"], ["-r"], ["-J"], ["-r", "--output-all"]):
                with self.subTest(tree=name, args=args):
                    self.assertEqual(heading(roots[1], args), heading(roots[0], args))

    def test_times(self):
        # People get units, scripts and -u exact microseconds.
        def cells(*args):
            output = self.snapshot("-l", "-n", *args, "-o", "PATH,MGMTIME,CPUTIME,ONLINETIME",
                                   self.root).decode()
            return {line.split()[0]: line.split()[1:] for line in output.splitlines()}

        human = cells()
        self.assertEqual(human["systems/LPAR1/cpus/0"], ["150us", "25.0s", "1.7m"])
        # The physical CPUs' CPU and online time, which the filesystem does
        # not publish, empty as in the demonstration's tree, though ROOT is
        # not the mount point the library finds (LEVEL 2).
        self.assertEqual(human["cpus/0"], ["1.2ms"])
        self.assertEqual(human["systems/LPAR1/cpus/10"], ["30us", "213503982d", "1.7m"])
        exact = cells("-u")
        self.assertEqual(exact["systems/LPAR1/cpus/0"], ["150", "25000000", "100000000"])
        self.assertEqual(exact["systems/LPAR1/cpus/10"],
                         ["30", "18446744073709551614", "100000000"])
        for args in (["-r"], ["-P"], ["-J"]):
            with self.subTest(args=args):
                self.assertIn(b"25000000", self.snapshot(*args, "-o", "CPUTIME", self.root))

    def test_time_units(self):
        # Each unit up to where the rounded value would reach the next one.
        cases = [
            (0, "0us"), (999, "999us"), (1000, "1.0ms"), (99949, "99.9ms"), (99950, "100ms"),
            (999499, "999ms"), (999500, "1.0s"), (59949999, "59.9s"), (59950000, "1.0m"),
            (3596999999, "59.9m"), (3597000000, "1.0h"), (86219999999, "23.9h"),
            (86220000000, "1.0d"), (86395679999999, "999.9d"), (86395680000000, "1000d"),
            (18446744073709551614, "213503982d"),
        ]
        files = {"update": stamp(T0), "hyp/type": b"LPAR Hypervisor\n", "systems": None}
        for index, (value, _) in enumerate(cases):
            files.update(cpu_files("", str(index), b"CP", cputime=b"%d\n" % value))
        root = os.path.join(self.scratch, "units")
        build_tree(root, files)
        output = self.snapshot("-l", "-n", "-o", "NAME,CPUTIME", root).decode()
        shown = dict(line.split() for line in output.splitlines()[1:])
        self.assertEqual([shown[str(index)] for index in range(len(cases))],
                         [text for _, text in cases])

    def test_pairs(self):
        found = pairs(self.snapshot("-P", "-o", "PATH,TYPE,CPUS,BUSY,CPUTIME", self.root))
        by_path = {row["PATH"]: row for row in found}
        self.assertEqual(len(found), 11)
        self.assertEqual(by_path["systems/LPAR1/cpus/0"],
                         {"PATH": "systems/LPAR1/cpus/0", "TYPE": "CP", "CPUS": "",
                          "BUSY": "25.0", "CPUTIME": "25000000"})
        # An empty cell stays a pair of its own: fields never shift.
        self.assertEqual(by_path["systems/IDLE"],
                         {"PATH": "systems/IDLE", "TYPE": "", "CPUS": "0", "BUSY": "-",
                          "CPUTIME": ""})

    def test_list(self):
        output = self.snapshot("-l", "-o", "NAME,TYPE", self.root).decode().splitlines()
        self.assertEqual([line.split()[0] for line in output[2:]],
                         ["LPAR", "0", "1", "BROKEN", "IDLE", "LINUX", "0", "LPAR1", "0", "2",
                          "10"])
        self.assertFalse(any("|-" in line or "`-" in line for line in output), output)
        # In JSON too: one array of rows, none with children.
        (document,) = json_documents(self.snapshot("-J", "-l", self.root))
        self.assertEqual(len(document["hypervisor"]), 11)
        self.assertFalse(any("children" in row for row in document["hypervisor"]))

    def test_sort(self):
        def order(*args):
            output = self.snapshot("-r", "-n", "-o", "PATH", *args, self.root).decode()
            return output.split()

        cpus = ["systems/LINUX/cpus/0", "systems/LPAR1/cpus/0",
                "systems/LPAR1/cpus/10"]
        listed = order("-l", "--sort", "cputime")
        # Every row, unreadable and empty cells last.
        self.assertEqual(listed[:3], cpus)
        self.assertEqual(len(listed), 11)
        reverse = order("-l", "--sort", "CPUTIME", "--reverse")
        self.assertEqual(reverse[:3], cpus[::-1])
        self.assertEqual(sorted(reverse[3:]), sorted(listed[3:]))
        # In a tree the rows stay below their parents; siblings are sorted.
        tree = self.snapshot("-o", "NAME,CPUTIME", "-x", "CPUTIME", "--reverse",
                             self.root).decode()
        names = [re.sub(r"^[|`\- ]*", "", line).split()[0] for line in tree.splitlines()[2:]]
        self.assertEqual(names, ["LPAR", "0", "1", "BROKEN", "IDLE", "LINUX", "0", "LPAR1", "10",
                                 "0", "2"])


class WidthTest(ToolCase):
    def widest(self, output):
        return max(len(line) for line in output.decode().splitlines())

    def test_default_view_fits_80_columns(self):
        # The demonstration and a partition name of 16 characters.
        env = self.environment(T0)
        env["TMPDIR"] = self.scratch
        self.assertLessEqual(self.widest(self.snapshot("--demo", env=env)), 80)
        build_tree(self.root, {**FIXTURE, **cpu_files("systems/SIXTEEN_CHARS_XY/", "12", b"IFL",
                                                      b"1\n", b"290000000000\n",
                                                      b"3500000000000\n")})
        output = self.snapshot(self.root)
        self.assertIn(b"SIXTEEN_CHARS_XY", output)
        self.assertLessEqual(self.widest(output), 80)
        self.assertNotIn(b"STAMP", output)
        self.assertIn(b"Refreshed 2026-12-11 14:40:00 UTC", output.splitlines()[0])

    def test_width(self):
        build_tree(self.root, {**FIXTURE, **cpu_files("systems/LPAR1/", "3",
                                                      b"A-VERY-LONG-CPU-TYPE-NAME" * 3,
                                                      b"1\n")})
        narrow = self.snapshot("--width", "80", self.root)
        self.assertLessEqual(self.widest(narrow), 80)
        self.assertNotIn(b"PATH", narrow)
        self.assertIn(b"A-VERY-LONG", narrow)
        # Wide enough for the fuller view, with the paths.
        wide = self.snapshot("-w", "120", self.root)
        self.assertIn(b" PATH ", wide.splitlines()[1])
        self.assertIn(b"systems/LPAR1/cpus/10", wide)
        self.assertLessEqual(self.widest(wide), 120)

    def test_width_leaves_out_what_does_not_fit(self):
        build_tree(self.root, FIXTURE)
        every = self.snapshot("--output-all", self.root).decode().splitlines()[1].split()
        for args in (["--output-all", "-w", "80"], ["--output-all", "-w", "60"], ["-w", "40"],
                     ["-l", "--output-all", "-w", "50"]):
            with self.subTest(args=" ".join(args)):
                result = self.run_tool(*args, self.root)
                self.assertEqual(result.returncode, 0, result.stderr)
                output = result.stdout.decode()
                width = int(args[-1])
                title, heading, *rows = output.splitlines()
                # The title is cut at the width the table keeps to, and
                # names the busy share only where it is shown.
                self.assertLessEqual(self.widest(output.encode()), width, output)
                shares = "; BUSY: share of online time since start" if "BUSY" in heading else ""
                self.assertEqual(title, ("Refreshed 2026-12-11 14:40:00 UTC" + shares)[:width])
                self.assertTrue(heading.startswith("NAME "), heading)
                self.assertTrue(rows)
                # What was left out is said, once, in the order of the
                # columns.
                said = re.fullmatch(r"varnok-snapshot: (.*) left out to fit (\d+) columns "
                                    r"\(-w sets another width\)\n", result.stderr.decode())
                self.assertTrue(said, result.stderr)
                self.assertEqual(int(said.group(2)), width)
                left_out = said.group(1).replace(" and ", ", ").split(", ")
                shown = heading.split()
                self.assertFalse(set(left_out) & set(shown))
                if "--output-all" in args:
                    self.assertEqual(shown + left_out, every)
        # What stays keeps the order of the columns asked for.
        heading = self.run_tool("--output-all", "-w", "60", self.root).stdout.decode()
        columns = heading.splitlines()[1].split()
        self.assertEqual(columns, [c for c in every if c in columns])

    def test_asked_for_columns_in_80_columns(self):
        # A terminal of 80 columns (-w 80 or its own width) with two columns
        # more: what does not fit is left out and said, never cut.
        env = self.environment(None)
        env["TMPDIR"] = self.scratch
        result = self.run_tool("--demo", "-o", "+KIND,STAMP", "-w", "80", env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertLessEqual(self.widest(result.stdout), 80)
        heading = result.stdout.decode().splitlines()[1].split()
        self.assertIn("KIND", heading)
        self.assertNotIn("STAMP", heading)
        self.assertEqual(result.stderr, b"varnok-snapshot: STAMP left out to fit 80 columns "
                                        b"(-w sets another width)\n")
        # In a terminal of 80 columns, without -w, the same.
        script = shutil.which("script")
        if script is None:
            skip_or_fail(self, "script(1) is missing")
        command, env = self.tool_command(["--demo", "-o", "+KIND,STAMP"], env)
        terminal = subprocess.run([script, "-qec", "stty cols 80 rows 50; " +
                                   " ".join(shlex.quote(word) for word in command), "/dev/null"],
                                  capture_output=True, timeout=60, env=env, stdin=subprocess.DEVNULL)
        self.assertEqual(terminal.returncode, 0, terminal.stdout)
        lines = terminal.stdout.decode().replace("\r", "").splitlines()
        self.assertTrue(all(len(line) <= 80 for line in lines), lines)
        self.assertIn("STAMP left out to fit 80 columns", " ".join(lines))
        self.assertNotIn("STAMP", lines[1])

    def test_title_names_the_shares_shown(self):
        build_tree(self.root, FIXTURE)
        for columns, title in (("NAME,CPUS,SYSTEMS", "Refreshed 2026-12-11 14:40:00 UTC"),
                               ("NAME,MGMT", "Refreshed 2026-12-11 14:40:00 UTC; MGMT: share of "
                                             "online time since start"),
                               ("NAME,BUSY,MGMT", "Refreshed 2026-12-11 14:40:00 UTC; BUSY: share "
                                                  "of online time since start")):
            with self.subTest(columns=columns):
                output = self.snapshot("-o", columns, self.root).decode()
                self.assertEqual(output.splitlines()[0], title)

    def test_list_says_whose_cpu(self):
        # A list has no tree to show which system a CPU belongs to.
        build_tree(self.root, FIXTURE)
        output = self.snapshot("-l", "-x", "BUSY", "--reverse", "-w", "80", self.root).decode()
        self.assertLessEqual(self.widest(output.encode()), 80)
        lines = output.splitlines()
        self.assertEqual(lines[1].split()[:2], ["NAME", "SYSTEM"])
        self.assertEqual(lines[2].split()[:2], ["LPAR1", "LPAR1"])
        self.assertEqual(lines[3].split()[:3], ["0", "LPAR1", "CP"])


# z/VM guests: one of each kind, one with unreadable and missing values.
ZVM_FIXTURE = zvm_tree({
    "LINUX1": zvm_guest(),
    "DB2": zvm_guest(cpus__count=4, cpus__capped=1, cpus__dedicated=1,
                     cpus__cputime_us=350000000, mem__used_KiB=3670016),
    "BROKEN": zvm_guest(cpus__count=b"x\n", cpus__cputime_us=None, cpus__capped=b"2\n",
                        mem__max_KiB=None, samples__total=b"-1\n"),
}, T0)
# Its guests two seconds on: LINUX1 used 3 s of CPU and took 100 samples.
ZVM_FIXTURE_LATER = zvm_tree({
    "LINUX1": zvm_guest(onlinetime_us=102000000, cpus__cputime_us=53000000,
                        samples__total=1100, samples__cpu_using=300, samples__cpu_delay=60,
                        samples__idle=690),
    "DB2": zvm_guest(), "BROKEN": zvm_guest()}, T0 + 2)


class GuestsTest(ToolCase):
    """A z/VM tree: its guests with the values and shares z/VM users read."""

    def setUp(self):
        super().setUp()
        build_tree(self.root, ZVM_FIXTURE)

    def test_table_at_80_columns(self):
        lines = self.snapshot("-w", "80", self.root).decode().splitlines()
        self.assertLessEqual(max(len(line) for line in lines), 80)
        self.assertEqual(lines[1].split(), ["NAME", "VCPUS", "BUSY", "CPUTIME", "ONLINETIME",
                                            "MEMORY", "WEIGHT", "FLAGS"])
        rows = {line.split()[0].lstrip("|`-"): line.split()[1:] for line in lines[2:]}
        # The hypervisor's CPUs from cpus/count, never a false 0.
        self.assertEqual(rows["z/VM"], ["Hypervisor", "4"])
        self.assertEqual(rows["LINUX1"], ["2", "50.0", "50.0s", "1.7m", "1.0G/4.0G", "100"])
        # Four vCPUs busy 87.5% of the time: 350 in percent of one CPU.
        self.assertEqual(rows["DB2"], ["4", "350.0", "5.8m", "1.7m", "3.5G/4.0G", "100",
                                       "cap,ded"])
        self.assertEqual(rows["BROKEN"], ["-", "-", "-", "1.7m", "1.0G/-", "100", "?"])
        self.assertEqual(list(rows)[1:], ["BROKEN", "DB2", "LINUX1"])

    def test_default_columns_of_each_format(self):
        # The table for people is the same as a list and on a wide terminal;
        # raw lines and pairs hold every exact value of a guest, as JSON does,
        # less the paths.
        table = self.snapshot("-w", "80", self.root).decode().splitlines()[1].split()
        for args in (["-w", "120"], ["-l", "-w", "80"], ["-l", "-w", "120"]):
            with self.subTest(args=args):
                self.assertEqual(self.snapshot(*args, self.root).decode().splitlines()[1].split(),
                                 table)
        (document,) = json_documents(self.snapshot("-J", self.root))
        guest = document["hypervisor"][0]["children"][0]
        exact = [key.upper() for key in guest if key not in ("path", "system")]
        self.assertEqual(self.snapshot("-r", self.root).decode().splitlines()[0].split(), exact)
        self.assertEqual(list(pairs(self.snapshot("-P", self.root))[0]), exact)

    def test_root_without_count(self):
        os.remove(os.path.join(self.root, "cpus/count"))
        (document,) = json_documents(self.snapshot("-J", self.root))
        self.assertIsNone(document["hypervisor"][0]["cpus"])
        self.assertIn(b"\nz/VM Hypervisor     -\n", self.snapshot("-o", "NAME,VCPUS", self.root))

    def test_exact_values(self):
        (document,) = json_documents(self.snapshot("-J", self.root))
        guests = {row["name"]: row for row in document["hypervisor"][0]["children"]}
        self.assertEqual({row["kind"] for row in guests.values()}, {"guest"})
        self.assertEqual(guests["DB2"], {
            "name": "DB2", "kind": "guest", "path": "systems/DB2", "system": "DB2", "cpus": 4,
            "systems": None, "busy": 350.0, "cputime": 350000000, "onlinetime": 100000000,
            "stamp": None, "epoch": None, "vcpus": 4, "memmin": 0, "memmax": 4294967296,
            "memused": 3758096384, "memshare": 536870912, "weight": 100, "weightmin": 10,
            "weightmax": 1000, "capped": 1, "dedicated": 1, "using": 25.0, "cpudelay": 5.0,
            "memdelay": 1.0, "idle": 65.0, "other": 4.0, "samples": 1000, "sampleusing": 250,
            "samplecpudelay": 50, "samplememdelay": 10, "sampleidle": 650, "sampleother": 40})
        for field in ("cpus", "vcpus", "busy", "cputime", "memmax", "capped", "samples",
                      "using"):
            self.assertIsNone(guests["BROKEN"][field], field)
        pairs = self.snapshot("-P", "-o", "NAME,MEMUSED,CPUTIME,FLAGS", self.root).decode()
        self.assertIn('NAME="DB2" MEMUSED="3758096384" CPUTIME="350000000" FLAGS="cap,ded"\n',
                      pairs)
        raw = self.snapshot("-r", "-n", "-o", "NAME,WEIGHTMIN,WEIGHTMAX,SAMPLES", self.root)
        self.assertIn(b"LINUX1 10 1000 1000\n", raw)
        self.assertIn(b"BROKEN 10 1000 -\n", raw)

    def test_sorted_by_a_guest_value(self):
        # The unreadable last.
        names = self.snapshot("-r", "-n", "-o", "NAME", "-x", "VCPUS", "--reverse",
                              self.root).decode().split()
        self.assertEqual(names[-3:], ["DB2", "LINUX1", "BROKEN"])

    def test_interval_shares(self):
        later = os.path.join(self.scratch, "later")
        build_tree(later, ZVM_FIXTURE_LATER)
        hook = f'[ "$VARNOK_FAKE_NOW" = {T0 + 2} ] && cp -R "{later}/." "{self.root}/"; true'
        documents = json_documents(self.snapshot("-J", "-i", "2", "-c", "2", "-o",
                                                 "NAME,BUSY,USING,CPUDELAY,MEMDELAY,IDLE,OTHER",
                                                 self.root, hook=hook))
        shares = [{row["name"]: row for row in d["hypervisor"][0]["children"]}
                  for d in documents]
        # Since log-on, then over the interval: 3 s of CPU in 2 s, 100 samples.
        self.assertEqual(shares[0]["LINUX1"], {"name": "LINUX1", "busy": 50.0, "using": 25.0,
                                               "cpudelay": 5.0, "memdelay": 1.0,
                                               "idle": 65.0, "other": 4.0})
        self.assertEqual(shares[1]["LINUX1"], {"name": "LINUX1", "busy": 150.0, "using": 50.0,
                                               "cpudelay": 10.0, "memdelay": 0.0,
                                               "idle": 40.0, "other": 0.0})
        # A guest whose counters went back has no share; one that came
        # readable has none yet.
        self.assertIsNone(shares[1]["DB2"]["busy"])
        self.assertIsNone(shares[1]["BROKEN"]["busy"])

    def test_layout_followed_from_snapshot_to_snapshot(self):
        # The tree turns into an LPAR hypervisor's and back between the
        # snapshots: each is taken through the library of what it is then.
        lpar = os.path.join(self.scratch, "lpar")
        guests = os.path.join(self.scratch, "guests")
        build_tree(lpar, {**FIXTURE, "update": stamp(T0 + 2)})
        build_tree(guests, {**ZVM_FIXTURE_LATER, "update": stamp(T0 + 4)})
        hook = (f'case "$VARNOK_FAKE_NOW" in {T0 + 2}) new="{lpar}";; {T0 + 4}) new="{guests}";; '
                f'*) exit 0;; esac; rm -rf "{self.root}" && cp -R "$new" "{self.root}"')
        documents = json_documents(self.snapshot("-J", "-i", "2", "-c", "3", "-o", "PATH,KIND",
                                                 self.root, hook=hook))
        kinds = [sorted({row["kind"] for row in rows(document).values()})
                 for document in documents]
        self.assertEqual(kinds, [["guest", "hypervisor"], ["cpu", "hypervisor", "system"],
                                 ["guest", "hypervisor"]])

    def test_a_refusal_of_the_guests_call_goes_to_the_levels_at_once(self):
        # hyp/type reads as z/VM through a link, which the libraries follow
        # not: the z/VM call refuses the tree as of another kind, and the
        # levels' call takes it in the same second, not after the retries
        # of a failure that may pass.
        shutil.rmtree(self.root)
        build_tree(self.root, {**FIXTURE, "hyp/type": None, "type.real": b"z/VM Hypervisor\n"})
        os.rmdir(os.path.join(self.root, "hyp/type"))
        os.symlink("../type.real", os.path.join(self.root, "hyp/type"))
        (document,) = json_documents(self.snapshot("-J", "-o", "PATH,KIND", self.root))
        self.assertEqual(sorted({row["kind"] for row in rows(document).values()}),
                         ["cpu", "hypervisor", "system"])


class FailuresTest(ToolCase):
    def test_usage_errors(self):
        build_tree(self.root, FIXTURE)
        cases = [
            (["-o", "NAME,COLOUR", self.root], "unknown column: COLOUR"),
            (["-o", "NAME,", self.root], "empty column name"),
            (["--json", "--raw", self.root], "mutually exclusive"),
            (["-P", "-J", self.root], "mutually exclusive"),
            (["-o", "NAME", "--output-all", self.root], "mutually exclusive"),
            (["--sort", "SIZE", self.root], "unknown column: SIZE"),
            (["--reverse", self.root], "--reverse needs --sort"),
            # Every number of an option in one form, with its range.
            (["--width", "0", self.root], "invalid width (1 to 100000): 0"),
            (["--interval", "0.5", self.root], "invalid interval (1 to 31622400 seconds): 0.5"),
            (["--interval", "soon", self.root], "invalid interval"),
            (["--count", "0", self.root], "invalid count (1 to 2147483647): 0"),
            (["--count", "1.5", self.root], "invalid count (1 to 2147483647): 1.5"),
            (["--count", "99999999999", self.root], "invalid count"),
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

    def assert_failure(self, result, *phrases, absent=()):
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout, b"")
        message = result.stderr.decode()
        self.assertTrue(message.startswith("varnok-snapshot: "), message)
        self.assertEqual(message.count("\n"), 1, message)
        for phrase in phrases:
            self.assertIn(phrase, message)
        for phrase in absent:
            self.assertNotIn(phrase, message)

    def test_tree_causes(self):
        without = lambda *names: {path: content for path, content in FIXTURE.items()
                                  if path.split("/")[0] not in names}
        cases = [
            ("no cpus", without("cpus"), ["has no cpus directory",
                                          "global performance data authority"]),
            ("no systems", without("systems"), ["has no systems directory"]),
            ("no stamp", {path: content for path, content in FIXTURE.items()
                          if path != "update"}, ["update holds no time stamp"]),
        ]
        for name, files, phrases in cases:
            with self.subTest(name):
                shutil.rmtree(self.root, ignore_errors=True)
                build_tree(self.root, files)
                if "update" not in files:
                    # A FIFO takes no refresh request and gives no stamp.
                    os.mkfifo(os.path.join(self.root, "update"))
                self.assert_failure(self.run_tool(self.root), *phrases, absent=["try again"])

    def test_type_that_is_a_fifo(self):
        # A FIFO where the hypervisor's type is read gives no type, and no
        # program waits on it for a writer.
        build_tree(self.root, {path: content for path, content in FIXTURE.items()
                               if path != "hyp/type"})
        os.makedirs(os.path.join(self.root, "hyp"), exist_ok=True)
        os.mkfifo(os.path.join(self.root, "hyp/type"))
        self.assertIn(b"LPAR1", self.snapshot("-l", "-o", "NAME", self.root))

    def test_stale_stamp(self):
        build_tree(self.root, FIXTURE)
        for clock, phrase in ((T0 - 2, "2 seconds ahead of the clock"), (T0 + 2, "2 seconds ago"),
                              (T0 + 86400, "86400 seconds ago")):
            with self.subTest(clock=clock):
                self.assert_failure(self.run_tool(self.root, clock=clock),
                                    "last refreshed at 2026-12-11 14:40:00, " + phrase,
                                    "the refresh did not take effect", absent=["try again"])
        for clock in (T0 - 1, T0 + 1):
            with self.subTest(clock=clock):
                self.snapshot(self.root, clock=clock)

    def test_busy(self):
        # Another program refreshes in every second: one try with
        # --no-wait, else a few more, a second apart, before giving up.
        build_tree(self.root, FIXTURE)
        log = os.path.join(self.scratch, "sleeps")
        hook = (f'echo "$VARNOK_FAKE_NOW" >> "{log}"; '
                f'echo "$VARNOK_FAKE_NOW" > "{self.root}/update"')
        for args, sleeps in ((["--no-wait"], 0), ([], 4)):
            with self.subTest(args=args):
                if os.path.exists(log):
                    os.remove(log)
                result = self.run_tool(*args, self.root, hook=hook, busy_until=T0 + 100)
                self.assert_failure(result, "the refresh was refused", "one refresh a second")
                woken = open(log).read().split() if os.path.exists(log) else []
                self.assertEqual(woken, [str(T0 + i) for i in range(1, sleeps + 1)])

    def test_mount_causes(self):
        # ROOT that is no filesystem (missing, a file, a directory without
        # an update file): the advice depends on whether the kernel has
        # one, and never mounts over the directory given.
        os.makedirs(os.path.join(self.scratch, "plain"))
        filesystems = os.path.join(self.scratch, "filesystems")
        usual = "mount -t s390_hypfs none /sys/hypervisor/s390"
        for known in (True, False):
            with open(filesystems, "w") as out:
                out.write("nodev\tsysfs\nnodev\ttmpfs\n" + ("nodev\ts390_hypfs\n" if known else "")
                          + "\text4\n")
            for root, what in ((self.root, ": no such directory"),
                               (filesystems, ": not a directory"),
                               (os.path.join(self.scratch, "plain"), "it has no update file")):
                with self.subTest(known=known, root=root):
                    result = self.run_in_namespace(f'mount --bind "{filesystems}" /proc/filesystems',
                                                   root)
                    if known:
                        self.assert_failure(result, what, usual, absent=["none " + root])
                    else:
                        self.assert_failure(result, what, "this kernel has no s390 hypervisor",
                                            "--demo", absent=["mount -t"])

    def test_emulated_mount(self):
        # The lookup finds no s390_hypfs entry but an emulated one.
        table = os.path.join(self.scratch, "mounts")
        with open(table, "w") as out:
            out.write("proc /proc proc rw 0 0\n"
                      "none /run/hypfs-emu fuse.s390_hypfs rw,nosuid,nodev 0 0\n")
        result = self.run_in_namespace(f'mount --bind "{table}" /proc/$$/mounts')
        self.assert_failure(result, "an emulated one (fuse.s390_hypfs) is mounted at "
                            "/run/hypfs-emu", "give that directory as ROOT")

    def test_read_only(self):
        build_tree(self.root, FIXTURE)
        result = self.run_in_namespace(
            f'mount --bind "{self.root}" "{self.root}"; '
            f'mount -o remount,bind,ro "{self.root}"', self.root)
        self.assert_failure(result, "Read-only file system", "remount,rw")

    def run_unprivileged(self, *args):
        """Runs the tool as a user without privileges: as it is where the
        test runs as one; as root, who may read and write any file, as
        nobody (65534), who runs copies of the tool, the library and the
        shim, since the build tree may be out of that user's reach."""
        if os.geteuid() != 0:
            return self.run_tool(*args)
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            skip_or_fail(self, "running as root without setpriv to drop privileges")
        copies = os.path.join(self.scratch, "bin")
        if not os.path.isdir(copies):
            os.makedirs(copies)
            for source, name in ((TOOL, "varnok-snapshot"), (LIBRARY, "libvarnok.so.0"),
                                 (SHIM, "clock_shim.so")):
                shutil.copy(source, os.path.join(copies, name))
                os.chmod(os.path.join(copies, name), 0o755)
        env = self.environment(T0)
        env["LD_PRELOAD"] = ":".join(
            p for p in (PRELOAD_FIRST, os.path.join(copies, "clock_shim.so")) if p)
        env["LD_LIBRARY_PATH"] = copies
        return self.run_tool(*args, env=env, tool=os.path.join(copies, "varnok-snapshot"),
                             prefix=(setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"))

    def test_unwritable_update_file(self):
        build_tree(self.root, FIXTURE)
        for directory, _, files in os.walk(self.scratch):
            os.chmod(directory, 0o755)
            for name in files:
                os.chmod(os.path.join(directory, name), 0o444)
        self.assert_failure(self.run_unprivileged(self.root), os.path.join(self.root, "update"),
                            "Permission denied", "uid=", "gid=")

    def test_root_not_to_be_looked_into(self):
        # A whole tree in a directory this user may not enter (as /root is
        # to others): the cause is the right, not a missing update file.
        build_tree(self.root, FIXTURE)
        os.chmod(self.root, 0o000)
        try:
            for root in (self.root, os.path.join(self.root, "systems")):
                with self.subTest(root=root):
                    self.assert_failure(self.run_unprivileged(root), root + ": Permission denied",
                                        "may not look into it", absent=["update file",
                                                                        "no such directory"])
        finally:
            os.chmod(self.root, 0o755)


class WaitTest(ToolCase):
    """A refresh refused because another program refreshed in the same
    second is tried again in the next second."""

    def setUp(self):
        super().setUp()
        build_tree(self.root, FIXTURE)
        self.log = os.path.join(self.scratch, "sleeps")
        # The fake clock after each pause, and the refresh of the program
        # that makes the filesystem busy in that second.
        self.hook = (f'echo "$VARNOK_FAKE_NOW $VARNOK_FAKE_FRACTION" >> "{self.log}"; '
                     f'echo "$VARNOK_FAKE_NOW" > "{self.root}/update"')

    def wakings(self):
        if not os.path.exists(self.log):
            return []
        return [line.split() for line in open(self.log).read().splitlines()]

    def woken(self):
        return [second for second, _ in self.wakings()]

    def test_next_second(self):
        output = self.snapshot(self.root, busy_until=T0, hook=self.hook).decode()
        title, rest = output.split("\n", 1)
        self.assertEqual(title, "Refreshed 2026-12-11 14:40:01 UTC; BUSY: share of online time "
                                "since start")
        self.assertEqual(rest, self.golden("tree.txt").decode().split("\n", 1)[1])
        self.assertEqual(self.woken(), [str(T0 + 1)])

    def test_varied_offsets(self):
        # Busy for three seconds: the fourth try succeeds. Each retry comes
        # at its own part of a second, so that monitors do not keep meeting.
        result = self.run_tool("-J", self.root, busy_until=T0 + 2, hook=self.hook)
        self.assertEqual(result.returncode, 0, result.stderr)
        (document,) = json_documents(result.stdout)
        self.assertEqual(document["hypervisor"][0]["epoch"], T0 + 3)
        self.assertEqual(self.woken(), [str(T0 + 1), str(T0 + 2), str(T0 + 3)])
        fractions = [int(fraction) / 1e9 for _, fraction in self.wakings()]
        for fraction in fractions:
            self.assertTrue(0.05 <= fraction <= 0.95, fractions)
        self.assertGreater(len(set(fractions)), 1, fractions)

    def test_no_wait(self):
        result = self.run_tool("--no-wait", self.root, busy_until=T0, hook=self.hook)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the refresh was refused", result.stderr)
        self.assertEqual(self.woken(), [])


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
        (b"TAB\tLF\nCR\r", "TAB\tLF\nCR\r"),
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
        # Control characters as the manual page says: the five short
        # escapes, \u00HH for the others.
        raw = self.snapshot("-J", "-o", "NAME", self.root).decode()
        self.assertIn('"Q\\"\\u0001\\u0007\x7f"', raw)
        self.assertIn('"TAB\\tLF\\nCR\\r"', raw)
        # The other formats print such names too.
        for args in ((), ("--raw",)):
            with self.subTest(args=args):
                self.assertIn(b"SYS", self.snapshot(*args, self.root))


    def test_table_safe_for_terminals(self):
        # Every character that acts on a terminal or changes what a person
        # reads (format characters such as U+202E, separators, C1 controls)
        # shows as the \xHH of its bytes in the table, in any locale; JSON
        # keeps the name, and -P escapes every byte that is not ASCII.
        unsafe = [chr(c) for c in range(0x80, 0x110000)
                  if unicodedata.category(chr(c)) in ("Cf", "Zl", "Zp", "Cc")]
        names = ["EVIL\u202eTXE.EXE", "caf\u00e9"] + [
            f"N{i}" + "".join(unsafe[i:i + 12]) for i in range(0, len(unsafe), 12)]
        files = {"update": stamp(T0), "hyp/type": b"LPAR\xe2\x80\x8fHypervisor\n",
                 "cpus": None}
        for name in names:
            files.update(cpu_files(f"systems/{name}/", "0", b"C\xe2\x81\xa6P"))
        build_tree(self.root, files)
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                env = self.environment(T0)
                env["LC_ALL"] = locale
                table = self.snapshot("-o", "NAME,TYPE", self.root, env=env).decode()
                self.assertEqual([c for c in table if unicodedata.category(c) in
                                  ("Cf", "Zl", "Zp") or (c < " " and c != "\n")], [])
                self.assertIn("EVIL\\xe2\\x80\\xaeTXE.EXE", table)
                self.assertIn("LPAR\\xe2\\x80\\x8fHypervisor", table)
                self.assertIn("C\\xe2\\x81\\xa6P", table)
                # Under qemu the target's C library cannot load the host's
                # locale files, so the tool runs in C there and escapes é too.
                utf8 = locale == "C.UTF-8" and not EMULATOR
                self.assertIn("caf\u00e9" if utf8 else "caf\\xc3\\xa9", table)
        (document,) = json_documents(self.snapshot("-J", self.root))
        self.assertEqual(sorted(row["name"] for row in rows(document).values()
                                if row["kind"] == "system"), sorted(names))
        pairs = self.snapshot("-P", "-o", "NAME", self.root).decode()
        self.assertIn('NAME="EVIL\\xe2\\x80\\xaeTXE.EXE"', pairs)


class IntervalTest(ToolCase):
    """Snapshots two seconds apart on a fixture that changes between them."""

    def states(self, states):
        """Writes, for each clock value, the files that change when the
        fake clock reaches it, and returns the hook that copies them in."""
        base = os.path.join(self.scratch, "states")
        for clock, files in states.items():
            build_tree(os.path.join(base, str(clock)), files)
        return (f'if [ -d "{base}/$VARNOK_FAKE_NOW" ]; then '
                f'cp -R "{base}/$VARNOK_FAKE_NOW/." "{self.root}/"; fi')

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
            # A refresh that does not take: the stamp stays old; the failure
            # is reported and the next interval's snapshot is compared with
            # the last one taken.
            T0 + 4: {"update": stamp(T0 + 2)},
            T0 + 6: self.counters(T0 + 6, (3500000, 9000000), 1000000),
        })
        result = self.run_tool("-J", "-i", "2", "-c", "4", "-o", "PATH,BUSY", self.root,
                               hook=hook)
        self.assertEqual(result.returncode, 1)
        message = result.stderr.decode()
        self.assertEqual(message.count("\n"), 1, message)
        self.assertIn("2 seconds ago: the refresh did not take effect", message)
        lines = result.stdout.decode().splitlines()
        # JSON Lines: each snapshot one document on one line.
        documents = [json.loads(line) for line in lines]
        self.assertEqual(len(documents), 3)
        expected = [
            # The first: shares of the time online (cpu 1 has none).
            {".": None, "cpus/0": None, "systems/LPAR1": 20.0, "systems/LPAR1/cpus/0": 20.0,
             "systems/LPAR1/cpus/1": None},
            # cpu 0: 0.5 s of 2 s online; cpu 1: 1 s of 2 s wall time; the
            # level sums them.
            {".": None, "cpus/0": None, "systems/LPAR1": 75.0, "systems/LPAR1/cpus/0": 25.0,
             "systems/LPAR1/cpus/1": 50.0},
            # 4 s between the stamps, 2 s online time for cpu 0.
            {".": None, "cpus/0": None, "systems/LPAR1": 100.0, "systems/LPAR1/cpus/0": 100.0,
             "systems/LPAR1/cpus/1": 0.0},
        ]
        self.assertEqual([self.busy(document) for document in documents], expected)

    def test_table_output(self):
        hook = self.states({T0 + 1: self.counters(T0 + 1, (1100000, 6000000), 250000)})
        output = self.snapshot("-r", "-o", "PATH,CPUTIME,BUSY", "-c", "2", self.root,
                               hook=hook).decode()
        first, second = output.split("\n\n")
        self.assertIn("systems/LPAR1/cpus/0 1000000 20.0\n", first)
        self.assertEqual(second.splitlines()[0], "PATH CPUTIME BUSY")
        self.assertIn("systems/LPAR1/cpus/0 1100000 10.0\n", second)
        self.assertIn("systems/LPAR1/cpus/1 250000 25.0\n", second)
        self.assertIn("systems/LPAR1  35.0\n", second)

    def test_title(self):
        hook = self.states({T0 + 5: self.counters(T0 + 5, (1100000, 6000000), 250000)})
        output = self.snapshot("-i", "5", "-c", "2", self.root, hook=hook).decode()
        first, second = output.split("\n\n")
        # The first table has no earlier snapshot: it says what it shows.
        self.assertTrue(first.startswith(
            "Refreshed 2026-12-11 14:40:00 UTC; BUSY: share of online time since start\n"), first)
        self.assertTrue(second.startswith(
            "Refreshed 2026-12-11 14:40:05 UTC; BUSY: share of the last 5 seconds\n"), second)

    def test_first_snapshot_fails(self):
        # A mistake no retry can mend ends a monitor at once.
        result = self.run_tool("-i", "1", os.path.join(self.scratch, "missing"))
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.count(b"\n"), 1)


class DemoTest(ToolCase):
    def demo(self, *args, clock=T0):
        env = self.environment(clock)
        env["TMPDIR"] = self.scratch
        output = self.snapshot("--demo", *args, env=env)
        self.assertEqual(os.listdir(self.scratch), [], "the demonstration tree was left")
        return output

    def test_physical_cpus_have_no_cpu_time(self):
        # The hypervisor's own CPUs carry a management time alone: their CPU
        # and online time do not apply, empty as the levels', not "-" (a
        # value that could not be read), in every format.
        rows = {row["PATH"]: row for row in pairs(self.demo("-P", "-o",
                                                            "PATH,KIND,CPUTIME,ONLINETIME"))}
        self.assertEqual(rows["."], {"PATH": ".", "KIND": "hypervisor", "CPUTIME": "",
                                     "ONLINETIME": ""})
        self.assertEqual(rows["cpus/0"], {"PATH": "cpus/0", "KIND": "cpu", "CPUTIME": "",
                                          "ONLINETIME": ""})
        partition_cpus = [row for path, row in rows.items() if "/cpus/" in path]
        self.assertTrue(partition_cpus)
        self.assertTrue(all(row["CPUTIME"].isdigit() for row in partition_cpus), partition_cpus)
        table = [line.split() for line in self.demo("-l", "-o", "KIND,CPUTIME").decode().splitlines()]
        self.assertIn(["cpu"], table)
        self.assertNotIn(["cpu", "-"], table)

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
            self.assertIsNone(cpu["busy"])
        types = set()
        for system in systems:
            self.assertLessEqual(len(system["name"]), 8)
            self.assertIsNone(system["systems"])  # partitions have no systems
            self.assertEqual(system["cpus"], len(system["children"]))
            # A level's share sums its CPUs' shares: percent of one CPU.
            self.assertAlmostEqual(system["busy"], sum(c["busy"] for c in system["children"]),
                                   delta=0.05 * len(system["children"]))
            for cpu in system["children"]:
                types.add(cpu["type"])
                self.assertLess(cpu["mgmtime"], cpu["cputime"])
                self.assertLess(cpu["cputime"], cpu["onlinetime"])
                # The lifetime share.
                self.assertAlmostEqual(cpu["busy"], 100 * cpu["cputime"] / cpu["onlinetime"],
                                       delta=0.05)
        self.assertEqual(types, {"CP", "IFL", "ZIIP"})
        self.assertEqual(physical[0]["type"], "CP")

    def test_any_clock(self):
        # The stamps come from the update file's modification time, which
        # the refresh request sets, so any clock works: before and after
        # the stamp reaches ten digits, and in 2100.
        for clock, text in ((1999999999, "2033-05-18 03:33:19"), (2000000000, "2033-05-18 03:33:20"),
                            (4102444800, "2100-01-01 00:00:00")):
            with self.subTest(clock=clock):
                documents = [json.loads(line) for line in
                             self.demo("-J", "-i", "3", "-c", "2", clock=clock).splitlines()]
                epochs = [d["hypervisor"][0]["epoch"] for d in documents]
                # The fake clock runs on from its start as the real one does,
                # so a loaded machine may let a refresh come a second later,
                # or a busy one be retried at the next second; a stamp off by
                # the old fault is off by decades.
                self.assertIn(epochs[0], range(clock, clock + 2), epochs)
                self.assertIn(epochs[1] - epochs[0], range(3, 5), epochs)
                if epochs[0] == clock:
                    self.assertEqual(documents[0]["hypervisor"][0]["stamp"], text)
                self.assertEqual(documents[0]["hypervisor"][0]["stamp"],
                                 time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epochs[0])))

    def test_interval(self):
        documents = json_documents(self.demo("-J", "-i", "5", "-c", "3", "-o",
                                             "PATH,KIND,BUSY"))
        self.assertEqual(len(documents), 3)
        for document in documents[1:]:
            shares = [row["busy"] for path, row in rows(document).items()
                      if row["kind"] == "cpu" and path.startswith("systems/")]
            self.assertTrue(shares)
            for share in shares:
                self.assertTrue(0 < share < 100, share)

    def start_demo(self, *args, **extra):
        """The demonstration on the real clock, as a user starts it."""
        env = self.environment(None)
        env["TMPDIR"] = self.scratch
        env.update(extra)
        command, env = self.tool_command(("--demo", *args), env)
        # No core file from SIGQUIT.
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env, preexec_fn=lambda: resource.setrlimit(
                                    resource.RLIMIT_CORE, (0, 0)))

    def test_reader_gone(self):
        # Snapshots without end into a pipe whose reader leaves after one
        # line: the tool stops and removes its tree.
        tool = self.start_demo("-i", "1")
        self.assertTrue(tool.stdout.readline().startswith(b"Refreshed "))
        tool.stdout.close()
        self.assertEqual(tool.wait(timeout=60), 1)
        self.assertEqual(tool.stderr.read(), b"")
        tool.stderr.close()
        self.assertEqual(os.listdir(self.scratch), [], "the demonstration tree was left")

    def test_stop_signals(self):
        # Each stop signal, while the monitor runs: the tree is removed and
        # the program ends by that signal.
        for number in STOP_SIGNALS:
            with self.subTest(signal=number.name):
                tool = self.start_demo("-i", "1", "-o", "NAME")
                tool.stdout.readline()
                self.assertTrue(os.listdir(self.scratch))
                tool.send_signal(number)
                tool.communicate(timeout=60)
                self.assertEqual(tool.returncode, -number)
                self.assertEqual(os.listdir(self.scratch), [], "the demonstration tree was left")

    # (moment of the start, the call it follows or precedes)
    MOMENTS = [("before the handlers", "before sigaction 1"),
               ("with the handlers", "after sigaction 4"),
               ("tree begun", "after mkdtemp 1"),
               ("directories half made", "after mkdir 25"),
               ("files half written", "after fopen 80")]

    def test_early_signals(self):
        # Each stop signal at each moment of the start (sent at that call by
        # the stop shim), while the tree is being built: the program ends by
        # that signal, and no tree is left behind.
        if not STOP_SHIM:
            skip_or_fail(self, "the stop shim is not built")
        log = tempfile.mkdtemp(prefix="varnok-stops.")
        self.addCleanup(shutil.rmtree, log)
        log = os.path.join(log, "stops.log")
        for (moment, call), number in itertools.product(self.MOMENTS, STOP_SIGNALS):
            with self.subTest(moment=moment, signal=number.name):
                tool = self.start_demo(
                    LD_PRELOAD=":".join(p for p in (PRELOAD_FIRST, STOP_SHIM) if p),
                    VARNOK_STOP_AT="%s %d" % (call, number), VARNOK_STOP_LOG=log)
                tool.communicate(timeout=60)
                self.assertEqual(tool.returncode, -number)
                with open(log) as stops:
                    self.assertEqual(stops.read().splitlines()[-1], "raised %d %s" % (number, call))
                self.assertEqual(os.listdir(self.scratch), [], "the demonstration tree was left")

    def test_tree(self):
        output = self.demo().decode()
        self.assertTrue(output.startswith("Refreshed 2026-12-11 14:40:00 UTC; BUSY:"), output)
        self.assertIn("\nLPAR Hypervisor ", output)


class MonitorsTest(ToolCase):
    """Several monitors on one emulated filesystem, which allows one
    refresh a second: none of them exits, and each gets its snapshots."""

    def setUp(self):
        super().setUp()
        self.mount = self.emulator_mount_point()
        self.emulator, _ = mount_emulator(EMU, self.mount, os.path.join(self.scratch, "emu.pid"),
                                          "--systems=2")

    def tearDown(self):
        unmount_emulator(self.emulator, self.mount)
        super().tearDown()

    def monitors(self, count, *args):
        env = self.environment(None)
        command, env = self.tool_command(("-J", "-o", "PATH,BUSY", *args, self.mount), env)
        return [subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=env) for _ in range(count)]

    def test_every_second(self):
        # Three monitors want three refreshes a second and get one between
        # them: the others' snapshots fail, are reported, and they go on.
        tools = self.monitors(3, "-i", "1")
        # What each has said: its snapshots and its reports of failures.
        said = [([], []) for _ in tools]
        readers = [threading.Thread(target=lambda pipe=pipe, lines=lines: lines.extend(pipe))
                   for tool, outcome in zip(tools, said)
                   for pipe, lines in ((tool.stdout, outcome[0]), (tool.stderr, outcome[1]))]
        for reader in readers:
            reader.start()

        def went_on():
            """Each went on after its first outcome, and they took two
            snapshots between them; none has ended."""
            self.assertEqual([tool.poll() for tool in tools], [None] * 3)
            return (all(len(out) + len(err) >= 2 for out, err in said) and
                    sum(len(out) for out, _ in said) >= 2)
        polling.wait_for(went_on, "two outcomes of each monitor", 60)
        for tool in tools:
            tool.terminate()
        for tool in tools:
            self.assertEqual(tool.wait(timeout=60), -signal.SIGTERM)
        for reader in readers:
            reader.join()
        for tool, (out, err) in zip(tools, said):
            tool.stdout.close()
            tool.stderr.close()
            for line in out:
                json.loads(line)
            # Refused in a second another took, or overtaken by another's
            # refresh during the walk: both are the other monitors' doing.
            for line in unwrapped(b"".join(err)).splitlines():
                self.assertRegex(line.decode(), "the refresh was refused|refreshed again while "
                                                "it was being read")

    def test_started_together(self):
        # Three monitors five seconds apart, started at once: the retries
        # in the next seconds give each its snapshots.
        tools = self.monitors(3, "-i", "5", "-c", "2")
        for tool in tools:
            out, err = tool.communicate(timeout=120)
            self.assertEqual((tool.returncode, err), (0, b""))
            documents = [json.loads(line) for line in out.splitlines()]
            self.assertEqual(len(documents), 2)


class CompletionTest(ToolCase):
    """The bash completion offers what --help lists: the columns those of
    the program being completed, as typed."""

    def program(self):
        """The tool as a command that bash runs: itself, or in a cross
        build a script that runs it in the emulator."""
        if not EMULATOR:
            return TOOL
        command, _ = self.tool_command([], self.environment(None))
        return self.script("run-varnok-snapshot", f'exec {shlex.join(command)} "$@"')

    def script(self, name, body):
        path = os.path.join(self.scratch, name)
        with open(path, "w", encoding="utf-8") as script:
            script.write(f"#!/bin/sh\n{body}\n")
        os.chmod(path, 0o755)
        return path

    @staticmethod
    def complete(program, *words, path=None):
        return completions(COMPLETION, "_varnok_snapshot", program, *words, path=path)

    def test_options_and_columns(self):
        help_text = self.snapshot("--help").decode()
        options = set(re.findall(r"(--[a-z-]+)", help_text.split("Available output columns:")[0]))
        columns = re.findall(r"^ +([A-Z]+)  ", help_text.split("Available output columns:")[1],
                             re.M)
        program = self.program()
        self.assertEqual(set(self.complete(program, "--")), options)
        self.assertEqual(self.complete(program, "--sort", ""), columns)
        self.assertEqual(self.complete(program, "-o", ""), columns)
        # Lists go on after a comma or a leading +, in any case.
        self.assertEqual(self.complete(program, "-o", "NAME,cpu"),
                         ["NAME,CPUS", "NAME,CPUTIME", "NAME,CPUDELAY"])
        self.assertEqual(self.complete(program, "--output", "+ST"), ["+STAMP"])
        os.makedirs(os.path.join(self.scratch, "hypfs"))
        self.assertEqual(self.complete(program, os.path.join(self.scratch, "hy")),
                         [os.path.join(self.scratch, "hypfs")])

    def test_columns_of_the_program_typed(self):
        help_text = self.snapshot("--help").decode()
        columns = re.findall(r"^ +([A-Z]+)  ", help_text.split("Available output columns:")[1],
                             re.M)
        found = os.path.join(self.scratch, "bin")
        os.makedirs(found)
        os.symlink(self.program(), os.path.join(found, "varnok-snapshot"))
        # Another build's columns are its own.
        other = self.script("other-build", "printf 'Options:\\n --json  JSON\\n\\n"
                                           "Available output columns:\\n NAME  name\\n"
                                           " NEWTIME  new\\n\\nFor more\\n'")
        cases = [("a name found on PATH", "varnok-snapshot", found, columns),
                 ("another build", other, None, ["NAME", "NEWTIME"]),
                 ("a program that cannot run", os.path.join(self.scratch, "none"), None, []),
                 ("a name not on PATH", "varnok-snapshot-nowhere", None, [])]
        for name, program, path, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.complete(program, "-x", "", path=path), expected)
                self.assertEqual(self.complete(program, "-o", "+", path=path),
                                 ["+" + column for column in expected])
                self.assertIn("--output-all", self.complete(program, "--out", path=path))


if __name__ == "__main__":
    unittest.main()
