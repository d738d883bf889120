# SPDX-License-Identifier: MIT
# Sourced by the checks that run the emulator: a scratch directory in
# $scratch, gone with the emulator mounted at $scratch/hypfs (its pid in
# $scratch/pid) however the check ends. Unmounted before the emulator is
# stopped, which unmounts on its way out and would race the check here.
# shellcheck shell=sh
scratch=$(mktemp -d)
cleanup() {
    if grep -q " $scratch/hypfs " /proc/self/mounts; then
        umount -l "$scratch/hypfs"
    fi
    if [ -f "$scratch/pid" ]; then
        kill "$(cat "$scratch/pid")" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
