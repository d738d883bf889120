#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Scrape latency and memory of varnok-exporter on plain trees in /dev/shm:
# 1 partition of 4 CPUs and 100 partitions of 32 CPUs (with as many physical
# CPUs at the root). The update file holds the current second, rewritten
# every 0.1 s as a refresh would stamp it. Ten scrapes 1.1 s apart, each the
# first of its second (a snapshot), each followed by one in the same second
# (served from the last snapshot).
#
#   bench/exporter-scrape.sh [BUILD]     (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
exporter=${1:-build}/bin/varnok-exporter
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

for tree in 1x4 100x32; do
    systems=${tree%x*}
    cpus=${tree#*x}
    root=$(mktemp -d -p /dev/shm)
    python3 - "$root" "$systems" "$cpus" <<'PY'
import os, sys
root, systems, cpus = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def cpu(level, number, partition):
    directory = os.path.join(root, level, "cpus", str(number))
    os.makedirs(directory)
    files = {"type": "CP\n", "mgmtime": "1234567\n"}
    if partition:
        files.update(cputime="5678901234\n", onlinetime="98765432100\n")
    for name, value in files.items():
        with open(os.path.join(directory, name), "w") as out:
            out.write(value)
os.makedirs(os.path.join(root, "hyp"))
with open(os.path.join(root, "hyp/type"), "w") as out:
    out.write("LPAR Hypervisor\n")
for number in range(cpus):
    cpu("", number, False)
for system in range(systems):
    for number in range(cpus):
        cpu("systems/LP%04d" % system, number, True)
PY
    date +%s > "$root/update"
    (while :; do
        date +%s > "$root/update.new"
        mv "$root/update.new" "$root/update"
        sleep 0.1
    done) &
    stamper=$!
    "$exporter" -l 127.0.0.1:0 "$root" 2> "$root.log" &
    server=$!
    until grep -qs serving "$root.log"; do sleep 0.05; done
    url=$(sed -n 's/.*serving //p' "$root.log")
    fresh=()
    cached=()
    snapshot=()
    for _ in $(seq 10); do
        sleep 1.1
        fresh+=("$(curl -s -o /dev/null -w '%{time_total}' "$url")")
        cached+=("$(curl -s -o /dev/null -w '%{time_total}' "$url")")
        snapshot+=("$(curl -s "$url" | sed -n 's/^varnok_snapshot_duration_seconds //p')")
    done
    bytes=$(curl -s "$url" | wc -c)
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$server/status")
    peak=$(awk '/^VmHWM/ {print $2}' "/proc/$server/status")
    printf '%-7s snapshot scrape %s s (median of 10), snapshot %s s, same-second scrape %s s, %s bytes, RSS %s KiB (peak %s KiB)\n' \
        "$tree" "$(median "${fresh[@]}")" "$(median "${snapshot[@]}")" \
        "$(median "${cached[@]}")" "$bytes" "$rss" "$peak"
    kill "$server" "$stamper"
    wait "$server" "$stamper" 2>/dev/null || true
    rm -rf "$root" "$root.log"
done
