#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The command blocks of the README and of the documents beside it, and the
# examples of the manual pages, run as written. Needs build/ (20-test) for
# the library that C blocks link with and the programs.
#
#   .ci/steps/62-readme-blocks.sh [--all] [DOCUMENT...]
#
# runs the cheap blocks of README.md, docs/DEVELOPING.md, docs/EMULATOR.md,
# docs/PERFORMANCE.md, docs/PYTHON.md and of the pages in man/ (or of the documents named),
# with --all the expensive ones as well.
#
# A block is a fenced block whose info string is `sh`; it runs with bash in
# `set -euo pipefail`. The blocks of all files run in file order, one after
# the other, in one scratch copy of the tree (tracked and new files as they
# are in the worktree, committed to a repository of its own), with HOME a
# scratch directory: one block can use what an earlier one built, and
# nothing reaches the project's own build directories or the machine, except
# build/, which is the project's build/ (blocks may use it as the README's
# second command leaves it). A `c` block is a whole program: it is compiled
# with warnings as errors and linked with build/libvarnok.so (with
# build/libvarnok-zvm.so as well where it includes zvm_snapshot.h); one whose
# first line is a comment naming a file (`/* monitor.c: ...`) is saved under
# that name in the copy as well, for later blocks. Blocks of output (no info
# string) are not run.
#
# An HTML comment on the line just before a block's fence marks it:
#   <!-- blocks: expensive -->     minutes of work or the whole toolchain
#                                  (.ci/deps all): run only with --all
#   <!-- blocks: root -->          needs root and /dev/fuse (the
#                                  emulator): run as root in a private
#                                  mount namespace, so its mounts stay
#                                  there; skipped elsewhere, but fails
#                                  the step under CI=true
#   <!-- blocks: demo (why) -->    commands for the mounted filesystem:
#                                  each line runs with the programs taking
#                                  the demonstration tree in its place
#                                  (--demo added, a ROOT of
#                                  /sys/hypervisor[/s390] left out) for at
#                                  most 7 seconds (one taking snapshots
#                                  every 5 seconds shows two, then is
#                                  stopped), all lines at once beside the
#                                  other blocks; it must print, and values
#                                  other than null
#   <!-- blocks: skip (why) -->    never run here: it needs the real
#                                  filesystem, changes the machine, or
#                                  another step runs it (say which)
#
# A manual page's examples are those of its EXAMPLES section
# (.ci/man-examples.awk: `.TP` items with a `.B` command, `.nf` and `.EX`
# blocks); a roff comment `.\" blocks: MARK` just before one marks it. They
# run with build/bin first in PATH, as the installed programs are called.
set -euo pipefail
cd "$(dirname "$0")/../.."

run_expensive=no
if [ "${1:-}" = --all ]; then
    run_expensive=yes
    shift
fi
documents=("$@")
if [ ${#documents[@]} -eq 0 ]; then
    documents=(README.md docs/DEVELOPING.md docs/EMULATOR.md docs/PERFORMANCE.md docs/PYTHON.md
        man/man[1-8]/*.[1-8])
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

# The programs as a demo block calls them.
mkdir "$scratch/demo-bin"
for program in varnok-snapshot varnok-top varnok-exporter; do
    sed "s|@PROGRAM@|$PWD/build/bin/$program|" >"$scratch/demo-bin/$program" <<'EOF'
#!/usr/bin/env bash
arguments=(--demo)
for argument in "$@"; do
    case $argument in
    /sys/hypervisor | /sys/hypervisor/s390) ;;
    *) arguments+=("$argument") ;;
    esac
done
exec '@PROGRAM@' "${arguments[@]}"
EOF
    chmod +x "$scratch/demo-bin/$program"
done

# The lines of a demo block run at once, in the background, each at most 7
# seconds; check_demo_lines, at the end, fails on the first that failed,
# printed nothing or null values alone.
mkdir "$scratch/demo"
start_demo_lines() { # block id where
    local line number=0
    while IFS= read -r line; do
        case $line in '' | '#'*) continue ;; esac
        number=$((number + 1))
        local job=$scratch/demo/$2-$number
        printf '%s\n' "$line" >"$job.line"
        printf '%s\n' "$3" >"$job.where"
        (
            status=0
            cd "$copy" && HOME=$scratch/home PATH="$scratch/demo-bin:$PATH" \
                stdbuf -oL timeout 7 bash -euo pipefail -c "$line" </dev/null >"$job.out" 2>&1 ||
                status=$?
            echo "$status" >"$job.status"
        ) &
    done <"$1"
}

check_demo_lines() {
    local job line status waited
    for job in "$scratch"/demo/*.line; do
        [ -e "$job" ] || continue
        job=${job%.line}
        line=$(cat "$job.line")
        waited=0
        while [ ! -e "$job.status" ] && [ $waited -lt 200 ]; do
            sleep 0.1
            waited=$((waited + 1))
        done
        echo "--- $(cat "$job.where") (demo): $line"
        head -n 3 "$job.out" 2>/dev/null || true
        status=$(cat "$job.status" 2>/dev/null || echo "none: still running")
        if [ "$status" != 0 ] && [ "$status" != 124 ]; then
            echo "FAILED: the line failed (exit status $status)"
            return 1
        fi
        # Without keys and punctuation, something other than null remains.
        if ! sed -E 's/"[^"]*"[[:space:]]*://g; s/[][{},:[:space:]]+/ /g' "$job.out" |
            grep -qvE '^( *null)* *$'; then
            echo "FAILED: the line printed nothing, or null values alone"
            return 1
        fi
    done
}

# Splits a document into its blocks: scratch/blocks/NNN.KIND, with a list of
# "NNN KIND MARK LINE" in scratch/blocks/index (MARK: run, demo, expensive,
# root, skip).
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
        /^<!-- blocks: demo/ { mark = "demo"; next }
        { mark = "run" }
        END { print number > (dir "/count") }
' "$1"
}

number=0
: >"$scratch/blocks/index"
for document in "${documents[@]}"; do
    start=$(wc -l <"$scratch/blocks/index")
    path=()
    case $document in
    man/*)
        : >"$scratch/page.lines"
        awk -v lines="$scratch/page.lines" -f .ci/man-examples.awk "$document" >"$scratch/page.md"
        split_blocks "$scratch/page.md" "$number"
        # The page's own lines, not those of the document made of it.
        head -n "$start" "$scratch/blocks/index" >"$scratch/index.new"
        tail -n +$((start + 1)) "$scratch/blocks/index" |
            paste -d ' ' - "$scratch/page.lines" |
            awk '{ print $1, $2, $3, $5 }' >>"$scratch/index.new"
        mv "$scratch/index.new" "$scratch/blocks/index"
        path=(PATH="$PWD/build/bin:$PATH")
        ;;
    *) split_blocks "$document" "$number" ;;
    esac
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
        if [ "$mark" = run ]; then
            echo "--- $where ($kind)"
        else
            echo "--- $where ($kind, $mark)"
        fi
        sed 's/^/    /' "$block"
        status=0
        case $kind in
        sh)
            if [ "$mark" = demo ]; then
                start_demo_lines "$block" "$id" "$where"
                echo "    (started; checked at the end)"
            else
                (cd "$copy" && HOME=$scratch/home env "${path[@]}" "${runner[@]}" \
                    bash -euo pipefail "$block" </dev/null) || status=$?
            fi
            ;;
        c)
            cp "$block" "$scratch/program.c"
            libraries=(-lvarnok)
            if grep -q '<zvm_snapshot.h>' "$block"; then libraries+=(-lvarnok-zvm); fi
            cc -std=c99 -Wall -Wextra -Werror -I include -o "$scratch/program" \
                "$scratch/program.c" -L build "${libraries[@]}" || status=$?
            name=$(sed -n '1s|^/\* *\([A-Za-z0-9_.-]*\.c\):.*|\1|p' "$block")
            if [ -n "$name" ]; then cp "$block" "$copy/$name"; fi
            ;;
        esac
        if [ "$status" -ne 0 ]; then
            echo "FAILED: the block at $where (exit status $status)"
            exit 1
        fi
    done
done
check_demo_lines
for mark in run demo expensive root skip; do
    printf '%s: %s  ' "$mark" "$(awk -v m="$mark" '$3 == m' "$scratch/blocks/index" | wc -l)"
done
echo
echo "every block run ran as written"
