# SPDX-License-Identifier: MIT
"""Waiting for a server or a daemon in the programs' tests: a condition
polled until it holds, within a bound that fails the test."""

import time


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
