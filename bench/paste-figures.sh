#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Pastes measured figures into a document: the one way that figures get
# into the documents. Each section of figures stands between two marks,
#
#   <!-- figures:NAME -->
#   ...
#   <!-- /figures:NAME -->
#
# and the document holds the same two marks where that section goes; what
# stands between them there is replaced, and the rest of the document stays
# as it is. .ci/figure-blocks.py lists which script writes each section.
#
#   bench/paste-figures.sh FIGURES DOCUMENT
#       every section of the file FIGURES, which a measuring program
#       printed with its marks (the benchmark's names begin with "bench-");
#       sections the document has no marks for are reported and left out
#   bench/paste-figures.sh --section NAME DOCUMENT < TEXT
#       TEXT as the section NAME; fails where DOCUMENT has no marks for it
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ "${1:-}" = --section ]; then
    [ $# -eq 3 ] || { echo "usage: $0 --section NAME DOCUMENT < TEXT" >&2; exit 2; }
    grep -qxF "<!-- figures:$2 -->" "$3" || {
        echo "paste-figures: no marks in $3 for: $2" >&2
        exit 1
    }
    { echo "<!-- figures:$2 -->"; cat; echo "<!-- /figures:$2 -->"; } >"$scratch/section"
    set -- "$scratch/section" "$3"
fi
[ $# -eq 2 ] || { echo "usage: $0 FIGURES DOCUMENT" >&2; exit 2; }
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
updated=$scratch/document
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
