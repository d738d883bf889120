#!/usr/bin/env bash
# The library and its whole test suite built for s390x (64-bit, big-endian)
# with Debian's cross compilers, GoogleTest built from source for the target,
# and every test run through qemu-user: once as released, once with
# UndefinedBehaviorSanitizer (AddressSanitizer does not run under qemu-user;
# it stays with the native build). binfmt_misc is not relied upon: the
# toolchain file names qemu-s390x as the emulator, which CMake and CTest put
# before each target program.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=$(($(nproc) < 8 ? $(nproc) : 8))

# libsmartcols for the command line tool, unpacked from Debian's s390x
# packages (the cross toolchain brings the C and C++ libraries).
sysroot=build-s390x-sysroot
cmake/toolchains/s390x-sysroot.sh "$sysroot"

cross_build() { # build-dir cmake-options...
    local build=$1
    shift
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake \
        -DVARNOK_S390X_SYSROOT="$PWD/$sysroot" \
        -DVARNOK_WERROR=ON -DVARNOK_GTEST_SOURCE_DIR=/usr/src/googletest "$@"
    cmake --build "$build" -j"$jobs"

    # A build for the host by mistake would pass the tests all the same.
    local header machine data
    header=$(s390x-linux-gnu-readelf -h "$build/libvarnok.so.0.0.0")
    machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
    data=$(sed -n 's/^ *Data: *//p' <<<"$header")
    echo "$build/libvarnok.so.0.0.0: $machine, $data"
    case "$machine/$data" in
    *S/390*/*big\ endian*) ;;
    *) echo "not an s390x object"; exit 1 ;;
    esac

    CTEST_OUTPUT_ON_FAILURE=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$build" -j"$(nproc)"
}

cross_build build-s390x
cross_build build-s390x-ubsan -DCMAKE_BUILD_TYPE=Debug -DVARNOK_SANITIZE=undefined
