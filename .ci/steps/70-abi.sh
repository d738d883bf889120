#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The ABI of every build's shared objects against the baselines of their
# architecture in abi/. Any difference fails: a change of a record's layout
# or of the exported set must come with new baselines (abi/update.sh) in the
# same commit, and with a soname bump where callers would break.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checked=0
for build in build build-sanitize build-s390x build-s390x-ubsan; do
    # Each object against its own baseline: abi/<arch>.abi for libvarnok,
    # abi/zvm-<arch>.abi for libvarnok-zvm.
    for object in libvarnok: libvarnok-zvm:zvm-; do
        lib=$build/${object%:*}.so.0.0.0
        [ -f "$lib" ] || continue
        arch=$(abi/dump.sh -a "$lib")
        baseline=abi/${object#*:}$arch.abi
        [ -f "$baseline" ] || { echo "no baseline $baseline for $lib"; exit 1; }
        # abidiff compares types and symbols; the NEEDED list (which the
        # sanitizers' runtimes join in build-sanitize/) is the export check's.
        abi/dump.sh "$lib" > "$work/$arch.abi"
        if abidiff --no-show-locs "$baseline" "$work/$arch.abi"; then
            echo "$lib: same ABI as $baseline"
        else
            echo "$lib: ABI differs from $baseline (abidiff exit status $?)"
            echo "if the change is deliberate, run abi/update.sh and commit the new baseline"
            exit 1
        fi
        checked=$((checked + 1))
    done
done
[ "$checked" -gt 0 ] || { echo "no build to check"; exit 1; }
