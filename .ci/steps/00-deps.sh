#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Everything that building and every step of the check need.
set -euo pipefail
cd "$(dirname "$0")/../.."
.ci/deps all
