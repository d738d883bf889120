#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""busy_shares.py [ROOT [SECONDS]]: each system's busy share over SECONDS
(default 5), the busiest first, as varnok-snapshot -i shows them."""
import sys
import time

import varnok


def take(root):
    """A snapshot, tried again in the next seconds while the filesystem is
    busy (another program refreshed it in this second)."""
    for attempt in range(5):
        try:
            return varnok.snapshot(root)
        except varnok.SnapshotError as error:
            if not error.transient or attempt == 4:
                sys.exit(f"busy_shares.py: {error}")
            time.sleep(1)


root = sys.argv[1] if len(sys.argv) > 1 else None
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 5
earlier = take(root)
time.sleep(seconds)
later = take(root)
shares = varnok.shares(earlier, later)
print(f"{later.hypervisor.name}: {shares.seconds} s")
systems = [(share.busy, path) for path, share in shares.systems.items()
           if path and share.busy is not None]
for busy, path in sorted(systems, reverse=True):
    print(f"{path:20} {busy:7.1f}")
