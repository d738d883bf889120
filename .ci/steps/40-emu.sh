#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library against the emulated hypervisor filesystem under load for a
# minute (the default test run keeps that test to 10 seconds), with its
# figures. The other emulator tests ran with the README's test command.
set -euo pipefail
cd "$(dirname "$0")/../.."
test_program=build/tests/emu/varnok_emu_test
if [ ! -x "$test_program" ]; then
    echo "the emulator tests were not built" >&2
    exit 1
fi
VARNOK_EMU_LOAD_SECONDS=${VARNOK_EMU_LOAD_SECONDS:-60} \
    "$test_program" --gtest_filter='EmuLoad.*' --gtest_brief=0
