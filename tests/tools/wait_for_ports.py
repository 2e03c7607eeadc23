#!/usr/bin/env python3
"""Waits until every given port on 127.0.0.1 can be bound, for at most 150 s.

Another build's test peers may hold the ports for a while (suites run side by side).
Usage: wait_for_ports.py NAME PORT... (a port written as "udp:N" is a datagram port).
Exits 0 when all are free, 1 (naming the busy ones) when the time runs out.
"""
import socket
import sys
import time


def main():
    name, specs = sys.argv[1], sys.argv[2:]
    ports = [(int(p[4:]), socket.SOCK_DGRAM) if p.startswith("udp:") else (int(p), socket.SOCK_STREAM)
             for p in specs]
    deadline = time.monotonic() + 150
    while True:
        busy = []
        for port, kind in ports:
            s = socket.socket(socket.AF_INET, kind)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                busy.append(port)
            finally:
                s.close()
        if not busy:
            return 0
        if time.monotonic() > deadline:
            print(f"{name}: ports {busy} stay taken by something else", file=sys.stderr)
            return 1
        time.sleep(0.5)


if __name__ == "__main__":
    sys.exit(main())
