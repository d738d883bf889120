#!/bin/sh
# SPDX-License-Identifier: MIT
# promtool checks the rendered rule files and runs the alerts' unit tests
# beside them. Exit 77 without promtool (a failure under CI=true).
set -eu
rendered=$1
tests=$2
if ! command -v promtool >/dev/null; then
    echo "SKIP: promtool is missing"
    [ "${CI:-}" = true ] && exit 1
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$rendered/varnok-rules.yaml" "$rendered/varnok-alerts.yaml" "$tests" "$work/"
promtool check rules "$work/varnok-rules.yaml" "$work/varnok-alerts.yaml"
cd "$work"
promtool test rules "$(basename "$tests")"
