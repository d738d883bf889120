#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# clang-format over every tracked C and C++ file; any change it would make
# fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "formatting clean"
