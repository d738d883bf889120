#!/bin/sh
# SPDX-License-Identifier: MIT
# The hypfs-emu program: its help and version, usage errors (the error and the
# pointer to --help, exit status 2) including mount options other than uid=
# and gid=, a daemon that is mounted when the command returns and holds none
# of its caller's descriptors,
# a clean unmount on SIGTERM and SIGINT, in the foreground and as a daemon,
# and an end within a second of an unmount of its mount point by umount;
# SIGUSR1 reads the description's busy shares and refresh error again.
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
"$emu" --version | grep -Eq '^hypfs-emu from libvarnok [0-9]+\.[0-9]+' || fail "--version"
"$emu" -V | grep -q '^hypfs-emu from' || fail "-V"

# Usage errors: exit status 2 and, on stderr, the error and the pointer to
# --help, as the other programs give them. Arguments of each case
# are separated by blanks; @ stands for the mount point.
while IFS= read -r args; do
    set -f
    # shellcheck disable=SC2086 # split on purpose
    set -- $args
    set +f
    for arg in "$@"; do
        shift
        if [ "$arg" = @ ]; then set -- "$@" "$mnt"; else set -- "$@" "$arg"; fi
    done
    "$emu" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    [ $rc -eq 2 ] || fail "'$args': exit status $rc, not 2"
    if [ "$(wc -l <"$work/err")" -ne 2 ] || ! head -n1 "$work/err" | grep -q '^hypfs-emu: ' ||
        ! tail -n1 "$work/err" | grep -qx "Try 'hypfs-emu --help' for more information."; then
        fail "'$args': not the error and the pointer to --help: $(cat "$work/err")"
    fi
    [ -s "$work/out" ] && fail "'$args' wrote to stdout"
done <<'CASES'

--bogus @
-x @
--layout
--layout=hyperv @
--systems=many @
--busy=2 @
--refresh-ms=-1 @
--speed=0 @
@ @
-o uid=0,mode=0755 @
--description=/nonexistent @
CASES
"$emu" -o uid=0,mode=0755 "$mnt" 2>"$work/err"
grep -q "mode=0755': Invalid argument" "$work/err" || fail "no EINVAL message: $(cat "$work/err")"

if [ ! -e /dev/fuse ]; then
    echo "SKIP: /dev/fuse is missing"
    exit 77
fi

mounted() { grep -q "^none $mnt fuse.s390_hypfs " /proc/self/mounts; }

# Unmounts the mount point as its user would: umount, or fusermount3 where
# the test does not run as root.
unmount() {
    if [ "$(id -u)" = 0 ]; then umount "$mnt"; else fusermount3 -u "$mnt"; fi
}

# Whether process $1 has ended: gone, or a zombie that its new parent has not
# reaped yet.
ended() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# Waits (bounded, generously for a loaded machine) for process $1 to end,
# and says how long it took; a daemon ends within a second of its umount.
wait_ended() {
    i=0
    while ! ended "$1" && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
    echo "ended within $(((i + 1) * 50)) ms"
    ended "$1"
}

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

# A daemon started inside a command substitution, with a descriptor of the
# caller open: the substitution returns, and the daemon holds /dev/null as
# its standard streams and nothing of what it inherited.
exec 7>"$work/inherited"
(
    out=$("$emu" --systems=1 --pid-file="$work/pid" "$mnt" 2>&1)
    printf '%s\n' "$?" "$out" >"$work/substitution"
) &
exec 7>&-
i=0
while [ ! -s "$work/substitution" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
if [ -s "$work/substitution" ]; then
    [ "$(cat "$work/substitution")" = 0 ] || fail "substitution: $(cat "$work/substitution")"
else
    fail "out=\$(hypfs-emu DIR 2>&1) did not return"
fi
pid=$(cat "$work/pid")
for fd in 0 1 2; do
    [ "$(readlink "/proc/$pid/fd/$fd")" = /dev/null ] || fail "daemon's descriptor $fd is not /dev/null"
done
for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "$work/inherited" ] && fail "daemon holds an inherited descriptor"
done

# umount of the mount point ends the daemon, and it removes its pid file.
mounted || fail "daemon of the substitution not mounted"
unmount || fail "umount"
if ! wait_ended "$pid"; then
    fail "daemon still running 10 seconds after umount"
    kill -TERM "$pid"
fi
[ -e "$work/pid" ] && fail "pid file left behind after umount"
wait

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

# In the foreground as well, umount ends the program, with status 0.
"$emu" --foreground --systems=1 "$mnt" &
pid=$!
i=0
while ! mounted && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
unmount || fail "umount in the foreground"
if ! wait_ended $pid; then
    fail "foreground program still running 10 seconds after umount"
    kill -TERM $pid
fi
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "umount in the foreground: exit status $rc"

printf 'layout lpar\ncpu 0 CP 0.5\nsystem PROD\ncpu 3 IFL 0.2\n' > "$work/layout"
"$emu" --description="$work/layout" --pid-file="$work/pid" "$mnt" || fail "description"
[ "$(cat "$mnt/systems/PROD/cpus/3/type")" = "IFL" ] || fail "described CPU"

# SIGUSR1 reads the description's shares and refresh error again: refreshes
# fail with the error and leave only update, then succeed with counters
# that went on from where they were. A changed layout is refused.
# Refreshes wait out the second of the last one, as a writer must.
refresh() {
    last=$(stat -c %Y "$mnt/update")
    while [ "$(date +%s)" -le "$last" ]; do sleep 0.05; done
    sh -c "echo 1 >'$mnt/update'" 2>"$work/err"
}
# Sends SIGUSR1 and waits (bounded) until a refresh shows the change.
reload() {
    kill -USR1 "$(cat "$work/pid")"
    i=0
    until refresh_check; do
        i=$((i + 1))
        [ $i -lt 40 ] || return 1
        sleep 0.05
    done
}
busy_before=$(cat "$mnt/systems/PROD/cpus/3/cputime")
printf 'layout lpar\ncpu 0 CP 0.5\nsystem PROD\ncpu 3 IFL 1\nrefresh-error ENOSYS\n' > "$work/layout"
refresh_check() { ! refresh; }
reload || fail "refresh-error ENOSYS: refreshes still succeed"
[ "$(ls "$mnt")" = update ] || fail "failed refresh left more than update: $(ls "$mnt")"
printf 'layout lpar\ncpu 0 CP 0.5\nsystem PROD\ncpu 3 IFL 1\n' > "$work/layout"
refresh_check() { refresh; }
reload || fail "refreshes fail after refresh-error was removed"
busy_after=$(cat "$mnt/systems/PROD/cpus/3/cputime")
online=$(cat "$mnt/systems/PROD/cpus/3/onlinetime")
# Counters continue: not below the value before, and well below the 1.0
# share's whole time, which a restart at the new share would show.
[ "$busy_after" -ge "$busy_before" ] || fail "cputime went back: $busy_before, $busy_after"
[ "$busy_after" -lt $((online / 2)) ] || fail "cputime not continued: $busy_after of $online"
refresh_before=$(stat -c %Y "$mnt/update")
sleep 1.1
refresh || fail "refresh at the new share"
busy_later=$(cat "$mnt/systems/PROD/cpus/3/cputime")
elapsed=$(($(stat -c %Y "$mnt/update") - refresh_before))
# At share 1 the counter grows with the time (whole seconds of the stamps,
# so allow one second either way).
grown=$(((busy_later - busy_after) / 1000000))
if [ $grown -lt $((elapsed - 1)) ] || [ $grown -gt $((elapsed + 1)) ]; then
    fail "cputime grew ${grown}s in ${elapsed}s at share 1"
fi
printf 'layout zvm\nsystem PROD\ncpu 3 IFL 1\n' > "$work/layout"
kill -USR1 "$(cat "$work/pid")"
sleep 1.1
refresh || fail "refresh after a refused reload"
[ "$(cat "$mnt/hyp/type")" = "LPAR Hypervisor" ] || fail "reload changed the layout"
kill -TERM "$(cat "$work/pid")"
wait_unmounted || fail "description daemon stayed"
[ $status -eq 0 ] && echo "ok"
exit $status
