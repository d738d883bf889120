#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the benchmark as docs/PERFORMANCE.md describes it and
# pastes its figures into that document (bench/paste-figures.sh). Run as
# root for the longer mount tables, which need a private mount namespace.
# Extra arguments go to the benchmark binary; the whole output is kept in
# BUILD/bench-output.txt.
#
#   bench/update-performance.sh [BUILD [ARGUMENTS...]]   (default build-bench/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_WERROR=ON \
    -DVARNOK_BUILD_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target varnok_bench >/dev/null
"$build/bench/varnok_bench" --varnok_wide=1 --benchmark_repetitions=3 \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_color=false "$@" | tee "$build/bench-output.txt"
bench/paste-figures.sh "$build/bench-output.txt" docs/PERFORMANCE.md
echo "docs/PERFORMANCE.md: figures pasted from $build/bench-output.txt"
