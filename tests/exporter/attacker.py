#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds connections to a server, as a client that wants its slots.

    attacker.py HOST PORT SOURCES COUNT DRIP SECONDS

opens COUNT connections from the loopback addresses 127.0.0.2 to
127.0.0.(SOURCES + 1) in turn, and for SECONDS keeps them: every DRIP
seconds each one is sent the next byte of a request's headers (DRIP 0: they
stay idle), and every quarter of a second those the server closed are opened
again. Prints "ready" once all are open, and at the end what it did:
"opened=N closed=N".
"""
import selectors
import socket
import sys
import time

HEADERS = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"z" * 100000


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    sources, count, drip, seconds = (int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]),
                                     float(sys.argv[6]))
    selector = selectors.DefaultSelector()
    opened = closed = 0
    sent = {}

    def connect(number):
        nonlocal opened
        connection = socket.socket()
        connection.bind(("127.0.0.%d" % (2 + number % sources), 0))
        connection.setblocking(False)
        try:
            connection.connect((host, port))
        except BlockingIOError:
            pass
        except OSError:
            connection.close()
            return False
        selector.register(connection, selectors.EVENT_READ, number)
        sent[number] = (connection, 0)
        opened += 1
        return True

    down = [number for number in range(count) if not connect(number)]
    print("ready", flush=True)
    end = time.monotonic() + seconds
    next_drip = time.monotonic() + drip
    next_reopen = time.monotonic() + 0.25
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.05):
            connection = key.fileobj
            try:
                data = connection.recv(4096)
            except OSError:
                data = b""
            if not data:
                selector.unregister(connection)
                connection.close()
                del sent[key.data]
                down.append(key.data)
                closed += 1
        now = time.monotonic()
        if drip > 0 and now >= next_drip:
            next_drip = now + drip
            for number, (connection, position) in list(sent.items()):
                try:
                    connection.send(HEADERS[position:position + 1])
                    sent[number] = (connection, position + 1)
                except OSError:
                    pass
        if now >= next_reopen:
            next_reopen = now + 0.25
            down = [number for number in down if not connect(number)]
    print("opened=%d closed=%d" % (opened, closed), flush=True)


if __name__ == "__main__":
    main()
