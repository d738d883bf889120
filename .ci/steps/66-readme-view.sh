#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first command in a real terminal: in a tmux window of 80x24
# no line of the demonstration wraps, and at 120 columns the fuller view
# (with the PATH column) is shown.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v tmux >/dev/null; then
    echo "tmux is missing (.ci/deps test installs it)"
    if [ "${CI:-}" = true ]; then exit 1; fi
    echo "SKIP"
    exit 0
fi
demo_command=$(grep -m1 -E '^\.ci/deps( [a-z]+)? && .*varnok-snapshot --demo' README.md)
echo "$demo_command"
scratch=$(mktemp -d)
# One tmux server per view: a server that is still shutting down must not
# take the next window's session with it.
sockets=(varnok-view-$$-80x24 varnok-view-$$-120x24)
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    local socket
    for socket in "${sockets[@]}"; do
        tmux -L "$socket" kill-server 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

# Runs the command in a new window of the given size and prints everything
# it showed, wrapped lines joined into one.
view() {
    local columns=$1 rows=$2 socket=varnok-view-$$-$1x$2 pane
    tmux -L "$socket" -f /dev/null new-session -d -x "$columns" -y "$rows" -s view \
        "cd '$PWD' && export TMPDIR='$scratch' && { $demo_command; }; echo \"view-done \$?\"; sleep 600"
    tmux -L "$socket" set-option -t view history-limit 10000 >/dev/null
    local waited=0
    while true; do
        if ! pane=$(tmux -L "$socket" capture-pane -p -J -S - -t view); then
            echo "the tmux window at ${columns}x$rows went away"
            exit 1
        fi
        if grep -q '^view-done ' <<<"$pane"; then
            break
        fi
        if [ $waited -ge 1200 ]; then
            echo "the command did not finish in 10 minutes at ${columns}x$rows"
            exit 1
        fi
        sleep 0.5
        waited=$((waited + 1))
    done
    tmux -L "$socket" kill-server 2>/dev/null || true
    printf '%s\n' "$pane"
}

check_view() {
    local columns=$1 output=$2 demo
    if ! grep -q '^view-done 0$' <<<"$output"; then
        printf '%s\n' "$output" | tail -n 20
        echo "the command failed at $columns columns"
        exit 1
    fi
    # The demonstration: from its title to the end.
    demo=$(sed -n '/^Refreshed /,/^view-done /p' <<<"$output" | sed '$d')
    if ! grep -q '^LPAR Hypervisor ' <<<"$demo"; then
        printf '%s\n' "$output" | tail -n 20
        echo "no demonstration at $columns columns"
        exit 1
    fi
    local widest line
    widest=$(wc -L <<<"$demo")
    if [ "$widest" -gt "$columns" ]; then
        while IFS= read -r line; do
            if [ ${#line} -gt "$columns" ]; then printf '%s\n' "$line"; fi
        done <<<"$demo"
        echo "lines of $widest characters wrap in $columns columns"
        exit 1
    fi
    printf '%s\n' "$demo" | head -n 4
    echo "... widest line $widest of $columns columns"
}

# The terminal counts characters, not bytes: the tree is drawn in UTF-8.
export LC_ALL=C.UTF-8
narrow=$(view 80 24)
check_view 80 "$narrow"
if sed -n '2p' <<<"$(sed -n '/^Refreshed /,$p' <<<"$narrow")" | grep -q ' PATH '; then
    echo "the 80-column view has the PATH column"
    exit 1
fi
wide=$(view 120 24)
check_view 120 "$wide"
if ! sed -n '/^Refreshed /,$p' <<<"$wide" | sed -n '2p' | grep -q '^NAME  *PATH '; then
    echo "the 120-column view lacks the PATH column"
    exit 1
fi
if [ -n "$(ls -A "$scratch")" ]; then
    echo "the demonstration left $(ls -A "$scratch") behind"
    exit 1
fi
echo "the README's first command fits 80 columns and shows the fuller view at 120"
