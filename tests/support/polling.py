# SPDX-License-Identifier: MIT
"""Servers and daemons in the programs' tests: a condition polled until it
holds, within a bound that fails the test; a free loopback port; a server
waited for until it answers; a child process stopped however it behaves."""

import http.client
import socket
import subprocess
import time
import urllib.request


def wait_for(condition, what, timeout, step=0.05):
    """Polls condition until it returns something true, at most timeout s;
    returns that result."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def free_port():
    """A TCP port of 127.0.0.1 that no one listens on at the moment."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until_serving(url, process, what, timeout, step=0.1):
    """Polls url until it answers 200, at most timeout s. Fails at once
    where process (the server) has ended meanwhile."""
    def answers():
        if process.poll() is not None:
            raise AssertionError("%s ended with status %d before it served %s"
                                 % (what, process.returncode, url))
        try:
            with urllib.request.urlopen(url, timeout=2) as answer:
                return answer.status == 200
        except (OSError, http.client.HTTPException):
            return False
    wait_for(answers, what + " to serve " + url, timeout, step)


def stop(process, timeout=20):
    """Ends a child process: SIGTERM, and SIGKILL where it has not ended
    timeout s later. Returns its exit status. Its pipes are the caller's:
    what they hold is still there to read for a failure's message."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode
