#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pastes measured figures into a document. A measuring program prints each
# section of its figures between two marks,
#
#   <!-- figures:NAME -->
#   ...
#   <!-- /figures:NAME -->
#
# and the document holds the same two marks where that section goes. Every
# section of FIGURES replaces what stands between its marks in DOCUMENT;
# sections the document has no marks for are reported and left out, and
# the rest of the document stays as it is. Any program may print sections
# of its own names (the benchmark's begin with "bench-").
#
#   bench/paste-figures.sh FIGURES DOCUMENT
set -euo pipefail
figures=$1 document=$2
[ -r "$figures" ] || { echo "no figures: $figures" >&2; exit 1; }
missing=$(awk '
    match($0, /^<!-- figures:[A-Za-z0-9_-]+ -->$/) { name = substr($0, 14, length($0) - 17); seen[name] = 1 }
    END { for (name in seen) print name }' "$figures" |
    while read -r name; do
        grep -qxF "<!-- figures:$name -->" "$document" || echo "$name"
    done)
if [ -n "$missing" ]; then
    echo "paste-figures: no marks in $document for: $missing" >&2
fi
updated=$(mktemp)
trap 'rm -f "$updated"' EXIT
awk '
    FNR == NR {
        if (match($0, /^<!-- figures:[A-Za-z0-9_-]+ -->$/)) { name = substr($0, 14, length($0) - 17); text[name] = ""; inside = name; next }
        if (inside != "" && $0 == "<!-- /figures:" inside " -->") { inside = ""; next }
        if (inside != "") text[inside] = text[inside] $0 "\n"
        next
    }
    skipping != "" {
        if ($0 == "<!-- /figures:" skipping " -->") { print; skipping = "" }
        next
    }
    match($0, /^<!-- figures:[A-Za-z0-9_-]+ -->$/) {
        name = substr($0, 14, length($0) - 17)
        print
        if (name in text) { printf "%s", text[name]; skipping = name }
        next
    }
    { print }
    END { if (skipping != "") { print "paste-figures: unclosed section " skipping > "/dev/stderr"; exit 1 } }
' "$figures" "$document" > "$updated"
cat "$updated" > "$document"
