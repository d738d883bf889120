#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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

# The tools' libraries (libsmartcols, ncurses, zlib, zstd, simdjson),
# unpacked from Debian's s390x packages (the cross toolchain brings the C
# and C++ libraries).
sysroot="build-s390x-sysroot"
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

# The Python package in Debian's s390x Python under qemu-user: its ctypes
# records against the cross compiler's layout of the headers.
python_root="build-s390x-python"
cmake/toolchains/s390x-python.sh "$python_root"
s390x_python() {
    qemu-s390x -L /usr/s390x-linux-gnu -E PYTHONHOME="$PWD/$python_root/usr" \
        -E LD_LIBRARY_PATH="$PWD/$python_root/usr/lib/s390x-linux-gnu:$PWD/build-s390x" \
        -E PYTHONPATH="$PWD/python" "$PWD/$python_root/usr/bin/python3.11" "$@"
}
layout=$(mktemp)
qemu-s390x -L /usr/s390x-linux-gnu build-s390x/tests/python/varnok_layout_dump > "$layout"
grep -q '^system_record - 0 ' "$layout"
s390x_python tests/python/layout_test.py "$layout"
rm -f "$layout"
echo "the Python package's records have the s390x headers' layout"

# The z/VM guest call gives the same record of one fixture tree on both
# architectures: values beyond 32 bits, marked ones, a guest without its
# memory directory (printed by the example program, less its stamp line).
native=build/examples/print-zvm-snapshot cross=build-s390x/examples/print-zvm-snapshot
if [ -x "$native" ] && [ -x "$cross" ]; then
    zvm=$(mktemp -d)
    mkdir -p "$zvm/hyp" "$zvm/cpus" "$zvm/systems/LINUX01/cpus" "$zvm/systems/LINUX01/samples"
    printf 'z/VM Hypervisor\n' > "$zvm/hyp/type"
    printf '16\n' > "$zvm/cpus/count"
    printf '86400000000\n' > "$zvm/systems/LINUX01/onlinetime_us"
    printf '18446744073709551614\n' > "$zvm/systems/LINUX01/cpus/cputime_us"
    printf '1\n' > "$zvm/systems/LINUX01/cpus/capped"
    printf '4\n' > "$zvm/systems/LINUX01/cpus/count"
    printf '4294967296\n' > "$zvm/systems/LINUX01/samples/total"
    printf 'x\n' > "$zvm/systems/LINUX01/samples/idle"
    date +%s > "$zvm/update"
    "$native" "$zvm" | sed 1d > "$zvm.native"
    date +%s > "$zvm/update"
    qemu-s390x -L /usr/s390x-linux-gnu "$cross" "$zvm" | sed 1d > "$zvm.s390x"
    if ! diff -u "$zvm.native" "$zvm.s390x"; then
        echo "the z/VM guest call gives another record on s390x than on the build machine"
        rm -rf "$zvm" "$zvm.native" "$zvm.s390x"
        exit 1
    fi
    grep -q 'cputime_us=18446744073709551614 .*total=4294967296' "$zvm.s390x"
    rm -rf "$zvm" "$zvm.native" "$zvm.s390x"
    echo "the z/VM guest call gives the same record on s390x as on the build machine"
fi

# The command line tool prints the same snapshot of one fixture tree on both
# architectures: counters beyond 32 bits, a missing one, two levels.
native=build/bin/varnok-snapshot cross=build-s390x/bin/varnok-snapshot
if [ -x "$native" ] && [ -x "$cross" ]; then
    fixture=$(mktemp -d)
    trap 'rm -rf "$fixture"' EXIT
    mkdir -p "$fixture/tree/hyp" "$fixture/tree/cpus/0" "$fixture/tree/systems/LP01/cpus/3"
    printf 'LPAR Hypervisor\n' > "$fixture/tree/hyp/type"
    printf 'CP\n' > "$fixture/tree/cpus/0/type"
    printf '4294967296\n' > "$fixture/tree/cpus/0/mgmtime"
    printf '18446744073709551614\n' > "$fixture/tree/cpus/0/cputime"
    printf 'IFL\n' > "$fixture/tree/systems/LP01/cpus/3/type"
    printf '5\n' > "$fixture/tree/systems/LP01/cpus/3/mgmtime"
    printf '81985529216486895\n' > "$fixture/tree/systems/LP01/cpus/3/cputime"
    printf '900\n' > "$fixture/tree/systems/LP01/cpus/3/onlinetime"
    columns=NAME,KIND,PATH,TYPE,LEVEL,CPUS,SYSTEMS,MGMTIME,CPUTIME,ONLINETIME
    # The update file holds the time of the refresh, which the library
    # checks against its clock.
    date +%s > "$fixture/tree/update"
    "$native" -J -o "$columns" "$fixture/tree" > "$fixture/native.json"
    date +%s > "$fixture/tree/update"
    qemu-s390x -L /usr/s390x-linux-gnu \
        -E LD_LIBRARY_PATH="$PWD/$sysroot/usr/lib/s390x-linux-gnu" \
        "$cross" -J -o "$columns" "$fixture/tree" > "$fixture/s390x.json"
    if ! diff -u "$fixture/native.json" "$fixture/s390x.json"; then
        echo "the s390x tool prints another snapshot than the native one"
        exit 1
    fi
    grep -q '18446744073709551614' "$fixture/s390x.json"
    echo "the tool prints the same snapshot on s390x as on the build machine"

    # The Python package makes the same objects and shares of the tree in
    # the s390x Python as in the build machine's.
    date +%s > "$fixture/tree/update"
    PYTHONPATH="$PWD/python" LD_LIBRARY_PATH="$PWD/build" \
        /usr/bin/python3 tests/python/print_snapshot.py "$fixture/tree" > "$fixture/native.py.txt"
    date +%s > "$fixture/tree/update"
    s390x_python tests/python/print_snapshot.py "$fixture/tree" > "$fixture/s390x.py.txt"
    if ! diff -u "$fixture/native.py.txt" "$fixture/s390x.py.txt"; then
        echo "the Python package makes another snapshot on s390x than on the build machine"
        exit 1
    fi
    grep -q 'cputime=18446744073709551614' "$fixture/s390x.py.txt"
    echo "the Python package makes the same snapshot on s390x as on the build machine"

    # The live view's JSON line of the same tree, but for the time of the
    # refresh.
    native_top=build/bin/varnok-top cross_top=build-s390x/bin/varnok-top
    if [ -x "$native_top" ] && [ -x "$cross_top" ]; then
        untimed() { sed -E 's/^\{"stamp":[0-9]+,"time":"[^"]*",/{/'; }
        date +%s > "$fixture/tree/update"
        "$native_top" -J -n 1 "$fixture/tree" | untimed > "$fixture/native-top.json"
        date +%s > "$fixture/tree/update"
        qemu-s390x -L /usr/s390x-linux-gnu \
            -E LD_LIBRARY_PATH="$PWD/$sysroot/usr/lib/s390x-linux-gnu" \
            "$cross_top" -J -n 1 "$fixture/tree" | untimed > "$fixture/s390x-top.json"
        if ! diff -u "$fixture/native-top.json" "$fixture/s390x-top.json"; then
            echo "varnok-top on s390x prints another view than the native one"
            exit 1
        fi
        grep -q '"mgmtime":4294967296' "$fixture/s390x-top.json"
        echo "varnok-top prints the same view on s390x as on the build machine"
    fi

    # The guests of a z/VM tree likewise, in both tools: values beyond 32
    # bits, a missing and a malformed one.
    zvm="$fixture/zvm"
    guest="$zvm/systems/LINUX01"
    mkdir -p "$zvm/hyp" "$zvm/cpus" "$guest/cpus" "$guest/mem" "$guest/samples"
    printf 'z/VM Hypervisor\n' > "$zvm/hyp/type"
    printf '8\n' > "$zvm/cpus/count"
    printf '8589934592\n' > "$guest/onlinetime_us"
    printf '4294967297\n' > "$guest/cpus/cputime_us"
    printf '2\n' > "$guest/cpus/count"
    printf '1\n' > "$guest/cpus/capped"
    printf 'x\n' > "$guest/cpus/dedicated"
    for file in weight_min:1 weight_max:1000 weight_cur:100; do
        printf '%s\n' "${file#*:}" > "$guest/cpus/${file%%:*}"
    done
    for file in min_KiB:0 max_KiB:8388608 used_KiB:4194304; do
        printf '%s\n' "${file#*:}" > "$guest/mem/${file%%:*}"
    done
    for file in cpu_using:5000000000 cpu_delay:7 mem_delay:0 idle:3 other:0 total:5000000010; do
        printf '%s\n' "${file#*:}" > "$guest/samples/${file%%:*}"
    done
    # Without the time of the refresh, which differs between the two runs.
    unstamped() { sed -E -e '/^ *"(stamp|epoch)":/d' -e 's/^\{"stamp":[0-9]+,"time":"[^"]*",/{/'; }
    for tool in varnok-snapshot varnok-top; do
        if [ ! -x "build/bin/$tool" ] || [ ! -x "build-s390x/bin/$tool" ]; then
            continue
        fi
        args=(-J)
        if [ "$tool" = varnok-top ]; then
            args=(-J -n 1)
        fi
        date +%s > "$zvm/update"
        "build/bin/$tool" "${args[@]}" "$zvm" | unstamped > "$fixture/native-zvm.json"
        date +%s > "$zvm/update"
        qemu-s390x -L /usr/s390x-linux-gnu \
            -E LD_LIBRARY_PATH="$PWD/$sysroot/usr/lib/s390x-linux-gnu" \
            "build-s390x/bin/$tool" "${args[@]}" "$zvm" | unstamped > "$fixture/s390x-zvm.json"
        if ! diff -u "$fixture/native-zvm.json" "$fixture/s390x-zvm.json"; then
            echo "$tool on s390x shows other z/VM guests than the native one"
            exit 1
        fi
        grep -q '4294967297' "$fixture/s390x-zvm.json"
        echo "$tool shows the same z/VM guests on s390x as on the build machine"
    done
    date +%s > "$zvm/update"
    PYTHONPATH="$PWD/python" LD_LIBRARY_PATH="$PWD/build" \
        /usr/bin/python3 tests/python/print_snapshot.py "$zvm" zvm > "$fixture/native-zvm.py.txt"
    date +%s > "$zvm/update"
    s390x_python tests/python/print_snapshot.py "$zvm" zvm > "$fixture/s390x-zvm.py.txt"
    if ! diff -u "$fixture/native-zvm.py.txt" "$fixture/s390x-zvm.py.txt"; then
        echo "the Python package makes other z/VM guests on s390x than on the build machine"
        exit 1
    fi
    grep -q 'cputime_us=4294967297' "$fixture/s390x-zvm.py.txt"
    echo "the Python package makes the same z/VM guests on s390x as on the build machine"
fi
