# SPDX-License-Identifier: MIT
"""What a program's bash completion offers, asked as bash asks it."""

import os
import subprocess


def completions(completion, function, program, *words, path=None):
    """The words that function of the completion file offers on the command
    line of program with words, the last of them the one being completed;
    path: a directory put ahead of the others on PATH. A completion that
    writes to the terminal fails."""
    script = ('source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              f'{function}; printf "%s\\n" "${{COMPREPLY[@]}}"')
    env = dict(os.environ)
    if path is not None:
        env["PATH"] = path + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    result = subprocess.run(["bash", "-c", script, completion, program, *words],
                            capture_output=True, timeout=30, check=True, env=env)
    if result.stderr:
        raise AssertionError(f"{function} wrote {result.stderr!r}")
    return result.stdout.decode().split()
