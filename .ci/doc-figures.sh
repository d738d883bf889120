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
#   demo   README.md: the start of the demonstration's snapshot
#          (build/bin/varnok-snapshot --demo), whose values are fixed; only
#          the time of the refresh in its title changes, so a difference in
#          that alone is none
set -euo pipefail
cd "$(dirname "$0")/.."

check=no
if [ "${1:-}" = --check ]; then
    check=yes
fi
for program in build/tests/robust/varnok_sweep build/bin/varnok-snapshot; do
    if [ ! -x "$program" ]; then
        echo "missing $program: run .ci/steps/20-test.sh first" >&2
        exit 1
    fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The sweep's report, one line per call and errno, without its prefix.
build/tests/robust/varnok_sweep --gtest_filter='Sweep.Every*' 2>&1 |
    sed -n 's/^\[ sweep    \] //p' >"$scratch/sweep"
# The demonstration as a new user first sees it: the title, the hypervisor
# and its first CPU, and the first partition with its first CPU.
# In UTF-8, as most terminals are: the tree is drawn with its lines.
LC_ALL=C.UTF-8 build/bin/varnok-snapshot --demo >"$scratch/demo-output"
{
    echo '$ build/bin/varnok-snapshot --demo'
    sed -n '1,4p' "$scratch/demo-output"
    echo '…'
    grep -m1 -A1 '^├─LINUX1 ' "$scratch/demo-output"
} >"$scratch/demo"
for figure in sweep demo; do
    if [ ! -s "$scratch/$figure" ] || [ "$(wc -l <"$scratch/$figure")" -lt 3 ]; then
        echo "no figures for $figure" >&2
        exit 1
    fi
done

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

# A document without the times of refreshes, which change from run to run.
timeless() { # document
    sed -E 's/^Refreshed [0-9-]+ [0-9:]+ UTC/Refreshed (time) UTC/' "$1"
}

status=0
while read -r document figure; do
    paste_figure "$document" "$figure" "$scratch/$figure" >"$scratch/document" || {
        echo "$document has no marker for the figures of $figure" >&2
        exit 1
    }
    if cmp -s <(timeless "$document") <(timeless "$scratch/document"); then
        continue
    fi
    if [ "$check" = yes ]; then
        diff -u "$document" "$scratch/document" || true
        echo "$document: the figures of $figure differ from this build's; paste them with .ci/doc-figures.sh"
        status=1
    else
        cp "$scratch/document" "$document"
        echo "$document: pasted the figures of $figure"
    fi
done <<'FIGURES'
docs/TESTING.md sweep
README.md demo
FIGURES
if [ "$check" = yes ] && [ "$status" -eq 0 ]; then
    echo "the documents hold the figures of this build"
fi
exit "$status"
