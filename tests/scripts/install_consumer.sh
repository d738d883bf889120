#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix and builds a small C consumer
# against it, once through pkg-config and once through find_package, then
# runs both.
set -eu
build=$1 consumer=$2 cmake=$3 cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libvarnok.so.0.0.0' | head -n 1)")
for name in libvarnok.so libvarnok.so.0 libvarnok.so.0.0.0; do
    [ -e "$libdir/$name" ] || { echo "missing $libdir/$name"; exit 1; }
done
[ -f "$prefix/include/hypervisor_snapshot.h" ] || { echo "header not installed"; exit 1; }

# pkg-config: the .pc file carries the configured prefix, so point it here.
pcdir=$libdir/pkgconfig
sed -i "s|^prefix=.*|prefix=$prefix|; s|^libdir=.*|libdir=$libdir|; s|^includedir=.*|includedir=$prefix/include|" \
    "$pcdir/varnok.pc"
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs varnok)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$consumer/consumer.c" $flags
LD_LIBRARY_PATH=$libdir "$work/consumer-pc"

# CMake package.
"$cmake" -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer"
echo "consumer built and ran through pkg-config and find_package"
