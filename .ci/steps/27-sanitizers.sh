#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
export CTEST_OUTPUT_ON_FAILURE=1
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOK_WERROR=ON \
    -DVARNOK_SANITIZE=ON
cmake --build build-sanitize
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize -j"$(nproc)"
