#!/bin/sh
# SPDX-License-Identifier: MIT
# A library directory two levels deep, as Debian's multiarch one: a build of
# the source configured with lib/<triplet>, installed and used as
# install_consumer.sh uses the test build (pkg-config file, CMake package,
# the tool's run path).
#   install_multiarch.sh SOURCE CONSUMER-SOURCE CMAKE CC GENERATOR
set -eu
source=$1 consumer=$2 cmake=$3 cc=$4 generator=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
triplet=$("$cc" -dumpmachine)

"$cmake" -S "$source" -B "$work/build" -G "$generator" -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_INSTALL_LIBDIR="lib/$triplet" >/dev/null
"$cmake" --build "$work/build" -j2 >/dev/null
grep -q "^libdir=\${prefix}/lib/$triplet\$" "$work/build/varnok.pc" || {
    echo "unexpected varnok.pc:"
    cat "$work/build/varnok.pc"
    exit 1
}
"$(dirname "$0")/install_consumer.sh" "$work/build" "$consumer" "$cmake" "$cc"
