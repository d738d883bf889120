#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix with `cmake --install --prefix`,
# moves the installed tree elsewhere, and uses it there as it is: a small C
# consumer of each object built once through pkg-config and once through
# find_package, and the installed tool run without LD_LIBRARY_PATH. With
# VARNOK_INSTALLED set, the tree installed there is moved and used instead.
#   install_consumer.sh BUILD CONSUMER-SOURCE CMAKE CC
set -eu
build=$1 consumer=$2 cmake=$3 cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$*"
    exit 1
}

if [ -n "${VARNOK_INSTALLED:-}" ]; then
    mv "$VARNOK_INSTALLED" "$work/installed"
else
    "$cmake" --install "$build" --prefix "$work/installed" >/dev/null
fi
# Nothing may point back at the install prefix or the build.
mv "$work/installed" "$work/moved"
prefix=$work/moved
library=$(find "$prefix" -name 'libvarnok.so.0.0.0' | head -n 1)
[ -n "$library" ] || fail "libvarnok.so.0.0.0 not installed"
libdir=$(dirname "$library")
for name in libvarnok.so libvarnok.so.0 libvarnok-zvm.so libvarnok-zvm.so.0 \
    libvarnok-zvm.so.0.0.0; do
    [ -e "$libdir/$name" ] || fail "missing $libdir/$name"
done
for header in hypervisor_snapshot.h zvm_snapshot.h; do
    [ -f "$prefix/include/$header" ] || fail "$header not installed"
done

# pkg-config, with the installed file unmodified.
pcdir=$libdir/pkgconfig
pc_libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir varnok)
pc_includedir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=includedir varnok)
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$libdir" && pwd -P)" ] ||
    fail "varnok.pc names the library directory $pc_libdir, not $libdir"
[ "$(cd "$pc_includedir" && pwd -P)" = "$(cd "$prefix/include" && pwd -P)" ] ||
    fail "varnok.pc names the header directory $pc_includedir, not $prefix/include"
for program in consumer:varnok zvm_consumer:varnok-zvm; do
    flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs "${program#*:}")
    # shellcheck disable=SC2086
    "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/${program%:*}-pc" \
        "$consumer/${program%:*}.c" $flags
    LD_LIBRARY_PATH=$libdir "$work/${program%:*}-pc"
done
# The z/VM example takes the mount point from libvarnok: varnok-zvm brings
# it along. Run on a missing directory, it says so with status 1.
example=$consumer/../../examples/print_zvm_snapshot.c
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs varnok-zvm)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/zvm-example-pc" "$example" $flags ||
    fail "the z/VM example does not build with pkg-config varnok-zvm alone"

# The CMake package.
"$cmake" -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DVARNOK_ZVM_EXAMPLE="$example" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer"
LD_LIBRARY_PATH=$libdir "$work/cmake-build/zvm_consumer"
for built in "$work/zvm-example-pc" "$work/cmake-build/zvm_example"; do
    status=0
    LD_LIBRARY_PATH=$libdir "$built" "$work/no-such-root" >"$work/example.out" 2>&1 || status=$?
    if [ "$status" != 1 ] || ! grep -q "no-such-root" "$work/example.out"; then
        fail "$built: status $status: $(cat "$work/example.out")"
    fi
done

# The installed tool loads the installed library by its run path, relative
# to itself (VARNOK_CHECK_TOOL=1: the build has the tool and gives it one).
tool=$prefix/bin/varnok-snapshot
if [ "${VARNOK_CHECK_TOOL:-}" = 1 ]; then
    [ -x "$tool" ] || fail "the build has the tools but $tool was not installed"
    loaded=$(env -u LD_LIBRARY_PATH ldd "$tool" | awk '$1 == "libvarnok.so.0" {print $3}')
    [ -n "$loaded" ] || fail "$tool does not find libvarnok.so.0"
    [ "$(readlink -f "$loaded")" = "$(readlink -f "$library")" ] ||
        fail "$tool loads $loaded, not the installed $library"
    env -u LD_LIBRARY_PATH "$tool" --demo -o NAME,CPUS,SYSTEMS >"$work/demo.txt" ||
        fail "the installed tool fails: $(cat "$work/demo.txt")"
    grep -q '^LPAR Hypervisor ' "$work/demo.txt" || fail "unexpected demo: $(cat "$work/demo.txt")"
    echo "the installed tool runs from the moved prefix without LD_LIBRARY_PATH"
fi
echo "consumer built and ran through pkg-config and find_package"
