#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the example of docs/REPORTING.md: the text report of the example
# day (tests/report/example_day.py) as the section "report", and the
# screenshot of its HTML page, docs/report.png, taken in headless Chromium
# (tests/report/page_view.py). Needs build/ (20-test) and chromium.
#
#   .ci/report-figures.sh
set -euo pipefail
cd "$(dirname "$0")/.."
report=$PWD/build/bin/varnok-report
if [ ! -x "$report" ]; then
    echo "missing $report: run .ci/steps/20-test.sh first" >&2
    exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
python3 tests/report/example_day.py "$scratch/2026-12-25.jsonl"
{
    echo '```'
    echo '$ varnok-report 2026-12-25.jsonl'
    (cd "$scratch" && TZ=UTC LC_ALL=C.UTF-8 "$report" 2026-12-25.jsonl)
    echo '```'
} >"$scratch/report"
bench/paste-figures.sh --section report docs/REPORTING.md <"$scratch/report"
TZ=UTC "$report" --html "$scratch/report.html" "$scratch/2026-12-25.jsonl" >/dev/null
python3 - "$scratch/report.html" docs/report.png <<'EOF_PYTHON'
import sys
sys.path.insert(0, "tests/report")
from page_view import open_page  # noqa: E402
open_page(sys.argv[1], screenshot=sys.argv[2], size=(1000, 1250))
EOF_PYTHON
echo "docs/REPORTING.md: pasted the report; docs/report.png: the page"
