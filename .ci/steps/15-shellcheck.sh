#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs shellcheck over every tracked shell script.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t scripts < <(git ls-files '*.sh' '*.bash-completion' .ci/run .ci/deps \
    tools/varnok-record/varnok-record)
shellcheck --external-sources "${scripts[@]}"
echo "shellcheck clean: ${#scripts[@]} scripts"
