#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that the shared object exports exactly the operations of the linker
# map, carries the soname of its file name's major version (libvarnok.so.0
# for libvarnok.so.0.0.0) and (unless sanitized) needs libc alone.
set -eu
lib=$1 map=$2 mode=${3:-plain}
nm=${NM:-nm}
readelf=${READELF:-readelf}

expected=$(sed -n 's/^[[:space:]]*\([a-z_][a-z_0-9]*\);$/\1/p' "$map" | sort)
exported=$("$nm" -D --defined-only "$lib" | awk '$2 ~ /^[A-Z]$/ {print $3}' | sort)
if [ "$expected" != "$exported" ]; then
    echo "exported symbols differ from the map:"
    echo "expected:"; echo "$expected"
    echo "exported:"; echo "$exported"
    exit 1
fi

wanted=$(basename "$lib" | sed 's/\(\.so\.[0-9]*\).*/\1/')
soname=$("$readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != "$wanted" ]; then
    echo "soname is '$soname', not $wanted"
    exit 1
fi

if [ "$mode" = plain ]; then
    needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ "$needed" != "libc.so.6" ]; then
        echo "NEEDED is not libc.so.6 alone:"
        echo "$needed"
        exit 1
    fi
fi
echo "exports, soname and NEEDED as expected"
