#!/bin/sh
# SPDX-License-Identifier: MIT
# Renders every manual page below the directory given and fails on any
# warning of groff or man.
set -eu
cd "$1"
status=0
for page in man[0-9]/*.[0-9]; do
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || status=1
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        status=1
    fi
    rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
    if [ -n "$rendered" ]; then
        echo "$page: $rendered"
        status=1
    fi
    if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q NAME; then
        echo "$page: renders no NAME section"
        status=1
    fi
done
exit $status
