#!/bin/sh
# SPDX-License-Identifier: MIT
# Unpacks Debian's s390x Python (the interpreter, its standard library with
# ctypes, and the libraries they need) into DIR, installing nothing, so that
# the Python package's tests run in a big-endian Python under qemu-user:
#   cmake/toolchains/s390x-python.sh build-s390x-python
#   qemu-s390x -L /usr/s390x-linux-gnu -E PYTHONHOME=DIR/usr \
#       -E LD_LIBRARY_PATH=DIR/usr/lib/s390x-linux-gnu DIR/usr/bin/python3.11 ...
# Unpacked as s390x-sysroot.sh unpacks the tools' libraries.
set -eu
exec "$(dirname "$0")/s390x-sysroot.sh" "$1" \
    python3.11-minimal libpython3.11-minimal libpython3.11-stdlib libffi8 zlib1g libexpat1
