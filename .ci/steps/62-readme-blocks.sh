#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command blocks of the README and of the documents beside it run as
# written. Needs build/ (20-test) for the library that C blocks link with.
#
#   .ci/steps/62-readme-blocks.sh [--all] [DOCUMENT...]
#
# runs the cheap blocks of README.md, docs/DEVELOPING.md and
# docs/PERFORMANCE.md (or of the documents named), with --all the expensive
# ones as well.
#
# A block is a fenced block whose info string is `sh`; it runs with bash in
# `set -euo pipefail`. The blocks of all files run in file order, one after
# the other, in one scratch copy of the tree (tracked and new files as they
# are in the worktree, committed to a repository of its own), with HOME a
# scratch directory: one block can use what an earlier one built, and
# nothing reaches the project's own build directories or the machine, except
# build/, which is the project's build/ (blocks may use it as the README's
# second command leaves it). A `c` block is a whole program: it is compiled
# with warnings as errors and linked with build/libvarnok.so. Blocks of
# output (no info string) are not run.
#
# An HTML comment on the line just before a block's fence marks it:
#   <!-- blocks: expensive -->     minutes of work or the whole toolchain
#                                  (.ci/deps all): run only with --all
#   <!-- blocks: root -->          needs root and /dev/fuse (the
#                                  emulator): run as root in a private
#                                  mount namespace, so its mounts stay
#                                  there; skipped elsewhere, but fails
#                                  the step under CI=true
#   <!-- blocks: skip (why) -->    never run here: it needs the real
#                                  filesystem, changes the machine, or
#                                  another step runs it (say which)
set -euo pipefail
cd "$(dirname "$0")/../.."

run_expensive=no
if [ "${1:-}" = --all ]; then
    run_expensive=yes
    shift
fi
documents=("$@")
if [ ${#documents[@]} -eq 0 ]; then
    documents=(README.md docs/DEVELOPING.md docs/PERFORMANCE.md)
fi
for document in "${documents[@]}"; do
    if [ ! -f "$document" ]; then
        echo "usage: $0 [--all] [DOCUMENT...]: no $document" >&2
        exit 2
    fi
done
if [ ! -f build/libvarnok.so ]; then
    echo "missing build/libvarnok.so: run .ci/steps/20-test.sh first" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Test suites that blocks run drop to an unprivileged user, who must reach
# the tree, as they can in a clone that every user may read.
chmod 755 "$scratch"
copy=$scratch/tree
mkdir "$copy" "$scratch/home" "$scratch/blocks"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
        if [ -e "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --null -T - -cf - | tar -xf - -C "$copy"
# A repository of its own, as a clone would be, for blocks that ask git.
git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=blocks -c user.email=blocks@example.org commit -q -m "as checked out"
ln -s "$PWD/build" "$copy/build"

# Splits a document into its blocks: scratch/blocks/NNN.KIND, with a list of
# "NNN KIND MARK LINE" in scratch/blocks/index (MARK: run, expensive, skip).
split_blocks() { # document first-number
    awk -v dir="$scratch/blocks" -v number="$2" '
        BEGIN { mark = "run" }
        capture && /^```/ { capture = 0; close(file); next }
        capture { print > file; next }
        other && /^```/ { other = 0; next }
        other { next }
        /^```(sh|c)[[:space:]]*$/ {
            kind = $0; sub(/^```/, "", kind); sub(/[[:space:]]+$/, "", kind)
            number++
            file = sprintf("%s/%03d.%s", dir, number, kind)
            printf "" > file
            printf "%03d %s %s %d\n", number, kind, mark, NR >> (dir "/index")
            capture = 1; mark = "run"; next
        }
        /^```/ { other = 1; mark = "run"; next }
        /^<!-- blocks: expensive -->/ { mark = "expensive"; next }
        /^<!-- blocks: root -->/ { mark = "root"; next }
        /^<!-- blocks: skip/ { mark = "skip"; next }
        { mark = "run" }
        END { print number > (dir "/count") }
' "$1"
}

number=0
: >"$scratch/blocks/index"
for document in "${documents[@]}"; do
    start=$(wc -l <"$scratch/blocks/index")
    split_blocks "$document" "$number"
    number=$(cat "$scratch/blocks/count")
    tail -n +$((start + 1)) "$scratch/blocks/index" | while read -r id kind mark line; do
        block=$scratch/blocks/$id.$kind
        where="$document:$line"
        if [ "$mark" = skip ] || { [ "$mark" = expensive ] && [ "$run_expensive" = no ]; }; then
            echo "--- $where ($kind, $mark): not run"
            continue
        fi
        runner=()
        if [ "$mark" = root ]; then
            if [ "$(id -u)" != 0 ] || [ ! -c /dev/fuse ]; then
                echo "--- $where ($kind, root): not run: needs root and /dev/fuse"
                if [ "${CI:-}" = true ]; then
                    exit 1
                fi
                continue
            fi
            runner=(unshare --mount --propagation private)
        fi
        echo "--- $where ($kind)"
        sed 's/^/    /' "$block"
        status=0
        case $kind in
        sh)
            (cd "$copy" && HOME=$scratch/home "${runner[@]}" bash -euo pipefail "$block" \
                </dev/null) || status=$?
            ;;
        c)
            cp "$block" "$scratch/program.c"
            cc -std=c99 -Wall -Wextra -Werror -I include -o "$scratch/program" \
                "$scratch/program.c" -L build -lvarnok || status=$?
            ;;
        esac
        if [ "$status" -ne 0 ]; then
            echo "FAILED: the block at $where (exit status $status)"
            exit 1
        fi
    done
done
for mark in run expensive root skip; do
    printf '%s: %s  ' "$mark" "$(awk -v m="$mark" '$3 == m' "$scratch/blocks/index" | wc -l)"
done
echo
echo "every block run ran as written"
