#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy over the library's sources and those of the tools' shared code,
# varnok-snapshot, varnok-exporter, varnok-top and varnok-report, with the compile commands
# of build-tidy/, configured here with the options of the README's test
# command less the tests, which leaves these sources' commands as they are
# in build/: seconds, nothing is compiled, so the step needs no other.
# .ci/run: beside
# (.ci/run runs it beside the later steps, at idle priority: it fills the
# cores that they leave idle. Not beside the steps before it: even at idle
# priority, a process on every core makes the emulator's requests, which
# wait on one another, take three times as long; no step after this one
# times the emulator or a server.)
set -euo pipefail
cd "$(dirname "$0")/../.."
database=build-tidy
cmake -S . -B "$database" -G Ninja -DBUILD_TESTING=OFF -DVARNOK_WERROR=ON >/dev/null
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/common/*.cpp' 'tools/varnok-snapshot/*.cpp' \
    'tools/varnok-exporter/*.cpp' 'tools/varnok-top/*.cpp' 'tools/varnok-report/*.cpp')
# One clang-tidy per core, a source each, so that no core is left with a
# batch at the end; xargs fails the step when any of them finds something.
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$(nproc)" -n 1 clang-tidy -p "$database" --quiet
echo "clang-tidy clean: ${#sources[@]} sources"
