#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pmdavarnok under a real pmcd that the test starts itself (its own
configuration, namespace, port, socket and directories; not the machine's
service), on hypfs-emu: PCP's own clients against varnok-snapshot's shares,
and the faults under which the agent and pmcd stay up and serve no values
rather than wrong ones. Usage: pmda_test.py [-v] GROUP"""
import csv
import importlib.machinery
import importlib.util
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from emulator_process import mount_emulator, unmount_emulator
from fixture_files import build_tree
import polling

TOOL = os.environ["VARNOK_TOOL"]
EMU = os.environ["VARNOK_HYPFS_EMU"]
PMDA = os.environ["VARNOK_PMDA"]
PMCD = "/usr/lib/pcp/bin/pmcd"
PYTHON = "/usr/bin/python3"
DOMAIN = 170
BUSY = "busy = 100 * delta(varnok.cpu.cputime) / delta(varnok.cpu.onlinetime)"
DEADLINE = 30

# Exact busy shares (the emulator's counters grow at them): PROD's two IFLs
# are exhausted.
SHARES = {"systems/PROD/cpus/0": 100.0, "systems/PROD/cpus/1": 100.0,
          "systems/TEST/cpus/0": 30.0, "systems/TEST/cpus/1": 5.0}
DESCRIPTION = """layout lpar
online-time yes
refresh-error {error}
cpu 0 CP 0.50
cpu 1 IFL 0.25
system PROD
cpu 0 IFL 1.00
cpu 1 IFL 1.00
system TEST
cpu 0 IFL 0.30
cpu 1 CP 0.05
"""


class PcpCase(unittest.TestCase):
    """A scratch directory, an emulator and a pmcd with the agent."""

    def setUp(self):
        if not os.path.exists(PMCD):
            self.fail("pmcd is not installed (.ci/deps test installs pcp)")
        self.scratch = tempfile.mkdtemp(prefix="varnok-pmda-test.")
        os.chmod(self.scratch, 0o755)
        self.mount_point = os.path.join(self.scratch, "hypfs")
        os.mkdir(self.mount_point)
        self.emulator = None
        self.pmcd = None
        self.port = polling.free_port()
        self.env = {"PATH": "/usr/bin:/bin", "PMCD_PORT": str(self.port),
                    "PMCD_CONNECT_TIMEOUT": "10", "PMCD_REQUEST_TIMEOUT": "20",
                    "TZ": "UTC", "LC_ALL": "C.UTF-8",
                    "PCP_DERIVED_CONFIG": ""}

    def tearDown(self):
        if self.pmcd is not None:
            polling.stop(self.pmcd)
            self.pmcd.stdout.close()
        if self.emulator is not None:
            unmount_emulator(self.emulator, self.mount_point)
        shutil.rmtree(self.scratch)

    def mount(self, *args):
        self.emulator, _ = mount_emulator(EMU, self.mount_point,
                                          os.path.join(self.scratch, "emu.pid"), *args)

    def describe(self, error="none"):
        path = os.path.join(self.scratch, "layout")
        with open(path, "w", encoding="ascii") as description:
            description.write(DESCRIPTION.format(error=error))
        return path

    def start_pmcd(self, *agent_args):
        """pmcd with its own PMCD agent and pmdavarnok on the emulator."""
        for name in ("run", "log", "var/config/pmda"):
            os.makedirs(os.path.join(self.scratch, name), exist_ok=True)
        config = os.path.join(self.scratch, "pmcd.conf")
        with open(config, "w", encoding="utf-8") as out:
            out.write("pmcd\t2\tdso\tpmcd_init\t/var/lib/pcp/pmdas/pmcd/pmda_pmcd.so\n")
            out.write(f"varnok\t{DOMAIN}\tpipe\tbinary\t{PYTHON} {PMDA} "
                      f"-r {self.mount_point} {' '.join(agent_args)}\n")
        with open("/var/lib/pcp/pmns/root_pmcd", encoding="utf-8") as names:
            namespace = names.read().replace("root {\n    pmcd\n}",
                                             f"root {{\n    pmcd\n    varnok\t{DOMAIN}:*:*\n}}", 1)
        with open(os.path.join(self.scratch, "root"), "w", encoding="utf-8") as out:
            out.write(namespace)
        env = dict(os.environ, **self.env, PCP_RUN_DIR=self.path("run"),
                   PCP_LOG_DIR=self.path("log"), PCP_VAR_DIR=self.path("var"))
        self.pmcd = subprocess.Popen(
            [PMCD, "-f", "-A", "-i", "127.0.0.1", "-p", str(self.port), "-c", config,
             "-n", self.path("root"), "-s", self.path("run/pmcd.socket"),
             "-l", self.path("log/pmcd.log"), "-x", self.path("log/fatal")],
            env=env, cwd=self.scratch, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        polling.wait_for(lambda: self.pmcd.poll() is not None
                         or self.client("pminfo", "varnok.snapshot.taken", check=False)
                         .returncode == 0, "pmcd with the agent", DEADLINE, step=0.1)
        self.assertIsNone(self.pmcd.poll(), self.log())

    def path(self, name):
        return os.path.join(self.scratch, name)

    def log(self):
        logs = []
        for name in ("log/pmcd.log", "log/pmcd/varnok.log", "log/varnok.log"):
            if os.path.exists(self.path(name)):
                with open(self.path(name), encoding="utf-8", errors="replace") as log:
                    logs.append(name + ":\n" + log.read())
        return "\n".join(logs)

    def client(self, program, *args, check=True, timeout=DEADLINE):
        command = [program, *([] if "-a" in args else ["-h", "127.0.0.1"]), *args]
        if program == "pmrep":
            command = [PYTHON, "/usr/bin/pmrep", *command[1:]]
        result = subprocess.run(command, env=self.env, capture_output=True, timeout=timeout,
                                check=False, cwd=self.scratch)
        if check and result.returncode != 0:
            self.fail(f"{program} {args}: {result.stderr.decode()}{result.stdout.decode()}\n"
                      + self.log())
        return result

    def values(self, metric):
        """The values of metric in one fetch, by instance name (None for a
        metric without instances); {} where it has none."""
        output = self.client("pminfo", "-f", metric, check=False).stdout.decode()
        values = {}
        for line in output.splitlines():
            line = line.strip()
            if line.startswith("inst ["):
                name = line.split('"', 2)[1]
                values[name] = line.rsplit("value ", 1)[1].strip('"')
            elif line.startswith("value "):
                values[None] = line[len("value "):].strip('"')
        return values

    def assert_up(self):
        """pmcd and the agent answer."""
        self.assertIsNone(self.pmcd.poll(), self.log())
        self.assertIn(None, self.values("varnok.snapshot.taken"), self.log())
        status = self.values("pmcd.agent.status")
        self.assertEqual(status.get("varnok"), "0", f"the agent is not running: {status}")

    def failures(self):
        return {cause: int(count) for cause, count in
                self.values("varnok.snapshot.failures").items()}

    def tool_shares(self):
        """varnok-snapshot's busy shares of every CPU over one second."""
        result = subprocess.run([TOOL, "-J", "-i", "1", "-c", "2", "-o", "PATH,BUSY",
                                 self.mount_point], capture_output=True, check=True)
        later = json.loads(result.stdout.decode().splitlines()[-1])
        shares = {}
        pending = list(later["hypervisor"])
        while pending:
            row = pending.pop()
            pending.extend(row.get("children", ()))
            if row["path"].startswith("cpus/") or "/cpus/" in row["path"]:
                shares[row["path"]] = row["busy"]
        return shares


def pmrep_rows(output):
    """The rows of pmrep -o csv that have a value of every CPU with CPU
    time, each the values by instance (of columns as "busy-cpus/0"). The
    first has none: a rate needs two fetches."""
    rows = []
    for row in csv.DictReader(io.StringIO(output)):
        values = {name.split("-", 1)[1]: float(value) for name, value in row.items()
                  if name != "Time" and value not in ("", "N/A", None)}
        if set(SHARES) <= set(values):
            rows.append(values)
    return rows


class ClientsTest(PcpCase):
    """pminfo, pmrep, pmlogger and pmie against the agent."""

    def setUp(self):
        super().setUp()
        self.mount(f"--description={self.describe()}")
        self.start_pmcd()

    def test_pminfo_shows_every_metric_with_help_and_values(self):
        output = self.client("pminfo", "-fT", "varnok").stdout.decode()
        names = self.client("pminfo", "varnok").stdout.decode().split()
        for group in ("snapshot.failures", "hypervisor.type", "system.cpus", "cpu.cputime",
                      "cpu.mgmtime", "cpu.onlinetime", "guest.cputime", "guest.samples.total"):
            self.assertIn("varnok." + group, names)
        for name in names:
            with self.subTest(name):
                block = output.split("\n" + name + "\n", 1)[1].split("\n\n", 1)[0]
                self.assertIn("Help:", block)
                self.assertNotIn("Help:\n<no help text", block)
        described = self.client("pminfo", "-d", "varnok.cpu.cputime", "varnok.guest.memory.used",
                                "varnok.cpu.type").stdout.decode()
        self.assertRegex(described, r"cputime\n.*Type: 64-bit unsigned.*\n.*Semantics: counter"
                                    r"\s+Units: microsec")
        self.assertRegex(described, r"memory.used\n.*\n.*Semantics: instant\s+Units: Kbyte")
        self.assertRegex(described, r"cpu.type\n.*Type: string.*\n.*Semantics: discrete")
        cputime = self.values("varnok.cpu.cputime")
        self.assertEqual(set(cputime), set(SHARES), "the physical CPUs have no CPU time")
        self.assertEqual(self.values("varnok.cpu.type")["systems/PROD/cpus/0"], "IFL")
        self.assertEqual(self.values("varnok.system.cpus"), {"PROD": "2", "TEST": "2"})
        self.assertEqual(self.values("varnok.hypervisor.cpus"), {None: "2"})

    def test_pmrep_busy_shares_are_the_tools(self):
        tool = self.tool_shares()
        output = self.client("pmrep", "-t", "1", "-s", "4", "-o", "csv", "-e", BUSY,
                             "busy").stdout.decode()
        rows = pmrep_rows(output)
        self.assertTrue(rows, output)
        for row in rows:
            # The physical CPUs have no CPU time, and no share.
            self.assertEqual({name: round(value, 1) for name, value in row.items()},
                             {path: tool[path] for path in SHARES})
        self.assertEqual({path: tool[path] for path in SHARES}, SHARES)
        self.assertEqual((tool["cpus/0"], tool["cpus/1"]), (None, None))

    def test_the_shipped_derived_shares_are_the_tools(self):
        derived = os.path.join(os.path.dirname(PMDA), "varnok.conf")
        self.env["PCP_DERIVED_CONFIG"] = derived
        output = self.client("pmrep", "-t", "1", "-s", "3", "-o", "csv",
                             "varnok.cpu.busy").stdout.decode()
        rows = pmrep_rows(output)
        self.assertTrue(rows, output)
        for row in rows:
            self.assertEqual({name: round(value, 1) for name, value in row.items()}, SHARES)
        helptext = self.client("pminfo", "-T", "varnok.cpu.busy").stdout.decode()
        self.assertIn("busy share that varnok-snapshot -i shows", helptext)

    def test_one_snapshot_serves_every_metric_of_a_fetch(self):
        output = self.client("pmrep", "-t", "1", "-s", "4", "-r", "-o", "csv",
                             "varnok.snapshot.taken", "varnok.snapshot.failures",
                             "varnok.cpu.cputime", "varnok.cpu.onlinetime", "varnok.cpu.type",
                             "varnok.system.cpus", "varnok.hypervisor.type").stdout.decode()
        rows = list(csv.DictReader(io.StringIO(output)))
        taken = [int(row["varnok.snapshot.taken"]) for row in rows]
        refused = [int(row["varnok.snapshot.failures-busy"]) for row in rows]
        # Each fetch of all these metrics took one snapshot (or, refused
        # within the second of another, counted one failure): never more.
        grown = [later - earlier for earlier, later in zip(taken, taken[1:])]
        refusals = [later - earlier for earlier, later in zip(refused, refused[1:])]
        self.assertEqual([a + b for a, b in zip(grown, refusals)], [1] * (len(rows) - 1), output)

    def test_a_pmlogger_archive_reads_back_the_same_shares(self):
        config = self.path("pmlogger.conf")
        with open(config, "w", encoding="ascii") as out:
            out.write("log mandatory on 1 sec {\n    varnok\n}\n")
        archive = self.path("archive")
        self.client("pmlogger", "-c", config, "-s", "4", "-l", self.path("pmlogger.log"),
                    archive)
        output = self.client("pmrep", "-a", archive, "-t", "1", "-o", "csv", "-e", BUSY,
                             "busy").stdout.decode()
        rows = pmrep_rows(output)
        self.assertTrue(rows, output)
        for row in rows:
            self.assertEqual({name: round(value, 1) for name, value in row.items()}, SHARES)
        raw = self.client("pmrep", "-a", archive, "-r", "-o", "csv",
                          "varnok.hypervisor.type").stdout.decode()
        self.assertIn("LPAR Hypervisor", raw)

    def test_a_pmie_rule_fires_on_the_exhausted_pool(self):
        rules = self.path("rules.pmie")
        with open(rules, "w", encoding="ascii") as out:
            out.write("delta = 1 sec;\nexhausted = some_inst ( 100 * varnok.cpu.cputime / "
                      "varnok.cpu.onlinetime > 95 ) -> print \"exhausted: %i\";\n")
        said = self.path("pmie.out")
        with open(said, "wb") as out:
            pmie = subprocess.Popen(["pmie", "-h", "127.0.0.1", "-c", rules], env=self.env,
                                    stdout=out, stderr=subprocess.STDOUT, cwd=self.scratch)
        try:
            def fired():
                with open(said, encoding="utf-8", errors="replace") as output:
                    text = output.read()
                return "exhausted:" in text and text
            text = polling.wait_for(fired, "the rule to fire", DEADLINE, step=0.2)
        finally:
            polling.stop(pmie)
        line = [line for line in text.splitlines() if "exhausted:" in line][0]
        self.assertIn("systems/PROD/cpus/0", line)
        self.assertIn("systems/PROD/cpus/1", line)
        self.assertNotIn("TEST", line)


class FaultsTest(PcpCase):
    """The agent and pmcd stay up and serve no values rather than wrong
    ones."""

    def wait_for_no_cpus(self):
        polling.wait_for(lambda: not self.values("varnok.cpu.cputime"),
                         "the agent to serve no CPU values", DEADLINE, step=0.2)

    def test_an_unmounted_filesystem(self):
        self.mount("--layout=lpar", "--systems=2", "--cpus=2")
        self.start_pmcd()
        self.assertEqual(len(self.values("varnok.cpu.cputime")), 4)
        unmount_emulator(self.emulator, self.mount_point)
        self.emulator = None
        self.wait_for_no_cpus()
        self.assertEqual(self.values("varnok.snapshot.success"), {None: "0"})
        self.assertEqual(self.values("varnok.system.cpus"), {})
        self.assertGreater(self.failures()["not_mounted"] + self.failures()["no_filesystem"], 0)
        self.assert_up()

    def test_refusing_refreshes_and_recovering(self):
        description = self.describe()
        self.mount(f"--description={description}")
        self.start_pmcd()
        self.assertEqual(set(self.values("varnok.cpu.cputime")), set(SHARES))
        self.describe("ENOSYS")
        os.kill(self.emulator, signal.SIGUSR1)
        self.wait_for_no_cpus()
        self.assertGreater(sum(self.failures().values()), 0)
        # Counted by the failed request's cause, not as refused or stale.
        self.assertGreater(self.failures()["refresh_failed"], 0, self.failures())
        self.assert_up()
        self.describe("none")
        os.kill(self.emulator, signal.SIGUSR1)
        polling.wait_for(lambda: set(self.values("varnok.cpu.cputime")) == set(SHARES),
                         "the values to come back", DEADLINE, step=0.2)

    def test_the_zvm_layout_serves_guests_and_no_cpus(self):
        self.mount("--layout=zvm", "--systems=3", "--cpus=2")
        self.start_pmcd()
        polling.wait_for(lambda: len(self.values("varnok.guest.cputime")) == 3,
                         "the guests' values", DEADLINE, step=0.2)
        self.assertEqual(self.values("varnok.hypervisor.type"), {None: "z/VM Hypervisor"})
        self.assertEqual(self.values("varnok.cpu.cputime"), {})
        self.assertEqual(set(self.values("varnok.guest.vcpus").values()), {"2"})
        self.assert_up()

    def test_a_tree_too_large_to_take_in_time(self):
        self.mount("--layout=lpar", "--systems=1000", "--cpus=64")
        self.start_pmcd("-t", "1")
        for _ in range(2):
            cputime = self.values("varnok.cpu.cputime")
            self.assertIn(len(cputime), (0, 64000), "never part of the tree")
        self.assertGreater(self.failures()["timeout"], 0)
        self.assert_up()


def load_agent():
    """pmdavarnok.python as a module, without pmcd."""
    loader = importlib.machinery.SourceFileLoader("pmdavarnok", PMDA)
    spec = importlib.util.spec_from_loader("pmdavarnok", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


class CollectorTest(unittest.TestCase):
    """The agent's snapshot of each fetch on a fixture tree, with the tools'
    fake clock preloaded: which failures keep the last snapshot, for how
    long, and what they count."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-collector-test.")
        self.root = os.path.join(self.scratch, "root")
        self.now = int(os.environ["VARNOK_FAKE_CLOCK"])
        build_tree(self.root, {"update": b"%d\n" % self.now, "hyp/type": b"LPAR Hypervisor\n",
                               "cpus/0/type": b"CP\n", "systems/LP1/cpus/0/type": b"IFL\n",
                               "systems/LP1/cpus/0/cputime": b"5\n"})
        self.collector = load_agent().Collector(self.root, deadline=10, keep=2)

    def tearDown(self):
        os.environ.pop("VARNOK_FAKE_BUSY_UNTIL", None)
        shutil.rmtree(self.scratch)

    def test_a_refused_refresh_keeps_the_last_snapshot_while_it_is_recent(self):
        collector = self.collector
        collector.refresh()
        taken = collector.tree
        self.assertEqual((collector.success, collector.taken), (1, 1))
        self.assertEqual(taken.cpu("systems/LP1/cpus/0").cputime, 5)
        os.environ["VARNOK_FAKE_BUSY_UNTIL"] = str(self.now + 10)
        collector.refresh()
        self.assertIs(collector.tree, taken, "refused: the last snapshot stays")
        self.assertEqual((collector.success, collector.failures["busy"]), (0, 1))
        collector.refresh()
        self.assertIs(collector.tree, taken, "as long as it is at most keep seconds old")
        collector.keep = -1  # the clock stands still: the snapshot now counts as too old
        collector.refresh()
        self.assertIsNone(collector.tree, "refused, the last snapshot too old: nothing served")
        self.assertEqual(collector.failures["busy"], 3)

    def test_any_other_failure_serves_nothing_at_once(self):
        collector = self.collector
        collector.refresh()
        self.assertIsNotNone(collector.tree)
        os.remove(os.path.join(self.root, "update"))
        collector.refresh()
        self.assertIsNone(collector.tree)
        self.assertEqual(collector.failures["not_mounted"] + collector.failures["no_filesystem"],
                         1)
        self.assertEqual(collector.instances()[load_agent().CPU_INDOM], {})


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]])
