#!/bin/sh
# SPDX-License-Identifier: MIT
# The example of docs/PYTHON.md on the emulator: a line per partition with
# its busy share, the busiest first, as the description file sets them.
#   example_check.sh PYTHON EXAMPLE HYPFS-EMU
set -eu
python=$1 example=$2 emu=$3
# shellcheck source=tests/python/emulator_scratch.sh
. "$(dirname "$0")/emulator_scratch.sh"
mkdir "$scratch/hypfs"
cat > "$scratch/layout" <<'LAYOUT'
layout lpar
cpu 0 CP 0.50
system PROD
cpu 0 IFL 0.90
cpu 1 IFL 0.80
system TEST
cpu 0 IFL 0.25
LAYOUT
"$emu" --description="$scratch/layout" --pid-file="$scratch/pid" "$scratch/hypfs"
"$python" "$example" "$scratch/hypfs" 1 > "$scratch/output"
cat "$scratch/output"
sed 1d "$scratch/output" > "$scratch/shares"
printf '%-20s %7s\n' PROD 170.0 TEST 25.0 > "$scratch/expected"
diff -u "$scratch/expected" "$scratch/shares"
grep -q '^LPAR Hypervisor: [1-9][0-9]* s$' "$scratch/output"

# The document shows the example as it is.
doc=$(dirname "$0")/../../docs/PYTHON.md
awk '/^<!-- example: examples\/python\/busy_shares.py -->$/ { found = 1; next }
     found && /^```python$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$doc" > "$scratch/shown"
diff -u "$example" "$scratch/shown"
