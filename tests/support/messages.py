# SPDX-License-Identifier: MIT
"""The tools' messages on standard error as they print them: "PROGRAM:
message" wrapped at spaces into lines of at most 80 columns, the lines
after the first indented by two. unwrapped() checks the width and gives
each message back on one line, as the tests compare them."""

WIDTH = 80
INDENT = b"  "


def unwrapped(text, check_width=True):
    """text (bytes, standard error) with each wrapped message on one line.
    Raises AssertionError for a line wider than WIDTH that is not a single
    word too long for any line, unless check_width is false (for the
    exporter, whose log lines stay whole)."""
    lines = []
    for line in text.split(b"\n"):
        if check_width and len(line) > WIDTH and b" " in line.strip():
            raise AssertionError("a line of standard error wider than %d columns: %r"
                                 % (WIDTH, line))
        if line.startswith(INDENT) and lines:
            lines[-1] += b" " + line[len(INDENT):]
        else:
            lines.append(line)
    return b"\n".join(lines)
