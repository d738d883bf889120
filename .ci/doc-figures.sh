#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pastes the figures that a program of the build prints into the documents,
# between the marks
#   <!-- figures:NAME -->
#   ...
#   <!-- /figures:NAME -->
# (bench/paste-figures.sh, as for the measured figures), so that no figure
# there is typed by hand. Needs build/ (20-test).
#
#   .ci/doc-figures.sh           rewrite the documents
#   .ci/doc-figures.sh --check   fail, showing the difference, where a
#                                document differs from what it would get
#
# Figures:
#   sweep  docs/TESTING.md: the fault sweeps' points, trees and nulls per
#          call and errno (build/tests/robust/varnok_sweep; the counts are
#          those of its fixed fixture, the same on every run)
#   zvm-sweep  docs/TESTING.md: the same of the z/VM guest call, its
#          allocations and the sum of its system call points
#   demo   README.md: the start of the demonstration's snapshot
#          (build/bin/varnok-snapshot --demo), whose values are fixed; only
#          the time of the refresh in its title changes, so a difference in
#          that alone is none
#   top    docs/varnok-top.txt, the whole file: build/bin/varnok-top --demo
#          in a tmux pane of 100x24, the systems view and the CPU view of
#          the first system. Written when tmux is there; not compared by
#          --check, since the shares on the screen move on with each
#          interval of the live view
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
# The live view's tmux server, if one was started, ends with the script.
socket=varnok-figures-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

# The sweep's report, one line per call and errno, without its prefix.
build/tests/robust/varnok_sweep --gtest_filter='Sweep.Every*' 2>&1 |
    sed -n 's/^\[ sweep    \] //p' >"$scratch/sweep"
# The z/VM call's sweep: its allocations, and all its system call points.
build/tests/robust/varnok_sweep --gtest_filter='ZvmSweep.Every*' 2>&1 |
    sed -n 's/^\[ sweep    \] //p' | sed -n '1,4p;$p' >"$scratch/zvm-sweep"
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
for figure in sweep zvm-sweep demo; do
    if [ ! -s "$scratch/$figure" ] || [ "$(wc -l <"$scratch/$figure")" -lt 3 ]; then
        echo "no figures for $figure" >&2
        exit 1
    fi
done

# The live view's two screens, as a person sees them in tmux.
top_screens() { # output
    local first second
    tmux -L "$socket" -f /dev/null new-session -d -x 100 -y 24 -s top -c "$PWD" \
        "LC_ALL=C.UTF-8 build/bin/varnok-top --demo; sleep 600"
    first=$(pane_showing "$socket" '^TOTAL ')
    tmux -L "$socket" send-keys -t top Down Enter
    second=$(pane_showing "$socket" '^CPUs of ')
    tmux -L "$socket" kill-server 2>/dev/null || true
    {
        echo 'varnok-top --demo in a tmux pane of 100x24, as capture-pane -p shows it: the systems view,'
        echo 'then Down and Enter, the CPU view of the first system.'
        echo
        printf '%s\n' "$first"
        echo
        printf -- '-%.0s' {1..96}
        echo
        echo
        printf '%s\n' "$second"
    } >"$1"
}

# The pane once a line of it matches, within ten seconds.
pane_showing() { # socket pattern
    local pane waited=0
    while [ $waited -lt 100 ]; do
        pane=$(tmux -L "$1" capture-pane -p -t top)
        if grep -q "$2" <<<"$pane"; then
            printf '%s\n' "$pane"
            return 0
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    echo "the live view showed no line matching $2" >&2
    printf '%s\n' "$pane" >&2
    exit 1
}

# A document without the times of refreshes, which change from run to run.
timeless() { # document
    sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/(time)/g' "$1"
}

status=0
while read -r document figure; do
    cp "$document" "$scratch/document"
    { echo '```'; cat "$scratch/$figure"; echo '```'; } |
        bench/paste-figures.sh --section "$figure" "$scratch/document"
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
docs/TESTING.md zvm-sweep
README.md demo
FIGURES
if [ "$check" = no ]; then
    if command -v tmux >/dev/null; then
        top_screens "$scratch/top"
        if ! cmp -s <(timeless "$scratch/top") <(timeless docs/varnok-top.txt); then
            cp "$scratch/top" docs/varnok-top.txt
            echo "docs/varnok-top.txt: pasted the live view"
        fi
    else
        echo "tmux is missing: docs/varnok-top.txt left as it is" >&2
    fi
fi
if [ "$check" = yes ] && [ "$status" -eq 0 ]; then
    echo "the documents hold the figures of this build"
fi
exit "$status"
