#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost of varnok-report in docs/REPORTING.md: recordings of 7 and 30
# days at a 1-minute interval of 60 partitions × 8 CPUs
# (bench/report_recording.py, zstd), each reported by build/bin/varnok-report
# and decompressed alone by zstd -dc, the best of three runs each, with the
# report's peak resident memory; pasted as the figures report-cost
# (bench/paste-figures.sh).
#
#   bench/report-figures.sh            update docs/REPORTING.md
#   bench/report-figures.sh --print    print the table only
set -euo pipefail
cd "$(dirname "$0")/.."
report=$PWD/build/bin/varnok-report
if [ ! -x "$report" ]; then
    echo "missing $report: run .ci/steps/20-test.sh first" >&2
    exit 1
fi
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The least of three runs' seconds, and the most of their peak memory (KiB).
best_of_three() { # command...
    local seconds memory best="" most=0
    for _ in 1 2 3; do
        /usr/bin/time -o "$scratch/time" -f '%e %M' "$@" >/dev/null 2>&1
        read -r seconds memory <"$scratch/time"
        if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$seconds
        fi
        [ "$memory" -gt "$most" ] && most=$memory
    done
    echo "$best $most"
}

{
    echo "| Span | Snapshots | Compressed | zstd -dc | varnok-report | Ratio | Per snapshot | Peak memory |"
    echo "|---|---|---|---|---|---|---|---|"
    for days in 7 30; do
        file=$scratch/$days.jsonl.zst
        python3 bench/report_recording.py "$days" 60 8 | zstd -q -T0 -o "$file"
        snapshots=$((days * 1440 + 1))
        read -r unpack _ < <(best_of_three zstd -dc "$file")
        read -r reported memory < <(best_of_three "$report" "$file")
        awk -v days="$days" -v n="$snapshots" -v size="$(stat -c %s "$file")" \
            -v unpack="$unpack" -v reported="$reported" -v memory="$memory" 'BEGIN {
            printf "| %d days | %d | %.0f MB | %.2f s | %.2f s | %.1f× | %.1f µs | %.0f MB |\n",
                days, n, size / 1e6, unpack, reported, reported / unpack,
                reported / n * 1e6, memory / 1024 }'
    done
    echo
    echo "Measured on $(nproc) × $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo |
        head -n 1), files in $(df --output=fstype "$scratch" | tail -n 1), by" \
        "\`bench/report-figures.sh\`."
} >"$scratch/table"
if [ "${1:-}" = --print ]; then
    cat "$scratch/table"
    exit 0
fi
bench/paste-figures.sh --section report-cost docs/REPORTING.md <"$scratch/table"
echo "updated docs/REPORTING.md"
