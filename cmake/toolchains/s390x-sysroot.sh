#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes a small s390x root with the target libraries that the command line
# tool needs beyond the cross C library (libsmartcols and its headers), from
# Debian's archive, for -DVARNOK_S390X_SYSROOT=DIR. The packages are only
# unpacked into DIR: apt runs with its own state in DIR, so the machine's
# package lists and installed packages stay as they are (installing the
# s390x packages alongside the host's is refused when the archive's s390x
# version differs from the host's installed one).
#   cmake/toolchains/s390x-sysroot.sh build-s390x-sysroot
set -eu
root=$1
packages="libsmartcols1 libsmartcols-dev"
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
    (cd "$root/apt/debs" && apt_get download "$package:s390x" >/dev/null)
done
for deb in "$root"/apt/debs/*.deb; do
    dpkg-deb -x "$deb" "$root"
    echo "unpacked $(basename "$deb")"
done
rm -rf "$root/apt"
echo "$packages" > "$stamp"
