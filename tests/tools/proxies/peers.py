#!/usr/bin/env python3
"""Loopback peers for the socket framework tests: a frame target, a UDP echo and a fake proxy.

Everything listens on 127.0.0.1 only. The process ends by itself after --lifetime seconds or
after --max-connections connections, and every connection has its own time limit, so a lost
test never leaves a peer behind for long.

Frame target (TCP): reads 0xFE frames; the command id of each frame says what to do:
  1 ECHO    send the frame back unchanged
  2 SCRIPT  body = steps of {u32 delay ms, u32 length, bytes}; each step's bytes are sent after
            its delay; a length of 0xFFFFFFFF closes the connection instead
  3 FLOOD   body = {u32 count, u32 body size}: send count frames (command 100, sequence = index)
            as fast as possible while still answering further frames
  5 CLOSE   close the connection
  6 SINK    body = {u32 total bytes}: read and drop that many bytes, then answer one frame
            (command 6) whose body is the u32 count
Frames sent back by the peer carry command ids of their own (100 for FLOOD) and echo the
sequence field where a test needs to tell them apart.

Fake proxy (TCP, --proxy-port): speaks SOCKS4 (first byte 04), SOCKS5 (05) or HTTP CONNECT
(anything else). The requested target port picks the scenario; any port not listed below is
served honestly by the in-process frame target after a normal handshake. Two more listening
ports carry the SOCKS5 method scenarios, which must be chosen before the request is seen:
--proxy-port + 1 answers every greeting with method FF, --proxy-port + 2 chooses method 02 and
refuses the credentials (01 01); both then keep the connection open.
  1  refuse: HTTP 407, SOCKS4 reply 5B, SOCKS5 reply 05; the connection then stays open
  2  HTTP: the 200 in two reads; SOCKS4: the reply in two reads (2 + 6 bytes)
  3  HTTP/SOCKS4: the success answer and a frame (command 7, body "after") in one send;
     SOCKS5: request refused (05 01)
  4  HTTP: 200, then a frame (command 8) whose body is the CONNECT request as received;
     SOCKS4: 00 5A, then a frame (command 8) whose body is the request bytes;
     SOCKS5: the request reply and a frame (command 7) in one send, then a frame (command 8)
     whose body is every byte the client sent
  SOCKS5 UDP ASSOCIATE (whatever the port): relay address 0.0.0.0; the relay answers each
     datagram with a fragment (header 00 00 01 01), a datagram from a foreign port, and then the
     datagram itself wrapped in a proper header, so only the last one must arrive; a CLOSE
     frame (command 5) ends the association by closing the control connection
  6  the proxy closes the connection as soon as the request is read
"""

import argparse
import select
import signal
import socket
import struct
import sys
import threading
import time

HOST = "127.0.0.1"
CONN_LIFETIME = 120.0
IDLE_TIMEOUT = 60.0

connections = 0
connections_lock = threading.Lock()
max_connections = 20000
stopping = threading.Event()


def log(*args):
    print(time.strftime("%H:%M:%S"), *args, flush=True)


def count_connection():
    global connections
    with connections_lock:
        connections += 1
        if connections >= max_connections:
            log("connection limit reached, stopping")
            stopping.set()


def frame(command, body=b"", sequence=0):
    return struct.pack(">BIIHHI", 0xFE, 17 + len(body), command, sequence & 0xFFFF, 0, 0) + body


def recv_exact(sock, n, deadline):
    data = b""
    while len(data) < n:
        if time.monotonic() > deadline:
            raise TimeoutError("connection time limit")
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


class FrameTarget:
    """Serves one client connection with the frame commands listed above."""

    def __init__(self, sock, pending=b""):
        self.sock = sock
        self.pending = pending
        self.deadline = time.monotonic() + CONN_LIFETIME
        self.send_lock = threading.Lock()
        self.floods = []
        self.sock.settimeout(IDLE_TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data):
        with self.send_lock:
            self.sock.sendall(data)

    def read(self, n):
        if self.pending:
            take, self.pending = self.pending[:n], self.pending[n:]
            return take + (recv_exact(self.sock, n - len(take), self.deadline) if len(take) < n else b"")
        return recv_exact(self.sock, n, self.deadline)

    def flood(self, count, size):
        body = b"x" * size
        batch = []
        batch_bytes = 0
        try:
            for i in range(count):
                if stopping.is_set() or time.monotonic() > self.deadline:
                    return
                batch.append(frame(100, body, i))
                batch_bytes += size + 17
                if batch_bytes >= 65536 or i == count - 1:
                    self.send(b"".join(batch))
                    batch = []
                    batch_bytes = 0
        except OSError:
            pass

    def run(self):
        try:
            while not stopping.is_set():
                header = self.read(17)
                if header[0] != 0xFE:
                    return
                _, length, command, sequence, _, _ = struct.unpack(">BIIHHI", header)
                if length < 17 or length > 0x100000:
                    return
                body = self.read(length - 17)
                if command == 1:
                    self.send(header + body)
                elif command == 2:
                    if not self.script(body):
                        return
                elif command == 3:
                    count, size = struct.unpack(">II", body[:8])
                    flood = threading.Thread(target=self.flood,
                                             args=(min(count, 2000000), min(size, 0x100000 - 17)), daemon=True)
                    flood.start()
                    self.floods.append(flood)
                elif command == 5:
                    return
                elif command == 6:
                    (total,) = struct.unpack(">I", body[:4])
                    got = 0
                    while got < total:
                        got += len(self.read(min(65536, total - got)))
                    self.send(frame(6, struct.pack(">I", got), sequence))
        except (EOFError, TimeoutError, OSError, struct.error):
            pass
        finally:
            # A close asked for after a flood comes after the flood's last frame.
            for flood in self.floods:
                flood.join(max(0.0, self.deadline - time.monotonic()))
            try:
                self.sock.close()
            except OSError:
                pass

    def script(self, body):
        offset = 0
        steps = 0
        while offset + 8 <= len(body) and steps < 1000:
            delay, length = struct.unpack(">II", body[offset:offset + 8])
            offset += 8
            steps += 1
            time.sleep(min(delay, 5000) / 1000.0)
            if length == 0xFFFFFFFF:
                return False
            self.send(body[offset:offset + length])
            offset += length
        return True


def tcp_listener(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, port))
    listener.listen(64)
    listener.settimeout(0.5)
    return listener


def serve_tcp(listener, handler):
    while not stopping.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        count_connection()
        threading.Thread(target=guarded, args=(handler, conn), daemon=True).start()
    listener.close()


def guarded(handler, conn):
    try:
        handler(conn)
    except Exception as e:  # a broken test connection must not end the peer
        log("handler error:", repr(e))
        try:
            conn.close()
        except OSError:
            pass


def frame_target(conn):
    FrameTarget(conn).run()


def udp_socket(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((HOST, port))
    sock.settimeout(0.5)
    return sock


def serve_udp_echo(sock):
    echoed = 0
    while not stopping.is_set() and echoed < 200000:
        try:
            data, sender = sock.recvfrom(70000)
        except socket.timeout:
            continue
        sock.sendto(data, sender)
        echoed += 1
    sock.close()


def hold_open(conn, seconds=3.0):
    conn.settimeout(0.2)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            try:
                if not conn.recv(4096):
                    break
            except socket.timeout:
                pass
    except OSError:
        pass
    conn.close()


def fake_proxy(conn, variant="normal"):
    conn.settimeout(10.0)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    deadline = time.monotonic() + CONN_LIFETIME
    first = recv_exact(conn, 1, deadline)
    if first == b"\x04":
        socks4(conn, first, deadline)
    elif first == b"\x05":
        socks5(conn, first, deadline, variant)
    else:
        http_connect(conn, first, deadline)


def http_connect(conn, received, deadline):
    while b"\r\n\r\n" not in received:
        if len(received) > 65536:
            conn.close()
            return
        received += recv_exact(conn, 1, deadline)
    request, rest = received.split(b"\r\n\r\n", 1)
    request += b"\r\n\r\n"
    target = request.split(b"\r\n", 1)[0].split(b" ")[1]
    port = int(target.rsplit(b":", 1)[1])
    ok = b"HTTP/1.1 200 Connection established\r\nProxy-agent: peers\r\n\r\n"
    if port == 1:
        conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
        hold_open(conn)
        return
    if port == 6:
        conn.close()
        return
    if port == 2:
        conn.sendall(ok[:20])
        time.sleep(0.2)
        conn.sendall(ok[20:])
    elif port == 3:
        conn.sendall(ok + frame(7, b"after"))
    elif port == 4:
        conn.sendall(ok)
        conn.sendall(frame(8, request))
    else:
        conn.sendall(ok)
    FrameTarget(conn, rest).run()


def socks4(conn, received, deadline):
    received += recv_exact(conn, 7, deadline)
    while not received.endswith(b"\x00") or len(received) < 9:
        received += recv_exact(conn, 1, deadline)
        if len(received) > 600:
            conn.close()
            return
    port = struct.unpack(">H", received[2:4])[0]
    granted = b"\x00\x5a" + received[2:8]
    if port == 1:
        conn.sendall(b"\x00\x5b" + received[2:8])
        hold_open(conn)
        return
    if port == 6:
        conn.close()
        return
    if port == 2:
        conn.sendall(granted[:2])
        time.sleep(0.2)
        conn.sendall(granted[2:])
    elif port == 3:
        conn.sendall(granted + frame(7, b"after"))
    elif port == 4:
        conn.sendall(granted)
        conn.sendall(frame(8, received))
    else:
        conn.sendall(granted)
    FrameTarget(conn).run()


def socks5(conn, received, deadline, variant):
    received += recv_exact(conn, 1, deadline)
    received += recv_exact(conn, received[1], deadline)
    methods = received[2:]
    # The greeting carries no port, so the method scenarios have listening ports of their own.
    if variant == "method-ff" or (0 not in methods and 2 not in methods):
        conn.sendall(b"\x05\xff")
        hold_open(conn)
        return
    if variant == "auth-fail" and 2 in methods:
        conn.sendall(b"\x05\x02")
        auth = recv_exact(conn, 2, deadline)
        auth += recv_exact(conn, auth[1], deadline)
        plen = recv_exact(conn, 1, deadline)
        recv_exact(conn, plen[0], deadline)
        conn.sendall(b"\x01\x01")
        hold_open(conn)
        return
    conn.sendall(b"\x05\x00")
    request = recv_exact(conn, 10, deadline)
    received += request
    mode = request[1]
    port = struct.unpack(">H", request[8:10])[0]
    reply_ok = b"\x05\x00\x00\x01" + socket.inet_aton(HOST) + struct.pack(">H", 27190)
    if mode == 3:
        udp_relay(conn, request, deadline)
        return
    if port == 1:
        conn.sendall(b"\x05\x05\x00\x01" + b"\x00" * 6)
        hold_open(conn)
        return
    if port == 3:
        conn.sendall(b"\x05\x01\x00\x01" + b"\x00" * 6)
        hold_open(conn)
        return
    if port == 6:
        conn.close()
        return
    if port == 4:
        conn.sendall(reply_ok + frame(7, b"after"))
        conn.sendall(frame(8, received))
    else:
        conn.sendall(reply_ok)
    FrameTarget(conn).run()


def udp_relay(conn, request, deadline):
    relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    relay.bind((HOST, 0))
    foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    foreign.bind((HOST, 0))
    relay_port = relay.getsockname()[1]
    conn.sendall(b"\x05\x00\x00\x01" + b"\x00\x00\x00\x00" + struct.pack(">H", relay_port))
    conn.setblocking(False)
    try:
        handled = 0
        while time.monotonic() < deadline and handled < 1000 and not stopping.is_set():
            ready, _, _ = select.select([relay, conn], [], [], 0.5)
            if conn in ready:
                try:
                    if not conn.recv(4096):
                        return
                except BlockingIOError:
                    pass
            if relay in ready:
                data, client = relay.recvfrom(70000)
                handled += 1
                if len(data) <= 10 or data[:4] != b"\x00\x00\x00\x01":
                    continue
                header, payload = data[:10], data[10:]
                if len(payload) >= 17 and payload[0] == 0xFE and struct.unpack(">I", payload[5:9])[0] == 5:
                    return  # CLOSE: the association ends with its control connection
                relay.sendto(b"\x00\x00\x01\x01" + header[4:] + payload, client)
                foreign.sendto(header + payload, client)
                relay.sendto(header + payload, client)
    finally:
        relay.close()
        foreign.close()
        conn.close()


def main():
    global max_connections
    parser = argparse.ArgumentParser()
    parser.add_argument("--frame-port", type=int, default=27190)
    parser.add_argument("--udp-port", type=int, default=27191)
    parser.add_argument("--proxy-port", type=int, default=27184)
    parser.add_argument("--lifetime", type=float, default=1800.0)
    parser.add_argument("--max-connections", type=int, default=20000)
    args = parser.parse_args()
    max_connections = args.max_connections
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    # Every port is bound before anything is served: a port already taken ends the process.
    try:
        frames = tcp_listener(args.frame_port)
        proxies = [tcp_listener(args.proxy_port + i) for i in range(3)]
        echo = udp_socket(args.udp_port)
    except OSError as e:
        log("cannot bind:", e)
        return 1
    threads = [
        threading.Thread(target=serve_tcp, args=(frames, frame_target), daemon=True),
        threading.Thread(target=serve_tcp, args=(proxies[0], fake_proxy), daemon=True),
        threading.Thread(target=serve_tcp, args=(proxies[1], lambda c: fake_proxy(c, "method-ff")), daemon=True),
        threading.Thread(target=serve_tcp, args=(proxies[2], lambda c: fake_proxy(c, "auth-fail")), daemon=True),
        threading.Thread(target=serve_udp_echo, args=(echo,), daemon=True),
    ]
    for t in threads:
        t.start()
    log("peers running")
    end = time.monotonic() + args.lifetime
    while not stopping.is_set() and time.monotonic() < end:
        stopping.wait(0.5)
    stopping.set()
    for t in threads:
        t.join(2.0)
    log("peers stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
