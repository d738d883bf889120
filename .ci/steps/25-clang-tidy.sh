#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy over the library's sources and those of the tools' shared code,
# varnok-snapshot, varnok-exporter and varnok-top, with the compile commands of
# build/ (made by the test step).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t sources < <(git ls-files 'src/*.cpp' 'tools/common/*.cpp' 'tools/varnok-snapshot/*.cpp' \
    'tools/varnok-exporter/*.cpp' 'tools/varnok-top/*.cpp')
clang-tidy -p build --quiet "${sources[@]}"
