#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Scrape latency, memory and compression of varnok-exporter on plain trees in
# /dev/shm: 1 partition of 4 CPUs, 100 of 32 and 1000 of 64 (with as many
# physical CPUs at the root). Ten rounds, each in a second of its own (the
# update file stamped with that second, as a refresh would): a scrape that is
# the first of its second (a snapshot), and a snapshot of the same tree taken
# apart from the exporter by a program of its own calling the library, the
# two taking turns at going first; then a scrape in the same second where
# the first left time for it (served from the last snapshot). The ratio is
# the scrape's median over the separate snapshot's. Then one compressed.
#
# The figures go to standard output and, as a table, into docs/PERFORMANCE.md
# as the figures exporter-scrape (bench/paste-figures.sh), with the targets:
# at 1000x64 an RSS of at most 48 MiB and a scrape of at most 1.15 times the
# separate snapshot, at 100x32 a scrape of at most 1.10 times it.
#
#   bench/exporter-scrape.sh [BUILD]     (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
exporter=${1:-build}/bin/varnok-exporter
library=$(realpath "${1:-build}/libvarnok.so.0")
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# The targets of a tree: peak RSS in KiB, scrape over snapshot ("-": none).
target() {
    case $1 in
    1000x64) echo "49152 1.15" ;;
    100x32) echo "- 1.10" ;;
    *) echo "- -" ;;
    esac
}
goal() {
    local text=""
    [ "$2" != - ] && text="≤ $2× the separate snapshot"
    [ "$1" != - ] && text="$text, peak ≤ $(($1 / 1024)) MiB"
    echo "${text:--}"
}

rows=()
for tree in 1x4 100x32 1000x64; do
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
    # The stamp of a refresh, written just before each snapshot (the
    # scrape's and the separate one): a walk of a big tree takes longer than
    # a second, and a stamp that changed meanwhile would make the library
    # take it again.
    date +%s > "$root/update"
    "$exporter" -l 127.0.0.1:0 "$root" 2> "$root.log" &
    server=$!
    until grep -qs serving "$root.log"; do sleep 0.05; done
    url=$(sed -n 's/.*serving //p' "$root.log")
    # The rounds: lines "scrape SECONDS", "snapshot SECONDS" and
    # "cached SECONDS".
    python3 - "$root" "$url" "$library" > "$root.rounds" <<'PY'
import ctypes, os, subprocess, sys, time
root, url, library = sys.argv[1], sys.argv[2], sys.argv[3]
varnok = ctypes.CDLL(library)
varnok.get_hypervisor_info.restype = ctypes.c_void_p
varnok.get_hypervisor_info.argtypes = [ctypes.c_char_p]
varnok.release_hypervisor_info.argtypes = [ctypes.c_void_p]
def stamp():
    second = int(time.time())
    with open(os.path.join(root, "update"), "w") as out:
        out.write("%d\n" % second)
    return second
def scrape():
    return float(subprocess.run(["curl", "-s", "-o", root + ".body", "-w", "%{time_total}", url],
                                check=True, capture_output=True, text=True).stdout)
def snapshot():
    begun = time.perf_counter()
    info = varnok.get_hypervisor_info(root.encode())
    taken = time.perf_counter() - begun
    if not info:
        sys.exit("no snapshot of " + root)
    varnok.release_hypervisor_info(info)
    return taken
for number in range(10):
    # A second of its own, begun.
    time.sleep(1.05 - time.time() % 1)
    second = stamp()
    for kind in (("scrape", "snapshot") if number % 2 == 0 else ("snapshot", "scrape")):
        stamp()
        print(kind, "%.6f" % (scrape() if kind == "scrape" else snapshot()))
    if int(time.time()) == second:
        print("cached", "%.6f" % scrape())
PY
    mapfile -t fresh < <(sed -n 's/^scrape //p' "$root.rounds")
    mapfile -t snapshot < <(sed -n 's/^snapshot //p' "$root.rounds")
    mapfile -t cached < <(sed -n 's/^cached //p' "$root.rounds")
    [ ${#cached[@]} -gt 0 ] || cached=(-)
    date +%s > "$root/update"
    bytes=$(curl -s "$url" | wc -c)
    date +%s > "$root/update"
    compressed=$(curl -s -H 'Accept-Encoding: gzip' "$url" | wc -c)
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$server/status")
    peak=$(awk '/^VmHWM/ {print $2}' "/proc/$server/status")
    kill "$server"
    wait "$server" 2>/dev/null || true
    rm -rf "$root" "$root.log" "$root.body" "$root.rounds"

    scrape=$(median "${fresh[@]}")
    taken=$(median "${snapshot[@]}")
    read -r rss_target ratio_target < <(target "$tree")
    verdict=met
    if [ "$rss_target" != - ] && [ "$peak" -gt "$rss_target" ]; then verdict=missed; fi
    if [ "$ratio_target" != - ] &&
        awk -v r="$(ratio "$scrape" "$taken")" -v t="$ratio_target" 'BEGIN { exit !(r > t) }'; then
        verdict=missed
    fi
    [ "$rss_target$ratio_target" = -- ] && verdict=-
    printf '%-7s scrape %s s, separate snapshot %s s (%s x), same-second %s s, %s bytes, gzip %s bytes (%s x smaller), RSS %s KiB, peak %s KiB, targets %s\n' \
        "$tree" "$scrape" "$taken" "$(ratio "$scrape" "$taken")" "$(median "${cached[@]}")" \
        "$bytes" "$compressed" "$(ratio "$bytes" "$compressed")" "$rss" "$peak" "$verdict"
    rows+=("| $tree | $scrape s | $taken s | $(ratio "$scrape" "$taken")× | $(median "${cached[@]}") s | $bytes | $compressed ($(ratio "$bytes" "$compressed")× smaller) | $((rss / 1024)) MiB | $((peak / 1024)) MiB | $(goal "$rss_target" "$ratio_target") | $verdict |")
done

{
    echo "Measured by \`bench/exporter-scrape.sh\` on $(date -u +%Y-%m-%d), $(nproc) processors:"
    echo
    echo "| Tree | Scrape with a snapshot | Separate snapshot | Ratio | Scrape in the same second | Bytes | gzip | RSS after | Peak RSS | Target | |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
    printf '%s\n' "${rows[@]}"
} | bench/paste-figures.sh --section exporter-scrape docs/PERFORMANCE.md
