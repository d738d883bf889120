# SPDX-License-Identifier: MIT
"""A page opened in headless Chromium (Debian's chromium): its DOM after
loading, the messages of its console, and optionally a screenshot."""
import os
import shutil
import signal
import subprocess
import tempfile

CHROMIUM = shutil.which("chromium")
FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--enable-logging=stderr", "--v=0"]


def open_page(path, screenshot=None, size=(1000, 1400)):
    """(dom text, console lines) of the page at path; a PNG at screenshot."""
    profile = tempfile.mkdtemp(prefix="varnok-chromium.")
    try:
        flags = [*FLAGS, f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        if screenshot:
            flags += [f"--screenshot={screenshot}", f"--window-size={size[0]},{size[1]}",
                      "--hide-scrollbars"]
        else:
            flags.append("--dump-dom")
        process = subprocess.Popen([CHROMIUM, *flags, "file://" + os.path.abspath(path)],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            out, err = process.communicate(timeout=60)
        finally:
            # Its helpers too: the group is this call's alone.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
        if process.returncode != 0:
            raise RuntimeError(f"chromium ended with {process.returncode}: {err[-2000:]!r}")
        console = [line for line in err.decode(errors="replace").splitlines()
                   if ":CONSOLE" in line]
        return out.decode(), console
    finally:
        shutil.rmtree(profile, ignore_errors=True)
