#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The figures of the Python package and the agent in docs/PYTHON.md:
# bench/python_bench.py on fixture trees in /dev/shm (else TMPDIR), with the
# tools' fake clock preloaded so that the trees' stamps are current, against
# the library and the clock shim of build/ (the README's second command).
#
#   bench/python-figures.sh            update docs/PYTHON.md
#   bench/python-figures.sh --print    print the table only
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target varnok varnok-zvm varnok_clock_shim >/dev/null
scratch=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
{
    LD_PRELOAD="$PWD/build/tests/tool/varnok_clock_shim.so" VARNOK_FAKE_CLOCK=1797000000 \
        PYTHONPATH="$PWD/python" LD_LIBRARY_PATH="$PWD/build" \
        /usr/bin/python3 bench/python_bench.py "$scratch" pmda/varnok/pmdavarnok.python
    echo
    echo "Measured on $(nproc) × $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo |
        head -n 1), files in $(df --output=fstype "$scratch" | tail -n 1), with" \
        "$(/usr/bin/python3 -V), by \`bench/python-figures.sh\`."
} >"$scratch/table"
if [ "${1:-}" = --print ]; then
    cat "$scratch/table"
    exit 0
fi
bench/paste-figures.sh --section python docs/PYTHON.md <"$scratch/table"
echo "updated docs/PYTHON.md"
