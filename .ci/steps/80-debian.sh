#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages: built from a copy of the tracked files in a temporary
# directory (dpkg-buildpackage writes its results next to the source tree),
# checked with lintian, installed, used by a C consumer through pkg-config
# and through the CMake package, and removed again.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" != 0 ]; then
    echo "installing the packages needs root"
    exit 1
fi
work=$(mktemp -d)
# The tests drop to an unprivileged user, who must reach the build tree.
chmod 755 "$work"
packages=(libvarnok0 libvarnok-dev libvarnok-zvm0 libvarnok-zvm-dev varnok-tools varnok-exporter
    varnok-monitoring python3-varnok pcp-pmda-varnok)
installed=no
pmcd_started=no
agent_installed=no
# The distribution's programs only, for pmcd and the agent's scripts: the
# agent runs with the python3 that pmcd finds.
system_path=/usr/sbin:/usr/bin:/sbin:/bin
cleanup() {
    if [ "$agent_installed" = yes ]; then
        (cd /var/lib/pcp/pmdas/varnok && PCPQA_SYSTEMD=no PATH=$system_path ./Remove \
            </dev/null >/dev/null 2>&1) || true
    fi
    if [ "$pmcd_started" = yes ]; then
        PCPQA_SYSTEMD=no PATH=$system_path /etc/init.d/pmcd stop >/dev/null 2>&1 || true
        # The pmcd this step started, where its rc script did not end it.
        if [ -s /run/pcp/pmcd.pid ]; then
            kill "$(cat /run/pcp/pmcd.pid)" 2>/dev/null || true
        fi
    fi
    if [ "$installed" = yes ]; then
        dpkg --purge "${packages[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

version=$(dpkg-parsechangelog -S Version)
source=$work/varnok-$version
mkdir "$source"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$source"

jobs=$(($(nproc) < 8 ? $(nproc) : 8))
# nocheck: the test step has run the whole suite on these sources, and the
# package's own run of it (one test at a time) would take minutes more. A
# build without the option runs it as before.
# The distribution's programs first, as on a build daemon: pybuild runs the
# python3.X it finds, which must be the one that sees Debian's modules.
(cd "$source" && PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc)

changes=$(ls "$work"/varnok_"$version"_*.changes)
lintian --fail-on error "$changes"

# The packaged objects, built with the distribution's flags, keep the ABI
# of their baselines; their debug information is in the dbgsym packages.
for object in libvarnok0:libvarnok: libvarnok-zvm0:libvarnok-zvm:zvm-; do
    package=${object%%:*} rest=${object#*:}
    lib=${rest%:*} prefix=${rest#*:}
    dpkg-deb -x "$(ls "$work/${package}_${version}_"*.deb)" "$work/root"
    dpkg-deb -x "$(ls "$work/${package}-dbgsym_${version}_"*.deb)" "$work/root"
    packaged=$(find "$work/root" -name "$lib.so.0.0.0" -not -path '*/debug/*')
    abi/dump.sh -d "$work/root/usr/lib/debug" "$packaged" > "$work/packaged.abi"
    abidiff --no-show-locs "abi/$prefix$(abi/dump.sh -a "$packaged").abi" "$work/packaged.abi"
    echo "packaged $lib: same ABI as the baseline"
done

debs=()
for package in "${packages[@]}"; do
    debs+=("$(ls "$work/${package}_${version}_"*.deb)")
done
for deb in "${debs[@]}"; do
    echo "== $(basename "$deb")"
    dpkg-deb --contents "$deb" | awk '{print $6, $7, $8}'
done

# No packaged varnok may be installed already: the consumer must see these.
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "$package is installed already; remove it first"
        exit 1
    fi
done
installed=yes
dpkg -i "${debs[@]}"

consumer=tests/consumer
flags=$(pkg-config --cflags --libs varnok)
echo "pkg-config: $flags"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$consumer/consumer.c" $flags
"$work/consumer-pc"
loaded=$(ldd "$work/consumer-pc" | awk '$1 == "libvarnok.so.0" {print $3}')
owner=$(dpkg -S "$(readlink -f "$loaded")" 2>/dev/null | cut -d: -f1 || true)
if [ "$owner" != libvarnok0 ]; then
    echo "consumer loads '$loaded', not the packaged library"
    exit 1
fi
echo "consumer runs with the packaged $(readlink -f "$loaded")"
flags=$(pkg-config --cflags --libs varnok-zvm)
echo "pkg-config varnok-zvm: $flags"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror -o "$work/zvm-consumer-pc" "$consumer/zvm_consumer.c" $flags
"$work/zvm-consumer-pc"
loaded=$(ldd "$work/zvm-consumer-pc" | awk '$1 == "libvarnok-zvm.so.0" {print $3}')
owner=$(dpkg -S "$(readlink -f "$loaded")" 2>/dev/null | cut -d: -f1 || true)
if [ "$owner" != libvarnok-zvm0 ]; then
    echo "the z/VM consumer loads '$loaded', not the packaged library"
    exit 1
fi
# The z/VM example through varnok::varnok-zvm alone: on a missing root it
# says so with status 1.
cmake -S "$consumer" -B "$work/consumer-cmake" -G Ninja \
    -DVARNOK_ZVM_EXAMPLE="$PWD/examples/print_zvm_snapshot.c" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
"$work/consumer-cmake/consumer"
"$work/consumer-cmake/zvm_consumer"
status=0
"$work/consumer-cmake/zvm_example" "$work/no-such-root" >/dev/null 2>&1 || status=$?
if [ "$status" != 1 ]; then
    echo "the z/VM example built with the CMake package ends with status $status on a missing root"
    exit 1
fi

# The manual pages are where man looks.
for page in varnok-snapshot varnok-top varnok-report varnok-record varnok-exporter hypfs-emu libvarnok get_hypervisor_info \
    get_hypervisor_rootpath release_hypervisor_info libvarnok-zvm get_zvm_info release_zvm_info; do
    man -w "$page"
done

# The packaged tool runs with the packaged library.
varnok-snapshot --version
varnok-snapshot --demo -o NAME,KIND,CPUS,SYSTEMS > "$work/demo.txt"
head -n 3 "$work/demo.txt"
varnok-top --demo -b -n 1 -o NAME,CPUS,TYPE > "$work/top.txt"
grep -q '^TOTAL ' "$work/top.txt"
varnok-snapshot --demo --record "$work/demo.jsonl.zst" -i 1 -c 2
varnok-report "$work/demo.jsonl.zst" | grep -q '^  POOL '
test -f /lib/systemd/system/varnok-record.service
test -f /etc/default/varnok-record
varnok-record --help | grep -q VARNOK_RECORD_KEEP_DAYS

# The packaged exporter: its user, its unit, and the demo's metrics.
getent passwd varnok-exporter
test -f /lib/systemd/system/varnok-exporter.service
varnok-exporter --version
mkdir "$work/textfile"
varnok-exporter --demo --textfile "$work/textfile"
grep -m1 '^varnok_cpu_time_seconds_total' "$work/textfile/varnok.prom"

# The packaged rules load, and the mixin renders them again.
monitoring=/usr/share/varnok/monitoring
promtool check rules "$monitoring/varnok-rules.yaml" "$monitoring/varnok-trend-rules.yaml" \
    "$monitoring/varnok-alerts.yaml"
jq -e '.templating.list | length > 0' "$monitoring/varnok-overview.json" >/dev/null
mkdir "$work/rendered"
jsonnet -J "$monitoring/mixin" -S -m "$work/rendered" "$monitoring/mixin/render.jsonnet" >/dev/null
for file in varnok-rules.yaml varnok-trend-rules.yaml varnok-alerts.yaml varnok-overview.json; do
    cmp "$monitoring/$file" "$work/rendered/$file"
done

# The packaged Python module on the packaged libraries, and the agent
# beside it where PCP keeps its agents.
/usr/bin/python3 -c 'import varnok, sys; varnok.rootpath(); sys.exit(not varnok.__file__.startswith("/usr/lib/python3/"))'
/usr/bin/python3 -c 'import varnok, os; assert os.path.exists(os.path.join(os.path.dirname(varnok.__file__), "py.typed"))'
test -x /var/lib/pcp/pmdas/varnok/Install
PCP_PYTHON_DOMAIN=1 /usr/bin/python3 /var/lib/pcp/pmdas/varnok/pmdavarnok.python | grep -qx '#define VARNOK 170'
# The agent installed into the machine's pmcd by its Install (pmcd through
# its rc script where systemd does not run), serving the failures of this
# machine, which has no hypervisor filesystem, and removed by its Remove.
pmcd_before=no
if pminfo -v pmcd.version >/dev/null 2>&1; then
    pmcd_before=yes
else
    # Its rc script builds the machine's namespace first, which a fresh
    # install of pcp leaves to the first start.
    pmcd_started=yes
    PCPQA_SYSTEMD=no PATH=$system_path /etc/init.d/pmcd start
fi
pmda_dir=/var/lib/pcp/pmdas/varnok
agent_installed=yes
(cd "$pmda_dir" && PCPQA_SYSTEMD=no PATH=$system_path ./Install </dev/null)
pminfo -f varnok.snapshot.success | grep -q 'value 0'
PCP_DERIVED_CONFIG=/usr/share/varnok/pcp/varnok.conf pminfo -T varnok.cpu.busy | grep -q 'busy share'
pminfo -f varnok.snapshot.failures | grep -Eq '"(no_filesystem|not_mounted)"\] value [1-9]'
(cd "$pmda_dir" && PCPQA_SYSTEMD=no PATH=$system_path ./Remove </dev/null)
agent_installed=no
if pminfo varnok >/dev/null 2>&1; then
    echo "pmdavarnok's metrics are still there after its Remove"
    exit 1
fi
if [ "$pmcd_before" = no ]; then
    PCPQA_SYSTEMD=no PATH=$system_path /etc/init.d/pmcd stop >/dev/null
    pmcd_started=no
fi
echo "pmdavarnok installed into pmcd, read and removed"

dpkg --purge "${packages[@]}"
installed=no
if [ -e /var/lib/pcp/pmdas/varnok ]; then
    echo "the purge of pcp-pmda-varnok left /var/lib/pcp/pmdas/varnok: $(ls /var/lib/pcp/pmdas/varnok)"
    exit 1
fi
echo "packages built, checked, installed, used and removed"
