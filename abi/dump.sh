#!/bin/sh
# Writes the ABI of a built libvarnok.so (with its debug information) to
# standard output in the form of the baselines in this directory: the
# exported operations and the types they reach, without source locations or
# build paths, so that only a change of the interface changes the text.
# With -a, prints the name of the baseline for the object's architecture
# instead.
set -eu
if [ "$1" = -a ]; then
    lib=$2
    arch=$(abidw --no-corpus-path --exported-interfaces-only "$lib" |
        sed -n "1s/.* architecture='\([^']*\)'.*/\1/p")
    case "$arch" in
    elf-amd-x86_64) echo x86_64 ;;
    elf-ibm-s390) echo s390x ;;
    *) echo "no baseline for architecture '$arch'" >&2; exit 1 ;;
    esac
    exit 0
fi
lib=$1
abidw --no-corpus-path --no-show-locs --no-comp-dir-path --exported-interfaces-only \
    --type-id-style hash "$lib" | sed "s|path='[^']*/src/|path='src/|"
