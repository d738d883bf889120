#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the mount point lookup test of the emulator tests in a private mount
# namespace whose mount table (bind-mounted over the mounts file of the shell,
# which then becomes the test program) lists the emulator's mount point with
# the kernel's type s390_hypfs. Exit 77 where that cannot be set up.
set -u
test_program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -e /dev/fuse ]; then
    echo "SKIP: /dev/fuse is missing"
    exit 77
fi
if [ ! -L /etc/mtab ]; then
    echo "SKIP: /etc/mtab is not a link to the kernel's mount table"
    exit 77
fi
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: no private mount namespace can be made here"
    exit 77
fi

mkdir "$work/hypfs"
printf 'proc /proc proc rw 0 0\nnone %s s390_hypfs rw,relatime,uid=0,gid=0 0 0\n' "$work/hypfs" \
    > "$work/mounts"
# shellcheck disable=SC2016 # expanded by the inner shell
VARNOK_EMU_LISTED_MOUNT=$work/hypfs unshare -m sh -c \
    'mount --bind "$1" /proc/$$/mounts && exec "$2" --gtest_filter=EmuSnapshot.MountTableLookupFindsTheEmulator' \
    sh "$work/mounts" "$test_program" > "$work/out" 2>&1
rc=$?
cat "$work/out"
if [ $rc -ne 0 ]; then
    exit 1
fi
# The one test ran and passed, it was not skipped.
grep -q '^\[  PASSED  \] 1 test' "$work/out" && ! grep -q 'SKIPPED' "$work/out"
