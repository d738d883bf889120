#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The mixin's settings of the alerts take effect on every alert: rendered
with a runbook pattern and severities of one's own, each alert links its
runbook by that pattern and carries one of those severities (the critical
ones where the shipped files have critical); with an empty pattern, none
links a runbook. Exit 77 without jsonnet (a failure under CI=true).

Usage: settings_check.py MONITORING_SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys

CASES = {
    "shipped": {},
    "own runbooks and severities": {"runbookURLPattern": "https://wiki.example.org/varnok/%s",
                                    "criticalSeverity": "page", "warningSeverity": "ticket"},
    "no runbooks": {"runbookURLPattern": ""},
}


def alerts(source, settings):
    """The rendered alerting rules with settings over the shipped ones."""
    code = "((import 'mixin.libsonnet') + { _config+:: %s }).prometheusAlerts" % json.dumps(
        settings)
    rendered = subprocess.run(["jsonnet", "-J", source, "-e", code], check=True,
                              capture_output=True, text=True).stdout
    return [rule for group in json.loads(rendered)["groups"] for rule in group["rules"]]


def errors(source):
    shipped = {rule["alert"]: rule["labels"]["severity"] for rule in alerts(source, {})}
    if set(shipped.values()) != {"critical", "warning"}:
        yield "shipped severities: %s" % sorted(set(shipped.values()))
    for case, settings in CASES.items():
        pattern = settings.get("runbookURLPattern",
                               "file:///usr/share/varnok/monitoring/MONITORING.md#%s")
        severity = {"critical": settings.get("criticalSeverity", "critical"),
                    "warning": settings.get("warningSeverity", "warning")}
        for rule in alerts(source, settings):
            name = rule["alert"]
            url = rule["annotations"].get("runbook_url")
            wanted = pattern % name.lower() if pattern else None
            if url != wanted:
                yield "%s: %s: runbook_url %r, not %r" % (case, name, url, wanted)
            if rule["labels"]["severity"] != severity[shipped[name]]:
                yield "%s: %s: severity %r, not %r" % (case, name, rule["labels"]["severity"],
                                                       severity[shipped[name]])


def main():
    if not shutil.which("jsonnet"):
        print("SKIP: jsonnet is missing")
        return 1 if os.environ.get("CI") == "true" else 77
    found = list(errors(sys.argv[1]))
    for error in found:
        print("FAIL:", error)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
