#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes a small s390x root with the target libraries that the command line
# tools need beyond the cross C library (libsmartcols, ncurses, zlib, zstd,
# simdjson and their headers, and the JSON library's headers, which are the
# same for every architecture), from Debian's archive, for -DVARNOK_S390X_SYSROOT=DIR. The packages are only
# unpacked into DIR: apt runs with its own state in DIR, so the machine's
# package lists and installed packages stay as they are (installing the
# s390x packages alongside the host's is refused when the archive's s390x
# version differs from the host's installed one).
#   cmake/toolchains/s390x-sysroot.sh build-s390x-sysroot
# Given packages after DIR, it unpacks those instead (s390x-python.sh).
set -eu
root=$1
shift
packages="libsmartcols1 libsmartcols-dev libncurses6 libtinfo6 libncurses-dev zlib1g zlib1g-dev libzstd1 libzstd-dev nlohmann-json3-dev libsimdjson14 libsimdjson-dev"
if [ $# -gt 0 ]; then
    packages="$*"
fi
stamp=$root/.packages
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$packages" ]; then
    exit 0
fi
rm -rf "$root"
mkdir -p "$root/apt/lists/partial" "$root/apt/cache/archives/partial" "$root/apt/debs"
root=$(cd "$root" && pwd)
apt_get() {
    apt-get -q -o APT::Architecture=s390x -o APT::Architectures::=s390x \
        -o Dir::State::Lists="$root/apt/lists" -o Dir::State::status=/dev/null \
        -o Dir::Cache="$root/apt/cache" -o APT::Sandbox::User=root "$@"
}
apt_get update >/dev/null
for package in $packages; do
    case $package in
    nlohmann-json3-dev) spec=$package ;; # for all architectures
    *) spec=$package:s390x ;;
    esac
    (cd "$root/apt/debs" && apt_get download "$spec" >/dev/null)
done
for deb in "$root"/apt/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
    echo "unpacked $(basename "$deb")"
done
# Libraries that a package keeps in /lib (ncurses's) go to /usr/lib as on a
# merged /usr, where the linker and the emulator's LD_LIBRARY_PATH look, and
# links to the machine's /lib become links within that directory.
if [ -d "$root/lib" ]; then
    cp -a "$root/lib/." "$root/usr/lib/"
    rm -rf "${root:?}/lib"
fi
for link in "$root"/usr/lib/*/*.so; do
    target=$(readlink "$link") || continue
    case $target in
    /*) ln -sf "$(basename "$target")" "$link" ;;
    esac
done
rm -rf "$root/apt"
echo "$packages" > "$stamp"
