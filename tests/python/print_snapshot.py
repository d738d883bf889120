#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""print_snapshot.py ROOT [zvm]: the package's objects of one snapshot of
ROOT, and their shares since the CPUs came online, as Python prints them
(all but the stamp), to compare what two interpreters make of one tree."""
import dataclasses
import sys

import varnok

take = varnok.zvm_snapshot if sys.argv[2:] == ["zvm"] else varnok.snapshot
snapshot = take(sys.argv[1])
print(repr(dataclasses.replace(snapshot, stamp=0)))
print(repr(varnok.shares(None, snapshot)))
