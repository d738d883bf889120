# SPDX-License-Identifier: MIT
"""What a program's bash completion offers, asked as bash asks it."""

import subprocess


def completions(completion, function, program, *words):
    """The words that function of the completion file offers on the command
    line of program with words, the last of them the one being completed."""
    script = ('source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
              f'{function}; printf "%s\\n" "${{COMPREPLY[@]}}"')
    result = subprocess.run(["bash", "-c", script, completion, program, *words],
                            capture_output=True, timeout=30, check=True)
    return result.stdout.decode().split()
