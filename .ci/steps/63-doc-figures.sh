#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The figures pasted into the documents are those that this build's programs
# print (.ci/doc-figures.sh --check). Needs build/ (20-test).
set -euo pipefail
cd "$(dirname "$0")/../.."
bash .ci/doc-figures.sh --check
