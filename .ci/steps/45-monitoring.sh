#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The monitoring bundle against real servers: emulated machines, their
# exporters, Prometheus with the rules, Alertmanager and a webhook, and a
# site Prometheus remote-writing to a central one (tests/monitoring/
# live_test.py). Their addresses are fixed, as in docs/FLEET.md, so the
# test runs in a network namespace of its own with only loopback. Needs
# build/ from 20-test.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/bin/varnok-exporter ] || [ ! -x build/bin/hypfs-emu ]; then
    echo "the exporter and the emulator were not built" >&2
    exit 1
fi
test_command='exec timeout 300 python3 tests/monitoring/live_test.py'
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c "ip link set lo up && $test_command"
fi
echo "no network namespace here: the test's addresses are on the host's loopback"
eval "$test_command"
