# SPDX-License-Identifier: MIT
"""hypfs-emu as a daemon for the programs' tests: mounted, and unmounted
again however it ended."""

import os
import signal
import subprocess
import time


def mount_emulator(emu, mount_point, pid_file, *args):
    """Mounts the emulator with args at mount_point; returns its process id
    and what it said on standard error before it became a daemon."""
    result = subprocess.run([emu, f"--pid-file={pid_file}", *args, mount_point],
                            capture_output=True, timeout=30, check=True)
    with open(pid_file, encoding="ascii") as pid:
        return int(pid.read()), result.stderr.decode()


def unmount_emulator(pid, mount_point):
    """Stops the emulator, waits for it to end, and unmounts what is left."""
    os.kill(pid, signal.SIGTERM)
    for _ in range(600):
        if not os.path.exists(f"/proc/{pid}"):
            break
        time.sleep(0.05)
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        if f" {mount_point} " in mounts.read():
            subprocess.run(["umount", "-l", mount_point], check=False)
