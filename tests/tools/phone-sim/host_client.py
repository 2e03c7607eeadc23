#!/usr/bin/env python3
"""A small raw client of the debug-bridge host protocol (the side a client speaks to a server).

Used as a library by the tests and as a command line tool:

    host_client.py [--port 5037] version | devices | track [N] | state [SERIAL] | serialno [SERIAL]
    host_client.py [--port P] shell SERIAL CMD          (prints the raw output bytes)
    host_client.py [--port P] push SERIAL LOCAL REMOTE | pull SERIAL REMOTE LOCAL
    host_client.py [--port P] forward SERIAL LOCAL REMOTE | killforward SERIAL LOCAL REMOTE
    host_client.py [--port P] raw TEXT [TEXT...]        (requests on one connection; replies shown)

Every socket has a timeout, so nothing waits for ever.
"""

import os
import socket
import struct
import sys
import time

TIMEOUT = 10.0


class HostError(Exception):
    """A FAIL reply, a closed connection or a malformed reply."""


def connect(port, timeout=TIMEOUT):
    s = socket.create_connection(('127.0.0.1', port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def frame(text):
    b = text.encode('utf-8') if isinstance(text, str) else text
    return b'%04x' % len(b) + b


def recv_exact(s, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = s.recv(n - len(buf))
        if not chunk:
            raise HostError('closed after %d of %d bytes' % (len(buf), n))
        buf += chunk
    return bytes(buf)


def recv_all(s, limit=1 << 30):
    buf = bytearray()
    while len(buf) < limit:
        chunk = s.recv(65536)
        if not chunk:
            break
        buf += chunk
    return bytes(buf)


def read_status(s):
    """OKAY -> None; FAIL -> raises HostError with the message."""
    st = recv_exact(s, 4)
    if st == b'OKAY':
        return None
    if st == b'FAIL':
        n = int(recv_exact(s, 4), 16)
        raise HostError(recv_exact(s, n).decode('utf-8', 'replace'))
    raise HostError('bad status %r' % st)


def read_text(s):
    n = int(recv_exact(s, 4), 16)
    return recv_exact(s, n).decode('utf-8', 'replace')


def send_request(s, text):
    s.sendall(frame(text))
    read_status(s)


def query(port, service):
    """A host request that answers OKAY and a length-prefixed text."""
    with connect(port) as s:
        send_request(s, service)
        return read_text(s)


def transport(s, serial=None):
    send_request(s, 'host:transport:%s' % serial if serial else 'host:transport-any')


def open_service(port, serial, service):
    """A connection that has reached a device service (after both OKAYs)."""
    s = connect(port)
    try:
        transport(s, serial)
        send_request(s, service)
    except BaseException:
        s.close()
        raise
    return s


def shell(port, serial, cmd):
    with open_service(port, serial, 'shell:' + cmd) as s:
        return recv_all(s)


def devices(port):
    return query(port, 'host:devices')


# ---- file sync ------------------------------------------------------------------------------
def sync_req(s, ident, data=b''):
    s.sendall(ident + struct.pack('<I', len(data)) + data)


def sync_stat(s, path):
    sync_req(s, b'STAT', path.encode())
    rep = recv_exact(s, 16)
    if rep[:4] != b'STAT':
        raise HostError('bad STAT reply %r' % rep[:4])
    return struct.unpack('<3I', rep[4:])


def sync_push(s, data, remote, mode=0o100644, mtime=1700000000, block=65536):
    sync_req(s, b'SEND', ('%s,%d' % (remote, mode)).encode())
    for i in range(0, len(data), block):
        sync_req(s, b'DATA', data[i:i + block])
    s.sendall(b'DONE' + struct.pack('<I', mtime))
    rep = recv_exact(s, 8)
    if rep[:4] == b'FAIL':
        raise HostError(recv_exact(s, struct.unpack('<I', rep[4:])[0]).decode('utf-8', 'replace'))
    if rep[:4] != b'OKAY':
        raise HostError('bad SEND reply %r' % rep[:4])


def sync_pull(s, remote):
    sync_req(s, b'RECV', remote.encode())
    out = bytearray()
    while True:
        hdr = recv_exact(s, 8)
        n = struct.unpack('<I', hdr[4:])[0]
        if hdr[:4] == b'DONE':
            return bytes(out)
        if hdr[:4] == b'FAIL':
            raise HostError(recv_exact(s, n).decode('utf-8', 'replace'))
        if hdr[:4] != b'DATA' or n > 65536:
            raise HostError('bad RECV reply %r %d' % (hdr[:4], n))
        out += recv_exact(s, n)


def sync_list(s, path):
    sync_req(s, b'LIST', path.encode())
    out = []
    while True:
        rep = recv_exact(s, 20)
        mode, size, mtime, n = struct.unpack('<4I', rep[4:])
        if rep[:4] == b'DONE':
            return out
        if rep[:4] != b'DENT':
            raise HostError('bad LIST reply %r' % rep[:4])
        out.append((recv_exact(s, n).decode('utf-8', 'replace'), mode, size, mtime))


def sync_quit(s):
    sync_req(s, b'QUIT')


def push(port, serial, data, remote, **kw):
    with open_service(port, serial, 'sync:') as s:
        sync_push(s, data, remote, **kw)
        sync_quit(s)


def pull(port, serial, remote):
    with open_service(port, serial, 'sync:') as s:
        data = sync_pull(s, remote)
        sync_quit(s)
        return data


def host_prefix(serial):
    return 'host-serial:%s:' % serial if serial else 'host:'


def forward(port, serial, local, remote, kill=False):
    with connect(port) as s:
        target = local if remote is None else '%s;%s' % (local, remote)
        s.sendall(frame('%s%s:%s' % (host_prefix(serial), 'killforward' if kill else 'forward',
                                     target)))
        read_status(s)
        if not kill:
            read_status(s)
        elif recv_exact_or_eof(s, 4) == b'FAIL':   # some servers answer killforward once
            raise HostError(read_text(s))


def recv_exact_or_eof(s, n):
    try:
        return recv_exact(s, n)
    except HostError:
        return b''


def free_port():
    """A loopback port free at the moment (for a server or simulator the caller starts)."""
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=15.0, step=0.1):
    """True once predicate holds; a refused or failing host request counts as not yet."""
    end = time.time() + timeout
    while time.time() < end:
        try:
            if predicate():
                return True
        except (OSError, HostError):
            pass
        time.sleep(step)
    return False


def main(argv):
    port = 5037
    if len(argv) >= 2 and argv[0] == '--port':
        port, argv = int(argv[1]), argv[2:]
    if not argv:
        print(__doc__)
        return 2
    op, a = argv[0], argv[1:]
    out = sys.stdout.buffer
    try:
        if op == 'version':
            print(query(port, 'host:version'))
        elif op == 'devices':
            out.write(devices(port).encode())
        elif op == 'track':
            with connect(port) as s:
                send_request(s, 'host:track-devices')
                for _ in range(int(a[0]) if a else 1):
                    out.write(read_text(s).encode() + b'--\n')
                    out.flush()
        elif op == 'state':
            print(query(port, host_prefix(a[0] if a else None) + 'get-state'))
        elif op == 'serialno':
            print(query(port, host_prefix(a[0] if a else None) + 'get-serialno'))
        elif op == 'shell':
            out.write(shell(port, a[0], ' '.join(a[1:])))
        elif op == 'push':
            with open(a[1], 'rb') as f:
                push(port, a[0], f.read(), a[2])
        elif op == 'pull':
            data = pull(port, a[0], a[1])
            with open(a[2], 'wb') as f:
                f.write(data)
        elif op in ('forward', 'killforward'):
            forward(port, a[0] if a[0] != '-' else None, a[1], a[2], kill=op == 'killforward')
        elif op == 'raw':
            with connect(port) as s:
                for text in a:
                    s.sendall(frame(text))
                    st = recv_exact(s, 4)
                    print(st.decode('latin-1'), end=' ')
                    if st == b'FAIL':
                        print(read_text(s))
                        break
                    print()
                s.settimeout(2.0)
                try:
                    rest = recv_all(s, 1 << 20)
                except socket.timeout:
                    rest = b''
                out.write(rest)
        else:
            print('unknown operation ' + op, file=sys.stderr)
            return 2
    except (HostError, OSError) as e:
        print('error: %s' % e, file=sys.stderr)
        return 1
    out.flush()
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
