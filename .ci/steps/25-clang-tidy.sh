#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-tidy over the library's sources, with the compile commands of
# build/ (made by the test step).
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t library < <(git ls-files 'src/*.cpp')
clang-tidy -p build --quiet "${library[@]}"
