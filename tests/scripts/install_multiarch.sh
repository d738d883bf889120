#!/bin/sh
# SPDX-License-Identifier: MIT
# A library directory two levels deep, as Debian's multiarch one: the source
# configured with lib/<triplet>, installed and used as install_consumer.sh
# uses the test build (pkg-config file, CMake package, the tool's run path).
# What the library directory changes is decided when the build is
# configured (the pkg-config file's and the CMake package's way back to the
# prefix, the tool's run path), so only what the check uses is built and
# installed: the libraries and varnok-snapshot, not every tool.
#   install_multiarch.sh SOURCE CONSUMER-SOURCE CMAKE CC GENERATOR
set -eu
source=$1 consumer=$2 cmake=$3 cc=$4 generator=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
triplet=$("$cc" -dumpmachine)
build=$work/build

"$cmake" -S "$source" -B "$build" -G "$generator" -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_INSTALL_LIBDIR="lib/$triplet" >/dev/null
grep -q "^libdir=\${prefix}/lib/$triplet\$" "$build/varnok.pc" || {
    echo "unexpected varnok.pc:"
    cat "$build/varnok.pc"
    exit 1
}
targets="varnok varnok-zvm"
if [ "${VARNOK_CHECK_TOOL:-}" = 1 ]; then
    targets="$targets varnok-snapshot"
fi
# shellcheck disable=SC2086 # the targets are separate words
"$cmake" --build "$build" --target $targets >/dev/null
# The top level's rules (library, header, pkg-config file, CMake package)
# and the tool's, each without the directories below it.
installed=$work/installed
"$cmake" -DCMAKE_INSTALL_LOCAL_ONLY=ON -DCMAKE_INSTALL_PREFIX="$installed" \
    -P "$build/cmake_install.cmake" >/dev/null
if [ "${VARNOK_CHECK_TOOL:-}" = 1 ]; then
    "$cmake" -DCMAKE_INSTALL_PREFIX="$installed" \
        -P "$build/tools/varnok-snapshot/cmake_install.cmake" >/dev/null
fi
VARNOK_INSTALLED=$installed "$(dirname "$0")/install_consumer.sh" "$build" "$consumer" "$cmake" "$cc"
