#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the z/VM example program on a small fixture tree whose update file
# holds the current time, and checks what it prints, the same on every
# architecture: a complete guest with counters beyond 32 bits, a guest with
# a missing, a malformed and an out-of-range value, and no directory of
# memory values; then an LPAR tree, which it refuses. The arguments are the
# command that runs the example: the program alone, or an emulator and its
# options before it in a cross build.
set -eu
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
value() { # path text
    mkdir -p "$(dirname "$root/$1")"
    printf '%s\n' "$2" > "$root/$1"
}
value hyp/type 'z/VM Hypervisor'
value cpus/count 16
for file in onlinetime_us:86400000000 cpus/cputime_us:18446744073709551614 cpus/capped:1 \
    cpus/dedicated:0 cpus/count:4 cpus/weight_min:1 cpus/weight_max:10000 cpus/weight_cur:250 \
    mem/min_KiB:262144 mem/max_KiB:8388608 mem/used_KiB:4294967296 mem/share_KiB:1048576 \
    samples/cpu_using:400 samples/cpu_delay:50 samples/mem_delay:5 samples/idle:540 \
    samples/other:5 samples/total:1000; do
    value "systems/LINUX01/${file%%:*}" "${file#*:}"
done
value systems/LINUX02/onlinetime_us 5
value systems/LINUX02/cpus/cputime_us soon
value systems/LINUX02/cpus/capped 2
value systems/LINUX02/cpus/count 1
value systems/LINUX02/samples/total 9
value systems/README 'no guest'
# The library accepts a stamp within one second of its clock; the stamp is
# taken now and the clock read after it, so they differ by 0 or -1.
date +%s > "$root/update"
out=$("$@" "$root")
guest2="guest LINUX02 incomplete=1 vcpus=1 capped=- dedicated=- onlinetime_us=5 cputime_us=-"
guest2="$guest2 weight_min=- weight_max=- weight_cur=- mem_min_kib=- mem_max_kib=-"
guest2="$guest2 mem_used_kib=- mem_share_kib=- cpu_using=- cpu_delay=- mem_delay=- idle=-"
guest2="$guest2 other=- total=9"
guest1="guest LINUX01 incomplete=0 vcpus=4 capped=1 dedicated=0 onlinetime_us=86400000000"
guest1="$guest1 cputime_us=18446744073709551614 weight_min=1 weight_max=10000 weight_cur=250"
guest1="$guest1 mem_min_kib=262144 mem_max_kib=8388608 mem_used_kib=4294967296"
guest1="$guest1 mem_share_kib=1048576 cpu_using=400 cpu_delay=50 mem_delay=5 idle=540 other=5"
guest1="$guest1 total=1000"
# Guests stand in directory order, which differs from one filesystem to
# the next: the lines are compared sorted.
expected=$(printf '%s\n' "z/VM Hypervisor cpus=16 guests=2" "$guest1" "$guest2" | sort)
body=$(printf '%s\n' "$out" | sed 1d | sort)
if [ "$body" != "$expected" ]; then
    printf 'unexpected output:\n%s\nexpected:\n%s\n' "$out" "$expected"
    exit 1
fi
printf '%s\n' "$out" | head -n 1 | grep -q '^stamp [0-9][0-9]*$'

# An LPAR tree is of another layout.
printf 'LPAR Hypervisor\n' > "$root/hyp/type"
date +%s > "$root/update"
if refused=$("$@" "$root" 2>&1); then
    printf 'a z/VM snapshot of an LPAR tree:\n%s\n' "$refused"
    exit 1
fi
case "$refused" in
*"Wrong medium type"*) ;;
*) printf 'unexpected refusal: %s\n' "$refused"; exit 1 ;;
esac
echo "the z/VM example printed the fixture's guests and refused an LPAR tree"
