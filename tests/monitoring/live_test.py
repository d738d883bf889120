#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The monitoring bundle against real servers on loopback.

Three emulated machines (hypfs-emu: two LPAR, one z/VM), an exporter for
each, and the configurations of docs/FLEET.md (monitoring/fleet/) as they
are, with every interval cut to a second and the rule files pointed at the
ones rendered for the test (tests/monitoring/live.jsonnet: 5-second rates,
2-second durations):

- prometheus.yml: one Prometheus scrapes the three exporters with the rules
  and sends alerts to Alertmanager (alertmanager.yml), whose webhook is a
  receiver of this test.
- site.yml and central.yml: a site Prometheus scrapes the same exporters,
  alerts itself and remote-writes what it scrapes to a central one, which
  records and alerts over it; both send to the same Alertmanager.

The emulators drive every alert of the bundle: a partition and a z/VM
guest saturated, a CPU type's physical CPUs and z/VM's CPUs exhausted with
no headroom left, a partition's CPU managed 15% of the time, a capped guest
held back, a machine whose refreshes fail (its data growing old); then
that machine's exporter stops, and a fresh Prometheus's job has no targets
until they come back. Each alert must arrive at the webhook with its
labels, from the single server and (but the one without targets) from the
fleet with the site's label, and then resolve. Every dashboard
query returns series for each machine it applies to, on the single server
and on the central one; the fleet-wide queries of FLEET.md answer there.
- site-victoria.yml: another site remote-writes to VictoriaMetrics, where
  vmalert evaluates the test's rules; every rule must evaluate without an
  error, record what the emulators serve, and VictoriaMetrics answer the
  test's dashboard for all three.

The addresses are fixed (127.0.1.x, 127.0.2.x), so the test runs in a
network namespace of its own (.ci/steps/45-monitoring.sh). Needs root and
/dev/fuse for the emulator; skipped without them (exit 77), failed under
CI=true.
"""
import http.server
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import yaml

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from dashboard_check import applies, label_values, queries  # noqa: E402  pylint: disable=wrong-import-position
from emulator_process import (mount_emulator,  # noqa: E402  pylint: disable=wrong-import-position
                              unmount_emulator)
import polling  # noqa: E402  pylint: disable=wrong-import-position

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
BUILD = os.path.abspath(os.environ.get("VARNOK_BUILD", os.path.join(SOURCE, "build")))
FLEET = os.path.join(SOURCE, "monitoring", "fleet")
IN_CI = os.environ.get("CI") == "true"
# Bounds of the waits: for servers to come up, for an alert to arrive.
STARTUP = 30.0
ALERT_WAIT = 40.0

# The machines: their exporter's address (as in the fleet's files), layout.
# The fields are each machine's load, quiet or faulty (QUIET, FAULTS).
LPAR_DESCRIPTION = """layout lpar
online-time yes
refresh-error {error}
cpu 0 CP 0.50
cpu 1 CP 0.50
cpu 2 IFL 0.20
cpu 3 IFL 0.20
system PROD
cpu 0 CP {busy}
cpu 1 CP {busy}
system TEST
cpu 0 IFL 0.20 {management}
"""
# CAPPED may use 4 * 10 / 210 = 0.19 of the four CPUs.
ZVM_DESCRIPTION = """layout zvm
refresh-error none
cpu 0 IFL 0.5
cpu 1 IFL 0.5
cpu 2 IFL 0.5
cpu 3 IFL 0.5
system LINUX1
cpu 0 IFL {busy}
cpu 1 IFL {busy}
system LINUX2
cpu 0 IFL {other}
cpu 1 IFL {other}
system CAPPED
cpu 0 IFL {capped}
weight 1 100 10
capped yes
"""
QUIET = {"lpar": {"busy": 0.30, "error": "none", "management": 0.004},
         "zvm": {"busy": 0.30, "other": 0.10, "capped": 0.10}}
# cec1: PROD's CPs all busy, TEST's IFL managed 15% of the time; cec2's
# refreshes fail; vm1: LINUX1 busy, 3.8 of the 4 CPUs in use, CAPPED wants
# a whole CPU.
FAULTS = {"cec1": {"busy": 1.0, "management": 0.15}, "cec2": {"error": "ENOSYS"},
          "vm1": {"busy": 1.0, "other": 0.80, "capped": 1.0}}
MACHINES = {
    "cec1": ("127.0.1.1:9815", "lpar"),
    "cec2": ("127.0.1.2:9815", "lpar"),
    "vm1": ("127.0.1.3:9815", "zvm"),
}
PROMETHEUS = "127.0.2.1:9090"
# A Prometheus whose job has no targets yet.
UNTARGETED = "127.0.2.10:9090"
SITE = "127.0.2.2:9090"
CENTRAL = "127.0.2.3:9090"
ALERTMANAGER = "127.0.2.4:9093"
WEBHOOK = ("127.0.2.5", 9099)
VICTORIA = "127.0.2.6:8428"
VMALERT = "127.0.2.7:8880"
SITE_VICTORIA = "127.0.2.8:9090"
# Where vmalert sends its alerts: a receiver of the test's own, so that they
# stay apart from Prometheus's in Alertmanager.
VMALERT_NOTIFIER = ("127.0.2.9", 9093)


# The rendered rule files, as the fleet's configurations list them.
RULE_FILES = ("varnok-rules.yaml", "varnok-trend-rules.yaml", "varnok-alerts.yaml")
# The alerts of the faults, by the labels that tell them apart.
FAULT_ALERTS = [
    ("VarnokPartitionSaturated", {"instance": "cec1", "system": "PROD", "severity": "warning"}),
    ("VarnokCpuTypeExhausted", {"instance": "cec1", "type": "CP", "severity": "critical"}),
    ("VarnokCapacityHeadroomLow", {"instance": "cec1", "type": "CP"}),
    ("VarnokManagementOverhead", {"instance": "cec1", "system": "TEST"}),
    ("VarnokSnapshotsFailing", {"instance": "cec2", "cause": "refresh_failed",
                                "severity": "critical"}),
    ("VarnokRefreshStampStale", {"instance": "cec2", "severity": "warning"}),
    ("VarnokGuestSaturated", {"instance": "vm1", "system": "LINUX1", "severity": "warning"}),
    ("VarnokGuestCpuDelay", {"instance": "vm1", "system": "CAPPED", "state": "cpu_delay"}),
    ("VarnokZvmCapacityExhausted", {"instance": "vm1", "severity": "critical"}),
    ("VarnokCapacityHeadroomLow", {"instance": "vm1", "type": None}),
]
# Then cec2's exporter stops; and a server's job has no targets.
DOWN_ALERT = ("VarnokExporterDown", {"instance": "cec2", "job": "varnok"})
ABSENT_ALERT = ("VarnokExporterAbsent", {"job": "varnok"})
# Where each alert comes from: the single server (no site label), and the
# site and the central server (which Alertmanager takes for one alert).
SOURCES = {"single": None, "fleet": "site1"}


def wait_for(condition, what, timeout=STARTUP, step=0.1):
    return polling.wait_for(condition, what, timeout, step)


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            return response.read().decode()
    except OSError:
        return None


def query(server, expr):
    """The instant vector of expr at server, as a list of label sets."""
    text = get("http://%s/api/v1/query?%s" % (server, urllib.parse.urlencode({"query": expr})))
    if text is None:
        return None
    answer = json.loads(text)
    assert answer["status"] == "success", answer
    return [sample["metric"] for sample in answer["data"]["result"]]


def from_sources(alerts, sources):
    """Each alert as each source sends it: the site's label or none."""
    return [(name, tuple(sorted({**labels, "site": site}.items())))
            for site in sources for name, labels in alerts]


def fleet_queries():
    """The fleet-wide queries of docs/FLEET.md, with the test's windows."""
    with open(os.path.join(SOURCE, "docs", "FLEET.md")) as file:
        blocks = re.findall(r"^```promql\n(.*?)^```$", file.read(), re.M | re.S)
    return [q.replace("rate5m", "rate5s") for block in blocks for q in block.split("\n\n")]


def values(server, expr):
    """The values of expr's instant vector at server."""
    text = get("http://%s/api/v1/query?%s" % (server, urllib.parse.urlencode({"query": expr})))
    if text is None:
        return []
    return [float(sample["value"][1]) for sample in json.loads(text)["data"]["result"]]


class Webhook(http.server.BaseHTTPRequestHandler):
    """Alertmanager's notifications: each alert with the time it came."""
    received = queue.Queue()

    def do_POST(self):  # noqa: N802 (the handler's name)
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        now = time.monotonic()
        # Each alert's annotations, and since when it is active, which a
        # failure's message shows.
        for alert in body["alerts"]:
            Webhook.received.put((now, alert["status"], alert["labels"],
                                  {**alert["annotations"], "startsAt": alert["startsAt"]}))
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


class VmalertNotifier(http.server.BaseHTTPRequestHandler):
    """Alertmanager's API as vmalert posts to it, taking every alert."""

    def do_POST(self):  # noqa: N802 (the handler's name)
        self.rfile.read(int(self.headers["Content-Length"]))
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def need_setup():
    missing = [p for p in ("prometheus", "prometheus-alertmanager", "jsonnet", "victoria-metrics",
                           "vmalert") if not shutil.which(p)]
    reasons = ["missing programs: " + " ".join(missing)] if missing else []
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        reasons.append("the emulator needs root and /dev/fuse")
    for tool in ("bin/hypfs-emu", "bin/varnok-exporter"):
        if not os.access(os.path.join(BUILD, tool), os.X_OK):
            reasons.append(BUILD + "/" + tool + " is not built")
    if reasons:
        print("SKIP: " + "; ".join(reasons), file=sys.stderr)
        sys.exit(1 if IN_CI else 77)


class LiveTest(unittest.TestCase):
    """The three machines, their exporters and every server, for all tests."""

    @classmethod
    def setUpClass(cls):
        cls.started = time.monotonic()
        cls.work = tempfile.mkdtemp(prefix="varnok-monitoring-")
        cls.processes = []
        cls.emulators = {}
        cls.exporters = {}
        cls.servers = {}
        try:
            cls.render()
            for name in MACHINES:
                cls.start_machine(name)
            cls.start_servers()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            polling.stop(process)
        for mount, pid in cls.emulators.values():
            unmount_emulator(pid, mount)
        print("\nlive monitoring test: %.1f s" % (time.monotonic() - cls.started), file=sys.stderr)

    @classmethod
    def show_logs(cls):
        """The end of every server's log, for a failed run."""
        for log in sorted(f for f in os.listdir(cls.work) if f.endswith(".log")):
            with open(cls.path(log)) as file:
                lines = file.readlines()[-15:]
            print("--- %s\n%s" % (log, "".join(lines)), file=sys.stderr)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.work, *parts)

    @classmethod
    def start(cls, args, name):
        with open(cls.path(name + ".log"), "w") as log:
            process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, cwd=cls.work)
        cls.processes.append(process)
        return process

    @classmethod
    def render(cls):
        """The rules and dashboard as the test loads them."""
        os.mkdir(cls.path("live"))
        subprocess.run(["jsonnet", "-J", os.path.join(SOURCE, "monitoring"), "-S", "-m",
                        cls.path("live"), os.path.join(SOURCE, "tests", "monitoring",
                                                       "live.jsonnet")],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def describe(cls, name, **fault):
        """Writes machine name's description with its quiet load changed by
        fault; a running emulator reads it again."""
        layout = MACHINES[name][1]
        text = (LPAR_DESCRIPTION if layout == "lpar" else ZVM_DESCRIPTION).format(
            **{**QUIET[layout], **fault})
        with open(cls.path(name + ".description"), "w") as file:
            file.write(text)
        if name in cls.emulators:
            os.kill(cls.emulators[name][1], signal.SIGUSR1)

    @classmethod
    def start_machine(cls, name):
        mount = cls.path(name + ".mnt")
        os.mkdir(mount)
        cls.describe(name)
        pid, _ = mount_emulator(os.path.join(BUILD, "bin", "hypfs-emu"), mount,
                                cls.path(name + ".pid"),
                                "--description=" + cls.path(name + ".description"))
        cls.emulators[name] = (mount, pid)
        cls.exporters[name] = cls.start_exporter(name)

    @classmethod
    def start_exporter(cls, name):
        return cls.start([os.path.join(BUILD, "bin", "varnok-exporter"), "--listen",
                          MACHINES[name][0], cls.emulators[name][0]], name + "-exporter")

    @classmethod
    def config(cls, name, copy=None, targets=True, **rewrites):
        """A fleet file with 1-second intervals and the rendered rule files,
        written as copy (default: its name); without the scrape jobs'
        targets where targets is false."""
        with open(os.path.join(FLEET, name)) as file:
            config = yaml.safe_load(file)
        for key in ("scrape_interval", "evaluation_interval"):
            if key in config.get("global", {}):
                config["global"][key] = "1s"
        if "rule_files" in config:
            config["rule_files"] = [cls.path("live", os.path.basename(f))
                                    for f in config["rule_files"]]
        for queue_config in (w.get("queue_config", {}) for w in config.get("remote_write", [])):
            queue_config["batch_send_deadline"] = "1s"
        for job in config.get("scrape_configs", []) if not targets else ():
            job["static_configs"] = []
        config.get("route", {}).update(rewrites)
        path = cls.path(copy or name)
        with open(path, "w") as file:
            yaml.safe_dump(config, file)
        return path

    @classmethod
    def start_prometheus(cls, name, address, config, *flags):
        os.mkdir(cls.path(name + ".data"))
        return cls.start(["prometheus", "--config.file=" + config,
                          "--web.listen-address=" + address,
                          "--storage.tsdb.path=" + cls.path(name + ".data"),
                          "--rules.alert.resend-delay=1s", *flags], name)

    @classmethod
    def start_servers(cls):
        for address, handler in ((WEBHOOK, Webhook), (VMALERT_NOTIFIER, VmalertNotifier)):
            server = http.server.ThreadingHTTPServer(address, handler)
            threading.Thread(target=server.serve_forever, daemon=True).start()
            cls.addClassCleanup(server.server_close)
            cls.addClassCleanup(server.shutdown)
        os.mkdir(cls.path("alertmanager.data"))
        cls.servers = {
            ALERTMANAGER: cls.start(
                ["prometheus-alertmanager",
                 "--config.file=" + cls.config("alertmanager.yml", group_wait="1s",
                                               group_interval="1s"),
                 "--storage.path=" + cls.path("alertmanager.data"),
                 "--web.listen-address=" + ALERTMANAGER, "--cluster.listen-address="],
                "alertmanager"),
            PROMETHEUS: cls.start_prometheus("prometheus", PROMETHEUS,
                                             cls.config("prometheus.yml")),
            CENTRAL: cls.start_prometheus("central", CENTRAL, cls.config("central.yml"),
                                          "--web.enable-remote-write-receiver"),
            SITE: cls.start_prometheus("site", SITE, cls.config("site.yml")),
            SITE_VICTORIA: cls.start_prometheus("site-victoria", SITE_VICTORIA,
                                                cls.config("site-victoria.yml")),
        }
        cls.servers.update(cls.start_victoria_metrics())
        for address, process in cls.servers.items():
            ready = "/health" if address in (VICTORIA, VMALERT) else "/-/ready"
            polling.wait_until_serving("http://%s%s" % (address, ready), process, address,
                                       STARTUP)

    @classmethod
    def start_victoria_metrics(cls):
        """VictoriaMetrics, fed by the site of site-victoria.yml, and vmalert
        with the test's rules, as docs/FLEET.md starts them. Data is
        searchable a second after it came (not the default half minute), so
        that rates over 5 seconds have their samples."""
        rules = ["-rule=" + cls.path("live", name) for name in RULE_FILES]
        return {
            VICTORIA: cls.start(["victoria-metrics", "-httpListenAddr=" + VICTORIA,
                                 "-storageDataPath=" + cls.path("victoria.data"),
                                 "-retentionPeriod=1y", "-search.latencyOffset=1s"],
                                "victoria-metrics"),
            VMALERT: cls.start(["vmalert", *rules, "-datasource.url=http://" + VICTORIA,
                                "-remoteWrite.url=http://" + VICTORIA,
                                "-remoteRead.url=http://" + VICTORIA,
                                "-notifier.url=http://%s:%d" % VMALERT_NOTIFIER,
                                "-evaluationInterval=1s", "-httpListenAddr=" + VMALERT],
                               "vmalert"),
        }

    def check_dashboard(self, server, extra_labels=None, timeout=STARTUP):
        """Every query of the dashboard, for each machine it applies to,
        returns series there (waiting for rates to have their samples, at
        most timeout seconds each)."""
        with open(self.path("live", "varnok-overview.json")) as file:
            dashboard = json.load(file)
        checked = 0
        for name, (_, layout) in MACHINES.items():
            for title, ref, expr in queries(dashboard, {"machine": name}):
                if not applies(expr, layout):
                    continue
                series = wait_for(lambda e=expr: query(server, e), "%s: %r (%s) of %s" %
                                  (server, title, ref, name), timeout)
                for labels in series:
                    if "instance" in labels:
                        self.assertEqual(labels["instance"], name, expr)
                    for key, value in (extra_labels or {}).items():
                        self.assertEqual(labels.get(key), value, expr)
                checked += 1
        return checked

    def check_machine_variable(self, server):
        """The machine variable's label_values(metric, label) lists every
        machine, asked as Grafana asks: Prometheus' label values API."""
        with open(self.path("live", "varnok-overview.json")) as file:
            metric, label = label_values(json.load(file), "machine")
        url = "http://%s/api/v1/label/%s/values?%s" % (server, label,
                                                       urllib.parse.urlencode({"match[]": metric}))

        def listed():
            text = get(url)
            return sorted(json.loads(text)["data"]) if text else []
        wait_for(lambda: listed() == sorted(MACHINES), "the machine variable to list "
                 + " ".join(MACHINES))

    def test_dashboard_queries_return_series_for_every_machine(self):
        self.check_machine_variable(PROMETHEUS)
        checked = self.check_dashboard(PROMETHEUS)
        print("\n%d dashboard queries returned series" % checked, file=sys.stderr)

    def test_central_server_answers_the_dashboard_for_every_machine(self):
        self.check_machine_variable(CENTRAL)
        checked = self.check_dashboard(CENTRAL, {"site": "site1"})
        machines = query(CENTRAL, "count by (instance) (varnok_hypervisor_info)")
        self.assertEqual(sorted(m["instance"] for m in machines), sorted(MACHINES))
        fleet = fleet_queries()
        self.assertEqual(len(fleet), 3, fleet)
        for expr in fleet:
            series = wait_for(lambda e=expr: query(CENTRAL, e), "FLEET.md's %r" % expr)
            self.assertEqual({labels.get("site") for labels in series}, {"site1"}, expr)
        print("\ncentral server: %d dashboard queries returned series" % checked, file=sys.stderr)

    def test_victoria_metrics_answers_the_dashboard_for_every_machine(self):
        # The site's samples, and what vmalert recorded of them.
        self.check_machine_variable(VICTORIA)
        checked = self.check_dashboard(VICTORIA, {"site": "site2"})
        # Every rule of the bundle evaluated there without an error.
        wanted = 0
        for name in RULE_FILES:
            with open(self.path("live", name)) as file:
                wanted += sum(len(g["rules"]) for g in yaml.safe_load(file)["groups"])

        def evaluated():
            groups = json.loads(get("http://%s/api/v1/rules" % VMALERT))["data"]["groups"]
            rules = [r for g in groups for r in g["rules"]]
            # A rule not evaluated yet has the zero time.
            if len(rules) == wanted and not any(r["lastEvaluation"].startswith("0001-")
                                                for r in rules):
                return rules
            return None
        rules = wait_for(evaluated, "vmalert to evaluate every rule")
        self.assertEqual([(r["name"], r["lastError"]) for r in rules
                          if r["lastError"] or r["health"] != "ok"], [])
        # What it recorded of what the emulators serve, of the parts that
        # the faults leave alone: TEST's IFL busy 0.20 on cec1 and its two
        # physical CPs, LINUX2's two vCPUs 0.10 each on vm1, entitled to
        # 100/210 of the 4 CPUs by its weight beside LINUX1's 100 and
        # CAPPED's 10.
        for expr, wanted, within in (
                ('system:varnok_cpu_busy:ratio_rate5s{instance="cec1",system="TEST"}', 0.20, 0.02),
                ('type:varnok_physical_cpus:count{instance="cec1",type="CP"}', 2, 0),
                ('system:varnok_guest_cpus_used:rate5s{instance="vm1",system="LINUX2"}', 0.20,
                 0.02),
                ('system:varnok_guest_entitlement:cpus{instance="vm1",system="LINUX2"}',
                 4 * 100 / 210, 1e-6)):
            wait_for(lambda e=expr, v=wanted, d=within: [abs(x - v) <= d + 1e-9
                                                         for x in values(VICTORIA, e)] == [True],
                     "%s to be %g within %g at VictoriaMetrics" % (expr, wanted, within))
        print("\nVictoriaMetrics: %d dashboard queries returned series, vmalert evaluated %d "
              "rules" % (checked, len(rules)), file=sys.stderr)

    def expect(self, wanted, status, since):
        """Waits for every alert of wanted (alertname, label items; a value
        None: without the label) to arrive with status; returns the seconds
        from since to each. A firing alert that is not wanted fails."""
        arrived = {}
        deadline = time.monotonic() + ALERT_WAIT
        while len(arrived) < len(wanted):
            try:
                when, got, labels, annotations = Webhook.received.get(
                    timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                missing = [w for w in wanted if w not in arrived]
                raise AssertionError("no %s notification for %s" % (status, missing)) from None
            match = [(name, subset) for name, subset in wanted
                     if labels["alertname"] == name and all(labels.get(k) == v for k, v in subset)]
            self.assertTrue(match or got == "resolved", "unexpected alert: %s %s at %s" % (
                labels, annotations, time.strftime("%H:%M:%S")))
            if match and got == status:
                for annotation in ("summary", "description", "runbook_url"):
                    self.assertTrue(annotations.get(annotation), (annotation, labels))
                arrived.setdefault(match[0], when - since)
        return arrived

    def settle(self):
        """Waits until Alertmanager holds no alert any more (the last
        source's resolution came in), then forgets the notifications."""
        url = "http://%s/api/v2/alerts?active=true&silenced=false&inhibited=false" % ALERTMANAGER
        wait_for(lambda: get(url) == "[]\n" or get(url) == "[]", "Alertmanager to clear",
                 ALERT_WAIT)
        while not Webhook.received.empty():
            Webhook.received.get()

    def fault_and_heal(self, wanted, fault, heal):
        """fault(), the wanted alerts firing, heal(), all of them resolved:
        prints the time from the fault to each notification."""
        started = time.monotonic()
        fault()
        fired = self.expect(wanted, "firing", started)
        healed = time.monotonic()
        heal()
        resolved = self.expect(wanted, "resolved", healed)
        for alert in wanted:
            labels = dict(alert[1])
            print("\n%s %s%s: fault to webhook %.1f s, resolved after %.1f s" % (
                alert[0], labels.get("instance") or labels.get("job"),
                " (site %s)" % labels["site"] if labels.get("site") else "",
                fired[alert], resolved[alert]), file=sys.stderr)
        self.settle()

    def notified(self, server):
        """The notifications that server has sent to Alertmanager."""
        text = get("http://%s/metrics" % server) or ""
        return sum(float(line.split()[-1]) for line in text.splitlines()
                   if line.startswith("prometheus_notifications_sent_total"))

    def test_faults_are_alerted_with_their_labels_then_resolved(self):
        # The faults below drive every alert that the bundle has.
        with open(self.path("live", "varnok-alerts.yaml")) as file:
            shipped = {rule["alert"] for group in yaml.safe_load(file)["groups"]
                       for rule in group["rules"]}
        driven = {name for name, _ in FAULT_ALERTS + [DOWN_ALERT, ABSENT_ALERT]}
        self.assertEqual(driven, shipped)
        # Everything quiet first: one scrape of each machine evaluated.
        for server in (PROMETHEUS, CENTRAL):
            wait_for(lambda s=server: len(query(s, "hypervisor:varnok_snapshot_success:"
                                                   "ratio_avg5s == 1") or []) == 3,
                     "every machine's snapshots at " + server)
        # The central server may have alerted before the site's samples came.
        for server in (PROMETHEUS, SITE, CENTRAL):
            wait_for(lambda s=server: query(s, "ALERTS") == [], "no alert at " + server)
            answer = json.loads(get("http://%s/api/v1/alertmanagers" % server))
            self.assertEqual([a["url"] for a in answer["data"]["activeAlertmanagers"]],
                             ["http://%s/api/v2/alerts" % ALERTMANAGER], server)

        self.settle()

        def fault():
            for name, load in FAULTS.items():
                self.describe(name, **load)

        def heal():
            for name in MACHINES:
                self.describe(name)
        self.fault_and_heal(from_sources(FAULT_ALERTS, SOURCES.values()), fault, heal)
        for server in (SITE, CENTRAL):
            self.assertGreater(self.notified(server), 0, server)
        wait_for(lambda: len(query(PROMETHEUS, "varnok_snapshot_success == 1") or []) == 3,
                 "snapshots again on every machine")

        # An exporter that stops: the scrape configuration's job is the one
        # the alert watches.
        down = from_sources([DOWN_ALERT], SOURCES.values())

        def restart():
            self.exporters["cec2"] = self.start_exporter("cec2")
        self.fault_and_heal(down, lambda: polling.stop(self.exporters["cec2"]), restart)

        # A server of prometheus.yml whose job lost its targets (its service
        # discovery finds none), until they come back.
        config = self.config("prometheus.yml", "untargeted.yml", targets=False)
        untargeted = self.start_prometheus("untargeted", UNTARGETED, config)
        polling.wait_until_serving("http://%s/-/ready" % UNTARGETED, untargeted, UNTARGETED,
                                   STARTUP)

        def targets_back():
            self.config("prometheus.yml", "untargeted.yml")
            untargeted.send_signal(signal.SIGHUP)
        absent = from_sources([ABSENT_ALERT], [None])
        self.fault_and_heal(absent, lambda: None, targets_back)
        polling.stop(untargeted)


if __name__ == "__main__":
    need_setup()
    program = unittest.main(verbosity=2, exit=False)
    if not program.result.wasSuccessful() and hasattr(LiveTest, "work"):
        LiveTest.show_logs()
    if hasattr(LiveTest, "work"):
        shutil.rmtree(LiveTest.work, ignore_errors=True)
    sys.exit(0 if program.result.wasSuccessful() else 1)
