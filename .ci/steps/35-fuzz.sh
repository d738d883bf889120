#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang and libFuzzer and runs each for half a
# minute from its committed seeds, as many at once as there are cores. A
# crash, a mismatch with a model or with the C library's conversions, a leak
# or an input that takes longer than ten seconds fails the step; libFuzzer
# then leaves the input in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOK_WERROR=ON -DVARNOK_FUZZ=ON \
    -DBUILD_TESTING=OFF -DVARNOK_BUILD_TOOLS=OFF
cmake --build build-fuzz --target varnok_fuzz_values varnok_fuzz_values_differential \
    varnok_fuzz_tree varnok_fuzz_recording

seconds=${VARNOK_FUZZ_SECONDS:-30}
mkdir -p build-fuzz/artifacts
# A fuzzer runs in one process on one core: as many run at once as there are
# cores, so each still has a core of its own for its time.
slots=$(nproc)
targets=()
# Each target with its dictionary and its seeds: the differential target
# starts from the value seeds as well as its own.
while read -r target dictionary seeds; do
    if [ "$(jobs -rp | wc -l)" -ge "$slots" ]; then
        wait -n || true
    fi
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    corpus=build-fuzz/corpus-$target
    mkdir -p "$corpus"
    log=build-fuzz/fuzz-$target.log
    rm -f "build-fuzz/fuzz-$target.status"
    echo "fuzzing $target for ${seconds}s"
    (
        status=0
        # shellcheck disable=SC2086 # the seed directories are separate words
        build-fuzz/fuzz/varnok_fuzz_$target -max_total_time="$seconds" -timeout=10 \
            -print_final_stats=1 -dict="fuzz/$dictionary.dict" \
            -artifact_prefix=build-fuzz/artifacts/$target- \
            "$corpus" $seeds >"$log" 2>&1 || status=$?
        echo "$status" >"build-fuzz/fuzz-$target.status"
    ) &
    targets+=("$target")
done <<'TARGETS'
values values fuzz/corpus/values
values_differential values fuzz/corpus/values fuzz/corpus/values_differential
tree tree fuzz/corpus/tree
recording recording fuzz/corpus/recording
TARGETS
wait

# Each target's figures in turn; the first that failed fails the step.
for target in "${targets[@]}"; do
    log=build-fuzz/fuzz-$target.log
    echo "$target:"
    grep -E '^(stat::|#[0-9]+[[:space:]]+DONE)' "$log" || true
    status=$(cat "build-fuzz/fuzz-$target.status" 2>/dev/null || echo "none")
    if [ "$status" != 0 ]; then
        tail -n 60 "$log"
        echo "fuzzing $target failed (status $status)"
        exit 1
    fi
done
