#!/usr/bin/env python3
"""Loopback peers of the transfer library's channel tests: a target server and a scripted proxy
for what the real proxies will not do (start.sh starts it with --base 27194).

Everything listens on 127.0.0.1 only. The process ends by itself after --lifetime seconds, and
every connection has its own time limit, so a lost test never leaves a peer behind for long.

Target (--base + 5): sends "220 target ready\\r\\n" at once, then echoes what it reads.

Scripted proxy (--base): speaks SOCKS4 (first byte 04), SOCKS5 (05) or HTTP CONNECT
(anything else). The requested target port picks the scenario; a port not listed below gets an
honest answer and a tunnel to the target.
  SOCKS4 CONNECT   1/2/3: reply 91/92/93; 4: reply version 1; 5: the reply in two reads (2 + 6
                   bytes); 6: the reply and "surplus" in one send; 7: reply code 99;
                   8: no answer at all
  SOCKS4 BIND      first reply 90 with 127.0.0.1:4444; second reply: port 1: 91; port 2: version 1;
                   else 90, then "bound data"
  SOCKS5 CONNECT   1-9: that reply code; 10/11: success with address type 3/4; 12: the reply in
                   three reads; 13: the reply and "surplus" in one send; 14: no answer; 15: success,
                   then every byte the client sent (greeting, authentication and request) as data
  SOCKS5 BIND      first reply success with 127.0.0.1:4445; second reply: port 2: code 2; else
                   success, then "bound data"
  SOCKS5 methods   the client's offer of user/password (method 02) is taken, and the credentials
                   "pu"/"pp" accepted (01 00), any others refused (01 01)
  HTTP CONNECT     1: 407; 2: 200 in two reads; 3: 200 and "220 greeting\\r\\n" in one send;
                   4: 200, then the request head as received; 5: no answer; 6: closes at once
Fixed SOCKS5 method scenarios (they must be chosen before any request is seen):
  --base + 1  answers every greeting with method FF
  --base + 2  chooses method 02 whatever was offered, accepts 01 00 00 (empty user and password)
              and answers the request with success, then the authentication bytes as data
  --base + 3  silent: accepts and never answers
Black hole (--base + 4): a listener whose backlog is kept full, so a connect never completes.
"""

import argparse
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
CONN_LIFETIME = 60.0
stopping = threading.Event()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def recv_until(conn, marker):
    data = b""
    while marker not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise EOFError
        data += chunk
    return data


def hold(conn):
    """Keeps the connection open without answering until the client goes."""
    conn.settimeout(0.5)
    deadline = time.monotonic() + CONN_LIFETIME
    while time.monotonic() < deadline and not stopping.is_set():
        try:
            if not conn.recv(4096):
                return
        except socket.timeout:
            continue
        except OSError:
            return


def pump(a, b):
    """Copies both ways between two sockets until one side closes."""
    def one_way(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=one_way, args=(b, a), daemon=True)
    t.start()
    one_way(a, b)
    t.join(CONN_LIFETIME)


def tunnel(conn, target_port):
    upstream = socket.create_connection((HOST, target_port), timeout=5)
    upstream.settimeout(None)
    pump(conn, upstream)
    upstream.close()


def serve_target(conn):
    conn.sendall(b"220 target ready\r\n")
    while True:
        data = conn.recv(4096)
        if not data:
            return
        conn.sendall(data)


def socks4(conn, first, args):
    head = first + recv_exact(conn, 7)
    command, port = head[1], struct.unpack(">H", head[2:4])[0]
    user = b""
    while not user.endswith(b"\0"):
        user += recv_exact(conn, 1)
    ok = b"\x00\x5a" + struct.pack(">H", 4444) + socket.inet_aton(HOST)
    if command == 2:
        conn.sendall(ok)
        time.sleep(0.1)
        if port == 1:
            conn.sendall(b"\x00\x5b" + b"\0" * 6)
        elif port == 2:
            conn.sendall(b"\x01\x5a" + b"\0" * 6)
        else:
            conn.sendall(ok + b"bound data")
        hold(conn)
        return
    if port in (1, 2, 3):
        conn.sendall(bytes([0, 90 + port]) + b"\0" * 6)
        hold(conn)
    elif port == 4:
        conn.sendall(b"\x01\x5a" + b"\0" * 6)
        hold(conn)
    elif port == 5:
        conn.sendall(ok[:2])
        time.sleep(0.2)
        conn.sendall(ok[2:])
        conn.sendall(b"hello")
        hold(conn)
    elif port == 6:
        conn.sendall(ok + b"surplus")
        hold(conn)
    elif port == 7:
        conn.sendall(b"\x00\x63" + b"\0" * 6)
        hold(conn)
    elif port == 8:
        hold(conn)
    else:
        conn.sendall(ok)
        tunnel(conn, port)


def socks5_reply(code, port=4446, atyp=1):
    if atyp == 1:
        return bytes([5, code, 0, 1]) + socket.inet_aton(HOST) + struct.pack(">H", port)
    if atyp == 3:
        return bytes([5, code, 0, 3, 9]) + b"localhost" + struct.pack(">H", port)
    return bytes([5, code, 0, 4]) + b"\0" * 15 + b"\1" + struct.pack(">H", port)


def socks5_request(conn):
    head = recv_exact(conn, 4)
    atyp = head[3]
    if atyp == 1:
        address = recv_exact(conn, 4)
    elif atyp == 3:
        length = recv_exact(conn, 1)
        address = length + recv_exact(conn, length[0])
    else:
        address = recv_exact(conn, 16)
    port_bytes = recv_exact(conn, 2)
    return head[1], struct.unpack(">H", port_bytes)[0], head + address + port_bytes


def socks5(conn, first, args):
    count = recv_exact(conn, 1)
    methods = recv_exact(conn, count[0])
    seen = first + count + methods
    if 2 in methods:
        conn.sendall(b"\x05\x02")
        version_and_user = recv_exact(conn, 2)
        user = recv_exact(conn, version_and_user[1])
        plen = recv_exact(conn, 1)
        password = recv_exact(conn, plen[0])
        seen += version_and_user + user + plen + password
        if (user, password) != (b"pu", b"pp"):
            conn.sendall(b"\x01\x01")
            hold(conn)
            return
        conn.sendall(b"\x01\x00")
    else:
        conn.sendall(b"\x05\x00")
    command, port, request = socks5_request(conn)
    seen += request
    if command == 2:
        conn.sendall(socks5_reply(0, 4445))
        time.sleep(0.1)
        if port == 2:
            conn.sendall(socks5_reply(2))
        else:
            conn.sendall(socks5_reply(0) + b"bound data")
        hold(conn)
        return
    if 1 <= port <= 9:
        conn.sendall(socks5_reply(port))
        hold(conn)
    elif port in (10, 11):
        conn.sendall(socks5_reply(0, atyp=3 if port == 10 else 4))
        hold(conn)
    elif port == 12:
        reply = socks5_reply(0)
        for piece in (reply[:3], reply[3:7], reply[7:]):
            conn.sendall(piece)
            time.sleep(0.1)
        conn.sendall(b"hello")
        hold(conn)
    elif port == 13:
        conn.sendall(socks5_reply(0) + b"surplus")
        hold(conn)
    elif port == 14:
        hold(conn)
    elif port == 15:
        conn.sendall(socks5_reply(0) + seen)
        hold(conn)
    else:
        conn.sendall(socks5_reply(0))
        tunnel(conn, port)


def http_connect(conn, first, args):
    head = recv_until(conn, b"\r\n\r\n") if b"\r\n\r\n" not in first else b""
    head = first + head
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    port = int(line.split(" ")[1].rsplit(":", 1)[1])
    if port == 1:
        conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                     b"Proxy-Authenticate: Basic realm=\"peer\"\r\nContent-Length: 0\r\n\r\n")
        hold(conn)
    elif port == 2:
        conn.sendall(b"HTTP/1.1 200 Connection est")
        time.sleep(0.2)
        conn.sendall(b"ablished\r\n\r\n")
        conn.sendall(b"hello")
        hold(conn)
    elif port == 3:
        conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n220 greeting\r\n")
        hold(conn)
    elif port == 4:
        conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n" + head)
        hold(conn)
    elif port == 5:
        hold(conn)
    elif port == 6:
        conn.close()
    else:
        conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
        tunnel(conn, port)


def serve_proxy(conn, args):
    first = recv_exact(conn, 1)
    if first == b"\x04":
        socks4(conn, first, args)
    elif first == b"\x05":
        socks5(conn, first, args)
    else:
        http_connect(conn, first, args)


def serve_method_ff(conn):
    recv_exact(conn, 2)
    conn.sendall(b"\x05\xff")
    hold(conn)


def serve_method_02(conn):
    head = recv_exact(conn, 2)
    recv_exact(conn, head[1])
    conn.sendall(b"\x05\x02")
    auth = recv_exact(conn, 2)
    auth += recv_exact(conn, auth[1])
    plen = recv_exact(conn, 1)
    auth += plen + recv_exact(conn, plen[0])
    conn.sendall(b"\x01\x00")
    socks5_request(conn)
    conn.sendall(socks5_reply(0) + auth)
    hold(conn)


def handle(conn, handler):
    conn.settimeout(CONN_LIFETIME)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        handler(conn)
    except (OSError, EOFError, ValueError, IndexError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(port, handler):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((HOST, port))
    server.listen(64)
    server.settimeout(0.5)

    def loop():
        while not stopping.is_set():
            try:
                conn, _ = server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            threading.Thread(target=handle, args=(conn, handler), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()


def black_hole(port):
    """A listener that never accepts, its one-slot queue filled by connections of its own."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((HOST, port))
    server.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect((HOST, port))
        except (BlockingIOError, OSError):
            pass
        fillers.append(s)
    return server, fillers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", type=int, required=True)
    parser.add_argument("--lifetime", type=float, default=1800)
    args = parser.parse_args()
    base = args.base
    listen(base, lambda c: serve_proxy(c, args))
    listen(base + 1, serve_method_ff)
    listen(base + 2, serve_method_02)
    listen(base + 3, hold)
    hole = black_hole(base + 4)
    listen(base + 5, serve_target)
    print("peers: listening", flush=True)
    try:
        stopping.wait(args.lifetime)
    except KeyboardInterrupt:
        pass
    stopping.set()
    del hole


if __name__ == "__main__":
    sys.exit(main())
