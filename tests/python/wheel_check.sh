#!/bin/sh
# SPDX-License-Identifier: MIT
# The wheel, built offline from a copy of python/ (nothing written into the
# source tree), holds the typed package, and the package imported from it
# takes a snapshot of the emulator.
#   wheel_check.sh PYTHON SOURCE-DIR HYPFS-EMU
set -eu
python=$1 source=$2 emu=$3
# shellcheck source=tests/python/emulator_scratch.sh
. "$(dirname "$0")/emulator_scratch.sh"
# Without what other tests and builds write beside the sources at the same
# time (bytecode caches renamed into place, build directories), which a
# copy of the whole directory trips over.
mkdir "$scratch/source"
tar -C "$source/python" --exclude=__pycache__ --exclude=build --exclude='*.egg-info' \
    -cf - . | tar -C "$scratch/source" -xf -
(cd "$scratch/source" && "$python" -m build --no-isolation --wheel --outdir "$scratch/dist" >/dev/null)
wheel=$(ls "$scratch"/dist/varnok-*-py3-none-any.whl)
mkdir "$scratch/site"
(cd "$scratch/site" && "$python" -m zipfile -e "$wheel" .)
for file in varnok/__init__.py varnok/py.typed varnok-0.1.0.dist-info/METADATA; do
    test -f "$scratch/site/$file" || { echo "the wheel lacks $file"; exit 1; }
done
mkdir "$scratch/hypfs"
"$emu" --layout=lpar --systems=2 --cpus=2 --pid-file="$scratch/pid" "$scratch/hypfs"
PYTHONPATH="$scratch/site" "$python" -c '
import sys, varnok
assert varnok.__file__.startswith(sys.argv[2]), varnok.__file__
snapshot = varnok.snapshot(sys.argv[1])
assert [len(level.cpus) for level in snapshot.levels()] == [4, 2, 2], snapshot
print("the wheel", sys.argv[3].rsplit("/", 1)[1], "takes snapshots")
' "$scratch/hypfs" "$scratch/site" "$wheel"
