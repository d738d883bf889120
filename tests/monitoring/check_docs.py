#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The monitoring documents against what they describe.

docs/FLEET.md: every file of monitoring/fleet/ appears once, as the block
after the line that names it, byte for byte (the live test runs the files).
docs/MONITORING.md: the alerts' table lists every rendered alert, and only
those, with its duration and its threshold; each has a runbook section.
Every scrape job that an example names (the fleet's files, the documents,
the manual pages) is the one that VarnokExporterDown watches.

Usage: check_docs.py SOURCE_DIR RENDERED_ALERTS
"""
import os
import re
import sys

import yaml

BLOCK = re.compile(r"^`(monitoring/fleet/[^`]+)`:\n\n```yaml\n(.*?)^```$", re.M | re.S)
ROW = re.compile(r"^\| `(Varnok\w+)` \|(.*)$", re.M)


def fleet_errors(source):
    with open(os.path.join(source, "docs", "FLEET.md")) as file:
        doc = file.read()
    blocks = {}
    for name, text in BLOCK.findall(doc):
        if name in blocks:
            yield "FLEET.md shows %s twice" % name
        blocks[name] = text
    fleet = os.path.join(source, "monitoring", "fleet")
    files = {"monitoring/fleet/" + f for f in os.listdir(fleet)}
    for name in sorted(files - set(blocks)):
        yield "FLEET.md does not show " + name
    for name in sorted(set(blocks) - files):
        yield "FLEET.md shows %s, which does not exist" % name
    for name in sorted(files & set(blocks)):
        with open(os.path.join(source, name)) as file:
            if file.read() != blocks[name]:
                yield "FLEET.md's block of %s differs from the file" % name


def threshold(cell):
    """The share or count a table cell names: '90%' is 0.9, '300 s' 300."""
    cell = cell.strip()
    if not cell:
        return None
    if cell.endswith("%"):
        return float(cell[:-1]) / 100
    return float(cell.rstrip(" s"))


def alert_errors(source, rendered):
    with open(os.path.join(source, "docs", "MONITORING.md")) as file:
        doc = file.read()
    rows = {name: [c.strip() for c in rest.split("|")[:-1]] for name, rest in ROW.findall(doc)}
    with open(rendered) as file:
        alerts = {rule["alert"]: rule for group in yaml.safe_load(file)["groups"]
                  for rule in group["rules"]}
    for name in sorted(set(rows) - set(alerts)):
        yield "MONITORING.md lists %s, which is not rendered" % name
    for name, rule in sorted(alerts.items()):
        if "### " + name + "\n" not in doc:
            yield "MONITORING.md has no runbook section for " + name
        if name not in rows:
            yield "MONITORING.md does not list " + name
            continue
        _, limit, duration, severity = rows[name]
        if duration != rule["for"]:
            yield "%s: MONITORING.md says for %s, the rule %s" % (name, duration, rule["for"])
        if severity != rule["labels"]["severity"]:
            yield "%s: MONITORING.md says %s, the rule %s" % (name, severity,
                                                               rule["labels"]["severity"])
        # The thresholds of the rule: every comparison with a number but 0.
        numbers = {float(n) for n in re.findall(r"[<>]=? ?([0-9.]+)", rule["expr"])} - {0.0}
        wanted = threshold(limit)
        if numbers != ({wanted} if wanted is not None else set()):
            yield "%s: MONITORING.md says threshold %r, the rule %s" % (name, limit, numbers)


JOB_NAME = re.compile(r"job_name: *([\w-]+)")


def job_errors(source, rendered):
    with open(rendered) as file:
        [down] = [rule["expr"] for group in yaml.safe_load(file)["groups"]
                  for rule in group["rules"] if rule["alert"] == "VarnokExporterDown"]
    watched = set(re.findall(r'job="([^"]+)"', down))
    examples = [os.path.join(d, f) for d in ("docs", "monitoring/fleet", "man/man1")
                for f in sorted(os.listdir(os.path.join(source, d)))
                if not f.endswith((".png", ".svg"))]
    for name in examples + ["README.md"]:
        with open(os.path.join(source, name)) as file:
            for job in JOB_NAME.findall(file.read()):
                if job not in watched:
                    yield "%s scrapes as job %s; VarnokExporterDown watches %s" % (
                        name, job, " ".join(sorted(watched)))


def main():
    source, rendered = sys.argv[1], sys.argv[2]
    found = (list(fleet_errors(source)) + list(alert_errors(source, rendered))
             + list(job_errors(source, rendered)))
    for error in found:
        print("FAIL:", error)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
