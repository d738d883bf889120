#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The three programs agree: varnok-snapshot -J, varnok-top -J and
varnok-exporter's metrics give the same counts, times and shares for every
level and CPU of the same tree.

Each tree is a plain directory read under the fake clock of
tests/tool/clock_shim.c, so all three read the same values: fixtures built
here, a copy of the demonstration tree and copies of the emulator's layouts
(where FUSE can mount). The exporter has counters but no shares; the shares
that its counters give by the tools' one rule (documented in the three
manual pages) are what the other two must show.
"""
import collections
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
sys.path.insert(0, os.path.join(HERE, os.pardir, "exporter"))
# pylint: disable=wrong-import-position
from emulator_process import start_emulator, stop_emulator  # noqa: E402
from fixture_files import T0, build_tree, zvm_guest, zvm_tree  # noqa: E402
from exporter_test import samples  # noqa: E402
from messages import unwrapped  # noqa: E402
from program_environment import base_environment  # noqa: E402

SNAPSHOT = os.environ["VARNOK_TOOL"]
TOP = os.environ["VARNOK_TOP"]
EXPORTER = os.environ["VARNOK_EXPORTER"]
SHIM = os.environ["VARNOK_SHIM"]
EMU = os.environ.get("VARNOK_HYPFS_EMU", "")
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
IN_CI = os.environ.get("CI") == "true"
# Shares are printed with one decimal (varnok-top's JSON: two).
ROUNDING = 0.05 + 1e-9
UNREADABLE = 2 ** 64 - 1


def cpu(prefix, name, kind, mgmtime=None, cputime=None, onlinetime=None):
    files = {prefix + b"cpus/" + name + b"/type": kind + b"\n"}
    for field, value in ((b"mgmtime", mgmtime), (b"cputime", cputime),
                         (b"onlinetime", onlinetime)):
        if value is not None:
            files[prefix + b"cpus/" + name + b"/" + field] = value + b"\n"
    return files


def lpar(*files):
    tree = {b"update": b"%d\n" % T0, b"hyp/type": b"LPAR Hypervisor\n"}
    for part in files:
        tree.update(part)
    return tree


FIXTURES = {
    # The disagreement that started this test: more CPU time than online
    # time is no share (varnok-top once showed 200.0).
    "beyond online time": lpar(
        cpu(b"", b"0", b"CP", b"10"),
        cpu(b"systems/A/", b"0", b"CP", b"5", b"2000000", b"1000000"),
        cpu(b"systems/A/", b"1", b"CP", b"5", b"250000", b"1000000"),
        cpu(b"systems/B/", b"0", b"IFL", b"2000000", b"1", b"1000000")),
    "unreadable counters": lpar(
        cpu(b"", b"0", b"CP", b"garbage"),
        cpu(b"systems/A/", b"0", b"CP", b"1", b"x", b"1000000"),
        cpu(b"systems/A/", b"1", b"ZIIP", b"1", b"500000", b"18446744073709551615"),
        cpu(b"systems/A/", b"2", b"CP", None, b"500000"),
        cpu(b"systems/A/", b"3", b"CP", b"1", b"0", b"0"),
        {b"systems/EMPTY/cpus": None, b"systems/NOCPUS/x": b""}),
    "hostile names": lpar(
        cpu(b"", b"0", b"C\"P", b"7"),
        cpu(b"systems/A B/", b"0", b"IFL", b"1", b"300000", b"1000000"),
        cpu(b"systems/Q\"\\x/", b"1", b"CP", b"2", b"400000", b"1000000"),
        cpu(b"systems/NL\nTAB\t/", b"0", b"CP", b"3", b"500000", b"1000000"),
        cpu(b"systems/\xff\xfeBAD/", b"0", b"CP", b"4", b"600000", b"1000000"),
        cpu(b"systems/\xe2\x80\xaeRTL/", b"0", b"CP", b"5", b"700000", b"1000000")),
}


ZVM_FIXTURES = {
    "z/VM complete": zvm_tree({"LINUX1": zvm_guest(), "LINUX2": zvm_guest(
        cpus__count=4, cpus__capped=1, cpus__dedicated=1, cpus__cputime_us=350000000,
        samples__idle=0, samples__cpu_using=900)}, T0),
    "z/VM incomplete guests": zvm_tree({
        "MISSING": zvm_guest(onlinetime_us=None, mem__used_KiB=None, samples__total=None),
        "GARBAGE": zvm_guest(cpus__count=b"two\n", cpus__cputime_us=b"x\n",
                             cpus__capped=b"7\n", mem__max_KiB=b"18446744073709551615\n"),
        "EMPTY": {}}, T0),
    # More CPU time than its vCPUs have had, samples of a state beyond all.
    "z/VM beyond": zvm_tree({"OVER": zvm_guest(cpus__cputime_us=200000001,
                                               samples__cpu_using=1001)}, T0),
    "z/VM hostile names": zvm_tree({b"A B": zvm_guest(), b"Q\"\\x": zvm_guest(),
                                    b"NL\nTAB\t": zvm_guest(), b"\xff\xfeBAD": zvm_guest(),
                                    b"\xe2\x80\xaeRTL": zvm_guest()}, T0),
    "z/VM without cpus/count": zvm_tree({"G": zvm_guest()}, T0, cpu_count=None),
}


def environment(**extra):
    env = base_environment(VARNOK_FAKE_CLOCK=str(T0), VARNOK_FAKE_FILE_TIMES="1",
                           LD_PRELOAD=":".join(p for p in (PRELOAD_FIRST, SHIM) if p))
    env.update(extra)
    return env


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, timeout=60, env=environment(),
                            **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command}: exit {result.returncode}: {result.stderr!r}")
    return result.stdout


def system_of(directory):
    """The system path of a level's directory: "systems/A/systems/B" -> "A/B"."""
    if directory in (".", ""):
        return ""
    parts = directory.split("/")
    return "/".join(parts[1::2])


def lifetime_share(used, online):
    """The one rule over online time, from exact counters."""
    if used is None or online is None or online == 0 or used > online:
        return None
    return 100.0 * used / online


def level_share(shares):
    present = [share for share in shares if share is not None]
    return sum(present) if present else None


# What the programs show of a z/VM guest (the JSON members of both tools).
GUEST_VALUES = ("cpus", "cputime", "onlinetime", "capped", "dedicated", "weight", "weightmin",
                "weightmax", "memmin", "memmax", "memused", "memshare")
GUEST_SHARES = ("busy", "using", "cpudelay", "memdelay", "idle", "other")


class View:
    """What one program shows: levels by system path with their CPU and
    system counts and shares; CPUs by (system path, name) with type, times
    and shares; z/VM guests by name with their values and shares."""

    def __init__(self):
        self.levels = {}
        self.cpus = {}
        self.guests = {}
        self.types = None  # varnok-top's logical CPUs by type


def snapshot_view(root):
    view = View()
    document = json.loads(run([SNAPSHOT, "-J", root]))

    def walk(row):
        if row["kind"] == "guest":
            view.guests[row["name"]] = {key: row[key] for key in GUEST_VALUES + GUEST_SHARES}
        elif row["kind"] == "cpu":
            system = system_of(row["path"].rsplit("/cpus/", 1)[0]
                               if "/cpus/" in row["path"] else "")
            view.cpus[(system, row["name"])] = {
                "type": row["type"], "mgmtime": row["mgmtime"], "cputime": row["cputime"],
                "onlinetime": row["onlinetime"], "busy": row["busy"], "mgmt": row.get("mgmt")}
        else:
            view.levels[system_of(row["path"])] = {
                "cpus": row["cpus"], "systems": row["systems"], "busy": row["busy"],
                "mgmt": row.get("mgmt")}
        for child in row.get("children", []):
            walk(child)

    walk(document["hypervisor"][0])
    return view


def top_view(root):
    view = View()
    (document,) = [json.loads(line) for line in run([TOP, "-J", "-n", "1", root]).splitlines()]
    view.types = document["types"]
    for row in document["systems"]:
        if "memused" in row:
            view.guests[row["name"]] = {key: row[key] for key in GUEST_VALUES + GUEST_SHARES}
            continue
        system = system_of(row["path"])
        view.levels[system] = {"cpus": row["cpus"], "busy": row["busy"], "mgmt": row["mgmt"]}
        for one in row["cpu"]:
            view.cpus[(system, one["name"])] = {
                "type": one["type"], "mgmtime": one["mgmtime"], "cputime": one["cputime"],
                "onlinetime": one["onlinetime"], "busy": one["busy"], "mgmt": one["mgmt"]}
    return view


def microseconds(seconds):
    whole, fraction = seconds.split(".")
    return int(whole) * 1000000 + int(fraction)


def exporter_view(root, scratch):
    """The exporter's counters, with the shares the rule gives them."""
    directory = os.path.join(scratch, "textfile")
    os.makedirs(directory, exist_ok=True)
    run([EXPORTER, "--textfile", directory, root])
    with open(os.path.join(directory, "varnok.prom"), "rb") as file:
        found = samples(file.read())
    view = View()
    fields = {"varnok_cpu_time_seconds_total": "cputime",
              "varnok_cpu_management_time_seconds_total": "mgmtime",
              "varnok_cpu_online_time_seconds_total": "onlinetime"}
    for name, labels, value in found:
        if name in fields:
            one = view.cpus.setdefault((labels["system"], labels["cpu"]), {
                "type": labels["type"], "mgmtime": None, "cputime": None, "onlinetime": None})
            one[fields[name]] = microseconds(value)
        elif name in ("varnok_level_cpus", "varnok_level_systems"):
            level = view.levels.setdefault(labels["system"], {"cpus": None, "systems": None})
            level["cpus" if name == "varnok_level_cpus" else "systems"] = int(value)
    collect_guests(view, found)
    for one in view.cpus.values():
        one["busy"] = lifetime_share(one["cputime"], one["onlinetime"])
        one["mgmt"] = lifetime_share(one["mgmtime"], one["onlinetime"])
    for system, level in view.levels.items():
        own = [one for (at, _), one in view.cpus.items() if at == system]
        level["busy"] = level_share(one["busy"] for one in own)
        level["mgmt"] = level_share(one["mgmt"] for one in own)
    return view


def collect_guests(view, found):
    """The guests' metrics, in the tools' units (microseconds, bytes), with
    the shares the rule gives them."""
    families = {"varnok_guest_cpu_time_seconds_total": lambda l: "cputime",
                "varnok_guest_online_time_seconds_total": lambda l: "onlinetime",
                "varnok_guest_vcpus": lambda l: "cpus", "varnok_guest_capped": lambda l: "capped",
                "varnok_guest_dedicated": lambda l: "dedicated",
                "varnok_guest_weight": lambda l: {"current": "weight", "min": "weightmin",
                                                  "max": "weightmax"}[l["bound"]],
                "varnok_guest_memory_bytes": lambda l: "mem" + l["kind"],
                "varnok_guest_samples_total": lambda l: "samples_" + l["state"],
                "varnok_guest_samples_taken_total": lambda l: "samples_total"}
    for name, labels, value in found:
        if name in families:
            guest = view.guests.setdefault(labels["system"], {})
            key = families[name](labels)
            guest[key] = microseconds(value) if key.endswith("time") else int(value)
        elif name == "varnok_hypervisor_cpus":
            view.levels.setdefault("", {"systems": None})["cpus"] = int(value)
    for guest in view.guests.values():
        for key in GUEST_VALUES:
            guest.setdefault(key, None)
        vcpus, online = guest["cpus"], guest["onlinetime"]
        busy = lifetime_share(guest["cputime"], online * vcpus if online and vcpus else None)
        guest["busy"] = busy * vcpus if busy is not None else None
        total = guest.get("samples_total")
        for share, state in (("using", "cpu_using"), ("cpudelay", "cpu_delay"),
                             ("memdelay", "mem_delay"), ("idle", "idle"), ("other", "other")):
            guest[share] = lifetime_share(guest.get("samples_" + state), total)


def skip_or_fail(case, reason):
    if IN_CI:
        case.fail(reason)
    case.skipTest(reason)


class AgreementTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-agreement-test.")
        os.chmod(self.scratch, 0o755)
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def tree(self, name, files):
        root = os.path.join(self.scratch, name.replace(" ", "-").replace("/", ""))
        build_tree(root, files)
        return root

    def frozen(self, name, source):
        """A copy of the tree at source as a plain directory, stamped T0."""
        root = os.path.join(self.scratch, name)
        shutil.copytree(source, root, ignore=shutil.ignore_patterns("update"))
        for directory, _, _ in os.walk(root):
            os.chmod(directory, 0o755)
        with open(os.path.join(root, "update"), "w") as update:
            update.write("%d\n" % T0)
        return root

    def demo_copy(self):
        """The demonstration tree, copied while varnok-snapshot holds it."""
        tmp = os.path.join(self.scratch, "tmp")
        copy = os.path.join(self.scratch, "demo-live")
        os.makedirs(tmp)
        hook = f'[ -d "{copy}" ] || cp -R "$(ls -d {tmp}/varnok-demo.*)" "{copy}" 2>/dev/null'
        env = environment(TMPDIR=tmp, VARNOK_FAKE_SLEEP_HOOK=hook)
        subprocess.run([SNAPSHOT, "--demo", "-r", "-i", "1", "-c", "2"], env=env,
                       capture_output=True, timeout=60, check=True)
        self.assertTrue(glob.glob(copy + "/systems/*/cpus/*/cputime"), "no copy of the demo")
        return self.frozen("demo", copy)

    def emulator_copy(self, layout):
        if not EMU or os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            skip_or_fail(self, "the emulator needs root, /dev/fuse and hypfs-emu")
        mount = tempfile.mkdtemp(prefix="hypfs.", dir=self.scratch)
        process = start_emulator(EMU, mount, "--layout=" + layout, "--systems=3", "--cpus=2",
                                 ready="hyp/type")
        try:
            return self.frozen("emulator-" + layout, mount)
        finally:
            stop_emulator(process, mount)

    def assert_share(self, shown, exact, what):
        if exact is None:
            self.assertIsNone(shown, what)
        else:
            self.assertIsNotNone(shown, what)
            self.assertLessEqual(abs(shown - exact), ROUNDING, f"{what}: {shown} != {exact}")

    def assert_agree(self, root):
        truth = exporter_view(root, self.scratch)
        views = {"varnok-snapshot": snapshot_view(root), "varnok-top": top_view(root)}
        self.assertTrue(truth.levels, "the exporter shows no level")
        for program, view in views.items():
            # A CPU without one readable counter, and a level whose counts
            # cannot be read, have no sample at all.
            self.assertLessEqual(set(truth.cpus), set(view.cpus), program)
            self.assertLessEqual(set(truth.levels), set(view.levels), program)
        # The busy shares first: the values that once disagreed.
        for field in ("busy", "mgmt", "type", "mgmtime", "cputime", "onlinetime"):
            for program, view in views.items():
                self.assert_cpus_agree(program, view, truth, field)
        for program, view in views.items():
            self.assert_levels_agree(program, view, truth)
            self.assert_guests_agree(program, view, truth)
        # The logical CPUs (those below the hypervisor) by type, not the
        # physical ones added to them.
        listed = views["varnok-snapshot"].cpus
        logical = collections.Counter(one["type"] for (at, _), one in listed.items() if at != "")
        self.assertEqual(views["varnok-top"].types, dict(logical), "varnok-top: types")

    def assert_guests_agree(self, program, view, truth):
        # A guest without one readable value has no sample at all.
        self.assertLessEqual(set(truth.guests), set(view.guests), program)
        for name, shown in sorted(view.guests.items()):
            exact = truth.guests.get(name, dict.fromkeys(GUEST_VALUES + GUEST_SHARES))
            for key in GUEST_SHARES:
                self.assert_share(shown[key], exact[key], f"{program}: guest {name!r} {key}")
            for key in GUEST_VALUES:
                self.assertEqual(shown[key], exact[key], f"{program}: guest {name!r} {key}")

    def assert_cpus_agree(self, program, view, truth, field):
        for key, shown in sorted(view.cpus.items()):
            exact = truth.cpus.get(key, {"type": shown["type"]}).get(field)
            what = f"{program}: CPU {key} {field}"
            if field in ("busy", "mgmt"):
                self.assert_share(shown[field], exact, what)
            else:
                self.assertEqual(shown[field], exact, what)

    def assert_levels_agree(self, program, view, truth):
        for system, level in sorted(view.levels.items()):
            exact = truth.levels.get(system, {"cpus": None, "systems": None})
            what = f"{program}: level {system!r}"
            for field in ("cpus", "systems"):
                if field in level:
                    self.assertEqual(level[field], exact[field], f"{what} {field}")
            own = [one for (at, _), one in truth.cpus.items() if at == system]
            for field in ("busy", "mgmt"):
                self.assert_share(level[field], level_share(o[field] for o in own),
                                  f"{what} {field}")

    def test_fixtures(self):
        for name, files in {**FIXTURES, **ZVM_FIXTURES}.items():
            with self.subTest(tree=name):
                self.assert_agree(self.tree(name, files))

    def test_demonstration_tree(self):
        self.assert_agree(self.demo_copy())

    def test_emulator_layouts(self):
        for layout in ("lpar", "zvm"):
            with self.subTest(layout=layout):
                self.assert_agree(self.emulator_copy(layout))

    def test_failed_refresh_request(self):
        # The emulator fails every refresh with the error the kernel's
        # filesystem gives for a failed hypervisor call: each program says
        # so with the error, and the exporter counts that cause alone: on
        # the real clock, the stamp of the mount current or a little old,
        # and on the fake one, which the stamp is far off.
        if not EMU or os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            skip_or_fail(self, "the emulator needs root, /dev/fuse and hypfs-emu")
        description = os.path.join(self.scratch, "description")
        cases = [("lpar", "ENOSYS", "Function not implemented"),
                 ("lpar", "ENOMEM", "Cannot allocate memory"),
                 ("zvm", "EACCES", "Permission denied")]
        for layout, error, text in cases:
            with open(description, "w") as file:
                file.write(f"layout {layout}\nrefresh-error {error}\ncpu 0 IFL 0.5\n"
                           "system ONE\ncpu 0 IFL 0.3\n")
            mount = tempfile.mkdtemp(prefix="hypfs.", dir=self.scratch)
            process = start_emulator(EMU, mount, "--description=" + description)
            try:
                for clock in ("real", "fake"):
                    self.assert_refresh_failed(mount, clock, text, (layout, error, clock))
            finally:
                stop_emulator(process, mount)

    def assert_refresh_failed(self, root, clock, text, case):
        said = self.failures(root, real_clock=clock == "real")
        for program, message in said.items():
            with self.subTest(case=case, program=program):
                self.assertIn("the refresh request failed: " + text, message)
                self.assertNotIn("clock", message)
                self.assertNotIn("authority", message)
        with self.subTest(case=case, program="counted"):
            self.assertEqual(self.counted_causes(), {"refresh_failed": "1"})

    def failures(self, root, real_clock):
        """The first line that each program gives on stderr for root, which
        gives no snapshot: varnok-top's retries on the fake clock."""
        env = environment()
        if real_clock:
            for name in ("LD_PRELOAD", "VARNOK_FAKE_CLOCK", "VARNOK_FAKE_FILE_TIMES"):
                env.pop(name)
        directory = os.path.join(self.scratch, "textfile")
        os.makedirs(directory, exist_ok=True)
        said = {}
        commands = {"varnok-snapshot": [SNAPSHOT, root],
                    "varnok-exporter": [EXPORTER, "--textfile", directory, root]}
        if not real_clock:
            commands["varnok-top"] = [TOP, "-b", "-n", "1", root]
        for program, command in commands.items():
            result = subprocess.run(command, capture_output=True, timeout=60, env=env)
            self.assertEqual(result.returncode, 1, (program, result.stderr))
            # The tools wrap their messages at 80 columns, the exporter's log
            # lines stay whole: each read whole.
            said[program] = unwrapped(result.stderr, program != "varnok-exporter").decode(
            ).splitlines()[0]
        return said

    def counted_causes(self):
        """The causes that the exporter's last textfile counts."""
        with open(os.path.join(self.scratch, "textfile", "varnok.prom"), "rb") as file:
            found = samples(file.read())
        return {labels["cause"]: value for name, labels, value in found
                if name == "varnok_snapshot_failures_total" and value != "0"}


if __name__ == "__main__":
    unittest.main()
