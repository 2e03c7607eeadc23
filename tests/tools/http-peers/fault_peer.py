#!/usr/bin/env python3
"""HTTP answers nginx will not give, for the HTTP client tests, on 127.0.0.1 only.

Each connection reads one request head and answers by its path (an absolute request target, as
a client sends it to an HTTP proxy, is served by its path too, so the peer doubles as a proxy):
  /echo...        200, the request head exactly as received as the body (Content-Length)
  /nohead         reads the request and never answers
  /trickle        a status line, then one header byte every 20 ms without end
  /longline       a status line and a header line of 10000 bytes
  /badchunk       a chunked body whose second size is "zz"
  /bigchunk       a chunked body whose size needs more than 32 bits
  /cutchunk       a chunked body that ends without its last chunk
  /ntlm-len       401 offering only NTLM, with a 5-byte body and its Content-Length
  /ntlm-nolen     401 offering only NTLM ("NTLM realm"), no Content-Length, then close
  /use-proxy      305 naming this peer's /echo as the proxy
  /range-late     206 "bytes 2000-4999/5000" whatever was asked
  /range-early    206 "bytes 0-4999/5000" with the whole file whatever was asked
  /nolength       200 with the file, no Content-Length, then close
  /refresh-www    200 with "Refresh: 0; url=http://www./"
  /unsafe-location 302 to a Location whose host decodes to a line break
  /stall/NAME     the file NAME of --files, honouring "Range: bytes=N-": the first request for
                  NAME gets its head and STALL_BYTES of the body, then the connection is held
                  without a byte more; later requests for it are served whole. Each request is
                  logged to --stall-log as "NAME N first|whole".
anything else     404
The other file is the 5000-byte small.bin of start.sh. The process ends by itself after --lifetime
seconds and every connection has its own time limit.
"""

import argparse
import socket
import threading
import time

HOST = "127.0.0.1"
CONN_LIFETIME = 60.0
SMALL = bytes((i * 31 + i // 7) & 0xFF for i in range(5000))
STALL_BYTES = 100000
FILES_DIR = None
STALL_LOG = None
stall_lock = threading.Lock()
stalled = set()


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 1 << 20:
            return None
    return data[: data.index(b"\r\n\r\n") + 4]


def target_path(head):
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    target = parts[1] if len(parts) > 1 else "/"
    if "://" in target:
        rest = target.split("://", 1)[1]
        target = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
    return target


def answer(status, headers=(), body=b""):
    head = f"HTTP/1.1 {status}\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers)
    return head.encode("latin-1") + b"\r\n" + body


def range_start(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"range":
            value = value.strip().decode("latin-1")
            if value.startswith("bytes=") and value.endswith("-") and value[6:-1].isdigit():
                return int(value[6:-1])
    return 0


def serve_stall(conn, head, name, deadline):
    if "/" in name or name.startswith(".") or FILES_DIR is None:
        conn.sendall(answer("404 Not Found", [("Content-Length", 0)]))
        return
    try:
        with open(f"{FILES_DIR}/{name}", "rb") as f:
            data = f.read()
    except OSError:
        conn.sendall(answer("404 Not Found", [("Content-Length", 0)]))
        return
    start = range_start(head)
    with stall_lock:
        first = name not in stalled
        stalled.add(name)
        if STALL_LOG:
            with open(STALL_LOG, "a") as log:
                log.write(f"{name} {start} {'first' if first else 'whole'}\n")
    body = data[start:]
    headers = [("Content-Length", len(body))]
    status = "200 OK"
    if start:
        status = "206 Partial Content"
        headers.append(("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}"))
    conn.sendall(answer(status, headers) + (body[:STALL_BYTES] if first else body))
    if first:
        while time.monotonic() < deadline and conn.recv(4096):
            pass


def serve(conn):
    conn.settimeout(CONN_LIFETIME)
    deadline = time.monotonic() + CONN_LIFETIME
    try:
        head = read_head(conn)
        if head is None:
            return
        path = target_path(head)
        if path.startswith("/stall/"):
            serve_stall(conn, head, path[len("/stall/"):], deadline)
        elif path.startswith("/echo"):
            conn.sendall(answer("200 OK", [("Content-Length", len(head)), ("Connection", "close")], head))
        elif path == "/nohead":
            while time.monotonic() < deadline and conn.recv(4096):
                pass
        elif path == "/trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Trickle: ")
            while time.monotonic() < deadline:
                conn.sendall(b"a")
                time.sleep(0.02)
        elif path == "/longline":
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Long: " + b"b" * 10000 + b"\r\nContent-Length: 0\r\n\r\n")
        elif path == "/badchunk":
            conn.sendall(answer("200 OK", [("Transfer-Encoding", "chunked")], b"5\r\nhello\r\nzz\r\nmore\r\n0\r\n\r\n"))
        elif path == "/bigchunk":
            conn.sendall(answer("200 OK", [("Transfer-Encoding", "chunked")], b"100000005\r\nhello"))
        elif path == "/cutchunk":
            conn.sendall(answer("200 OK", [("Transfer-Encoding", "chunked")], b"5\r\nhello\r\n"))
        elif path == "/ntlm-len":
            conn.sendall(answer("401 Unauthorized", [("WWW-Authenticate", "NTLM"), ("Content-Length", 5)], b"nope!"))
        elif path == "/ntlm-nolen":
            conn.sendall(answer("401 Unauthorized", [("WWW-Authenticate", "NTLM realm")], b"nope"))
        elif path == "/use-proxy":
            conn.sendall(answer("305 Use Proxy", [("Location", "http://127.0.0.1:27211/echo"), ("Content-Length", 0)]))
        elif path == "/range-late":
            conn.sendall(answer("206 Partial Content", [("Content-Range", "bytes 2000-4999/5000"),
                                                        ("Content-Length", 3000)], SMALL[2000:]))
        elif path == "/range-early":
            conn.sendall(answer("206 Partial Content", [("Content-Range", "bytes 0-4999/5000"),
                                                        ("Content-Length", 5000)], SMALL))
        elif path == "/nolength":
            conn.sendall(answer("200 OK", [("Connection", "close")], SMALL))
        elif path == "/refresh-www":
            conn.sendall(answer("200 OK", [("Refresh", "0; url=http://www./"), ("Content-Length", 0)]))
        elif path == "/unsafe-location":
            conn.sendall(answer("302 Found", [("Location", "http://evil%0D%0AX-Injected:%201@127.0.0.1:27211/echo"),
                                              ("Content-Length", 0)]))
        else:
            conn.sendall(answer("404 Not Found", [("Content-Length", 0)]))
        try:
            conn.shutdown(socket.SHUT_WR)
            while time.monotonic() < deadline and conn.recv(4096):
                pass
        except OSError:
            pass
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--lifetime", type=float, default=1800)
    parser.add_argument("--files")
    parser.add_argument("--stall-log")
    args = parser.parse_args()
    global FILES_DIR, STALL_LOG
    FILES_DIR, STALL_LOG = args.files, args.stall_log
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((HOST, args.port))
    server.listen(64)
    server.settimeout(1.0)
    end = time.monotonic() + args.lifetime
    while time.monotonic() < end:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
