# SPDX-License-Identifier: MIT
# The examples of a manual page's EXAMPLES section as a document of fenced
# blocks, for .ci/steps/62-readme-blocks.sh: a `.TP` item whose tag is a
# `.B` command line, a `.nf`/`.fi` block (sh) and an `.EX`/`.EE` block (c).
# A roff comment `.\" blocks: MARK` on the line just before the `.TP`, `.nf`
# or `.EX` becomes the mark comment before the block's fence.
#   awk -v lines=FILE -f .ci/man-examples.awk PAGE
# writes the document to standard output and the page's line of each block,
# one a line, to FILE.
function unescape(text) {
    gsub(/\\-/, "-", text)
    gsub(/\\\(aq/, "'", text)
    gsub(/\\\(dq/, "\"", text)
    gsub(/\\\(em/, "--", text)
    gsub(/\\f[BIRP]/, "", text)
    gsub(/\\&/, "", text)
    gsub(/\\e/, "\\", text)
    return text
}

function open_block(kind) {
    if (mark != "")
        print "<!-- blocks: " mark " -->"
    print "```" kind
    print NR > lines
    mark = ""
}

/^\.SH/ {
    examples = ($0 ~ /^\.SH +"?EXAMPLES?"?[[:space:]]*$/)
    next
}
!examples { next }
inside && /^\.(fi|EE)/ {
    inside = 0
    print "```"
    next
}
inside {
    print unescape($0)
    next
}
item && /^\.B / {
    command = substr($0, 4)
    if (command ~ /^".*"$/)
        command = substr(command, 2, length(command) - 2)
    open_block("sh")
    print unescape(command)
    print "```"
    item = 0
    next
}
/^\.\\" blocks: / {
    mark = $0
    sub(/^\.\\" blocks: /, "", mark)
    next
}
/^\.TP/ {
    item = 1
    next
}
/^\.nf/ {
    inside = 1
    open_block("sh")
    next
}
/^\.EX/ {
    inside = 1
    open_block("c")
    next
}
{
    item = 0
    mark = ""
}
