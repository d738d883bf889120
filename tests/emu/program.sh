#!/bin/sh
# SPDX-License-Identifier: MIT
# The hypfs-emu program: its help, its refusal of mount options other than
# uid= and gid=, a daemon that is mounted when the command returns, and a
# clean unmount on SIGTERM and SIGINT, in the foreground and as a daemon.
# Exit 77 where FUSE cannot mount.
set -u
emu=$1
work=$(mktemp -d)
mnt=$work/mnt
mkdir "$mnt"
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    if grep -q " $mnt " /proc/self/mounts; then umount -l "$mnt"; fi
    rm -rf "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

"$emu" --help | grep -q '^Usage: hypfs-emu' || fail "--help"
"$emu" -o uid=0,mode=0755 "$mnt" 2>"$work/err" && fail "mode= accepted"
grep -q 'Invalid argument' "$work/err" || fail "no EINVAL message: $(cat "$work/err")"
"$emu" --layout=hyperv "$mnt" 2>/dev/null && fail "unknown layout accepted"

if [ ! -e /dev/fuse ]; then
    echo "SKIP: /dev/fuse is missing"
    exit 77
fi

mounted() { grep -q "^none $mnt fuse.s390_hypfs " /proc/self/mounts; }

# Waits (bounded) until the mount is gone after a stop signal.
wait_unmounted() {
    i=0
    while mounted && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    ! mounted
}

# A daemon: mounted as soon as the command returns.
if ! "$emu" --layout=zvm --systems=2 --pid-file="$work/pid" -o uid=0,gid=0 "$mnt"; then
    if [ "$(id -u)" != 0 ]; then echo "SKIP: cannot mount here"; exit 77; fi
    fail "daemon did not start"
    exit 1
fi
mounted || fail "daemon returned before the mount"
[ "$(cat "$mnt/hyp/type")" = "z/VM Hypervisor" ] || fail "z/VM type"
[ -d "$mnt/systems/GUEST2" ] || fail "guest"
kill -TERM "$(cat "$work/pid")"
wait_unmounted || fail "SIGTERM left the daemon mounted"

for signal in TERM INT; do
    "$emu" --foreground --systems=1 "$mnt" &
    pid=$!
    i=0
    while ! mounted && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    mounted || fail "foreground did not mount"
    [ -f "$mnt/systems/LPAR1/cpus/0/cputime" ] || fail "partition CPU"
    kill -"$signal" $pid
    wait $pid
    rc=$?
    [ $rc -eq 0 ] || fail "SIG$signal: exit status $rc"
    mounted && fail "SIG$signal left it mounted"
done

printf 'layout lpar\ncpu 0 CP 0.5\nsystem PROD\ncpu 3 IFL 0.2\n' > "$work/layout"
"$emu" --description="$work/layout" --pid-file="$work/pid" "$mnt" || fail "description"
[ "$(cat "$mnt/systems/PROD/cpus/3/type")" = "IFL" ] || fail "described CPU"
kill -TERM "$(cat "$work/pid")"
wait_unmounted || fail "description daemon stayed"
[ $status -eq 0 ] && echo "ok"
exit $status
