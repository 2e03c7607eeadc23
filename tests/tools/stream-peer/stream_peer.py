#!/usr/bin/env python3
"""One-connection TCP peer on 127.0.0.1 for the socket tests.

Usage: stream_peer.py PORT_FILE SCENARIO
Listens on an ephemeral loopback port, writes the port number to PORT_FILE, serves one
connection with the scenario and exits. Every scenario ends by itself within LIFETIME seconds,
so a test that dies never leaves a peer behind for long.
"""
import os
import socket
import sys
import time

LIFETIME = 20.0
LINES = b"abc\r\na\rb\nx\n\r\nabc"


def wait_for_close(conn, deadline):
    """Reads and discards until the client closes or the deadline passes."""
    conn.settimeout(0.2)
    while time.monotonic() < deadline:
        try:
            if not conn.recv(65536):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def main():
    port_file, scenario = sys.argv[1], sys.argv[2]
    deadline = time.monotonic() + LIFETIME
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if scenario == "nonreader":
        # A small receive window fills the client's send buffer quickly.
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(tmp, port_file)

    server.settimeout(LIFETIME)
    try:
        conn, _ = server.accept()
    except socket.timeout:
        return
    server.close()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    if scenario == "close":
        conn.sendall(b"hello")
        conn.close()
    elif scenario == "lines":
        conn.sendall(LINES)
        conn.close()
    elif scenario == "trickle":
        for i in range(len(LINES)):
            conn.sendall(LINES[i:i + 1])
            time.sleep(0.02)
        conn.close()
    elif scenario == "silent":
        wait_for_close(conn, deadline)
    elif scenario == "late":
        time.sleep(0.5)
        conn.sendall(b"late")
        wait_for_close(conn, deadline)
    elif scenario == "longline":
        conn.sendall(b"x" * 10000)
        wait_for_close(conn, deadline)
    elif scenario == "waiting":
        conn.sendall(b"y" * 1000)
        wait_for_close(conn, deadline)
    elif scenario == "urgent":
        conn.send(b"!", socket.MSG_OOB)
        wait_for_close(conn, deadline)
    elif scenario == "nonreader":
        # Reads nothing while the client fills its buffer, then lets it go.
        time.sleep(3.0)
        wait_for_close(conn, deadline)
    else:
        sys.exit("unknown scenario " + scenario)


if __name__ == "__main__":
    main()
