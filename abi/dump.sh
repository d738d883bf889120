#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the ABI of a built shared object (libvarnok.so, libvarnok-zvm.so) to
# standard output in the form of the baselines in this directory: the
# exported operations and the types they reach, without source locations or
# build paths, so that only a change of the interface changes the text. The types come from the object's debug
# information; without it the output would list bare symbols, against which
# abidiff sees no change, so that is an error.
#   abi/dump.sh [-d DEBUG_DIR] LIB    the ABI (DEBUG_DIR: separate debug files)
#   abi/dump.sh -a LIB                the name of the baseline for LIB's architecture
set -eu
debug=
case "$1" in
-a)
    arch=$(abidw --no-corpus-path --exported-interfaces-only "$2" |
        sed -n "1s/.* architecture='\([^']*\)'.*/\1/p")
    case "$arch" in
    elf-amd-x86_64) echo x86_64 ;;
    elf-ibm-s390) echo s390x ;;
    *) echo "no baseline for architecture '$arch'" >&2; exit 1 ;;
    esac
    exit 0
    ;;
-d) debug=$2; shift 2 ;;
esac
lib=$1
xml=$(abidw --no-corpus-path --no-show-locs --no-comp-dir-path --exported-interfaces-only \
    --type-id-style hash ${debug:+--debug-info-dir "$debug"} "$lib" |
    sed "s|path='[^']*/src/|path='src/|")
symbols=$(printf '%s\n' "$xml" | grep -c '<elf-symbol ' || true)
functions=$(printf '%s\n' "$xml" | grep -c '<function-decl .*elf-symbol-id=' || true)
if [ "$symbols" -eq 0 ] || [ "$functions" -ne "$symbols" ]; then
    echo "$lib: $symbols exported symbols, $functions described by debug information" >&2
    exit 1
fi
printf '%s\n' "$xml"
