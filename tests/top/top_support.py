# SPDX-License-Identifier: MIT
"""What the tests of varnok-top share: the environment that the CMake test
gives, fixture trees, a tmux pane that runs the program in a real terminal,
and the emulated filesystem."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# The fixture files shared with the other programs' tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from fixture_files import T0, build_tree  # noqa: E402  pylint: disable=wrong-import-position
from emulator_process import (mount_emulator,  # noqa: E402  pylint: disable=wrong-import-position
                              unmount_emulator)
from messages import unwrapped  # noqa: E402  pylint: disable=wrong-import-position
from bash_completion import completions  # noqa: E402  pylint: disable=wrong-import-position
from program_environment import (  # noqa: E402  pylint: disable=wrong-import-position
    base_environment)

TOP = os.environ["VARNOK_TOP"]
SHIM = os.environ.get("VARNOK_SHIM", "")
PRELOAD_FIRST = os.environ.get("VARNOK_PRELOAD_FIRST", "")
GOLDEN = os.environ.get("VARNOK_GOLDEN", "")
EMU = os.environ.get("VARNOK_EMU", "")
COMPLETION = os.environ.get("VARNOK_COMPLETION", "")
IN_CI = os.environ.get("CI") == "true"
SKIP = 77

# How long a screen may take to show what a test waits for. Generous: the
# sanitized build is slow; a passing test waits only as long as it needs.
DEADLINE = 20.0
POLL = 0.05


def require(condition, why):
    """Ends the test program with the skip code when condition is false,
    and fails it instead under CI, where everything must be there."""
    if condition:
        return
    if IN_CI:
        print(f"FAIL: {why} (CI=true: the test cannot be skipped)")
        sys.exit(1)
    print(f"SKIP: {why}")
    sys.exit(SKIP)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="varnok-top-test.")
        os.chmod(self.scratch, 0o755)

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)


class Pane:
    """A detached tmux session of its own (private server socket) whose one
    pane runs a command through a shell that records the terminal's modes
    before and after it, its standard error and its exit status."""

    def __init__(self, directory, args, width=100, height=30, env=None, prefix=()):
        self.directory = directory
        self.socket = os.path.join(directory, "tmux.sock")
        self.files = {name: os.path.join(directory, name)
                      for name in ("before", "after", "err", "rc")}
        # prefix: words before the program, such as env NAME=value.
        quoted = " ".join(shell_quote(a) for a in [*prefix, TOP, *args])
        # The shell outlives a Ctrl-C that the program takes, to record it.
        script = (f"trap : INT; stty -a > {self.files['before']}; {quoted} 2> {self.files['err']}; "
                  f"echo $? > {self.files['rc']}.new; stty -a > {self.files['after']}; "
                  f"mv {self.files['rc']}.new {self.files['rc']}")
        self.env = dict(env or base_environment())
        self.env.pop("TMUX", None)
        # The server keeps the pane once the shell has ended, from its start:
        # a program that ends at once must not take the server with it
        # before an option set afterwards would keep it.
        config = os.path.join(directory, "tmux.conf")
        with open(config, "w") as out:
            out.write("set-option -g remain-on-exit on\n")
        self.tmux("-f", config, "new-session", "-d", "-x", str(width), "-y", str(height),
                  "sh", "-c", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, check=True,
                              capture_output=True, timeout=30).stdout.decode()

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.env,
                       capture_output=True, timeout=30)

    def capture(self):
        """The screen as lines, without the spaces at their ends."""
        text = self.tmux("capture-pane", "-p")
        if text.endswith("\n"):
            text = text[:-1]
        return [line.rstrip() for line in text.split("\n")]

    def send(self, *keys):
        self.tmux("send-keys", *keys)

    def resize(self, width, height):
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def wait_for(self, predicate, what):
        """Polls the screen until predicate(lines) holds; returns the lines.
        Fails with the last screen when the deadline passes."""
        deadline = time.monotonic() + DEADLINE
        while True:
            lines = self.capture()
            if predicate(lines):
                return lines
            if time.monotonic() > deadline:
                break
            time.sleep(POLL)
        raise AssertionError(f"no {what} on the screen:\n" + "\n".join(lines))

    def wait_for_text(self, pattern):
        return self.wait_for(lambda lines: any(re.search(pattern, l) for l in lines),
                             repr(pattern))

    def finished(self):
        return os.path.exists(self.files["rc"])

    def wait_finished(self):
        deadline = time.monotonic() + DEADLINE
        while not self.finished():
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end:\n" + "\n".join(self.capture()))
            time.sleep(POLL)
        with open(self.files["rc"]) as rc:
            return int(rc.read())

    def read(self, name):
        """A file the pane's shell wrote; standard error ("err") with each
        message, wrapped at 80 columns, on one line."""
        with open(self.files[name], "rb") as file:
            text = file.read()
        return (unwrapped(text) if name == "err" else text).decode()

    def program_pid(self):
        """The program's process: the only child of the pane's shell."""
        shell = self.tmux("display-message", "-p", "#{pane_pid}").strip()
        deadline = time.monotonic() + DEADLINE
        while time.monotonic() < deadline:
            with open(f"/proc/{shell}/task/{shell}/children") as children:
                pids = children.read().split()
            if pids:
                return int(pids[0])
            time.sleep(POLL)
        raise AssertionError("the program did not start")


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def table(lines):
    """The rows between the heading (the line that starts with NAME) and
    the total row, as lists of cells; names keep their indentation apart."""
    start = next(i for i, line in enumerate(lines) if line.startswith("NAME "))
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("TOTAL") or not line:
            break
        rows.append(line)
    return lines[start], rows


def column(heading, rows, name):
    """The cells of a right-aligned column: the text below its heading."""
    end = heading.index(name) + len(name)
    cells = []
    for row in rows:
        start = row.rfind(" ", 0, end) + 1
        cells.append(row[start:end].strip())
    return cells


def share(cell):
    return None if cell == "-" else float(cell)


class Emulator:
    """hypfs-emu as a daemon on a directory, with a description."""

    def __init__(self, directory, description):
        self.mount_point = os.path.join(directory, "mnt")
        os.makedirs(self.mount_point)
        layout = os.path.join(directory, "layout")
        with open(layout, "w") as out:
            out.write(description)
        self.pid, _ = mount_emulator(EMU, self.mount_point, os.path.join(directory, "emu.pid"),
                                     f"--description={layout}")

    def close(self):
        unmount_emulator(self.pid, self.mount_point)


def can_mount_emulator():
    return bool(EMU) and os.path.exists("/dev/fuse") and os.geteuid() == 0
