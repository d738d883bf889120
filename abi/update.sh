#!/bin/sh
# SPDX-License-Identifier: MIT
# Records the ABI of the given builds' shared objects as the baselines, one
# per object and architecture: abi/<arch>.abi for libvarnok.so.0 and
# abi/zvm-<arch>.abi for libvarnok-zvm.so.0. Run it only for a deliberate
# change of an interface, and commit the new baselines with that change.
#   abi/update.sh build build-s390x
set -eu
here=$(dirname "$0")
for build in "$@"; do
    for object in libvarnok: libvarnok-zvm:zvm-; do
        lib=$build/${object%:*}.so.0.0.0
        baseline=$here/${object#*:}$("$here/dump.sh" -a "$lib").abi
        "$here/dump.sh" "$lib" > "$baseline"
        echo "$lib -> $baseline"
    done
done
