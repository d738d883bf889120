#!/bin/sh
# SPDX-License-Identifier: MIT
# Records the ABI of the given builds' shared objects as the baselines, one
# per architecture: abi/<arch>.abi. Run it only for a deliberate change of
# the interface, and commit the new baselines with that change.
#   abi/update.sh build build-s390x
set -eu
here=$(dirname "$0")
for build in "$@"; do
    lib=$build/libvarnok.so.0.0.0
    arch=$("$here/dump.sh" -a "$lib")
    "$here/dump.sh" "$lib" > "$here/$arch.abi"
    echo "$lib -> $here/$arch.abi"
done
