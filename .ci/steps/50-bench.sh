#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark in a build directory of its own and runs it once on
# the smallest tree, as a smoke check: the readers must agree on the records
# and the summary must come out, with one round and mount tables of 30 and
# 300 entries (where a private mount namespace can be made); then the
# figures of recordings on a small tree. No timing is asserted.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_WERROR=ON \
    -DVARNOK_BUILD_BENCH=ON -DBUILD_TESTING=OFF
cmake --build build-bench --target varnok_bench
build-bench/bench/varnok_bench --benchmark_filter='1x4|mount_table' --benchmark_min_time=0.01 \
    --benchmark_color=false --varnok_rounds=1 --varnok_mounts=30,300
# The z/VM guest snapshot against its floor: the two must read the same
# records of both trees, and the summary must come out (a few seconds).
cmake --build build-bench --target varnok_zvm_bench
build-bench/bench/varnok_zvm_bench --benchmark_min_time=0.01 --benchmark_color=false
# The figures of recordings, on a small tree: the three files are written
# and read back whole.
cmake --build build-bench --target varnok_recording_bench
recording_scratch=$(mktemp -d)
build-bench/bench/varnok_recording_bench 4 4 3 "$recording_scratch"
rm -rf "$recording_scratch"
