#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memcheck over the unit suite of the main build (build/, made by the
# README's test command): no memory error and no block definitely lost, in
# the suite's process and in every child it forks. Memcheck follows fork()
# by itself and each child ends with its own leak check, whose errors fail
# the child and so the test; the suite execs nothing, so --trace-children
# stays off.
set -euo pipefail
cd "$(dirname "$0")/../.."

unit=build/tests/varnok_unit
if [ ! -x "$unit" ]; then
    echo "missing $unit: run the README test command first" >&2
    exit 1
fi
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --trace-children=no --child-silent-after-fork=no -q \
    "$unit" --gtest_brief=1
echo "valgrind: no errors"
