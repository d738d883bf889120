#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs the example program on a small fixture tree whose update file holds
# the current time, and checks what it prints. The arguments are the command
# that runs the example: the program alone, or an emulator and its options
# before it in a cross build.
set -eu
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/hyp" "$root/cpus/0" "$root/systems/LP01/cpus/3"
printf 'LPAR Hypervisor\n' > "$root/hyp/type"
printf 'CP\n' > "$root/cpus/0/type"
printf '1200\n' > "$root/cpus/0/mgmtime"
printf 'IFL\n' > "$root/systems/LP01/cpus/3/type"
printf '5\n' > "$root/systems/LP01/cpus/3/mgmtime"
printf '700\n' > "$root/systems/LP01/cpus/3/cputime"
printf '900\n' > "$root/systems/LP01/cpus/3/onlinetime"
# The library accepts a stamp within one second of its clock; the stamp is
# taken now and the clock read after it, so they differ by 0 or -1.
date +%s > "$root/update"
out=$("$@" "$root")
expected="LPAR Hypervisor level=2 cpus=1 systems=1
  cpu 0 type=CP mgmtime=1200 cputime=- onlinetime=-
  LP01 level=2 cpus=1 systems=-1
    cpu 3 type=IFL mgmtime=5 cputime=700 onlinetime=900"
body=$(printf '%s\n' "$out" | sed 1d)
if [ "$body" != "$expected" ]; then
    printf 'unexpected output:\n%s\n' "$out"
    exit 1
fi
printf '%s\n' "$out" | head -n 1 | grep -q '^stamp [0-9][0-9]*$'
echo "example printed the fixture's snapshot"
