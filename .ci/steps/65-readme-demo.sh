#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first command, as a new user runs it: it must print a
# snapshot of the demonstration tree and leave no temporary tree behind.
set -euo pipefail
cd "$(dirname "$0")/../.."
demo_command=$(grep -m1 -E '^\.ci/deps( [a-z]+)? && .*varnok-snapshot --demo' README.md)
echo "$demo_command"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
output=$(export TMPDIR="$scratch" && eval "$demo_command")
printf '%s\n' "$output" | head -n 5
grep -q '^LPAR Hypervisor ' <<<"$output"
grep -q 'ZIIP' <<<"$output"
if [ -n "$(ls -A "$scratch")" ]; then
    echo "the demonstration left $(ls -A "$scratch") behind"
    exit 1
fi
