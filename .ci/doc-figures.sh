#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pastes the figures that a program of the build prints into the documents,
# between the markers
#   <!-- figures: NAME (...) -->
#   ...
#   <!-- /figures: NAME -->
# so that no figure there is typed by hand. Needs build/ (20-test).
#
#   .ci/doc-figures.sh           rewrite the documents
#   .ci/doc-figures.sh --check   fail, showing the difference, where a
#                                document differs from what it would get
#
# Figures:
#   sweep  docs/TESTING.md: the fault sweeps' points, trees and nulls per
#          call and errno (build/tests/robust/varnok_sweep; the counts are
#          those of its fixed fixture, the same on every run)
set -euo pipefail
cd "$(dirname "$0")/.."

check=no
if [ "${1:-}" = --check ]; then
    check=yes
fi
sweep=build/tests/robust/varnok_sweep
if [ ! -x "$sweep" ]; then
    echo "missing $sweep: run .ci/steps/20-test.sh first" >&2
    exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The sweep's report, one line per call and errno, without its prefix.
"$sweep" --gtest_filter='Sweep.Every*' 2>&1 | sed -n 's/^\[ sweep    \] //p' >"$scratch/sweep"
if [ ! -s "$scratch/sweep" ]; then
    echo "$sweep reported no figures" >&2
    exit 1
fi

# Replaces what stands between the markers of one figure with a text block
# of the file given.
paste_figure() { # document name figures-file
    awk -v name="$2" -v figures="$3" '
        $0 ~ "^<!-- figures: " name "[ >]" {
            print; print "```"
            while ((getline line < figures) > 0) print line
            print "```"; skip = 1; found = 1; next
        }
        $0 == "<!-- /figures: " name " -->" { skip = 0 }
        !skip { print }
        END { if (!found) exit 3 }
    ' "$1"
}

status=0
document=docs/TESTING.md
paste_figure "$document" sweep "$scratch/sweep" >"$scratch/document" || {
    echo "$document has no marker for the sweep's figures" >&2
    exit 1
}
if [ "$check" = yes ]; then
    if ! diff -u "$document" "$scratch/document"; then
        echo "$document: the sweep's figures differ from its run; paste them with .ci/doc-figures.sh"
        status=1
    fi
else
    cp "$scratch/document" "$document"
fi
if [ "$check" = yes ] && [ "$status" -eq 0 ]; then
    echo "the documents hold the figures of this build"
fi
exit "$status"
