#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every block of figures in the documents comes from a script and has its
# form (.ci/figure-blocks.py), and those that this build's programs print
# are this build's (.ci/doc-figures.sh --check). Needs build/ (20-test).
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 .ci/figure-blocks.py
bash .ci/doc-figures.sh --check
