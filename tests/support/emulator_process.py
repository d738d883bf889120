# SPDX-License-Identifier: MIT
"""hypfs-emu for the programs' tests, as a daemon or in the foreground:
mounted, and unmounted again however it ended."""

import os
import signal
import subprocess

import polling

# How long the emulator may take to mount, or to end once told to:
# generous for the sanitizers' build; a passing test waits only as long as
# it needs.
DEADLINE = 60


def mount_emulator(emu, mount_point, pid_file, *args):
    """Mounts the emulator with args at mount_point; returns its process id
    and what it said on standard error before it became a daemon."""
    result = subprocess.run([emu, f"--pid-file={pid_file}", *args, mount_point],
                            capture_output=True, timeout=DEADLINE, check=True)
    with open(pid_file, encoding="ascii") as pid:
        return int(pid.read()), result.stderr.decode()


def unmount_emulator(pid, mount_point):
    """Stops the daemon, waits for it to end (killing it where it does not),
    and unmounts what is left."""
    try:
        os.kill(pid, signal.SIGTERM)
        try:
            polling.wait_for(lambda: not os.path.exists(f"/proc/{pid}"),
                             "the emulator to end", DEADLINE)
        except AssertionError:
            os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # it has ended already
    unmount(mount_point)


def start_emulator(emu, mount_point, *args, ready="update"):
    """Runs the emulator with args in the foreground on mount_point until
    mount_point/ready is there; returns the process, whose standard error
    is a pipe. Fails with what the emulator said where it ends first."""
    process = subprocess.Popen([emu, "--foreground", *args, mount_point],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        polling.wait_for(lambda: process.poll() is not None
                         or os.path.exists(os.path.join(mount_point, ready)),
                         "the emulator's mount", DEADLINE, step=0.01)
    except AssertionError:
        stop_emulator(process, mount_point)
        raise
    if process.poll() is not None:
        message = process.stderr.read().decode(errors="replace")
        stop_emulator(process, mount_point)
        raise AssertionError("hypfs-emu: " + message)
    return process


def stop_emulator(process, mount_point):
    """Ends an emulator of start_emulator and unmounts what is left."""
    polling.stop(process)
    process.stderr.close()
    unmount(mount_point)


def unmount(mount_point):
    """Unmounts mount_point lazily where it is still in the mount table."""
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        if f" {mount_point} " in mounts.read():
            subprocess.run(["umount", "-l", mount_point], check=False)
