#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The figures of recordings in docs/RECORDING.md: builds the benchmark in
# build-bench/, runs varnok_recording_bench on a 100×32 tree and pastes its
# table, with the machine it ran on, as the figures recording
# (bench/paste-figures.sh).
#
#   bench/recording-figures.sh            update docs/RECORDING.md
#   bench/recording-figures.sh --print    print the table only
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_BUILD_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target varnok_recording_bench >/dev/null
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
{
    build-bench/bench/varnok_recording_bench 100 32 60 "$scratch"
    echo
    echo "Measured on $(nproc) × $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo |
        head -n 1), files in $(df --output=fstype "$scratch" | tail -n 1), by" \
        "\`bench/recording-figures.sh\`."
} >"$scratch/table"
if [ "${1:-}" = --print ]; then
    cat "$scratch/table"
    exit 0
fi
bench/paste-figures.sh --section recording docs/RECORDING.md <"$scratch/table"
echo "updated docs/RECORDING.md"
