#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds connections to a server, as a client that wants its slots.

    attacker.py HOST PORT SOURCES COUNT DRIP

opens COUNT connections from the loopback addresses 127.0.0.2 to
127.0.0.(SOURCES + 1) in turn, and keeps them until its standard input
ends: every DRIP seconds each one is sent the next byte of a request's
headers (DRIP 0: they stay idle), and every quarter of a second those the
server closed are opened again. Prints "ready" once all are open, for each
line of its input what it did so far, and the same at the end:
"opened=N closed=N dripped=N", the last being the rounds of bytes sent.

With DRIP "unread" each connection, its receive buffer small, sends a whole
request for the metrics compressed at once and then reads nothing of the
answer, nor reopens anything; "answered=N" then counts the connections
whose answer has begun to arrive.

ATTACKS are the attacks that the exporter's tests and its benchmark run;
SLOW_READERS the one of readers that never read.
"""
import selectors
import socket
import sys
import time

HEADERS = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"z" * 100000

# (name, client addresses, connections, seconds between header bytes; 0: idle)
ATTACKS = [
    ("one address, dripping", 1, 2100, 1.0),
    ("50 addresses, dripping", 50, 3000, 1.0),
    ("100 addresses, idle", 100, 3000, 0),
]


# (name, client addresses, connections)
SLOW_READERS = ("50 addresses, reading nothing of gzip", 50, 2100)
GZIP_REQUEST = (b"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\n"
                b"Connection: keep-alive\r\n\r\n")


def hold_unread(host, port, sources, count):
    selector = selectors.DefaultSelector()
    selector.register(sys.stdin, selectors.EVENT_READ, None)
    held = []
    answered = 0
    for number in range(count):
        connection = socket.socket()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        connection.bind(("127.0.0.%d" % (2 + number % sources), 0))
        connection.connect((host, port))
        connection.sendall(GZIP_REQUEST)
        held.append(connection)
        selector.register(connection, selectors.EVENT_READ, number)
    print("ready", flush=True)
    while True:
        for key, _ in selector.select():
            if key.data is not None:
                # Begun to arrive: left unread.
                selector.unregister(key.fileobj)
                answered += 1
                continue
            asked = sys.stdin.readline()
            print("opened=%d answered=%d" % (len(held), answered), flush=True)
            if not asked:
                for connection in held:
                    connection.close()
                return


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    if sys.argv[5] == "unread":
        hold_unread(host, port, int(sys.argv[3]), int(sys.argv[4]))
        return
    sources, count, drip = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    selector = selectors.DefaultSelector()
    selector.register(sys.stdin, selectors.EVENT_READ, None)
    opened = closed = dripped = 0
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
    next_drip = time.monotonic() + drip
    next_reopen = time.monotonic() + 0.25
    while True:
        for key, _ in selector.select(timeout=0.05):
            if key.data is None:
                asked = sys.stdin.readline()
                print("opened=%d closed=%d dripped=%d" % (opened, closed, dripped), flush=True)
                if not asked:
                    return
                continue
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
            dripped += 1
            for number, (connection, position) in list(sent.items()):
                try:
                    connection.send(HEADERS[position:position + 1])
                    sent[number] = (connection, position + 1)
                except OSError:
                    pass
        if now >= next_reopen:
            next_reopen = now + 0.25
            down = [number for number in down if not connect(number)]


if __name__ == "__main__":
    main()
