#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy over the library's sources and those of the tools' shared code,
# varnok-snapshot, varnok-exporter and varnok-top, with the compile commands of
# build/ (made by the test step, 20). Run alone, before that step, it
# configures build-tidy/ for them instead: seconds, nothing is compiled.
set -euo pipefail
cd "$(dirname "$0")/../.."
database=build
if [ ! -f build/compile_commands.json ]; then
    echo "build/ has no compile commands (.ci/steps/20-test.sh makes them);" \
        "configuring build-tidy/ for clang-tidy instead"
    database=build-tidy
    cmake -S . -B "$database" -G Ninja -DBUILD_TESTING=OFF -DVARNOK_WERROR=ON >/dev/null
fi
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/common/*.cpp' 'tools/varnok-snapshot/*.cpp' \
    'tools/varnok-exporter/*.cpp' 'tools/varnok-top/*.cpp')
# One clang-tidy per core; xargs fails the step when any of them finds something.
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$database" --quiet
