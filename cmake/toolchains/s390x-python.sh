#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks Debian's s390x Python (the interpreter, its standard library with
# ctypes, and the libraries they need) into DIR, installing nothing, so that
# the Python package's tests run in a big-endian Python under qemu-user:
#   cmake/toolchains/s390x-python.sh build-s390x-python
#   qemu-s390x -L /usr/s390x-linux-gnu -E PYTHONHOME=DIR/usr \
#       -E LD_LIBRARY_PATH=DIR/usr/lib/s390x-linux-gnu DIR/usr/bin/python3.11 ...
# apt runs with its own state in DIR, as in s390x-sysroot.sh.
set -eu
root=$1
packages="python3.11-minimal libpython3.11-minimal libpython3.11-stdlib libffi8 zlib1g libexpat1"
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
done
# Libraries kept in /lib go to /usr/lib, where LD_LIBRARY_PATH points.
if [ -d "$root/lib" ]; then
    cp -a "$root/lib/." "$root/usr/lib/"
    rm -rf "${root:?}/lib"
fi
rm -rf "$root/apt"
echo "$packages" > "$stamp"
echo "unpacked the s390x Python into $root"
