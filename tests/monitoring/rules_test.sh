#!/bin/sh
# SPDX-License-Identifier: MIT
# promtool checks the rendered rule files and runs the unit tests given
# (rules_test.sh RENDERED TESTS...) beside them. Exit 77 without promtool (a
# failure under CI=true).
set -eu
rendered=$1
shift
if ! command -v promtool >/dev/null; then
    echo "SKIP: promtool is missing"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rules="varnok-rules.yaml varnok-trend-rules.yaml varnok-alerts.yaml"
for file in $rules; do
    cp "$rendered/$file" "$work/"
done
cp "$@" "$work/"
cd "$work"
# shellcheck disable=SC2086 # the names above, one word each
promtool check rules $rules
for tests in "$@"; do
    promtool test rules "$(basename "$tests")"
done
