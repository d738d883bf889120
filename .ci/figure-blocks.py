#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every block of figures in the documents (the tracked *.md files) comes
from a script and has the form that script gives it.

A block stands between <!-- figures:NAME --> and <!-- /figures:NAME -->,
and bench/paste-figures.sh fills it. Each NAME is listed below with its
document, the source that writes the section (which must name it there)
and its form: "fenced" a code block alone, "table" text with Markdown
tables whose rows all have the header's cells, "text" lines with neither.
A mark of another form, a block of a name not listed, a listed block
missing, or marks that do not pair up fail the check. Whether the figures
are this build's is .ci/doc-figures.sh --check's part.

    .ci/figure-blocks.py
"""
import os
import re
import subprocess
import sys

# name: (document, source, what the source says where it writes it, form)
FIGURES = {
    "sweep": ("docs/TESTING.md", ".ci/doc-figures.sh", "docs/TESTING.md sweep\n", "fenced"),
    "zvm-sweep": ("docs/TESTING.md", ".ci/doc-figures.sh", "docs/TESTING.md zvm-sweep\n",
                  "fenced"),
    "demo": ("README.md", ".ci/doc-figures.sh", "README.md demo\n", "fenced"),
    **{"bench-" + name: ("docs/PERFORMANCE.md", "bench/summary.cpp",
                         'begin_figures("bench-%s")' % name, form)
       for name, form in (("conditions", "text"), ("snapshot", "table"),
                          ("flatness", "fenced"), ("mount-tables", "table"),
                          ("wide", "table"), ("heap", "table"), ("syscalls", "fenced"))},
    "exporter-scrape": ("docs/PERFORMANCE.md", "bench/exporter-scrape.sh",
                        "--section exporter-scrape docs/PERFORMANCE.md", "table"),
    "exporter-attacks": ("docs/PERFORMANCE.md", "bench/exporter-attacks.sh",
                         "--section exporter-attacks docs/PERFORMANCE.md", "table"),
    "python": ("docs/PYTHON.md", "bench/python-figures.sh",
               "--section python docs/PYTHON.md", "table"),
    "recording": ("docs/RECORDING.md", "bench/recording-figures.sh",
                  "--section recording docs/RECORDING.md", "table"),
    "report": ("docs/REPORTING.md", ".ci/report-figures.sh",
               "--section report docs/REPORTING.md", "fenced"),
    "report-cost": ("docs/REPORTING.md", "bench/report-figures.sh",
                    "--section report-cost docs/REPORTING.md", "table"),
}

OPEN = re.compile(r"^<!-- figures:([A-Za-z0-9_-]+) -->$")
CLOSE = re.compile(r"^<!-- /figures:([A-Za-z0-9_-]+) -->$")
# Lines that look like marks of figures, or of the forms used before.
MARK_LIKE = re.compile(r"^\s*<!--.*(figures|: *(begin|end)\b)")


def blocks(document, lines, problems):
    """The blocks of a document: {name: their lines}."""
    found, name, start = {}, None, 0
    for number, line in enumerate(lines, 1):
        opened, closed = OPEN.match(line), CLOSE.match(line)
        where = "%s:%d" % (document, number)
        if name is None and opened:
            name, start = opened.group(1), number
            if name in found:
                problems.append("%s: a second block of %s" % (where, name))
        elif name is not None and closed and closed.group(1) == name:
            found[name] = lines[start:number - 1]
            name = None
        elif opened or closed or MARK_LIKE.match(line):
            problems.append("%s: not a mark of figures here: %s" % (where, line))
    if name is not None:
        problems.append("%s:%d: the block of %s is not closed" % (document, start, name))
    return found


def cells(row):
    return len(re.split(r"(?<!\\)\|", row.strip())) - 2


def form_problem(form, text):
    """What is wrong with the lines of a block for its form, or None."""
    if not text:
        return "empty"
    fences = [i for i, line in enumerate(text) if line.startswith("```")]
    if form == "fenced":
        return None if fences == [0, len(text) - 1] and len(text) > 2 else \
            "not one code block alone"
    if fences:
        return "a code block in a block of %s" % form
    rows = [i for i, line in enumerate(text) if line.startswith("|")]
    if form == "text":
        return "a table in a block of text" if rows else None
    if not rows:
        return "no table"
    for i in rows:
        if i == 0 or not text[i - 1].startswith("|"):  # a table's header
            if i + 1 >= len(text) or not re.match(r"^\|(\s*:?-+:?\s*\|)+$", text[i + 1]):
                return "line %d: a table's header without its delimiter row" % (i + 1)
            header = cells(text[i])
        if cells(text[i]) != header:
            return "line %d: %d cells, the header has %d" % (i + 1, cells(text[i]), header)
    return None


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
    documents = subprocess.run(["git", "ls-files", "*.md"], capture_output=True, text=True,
                               check=True).stdout.split()
    problems, seen = [], set()
    for document in documents:
        with open(document, encoding="utf-8") as file:
            lines = file.read().split("\n")
        for name, text in blocks(document, lines, problems).items():
            seen.add((document, name))
            if name not in FIGURES or FIGURES[name][0] != document:
                problems.append("%s: a block of %s, which no script writes there"
                                % (document, name))
                continue
            problem = form_problem(FIGURES[name][3], text)
            if problem:
                problems.append("%s: the block of %s: %s" % (document, name, problem))
    for name, (document, source, says, _) in sorted(FIGURES.items()):
        if (document, name) not in seen:
            problems.append("%s: no block of %s (written by %s)" % (document, name, source))
        with open(source, encoding="utf-8") as file:
            if says not in file.read():
                problems.append("%s does not write %s (no %r there)" % (source, name, says))
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print("%d blocks of figures, each from its script and of its form" % len(seen))
    return 0


if __name__ == "__main__":
    sys.exit(main())
