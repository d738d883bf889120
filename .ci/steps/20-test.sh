#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's test command as written there: it builds build/ with warnings
# as errors and runs the whole suite. Later steps use build/.
set -euo pipefail
cd "$(dirname "$0")/../.."
export CTEST_OUTPUT_ON_FAILURE=1
test_command=$(grep -m1 -E '^\.ci/deps( [a-z]+)? && .*ctest' README.md)
echo "$test_command"
eval "$test_command"
