#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""varnok-report --html opened in headless Chromium: the page loads with
no console message and no outside resource, and each chart's SVG holds the
series it should (the pool's top consumers stacked with the rest and the
capacity line, the headroom, the top consumers' bars, a z/VM hypervisor's
guests); --svg writes one chart of the pool named."""
import html.parser
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# pylint: disable=wrong-import-position
from page_view import CHROMIUM, open_page  # noqa: E402
from recordings import Lpar, Zvm, header, write  # noqa: E402

REPORT = os.environ["VARNOK_REPORT"]
IN_CI = os.environ.get("CI") == "true"
T0 = 1798156800


def lpar_day(partitions=10, minutes=600):
    machine = Lpar({"IFL": 8, "CP": 4},
                   {f"PROD{i}": ["CP", "IFL", "IFL"] for i in range(partitions)}, T0)
    lines = [header("lpar7"), machine.line()]
    for minute in range(1, minutes + 1):
        machine.advance(60, {f"PROD{i}": [0.3 + 0.2 * math.sin(minute / 50 + i),
                                          0.2 + 0.01 * i, 0.1] for i in range(partitions)},
                        mgmt=0.01)
        lines.append(machine.line())
    return lines


def zvm_hour():
    machine = Zvm(4, {f"LINUX{i}": {"vcpus": 2, "weight": 100} for i in range(3)}, T0)
    lines = [header("vm1"), machine.line()]
    for minute in range(1, 61):
        machine.advance(60, {f"LINUX{i}": 0.2 * (i + 1) + minute / 600 for i in range(3)})
        lines.append(machine.line())
    return lines


def lpar_seconds(snapshots, seconds=1, start=T0 + 215):
    """A short recording: snapshots a few seconds apart."""
    machine = Lpar({"IFL": 4}, {"A": ["IFL"], "B": ["IFL", "IFL"]}, start)
    lines = [header("lpar7"), machine.line()]
    for _ in range(snapshots - 1):
        machine.advance(seconds, {"A": 0.5, "B": 0.25})
        lines.append(machine.line())
    return lines


class Charts(html.parser.HTMLParser):
    """Each svg's title, height, the data-series of its series groups and
    of its legend's keys, the points of each series' shapes, the bottoms of
    its bars and the labels of its time axis."""

    def __init__(self):
        super().__init__()
        self.charts = []
        self.in_title = False
        self.in_series = False
        self.tick = False
        self.outside = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        for name in ("src", "href"):
            if name in attrs:
                self.outside.append((tag, attrs[name]))
        if tag == "svg":
            self.charts.append({"title": "", "series": [], "keys": [], "shapes": [],
                                "bars": [], "ticks": [], "height": float(attrs["height"])})
        elif tag == "title" and self.charts:
            self.in_title = True
        elif tag == "g" and attrs.get("class") in ("series", "key"):
            self.in_series = attrs["class"] == "series"
            self.charts[-1][attrs["class"] + "s" if attrs["class"] == "key" else "series"] \
                .append(attrs["data-series"])
        elif tag in ("polygon", "polyline") and self.in_series:
            self.charts[-1]["shapes"].append(
                [tuple(map(float, p.split(","))) for p in attrs["points"].split()])
        elif tag == "rect" and self.in_series:
            self.charts[-1]["bars"].append(float(attrs["y"]) + float(attrs["height"]))
        self.tick = tag == "text" and attrs.get("text-anchor") == "middle"

    def handle_endtag(self, tag):
        if tag == "title":
            self.in_title = False
        elif tag == "g":
            self.in_series = False

    def handle_data(self, data):
        if self.in_title and self.charts and not self.charts[-1]["title"]:
            self.charts[-1]["title"] = data
        elif self.tick:
            self.charts[-1]["ticks"].append(data)


class HtmlTest(unittest.TestCase):
    def setUp(self):
        if CHROMIUM is None:
            if IN_CI:
                self.fail("chromium is missing")
            self.skipTest("chromium is missing")
        self.scratch = tempfile.mkdtemp(prefix="varnok-report-html.")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def report(self, *args):
        result = subprocess.run([REPORT, *args], capture_output=True, timeout=120, check=False,
                                env={"PATH": os.environ.get("PATH", ""), "TZ": "UTC",
                                     "LC_ALL": "C"})
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout

    def test_the_page_and_its_charts(self):
        lpar = os.path.join(self.scratch, "lpar.jsonl")
        zvm = os.path.join(self.scratch, "zvm.jsonl")
        write(lpar, lpar_day())
        write(zvm, zvm_hour())
        page = os.path.join(self.scratch, "report.html")
        document = json.loads(self.report("--html", page, "-J", lpar, zvm))
        with open(page, encoding="utf-8") as file:
            source = file.read()
        self.assertIsNone(re.search(r"<script|url\(|@import|<link", source))
        dom, console = open_page(page)
        self.assertEqual(console, [])
        charts = Charts()
        charts.feed(dom)
        self.assertEqual(charts.outside, [])
        titles = {chart["title"]: chart["series"] for chart in charts.charts}
        lpar_span, zvm_span = document["hypervisors"]
        for pool in lpar_span["pools"]:
            top = [consumer["name"] for consumer in pool["top"]["by_avg"]]
            # The 7 stacked consumers are the top ones by average.
            stacked = titles[f"lpar7: used {pool['type']} CPUs"]
            self.assertEqual(stacked, [*self.top(lpar, pool["type"], 7), "others", "capacity"])
            self.assertEqual(stacked[:5], top)
            self.assertEqual(titles[f"lpar7: {pool['type']} headroom (capacity - used)"],
                             ["headroom"])
            self.assertEqual(len(titles[f"lpar7: top consumers of {pool['type']} (avg, p95)"]),
                             10)
        for chart in charts.charts:
            if ": used " in chart["title"]:
                # Keyed as drawn, top down: the capacity line, then the
                # stack from its top.
                self.assertEqual(chart["keys"], ["capacity", *chart["series"][-2::-1]])
            if ": top consumers of " in chart["title"]:
                # As tall as its bars and their margin.
                self.assertLess(chart["height"] - max(chart["bars"]), 10)
        self.assertEqual(titles["vm1: busy CPUs of the top guests"],
                         ["LINUX2", "LINUX1", "LINUX0"])
        self.assertEqual(len(zvm_span["systems"]), 3)
        # Each stacked chart draws its capacity line as well.
        self.assertEqual(source.count('class="series" data-series="capacity"'), 3)

    def test_short_spans_drawn_with_distinct_ticks(self):
        # (snapshots, seconds apart, form of a tick's label)
        cases = [(2, 1, r"\d\d:\d\d:\d\d"), (3, 1, r"\d\d:\d\d:\d\d"),
                 (8, 1, r"\d\d:\d\d:\d\d"), (20, 60, r"12-25 \d\d:\d\d"),
                 (50, 3600, r"12-2\d \d\d:\d\d"), (30, 86400, r"(12|01)-\d\d")]
        for snapshots, seconds, form in cases:
            with self.subTest(snapshots=snapshots, seconds=seconds):
                path = os.path.join(self.scratch, "short.jsonl")
                write(path, lpar_seconds(snapshots, seconds))
                page = os.path.join(self.scratch, "short.html")
                self.report("--html", page, path)
                charts = Charts()
                with open(page, encoding="utf-8") as file:
                    charts.feed(file.read())
                for chart in charts.charts:
                    for shape in chart["shapes"]:
                        # Each series spans time, even over one interval.
                        self.assertGreater(max(x for x, _ in shape) - min(x for x, _ in shape),
                                           100, chart["title"])
                    if chart["ticks"]:
                        self.assertGreaterEqual(len(chart["ticks"]), 2, chart["title"])
                        self.assertEqual(len(set(chart["ticks"])), len(chart["ticks"]))
                        for tick in chart["ticks"]:
                            self.assertRegex(tick, "^" + form + "$")

    def top(self, path, kind, count):
        document = json.loads(self.report("-J", "-N", str(count), path))
        (pool,) = [p for p in document["hypervisors"][0]["pools"] if p["type"] == kind]
        return [consumer["name"] for consumer in pool["top"]["by_avg"]]

    def test_a_console_message_is_seen(self):
        # The check above can fail: a page that logs is caught.
        page = os.path.join(self.scratch, "logs.html")
        with open(page, "w", encoding="utf-8") as file:
            file.write("<html><body><script>console.error('seen')</script></body></html>")
        self.assertEqual(len(open_page(page)[1]), 1)

    def test_one_chart_as_svg(self):
        lpar = os.path.join(self.scratch, "lpar.jsonl")
        write(lpar, lpar_day(partitions=3, minutes=30))
        chart = os.path.join(self.scratch, "ifl.svg")
        self.report("--svg", chart, "--chart", "IFL", lpar)
        charts = Charts()
        with open(chart, encoding="utf-8") as file:
            charts.feed(file.read())
        self.assertEqual([c["title"] for c in charts.charts], ["lpar7: used IFL CPUs"])
        self.assertEqual(sorted(charts.charts[0]["series"]),
                         ["PROD0", "PROD1", "PROD2", "capacity"])
        result = subprocess.run([REPORT, "--svg", chart, "--chart", "ZIIP", lpar],
                                capture_output=True, check=False, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"no chart of ZIIP", result.stderr)


if __name__ == "__main__":
    unittest.main()
