#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The past in the dashboard: recordings of an incident on an LPAR and a
z/VM machine (incident_recording.py), backfilled with the labels of their
scrapes (varnok-exporter --backfill --label), made into blocks by promtool
and loaded by a real Prometheus; the rules' blocks made over the span as
docs/RECORDING.md shows, the trends' after them. Then the dashboard's
machine variable lists both machines, each of its queries returns series
over the span, and the incident's values are there: the recorded series'
shares are the ones varnok-top gives of the same two snapshots, the CPUs
used the recording's counters over them.

Usage: backfill_test.py (VARNOK_EXPORTER, VARNOK_TOP, VARNOK_MONITORING_DIR
in the environment). Exit 77 without prometheus and promtool, a failure
under CI=true.
"""
import json
import os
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
from dashboard_check import applies, queries  # noqa: E402
import incident_recording as incident  # noqa: E402
import polling  # noqa: E402

EXPORTER = os.environ.get("VARNOK_EXPORTER", "")
TOP = os.environ.get("VARNOK_TOP", "")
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


class Prometheus:
    """A Prometheus on a storage directory, started again to load blocks."""

    def __init__(self, work):
        self.data = os.path.join(work, "data")
        self.config = os.path.join(work, "prometheus.yml")
        self.log = os.path.join(work, "prometheus.log")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write("global:\n  scrape_interval: 1m\n")
        self.address = "127.0.0.1:%d" % polling.free_port()
        self.process = None

    def start(self):
        with open(self.log, "a", encoding="utf-8") as log:
            self.process = subprocess.Popen(
                ["prometheus", "--config.file=" + self.config,
                 "--storage.tsdb.path=" + self.data, "--web.listen-address=" + self.address],
                stdout=log, stderr=subprocess.STDOUT)
        polling.wait_until_serving("http://%s/-/ready" % self.address, self.process,
                                   "prometheus", 60)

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


def run(args, stdout=subprocess.PIPE):
    """Runs a program that must succeed; its standard error in the failure."""
    result = subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, timeout=300,
                            check=False)
    if result.returncode != 0:
        raise AssertionError("%s: status %d: %s" % (" ".join(args), result.returncode,
                                                   result.stderr.decode()))
    return result


class BackfillTest(unittest.TestCase):
    """Both machines' recordings, backfilled, with their rules' blocks."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="varnok-backfill-")
        cls.prometheus = Prometheus(cls.work)
        try:
            cls.load()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.prometheus.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def path(cls, *parts):
        return os.path.join(cls.work, *parts)

    @classmethod
    def load(cls):
        for name, (_, snapshot) in MACHINES.items():
            recording = cls.path(name + ".jsonl")
            incident.write(recording, "host-of-" + name, snapshot, START)
            exposition = cls.path(name + ".om")
            with open(exposition, "wb") as out:
                run([EXPORTER, "--backfill", recording, "--label", "instance=" + name,
                     "--label", "job=varnok"], stdout=out)
            run(["promtool", "tsdb", "create-blocks-from", "openmetrics", exposition,
                 cls.prometheus.data])
        cls.prometheus.start()
        # The rules over the exporter's series first, then the trends over
        # what they recorded, each loaded before the next pass.
        for rules in ("varnok-rules.yaml", "varnok-trend-rules.yaml"):
            blocks = cls.path("blocks-" + rules)
            run(["promtool", "tsdb", "create-blocks-from", "rules",
                 "--url=http://" + cls.prometheus.address, "--start=%d" % START,
                 "--end=%d" % END, "--eval-interval=%ds" % EVALUATION,
                 "--output-dir=" + blocks, os.path.join(RENDERED, rules)])
            cls.prometheus.stop()
            for block in os.listdir(blocks):
                os.rename(os.path.join(blocks, block), os.path.join(cls.prometheus.data, block))
            cls.prometheus.start()

    @staticmethod
    def dashboard():
        with open(os.path.join(RENDERED, "varnok-overview.json"), encoding="utf-8") as file:
            return json.load(file)

    def panel_query(self, machine, title, ref="A"):
        [expr] = [e for t, r, e in queries(self.dashboard(), {"machine": machine})
                  if (t, r) == (title, ref)]
        return expr

    def test_machine_variable_lists_the_recorded_machines(self):
        variables = self.dashboard()["templating"]["list"]
        [definition] = [v["query"]["query"] for v in variables if v["name"] == "machine"]
        metric, label = definition[len("label_values("):-1].split(", ")
        url = "http://%s/api/v1/label/%s/values?%s" % (
            self.prometheus.address, label,
            urllib.parse.urlencode({"match[]": metric, "start": START, "end": END}))
        self.assertEqual(sorted(get_json(url)), sorted(MACHINES))

    def test_every_dashboard_query_returns_series_over_the_span(self):
        checked = 0
        for machine, (layout, _) in MACHINES.items():
            for title, ref, expr in queries(self.dashboard(), {"machine": machine}):
                if not applies(expr, layout) or any(m in expr for m in NOT_RECORDED):
                    continue
                with self.subTest(machine=machine, panel=title, ref=ref):
                    found = self.prometheus.query_range(expr, START + WINDOW, END, EVALUATION)
                    self.assertTrue(found, expr)
                    for labels in found:
                        self.assertIn(("instance", machine), labels, expr)
                checked += 1
        print("\n%d dashboard queries returned series over the recorded span" % checked,
              file=sys.stderr)

    def window(self, series, machine, at):
        """The value of the recorded series that Prometheus shows at time at
        is of an evaluation before it (promtool, like Prometheus, offsets a
        group's evaluations in the interval): the indexes of the first and
        last snapshot within the rate's window that ended then."""
        # One evaluation for all series of the group.
        [evaluated] = set(self.prometheus.query(
            'timestamp(%s{instance="%s"})' % (series, machine), at).values())
        self.assertLess(at - evaluated, EVALUATION)
        return (-int((evaluated - WINDOW - START) // -incident.STEP),
                int((evaluated - START) // incident.STEP))

    def tool_figures(self, machine, first, last):
        """varnok-top's busy shares of two snapshots ({system: percent})."""
        pair = self.path("%s-%d-%d.jsonl" % (machine, first, last))
        incident.write(pair, machine, MACHINES[machine][1], START, [first, last])
        lines = run([TOP, "--replay", pair, "-b", "-J"]).stdout.decode().splitlines()
        shown = json.loads(lines[-1])
        self.assertEqual(shown["interval"], (last - first) * incident.STEP)
        return {s["name"]: s["busy"] for s in shown["systems"] if s["depth"] == 1}

    def test_shares_agree_with_the_tools_figures_of_the_same_two_snapshots(self):
        widest = {"busy": 0.0, "used": 0.0}
        for moment in MOMENTS:
            at = START + moment
            # LPAR: PROD's busy share of its two CPs, and the CPs it used.
            busy = self.tool_figures(
                "cec9", *self.window("system:varnok_cpu_busy:ratio_rate5m", "cec9", at))
            shares = self.prometheus.query(self.panel_query("cec9", "Busy share per system"), at)
            for system, cpus in (("PROD", 2), ("TEST", 1)):
                [share] = [v for k, v in shares.items() if ("system", system) in k]
                self.assertAlmostEqual(share * 100 * cpus, busy[system], delta=0.005 + 1e-9)
                widest["busy"] = max(widest["busy"], abs(share * 100 * cpus - busy[system]))
            used = self.prometheus.query(self.panel_query("cec9", "Top consumers"), at)
            [prod] = [v for k, v in used.items() if ("system", "PROD") in k]
            first, last = (incident.lpar_snapshot(START, i) for i in
                           self.window("system_type:varnok_cpus_used:rate5m", "cec9", at))
            counted = [sum(c["cputime"] for c in s["systems"][0]["cpus"]) for s in (first, last)]
            recorded = (counted[1] - counted[0]) / incident.US / (last["stamp"] - first["stamp"])
            self.assertAlmostEqual(prod, recorded, delta=1e-9)
            widest["used"] = max(widest["used"], abs(prod - recorded))
            # z/VM: LINUX1's busy share of its two virtual CPUs.
            busy = self.tool_figures(
                "vm9", *self.window("system:varnok_guest_cpu_busy:ratio_rate5m", "vm9", at))
            shares = self.prometheus.query(self.panel_query("vm9", "Busy share per system", "B"),
                                           at)
            [share] = [v for k, v in shares.items() if ("system", "LINUX1") in k]
            self.assertAlmostEqual(share * 100 * 2, busy["LINUX1"], delta=0.005 + 1e-9)
            widest["busy"] = max(widest["busy"], abs(share * 200 - busy["LINUX1"]))
        print("\nPrometheus against varnok-top at %d moments: busy shares within %.4f "
              "points of its figures (2 decimals), CPUs used within %.1e of the "
              "recording's counters" % (len(MOMENTS), widest["busy"], widest["used"]),
              file=sys.stderr)

    def test_the_incident_is_in_the_capacity_row(self):
        during = START + incident.INCIDENT[0] + 600
        quiet = START + 1800
        series = {
            # The CP pool: PROD's two CPs at 0.30, then 0.95, each; 0.02 of
            # the two physical CPs managed.
            ("Used CPUs and forecast", "A"): ({"type": "CP"}, 2 * incident.LPAR_QUIET,
                                             2 * incident.LPAR_BUSY),
            ("Headroom per pool", "A"): ({"type": "CP"}, 2 - 2 * incident.LPAR_QUIET - 0.02,
                                         2 - 2 * incident.LPAR_BUSY - 0.02),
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
                    found = [v for k, v in self.prometheus.query(expr, at).items()
                             if set(labels.items()) <= set(k)]
                    # The counters are read within the stamps' seconds:
                    # CPUs over stamps are off by up to that over the window.
                    self.assertEqual(len(found), 1, expr)
                    self.assertAlmostEqual(found[0], wanted, delta=0.01)
        # The day's 95th percentile of the CP pool at the end of the span:
        # the incident, a sixth of it, at its peak.
        expr = self.panel_query("cec9", "Used CPUs and forecast", "B")
        [p95] = [v for k, v in self.prometheus.query(expr, END).items() if ("type", "CP") in k]
        self.assertAlmostEqual(p95, 2 * incident.LPAR_BUSY, delta=0.01)


def need_setup():
    reasons = ["missing programs: " + p for p in ("prometheus", "promtool") if not shutil.which(p)]
    for name, program in (("VARNOK_EXPORTER", EXPORTER), ("VARNOK_TOP", TOP)):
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
