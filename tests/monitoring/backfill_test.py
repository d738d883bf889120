#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The past in the dashboard: recordings of an incident on an LPAR and a
z/VM machine (incident_recording.py), backfilled with the labels of their
scrapes (varnok-exporter --backfill --label), and loaded

- by a real Prometheus, from the blocks promtool makes of them, with the
  rules' blocks made over the span as docs/RECORDING.md shows, the trends'
  after them;
- by VictoriaMetrics over its import API, with vmalert replaying the rules
  over the span (docs/FLEET.md).

On each, the dashboard's machine variable lists both machines, each of its
queries returns series over the span, and the incident's values are in the
capacity row. On Prometheus the recorded shares are the ones varnok-top
gives of the same two snapshots, the CPUs used the recording's counters
over them and the pools' used CPUs varnok-report's of them.

Usage: backfill_test.py (VARNOK_EXPORTER, VARNOK_TOP, VARNOK_REPORT,
VARNOK_MONITORING_DIR in the environment). Exit 77 without prometheus, promtool, victoria-metrics
and vmalert, a failure under CI=true.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
# pylint: disable=wrong-import-position
from dashboard_check import applies, queries, substitute  # noqa: E402
import incident_recording as incident  # noqa: E402
import polling  # noqa: E402

EXPORTER = os.environ.get("VARNOK_EXPORTER", "")
TOP = os.environ.get("VARNOK_TOP", "")
REPORT = os.environ.get("VARNOK_REPORT", "")
RENDERED = os.environ.get("VARNOK_MONITORING_DIR", "")
# The machines: the recording's layout and snapshots.
MACHINES = {"cec9": ("lpar", incident.lpar_snapshot), "vm9": ("zvm", incident.zvm_snapshot)}
# Well in the past, where no scrape would be, on whole hours.
START = (int(time.time()) // 3600 - 8) * 3600
END = START + incident.SPAN
WINDOW = 300  # the shipped rules' rate window
EVALUATION = 60  # promtool's interval of the rules' evaluations
# The moments the shares are compared at, seconds from the start: quiet, the
# incident's start and end within the rate's window, and the incident.
MOMENTS = (1800, incident.INCIDENT[0] + 120, incident.INCIDENT[0] + 600,
           incident.INCIDENT[1] + 180)
# What a recording does not hold: the figures of the exporter's attempts.
NOT_RECORDED = ("varnok_snapshot_failures_total", "varnok_snapshot_duration_seconds")


def get_json(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        document = json.load(answer)
    assert document["status"] == "success", document
    return document["data"]


class Server:
    """A server of Prometheus' query API, started and stopped by the test."""
    READY = "/-/ready"

    def __init__(self, work, name):
        self.data = os.path.join(work, name + ".data")
        self.log = os.path.join(work, name + ".log")
        self.address = "127.0.0.1:%d" % polling.free_port()
        self.process = None

    def command(self):
        raise NotImplementedError

    def start(self):
        with open(self.log, "a", encoding="utf-8") as log:
            self.process = subprocess.Popen(self.command(), stdout=log,
                                            stderr=subprocess.STDOUT)
        polling.wait_until_serving("http://%s%s" % (self.address, self.READY), self.process,
                                   self.command()[0], 60)

    def stop(self):
        if self.process is not None:
            polling.stop(self.process)
            self.process = None

    def query(self, expr, at):
        """The instant vector of expr at time at: {labels: value}."""
        data = get_json("http://%s/api/v1/query?%s" % (
            self.address, urllib.parse.urlencode({"query": expr, "time": at})))
        return {tuple(sorted(s["metric"].items())): float(s["value"][1]) for s in data["result"]}

    def query_range(self, expr, start, end, step):
        data = get_json("http://%s/api/v1/query_range?%s" % (self.address, urllib.parse.urlencode(
            {"query": expr, "start": start, "end": end, "step": step})))
        return {tuple(sorted(s["metric"].items())): [float(v) for _, v in s["values"]]
                for s in data["result"]}


class Prometheus(Server):
    """A Prometheus on a storage directory, started again to load blocks."""

    def __init__(self, work):
        super().__init__(work, "prometheus")
        self.config = os.path.join(work, "prometheus.yml")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write("global:\n  scrape_interval: 1m\n")

    def command(self):
        return ["prometheus", "--config.file=" + self.config,
                "--storage.tsdb.path=" + self.data, "--web.listen-address=" + self.address]


class VictoriaMetrics(Server):
    """VictoriaMetrics without its cache of responses, which would keep what
    it answered before a backfill."""
    READY = "/health"

    def __init__(self, work):
        super().__init__(work, "victoria-metrics")

    def command(self):
        return ["victoria-metrics", "-httpListenAddr=" + self.address,
                "-storageDataPath=" + self.data, "-retentionPeriod=100y",
                "-search.disableCache"]

    def flush(self):
        """Makes what came in searchable at once."""
        with urllib.request.urlopen("http://%s/internal/force_flush" % self.address,
                                    timeout=30):
            pass


def run(args, stdout=subprocess.PIPE):
    """Runs a program that must succeed; its standard error in the failure."""
    result = subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, timeout=300,
                            check=False)
    if result.returncode != 0:
        raise AssertionError("%s: status %d: %s" % (" ".join(args), result.returncode,
                                                   result.stderr.decode()))
    return result


class PastInTheDashboard:
    """The dashboard over both machines' backfilled recordings, on the
    server (self.server) that a subclass loads them into."""
    work = None
    server = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="varnok-backfill-")
        try:
            cls.load()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.work, *parts)

    @classmethod
    def backfills(cls):
        """Each machine's recording, backfilled: {machine: OpenMetrics file}."""
        files = {}
        for name, (_, snapshot) in MACHINES.items():
            recording = cls.path(name + ".jsonl")
            incident.write(recording, "host-of-" + name, snapshot, START)
            files[name] = cls.path(name + ".om")
            with open(files[name], "wb") as out:
                run([EXPORTER, "--backfill", recording, "--label", "instance=" + name,
                     "--label", "job=varnok"], stdout=out)
        return files

    @classmethod
    def load(cls):
        """Starts cls.server and loads the backfills into it."""
        raise NotImplementedError

    @staticmethod
    def dashboard():
        with open(os.path.join(RENDERED, "varnok-overview.json"), encoding="utf-8") as file:
            return json.load(file)

    def panel_query(self, machine, title, ref="A"):
        [expr] = [e for t, r, e in queries(self.dashboard(), {"machine": machine})
                  if (t, r) == (title, ref)]
        return expr

    def test_variables_list_the_recorded_machines_and_their_job(self):
        variables = self.dashboard()["templating"]["list"]
        for name, listed in (("machine", sorted(MACHINES)), ("job", ["varnok"])):
            [definition] = [v["query"]["query"] for v in variables if v["name"] == name]
            # The variables before it at their "All", as Grafana asks.
            definition = substitute(definition,
                                    {v["name"]: v.get("allValue", "") for v in variables})
            metric, label = re.fullmatch(r"label_values\((.+), (\w+)\)", definition).groups()
            url = "http://%s/api/v1/label/%s/values?%s" % (
                self.server.address, label,
                urllib.parse.urlencode({"match[]": metric, "start": START, "end": END}))
            self.assertEqual(sorted(get_json(url)), listed, definition)

    def test_every_dashboard_query_returns_series_over_the_span(self):
        checked = 0
        for machine, (layout, _) in MACHINES.items():
            for title, ref, expr in queries(self.dashboard(), {"machine": machine}):
                if not applies(expr, layout) or any(m in expr for m in NOT_RECORDED):
                    continue
                with self.subTest(machine=machine, panel=title, ref=ref):
                    found = self.server.query_range(expr, START + WINDOW, END, EVALUATION)
                    self.assertTrue(found, expr)
                    for labels in found:
                        self.assertIn(("instance", machine), labels, expr)
                checked += 1
        print("\n%s: %d dashboard queries returned series over the recorded span"
              % (type(self.server).__name__, checked), file=sys.stderr)

    def test_the_incident_is_in_the_capacity_row(self):
        during = START + incident.INCIDENT[0] + 600
        quiet = START + 1800
        series = {
            # The CP pool: PROD's two CPs at 0.30, then 0.95, each.
            ("Used CPUs and forecast", "A"): ({"type": "CP"}, 2 * incident.LPAR_QUIET,
                                             2 * incident.LPAR_BUSY),
            ("Headroom per pool", "A"): ({"type": "CP"}, 2 - 2 * incident.LPAR_QUIET,
                                         2 - 2 * incident.LPAR_BUSY),
            ("Headroom per pool", "B"): ({}, incident.ZVM_CPUS - 2 * incident.ZVM_QUIET
                                         - incident.LINUX2_BUSY,
                                         incident.ZVM_CPUS - 2 * incident.ZVM_BUSY
                                         - incident.LINUX2_BUSY),
            # LINUX1 at weight 100 of 400 is entitled to one of the 4 CPUs.
            ("Guests: entitlement used", "A"): ({"system": "LINUX1"}, 2 * incident.ZVM_QUIET,
                                                2 * incident.ZVM_BUSY),
        }
        for (title, ref), (labels, calm, busy) in series.items():
            machine = "vm9" if ref == "B" or title.startswith("Guests") else "cec9"
            expr = self.panel_query(machine, title, ref)
            for at, wanted in ((quiet, calm), (during, busy)):
                with self.subTest(panel=title, ref=ref, at=at - START):
                    found = [v for k, v in self.server.query(expr, at).items()
                             if set(labels.items()) <= set(k)]
                    self.assertEqual(len(found), 1, expr)
                    self.assertAlmostEqual(found[0], wanted, delta=1e-9)
        # The day's 95th percentile of the CP pool at the end of the span:
        # the incident, a sixth of it, at its peak.
        expr = self.panel_query("cec9", "Used CPUs and forecast", "B")
        [p95] = [v for k, v in self.server.query(expr, END).items() if ("type", "CP") in k]
        self.assertAlmostEqual(p95, 2 * incident.LPAR_BUSY, delta=1e-9)


class PrometheusTest(PastInTheDashboard, unittest.TestCase):
    """Both machines' recordings as blocks, with their rules' blocks."""

    @classmethod
    def load(cls):
        prometheus = cls.server = Prometheus(cls.work)
        for exposition in cls.backfills().values():
            run(["promtool", "tsdb", "create-blocks-from", "openmetrics", exposition,
                 prometheus.data])
        prometheus.start()
        # The rules over the exporter's series first, then the trends over
        # what they recorded, each loaded before the next pass.
        for rules in ("varnok-rules.yaml", "varnok-trend-rules.yaml"):
            blocks = cls.path("blocks-" + rules)
            run(["promtool", "tsdb", "create-blocks-from", "rules",
                 "--url=http://" + prometheus.address, "--start=%d" % START,
                 "--end=%d" % END, "--eval-interval=%ds" % EVALUATION,
                 "--output-dir=" + blocks, os.path.join(RENDERED, rules)])
            prometheus.stop()
            for block in os.listdir(blocks):
                os.rename(os.path.join(blocks, block), os.path.join(prometheus.data, block))
            prometheus.start()

    def window(self, series, machine, at):
        """The value of the recorded series that Prometheus shows at time at
        is of an evaluation before it (promtool, like Prometheus, offsets a
        group's evaluations in the interval): the indexes of the first and
        last snapshot within the rate's window that ended then."""
        # One evaluation for all series of the group.
        [evaluated] = set(self.server.query(
            'timestamp(%s{instance="%s"})' % (series, machine), at).values())
        self.assertLess(at - evaluated, EVALUATION)
        return (-int((evaluated - WINDOW - START) // -incident.STEP),
                int((evaluated - START) // incident.STEP))

    def pair(self, machine, first, last):
        """A recording of the two snapshots."""
        path = self.path("%s-%d-%d.jsonl" % (machine, first, last))
        incident.write(path, machine, MACHINES[machine][1], START, [first, last])
        return path

    def tool_figures(self, machine, first, last):
        """varnok-top's busy shares of two snapshots ({system: percent})."""
        lines = run([TOP, "--replay", self.pair(machine, first, last), "-b",
                     "-J"]).stdout.decode().splitlines()
        shown = json.loads(lines[-1])
        self.assertEqual(shown["interval"], (last - first) * incident.STEP)
        return {s["name"]: s["busy"] for s in shown["systems"] if s["depth"] == 1}

    def report_figures(self, machine, first, last):
        """varnok-report's used CPUs of each pool over two snapshots
        ({pool: CPUs}, to its resolution)."""
        report = json.loads(run([REPORT, "-J", self.pair(machine, first, last)]).stdout)
        [hypervisor] = report["hypervisors"]
        return {p["type"]: p["used"]["avg"] for p in hypervisor["pools"]}, \
            report["cpu_resolution"]

    def test_shares_agree_with_the_tools_figures_of_the_same_two_snapshots(self):
        widest = {"busy": 0.0, "used": 0.0, "report": 0.0}
        for moment in MOMENTS:
            at = START + moment
            # LPAR: PROD's busy share of its two CPs, and the CPs it used.
            busy = self.tool_figures(
                "cec9", *self.window("system:varnok_cpu_busy:ratio_rate5m", "cec9", at))
            shares = self.server.query(self.panel_query("cec9", "Busy share per system"), at)
            for system, cpus in (("PROD", 2), ("TEST", 1)):
                [share] = [v for k, v in shares.items() if ("system", system) in k]
                self.assertAlmostEqual(share * 100 * cpus, busy[system], delta=0.005 + 1e-9)
                widest["busy"] = max(widest["busy"], abs(share * 100 * cpus - busy[system]))
            used = self.server.query(self.panel_query("cec9", "Top consumers"), at)
            [prod] = [v for k, v in used.items() if ("system", "PROD") in k]
            first, last = (incident.lpar_snapshot(START, i) for i in
                           self.window("system_type:varnok_cpus_used:rate5m", "cec9", at))
            # Each CP's time dispatched over its online time, summed.
            recorded = sum((b["cputime"] - a["cputime"]) / (b["onlinetime"] - a["onlinetime"])
                           for a, b in zip(first["systems"][0]["cpus"],
                                           last["systems"][0]["cpus"]))
            self.assertAlmostEqual(prod, recorded, delta=1e-9)
            widest["used"] = max(widest["used"], abs(prod - recorded))
            # The pools' used CPUs against varnok-report's of the same span.
            pools = {("cec9", "CP"): self.panel_query("cec9", "Used CPUs and forecast"),
                     ("vm9", "CPU"): self.panel_query("vm9", "Used CPUs and forecast", "E")}
            for (machine, pool), expr in pools.items():
                reported, resolution = self.report_figures(
                    machine, *self.window("hypervisor:varnok_guest_cpus_used:rate5m"
                                          if machine == "vm9" else
                                          "type:varnok_physical_cpus_used:rate5m", machine, at))
                [value] = [v for k, v in self.server.query(expr, at).items()
                           if machine == "vm9" or ("type", pool) in k]
                self.assertAlmostEqual(value, reported[pool], delta=resolution / 2 + 1e-9)
                widest["report"] = max(widest["report"], abs(value - reported[pool]))
            # z/VM: LINUX1's busy share of its two virtual CPUs.
            busy = self.tool_figures(
                "vm9", *self.window("system:varnok_guest_cpu_busy:ratio_rate5m", "vm9", at))
            shares = self.server.query(self.panel_query("vm9", "Busy share per system", "B"), at)
            [share] = [v for k, v in shares.items() if ("system", "LINUX1") in k]
            self.assertAlmostEqual(share * 100 * 2, busy["LINUX1"], delta=0.005 + 1e-9)
            widest["busy"] = max(widest["busy"], abs(share * 200 - busy["LINUX1"]))
        print("\nPrometheus at %d moments: busy shares within %.4f points of "
              "varnok-top's figures (2 decimals), CPUs used within %.1e of the "
              "recording's counters (time dispatched over online time), pools' used "
              "CPUs within %.4f of varnok-report's (3 decimals)"
              % (len(MOMENTS), widest["busy"], widest["used"], widest["report"]),
              file=sys.stderr)


class VictoriaMetricsTest(PastInTheDashboard, unittest.TestCase):
    """Both machines' recordings over VictoriaMetrics' import API, with the
    rules replayed by vmalert."""

    @classmethod
    def load(cls):
        victoria = cls.server = VictoriaMetrics(cls.work)
        victoria.start()
        for exposition in cls.backfills().values():
            with open(exposition, "rb") as body:
                request = urllib.request.Request(
                    "http://%s/api/v1/import/prometheus" % victoria.address, data=body.read())
            with urllib.request.urlopen(request, timeout=60) as answer:
                assert answer.status == 204, answer.status
        victoria.flush()
        span = [time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t)) for t in (START, END)]
        for rules in ("varnok-rules.yaml", "varnok-trend-rules.yaml"):
            run(["vmalert", "-rule=" + os.path.join(RENDERED, rules),
                 "-datasource.url=http://" + victoria.address,
                 "-remoteWrite.url=http://" + victoria.address,
                 "-replay.timeFrom=" + span[0], "-replay.timeTo=" + span[1],
                 "-replay.rulesDelay=0s", "-replay.disableProgressBar"])
            victoria.flush()

    def test_the_import_holds_every_recorded_sample(self):
        url = "http://%s/api/v1/export?%s" % (self.server.address, urllib.parse.urlencode(
            {"match[]": 'varnok_cpu_time_seconds_total{instance="cec9",system="PROD",cpu="0"}'}))
        with urllib.request.urlopen(url, timeout=30) as answer:
            [series] = [json.loads(line) for line in answer.read().splitlines()]
        recorded = [incident.lpar_snapshot(START, i)
                    for i in range(incident.SPAN // incident.STEP + 1)]
        self.assertEqual(series["timestamps"], [s["stamp"] * 1000 for s in recorded])
        self.assertEqual(series["values"], [s["systems"][0]["cpus"][0]["cputime"] / incident.US
                                            for s in recorded])


def need_setup():
    reasons = ["missing programs: " + p for p in ("prometheus", "promtool", "victoria-metrics",
                                                  "vmalert") if not shutil.which(p)]
    for name, program in (("VARNOK_EXPORTER", EXPORTER), ("VARNOK_TOP", TOP),
                          ("VARNOK_REPORT", REPORT)):
        if not os.access(program, os.X_OK):
            reasons.append(name + " is not a program")
    if not os.path.isfile(os.path.join(RENDERED, "varnok-rules.yaml")):
        reasons.append("the rules are not rendered (VARNOK_MONITORING_DIR)")
    if reasons:
        print("SKIP: " + "; ".join(reasons), file=sys.stderr)
        sys.exit(1 if os.environ.get("CI") == "true" else 77)


if __name__ == "__main__":
    need_setup()
    unittest.main(verbosity=2)
