#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The rendered Grafana dashboard against the dashboard JSON model.

Grafana is not in Debian's archive, so the dashboard is checked against the
fields that the dashboard model's documentation lists for a dashboard, its
panels, their targets and the template variables
(https://grafana.com/docs/grafana/latest/dashboards/build-dashboards/view-dashboard-json-model/),
and its queries, with the variables substituted, are parsed by promtool.
The live tests (live_test.py, backfill_test.py) import queries() and
applies() to run them.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Fields of a dashboard as the model documents a new one, with their types.
DASHBOARD_FIELDS = {
    "uid": str, "title": str, "tags": list, "timezone": str, "editable": bool,
    "graphTooltip": int, "panels": list, "time": dict, "timepicker": dict,
    "templating": dict, "annotations": dict, "refresh": str, "schemaVersion": int,
    "version": int, "links": list,
}
PANEL_FIELDS = {"id": int, "type": str, "title": str, "gridPos": dict}
GRID_WIDTH = 24
VARIABLE = re.compile(r"\$\{?(\w+)\}?")
RANGE = re.compile(r"\[([^\]]+)\]")


def substitute(text, values):
    """The text with $name and ${name} replaced by values[name]."""
    return VARIABLE.sub(lambda m: values[m.group(1)], text)


def queries(dashboard, values):
    """(panel title, refId, expression with the variables substituted) of
    every target of every panel: those of values, the others at their "All"
    (allValue), $__rate_interval at a minute unless values give it."""
    values = {"__rate_interval": "1m",
              **{v["name"]: v["allValue"] for v in dashboard["templating"]["list"]
                 if "allValue" in v},
              **values}
    for panel in dashboard["panels"]:
        for target in panel.get("targets", []):
            yield panel["title"], target["refId"], substitute(target["expr"], values)


def label_values(dashboard, name):
    """(series selector, label) of the label_values() query of variable
    name, with the variables before it at their "All"."""
    variables = dashboard["templating"]["list"]
    [definition] = [v["query"]["query"] for v in variables if v["name"] == name]
    definition = substitute(definition, {v["name"]: v.get("allValue", "") for v in variables})
    return re.fullmatch(r"label_values\((.+), (\w+)\)", definition).groups()


def applies(expr, layout):
    """Whether expr shows data of a machine of layout ("lpar" or "zvm"): a
    query of neither the LPAR's CPU series nor z/VM's guests applies to
    both."""
    lpar = "varnok_cpu_" in expr or "physical_cpu" in expr
    zvm = "varnok_guest_" in expr or "hypervisor_cpus" in expr
    if not lpar and not zvm:
        return True
    return lpar if layout == "lpar" else zvm


def type_errors(where, thing, fields):
    for name, kind in fields.items():
        if not isinstance(thing.get(name), kind):
            yield "%s: %s missing or not %s" % (where, name, kind.__name__)


def overlaps(a, b):
    return (a["x"] < b["x"] + b["w"] and b["x"] < a["x"] + a["w"]
            and a["y"] < b["y"] + b["h"] and b["y"] < a["y"] + a["h"])


def panel_errors(dashboard):
    ids, grids = set(), []
    for panel in dashboard.get("panels", []):
        where = "panel %r" % panel.get("title")
        yield from type_errors(where, panel, PANEL_FIELDS)
        if panel.get("id") in ids:
            yield where + ": id %s twice" % panel.get("id")
        ids.add(panel.get("id"))
        grid = panel.get("gridPos", {})
        if not all(isinstance(grid.get(k), int) for k in "xywh"):
            yield where + ": gridPos needs integers x, y, w, h"
            continue
        if grid["x"] < 0 or grid["w"] < 1 or grid["x"] + grid["w"] > GRID_WIDTH:
            yield where + ": gridPos outside the 24 columns"
        for other, other_grid in grids:
            if overlaps(grid, other_grid):
                yield where + ": overlaps panel %r" % other
        grids.append((panel.get("title"), grid))
        refs = [t.get("refId") for t in panel.get("targets", [])]
        if panel["type"] != "row" and (not refs or len(set(refs)) != len(refs)):
            yield where + ": targets need distinct refIds"
        for target in panel.get("targets", []):
            if not isinstance(target.get("expr"), str) or not target["expr"]:
                yield where + ": a target without expr"
            # Grafana's window for rates, which follows the scrape interval
            # and the panel's resolution: no window of its own.
            for window in RANGE.findall(target.get("expr", "")):
                if window != "$__rate_interval":
                    yield where + ": a range of [%s], not [$__rate_interval]" % window
            if target.get("datasource", {}).get("uid") != "${datasource}":
                yield where + ": a target not on the datasource variable"


def variable_errors(dashboard):
    variables = dashboard.get("templating", {}).get("list", [])
    names = {v.get("name") for v in variables}
    for variable in variables:
        yield from type_errors("variable %r" % variable.get("name"), variable,
                               {"name": str, "type": str})
    kinds = {v.get("name"): v.get("type") for v in variables}
    if "datasource" not in kinds.values():
        yield "no datasource variable"
    if "query" not in kinds.values():
        yield "no variable for the machine"
    used = set()
    for panel in dashboard.get("panels", []):
        for target in panel.get("targets", []):
            used |= set(VARIABLE.findall(json.dumps(target)))
    for name in sorted(used - names - {"__rate_interval"}):
        yield "variable $%s used but not defined" % name
    # A fleet's dashboard is narrowed to a job and a site before a machine.
    for name in ("job", "site"):
        if kinds.get(name) != "query":
            yield "no variable for the %s" % name


def errors(dashboard):
    yield from type_errors("dashboard", dashboard, DASHBOARD_FIELDS)
    if not 8 <= len(dashboard.get("uid", "")) <= 40:
        yield "uid must have 8 to 40 characters"
    if not {"from", "to"} <= set(dashboard.get("time", {})):
        yield "time needs from and to"
    if not isinstance(dashboard.get("templating", {}).get("list"), list):
        yield "templating needs a list"
    yield from panel_errors(dashboard)
    yield from variable_errors(dashboard)


def parse_errors(dashboard):
    """Parses every query with promtool, as recording rules of one file."""
    rules = [{"record": "dashboard:query:%d" % i, "expr": expr}
             for i, (_, _, expr) in enumerate(queries(dashboard, {}))]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "queries.yaml")
        with open(path, "w") as out:
            json.dump({"groups": [{"name": "dashboard", "rules": rules}]}, out)
        run = subprocess.run(["promtool", "check", "rules", path], capture_output=True, text=True)
        if run.returncode != 0:
            yield "promtool: " + run.stdout + run.stderr


def main():
    with open(sys.argv[1]) as file:
        dashboard = json.load(file)
    found = list(errors(dashboard))
    # The queries are parsed once the rest holds (their variables defined).
    if not found and shutil.which("promtool"):
        found += list(parse_errors(dashboard))
    elif not found and os.environ.get("CI") == "true":
        found.append("promtool is missing")
    for error in found:
        print("FAIL:", error)
    print("%d panels" % len(dashboard.get("panels", [])))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
