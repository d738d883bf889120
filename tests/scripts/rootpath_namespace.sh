#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the exported mount point lookup against fixture mount tables: in a
# private mount namespace, a fixture is bind-mounted over the mounts file of
# the shell, which then becomes the check program, so /etc/mtab (a link to
# /proc/self/mounts) shows the fixture. Exit 77 where that is refused.
# The arguments are the command that runs the check program: the program
# alone, or an emulator and its options before it in a cross build.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$(readlink /etc/mtab)" = "" ] && [ ! -L /etc/mtab ]; then
    echo "SKIP: /etc/mtab is not a link to the kernel's mount table"
    exit 77
fi
if ! unshare -m true 2>/dev/null; then
    echo "SKIP: no private mount namespace can be made here"
    exit 77
fi

run_case() { # table-text expected command...
    table=$1 expected=$2
    shift 2
    printf '%b' "$table" > "$work/mounts"
    # shellcheck disable=SC2016 # expanded by the inner shell
    out=$(unshare -m sh -c 'mount --bind "$1" /proc/$$/mounts && shift && exec "$@"' sh \
        "$work/mounts" "$@" 2>&1)
    rc=$?
    if [ $rc -ne 0 ] || [ "$out" != "$expected" ]; then
        echo "FAIL: table $(printf '%s' "$table" | head -c 80): got '$out' (rc $rc), expected '$expected'"
        return 1
    fi
    echo "ok: $expected"
}

status=0
run_case 'none /mnt/hyp s390_hypfs rw 0 0\nproc /proc proc rw 0 0\n' /mnt/hyp "$@" || status=1
run_case 'a /first s390_hypfs rw 0 0\nb /second s390_hypfs rw 0 0\n' /first "$@" || status=1
run_case 'a /x\\040y s390_hypfs rw 0 0\n' '/x y' "$@" || status=1
run_case 'a /upper S390_HYPFS rw 0 0\nb /longer s390_hypfsx rw 0 0\n' /sys/hypervisor "$@" || status=1
exit $status
