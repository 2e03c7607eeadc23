"""Starts a USB-bus simulator as a child process, speaks its control protocol, and plays the
library's side of its wire protocol (for the simulator's own tests)."""

import os
import socket
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'phone-sim'))
from sim_control import SimProcess, pct, unpct  # noqa: E402,F401

OP_ENUMERATE, OP_OPEN, OP_DESCRIBE, OP_READ, OP_WRITE = 1, 2, 3, 4, 5


class BusSim(SimProcess):
    """with BusSim() as bus: bus.port, bus.req('plug', 'serial=X') ..."""

    def __init__(self, lifetime=300):
        cmd = [sys.executable, os.path.join(HERE, 'usb_bus_sim.py'), '--lifetime', str(lifetime),
               '--watch-stdin']
        super().__init__('USB-bus simulator', cmd, 30)

    def plug(self, **opts):
        words = ['%s=%s' % (k, pct(str(v)) if k in ('name', 'serial') and v != '-' else v)
                 for k, v in opts.items()]
        return unpct(self.req('plug', *words)[0]).decode()

    def stats(self, dev):
        return {k: int(v) for k, v in (w.split('=') for w in self.req('stats', pct(dev)))}


def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise ConnectionError('simulator closed the connection')
        buf += chunk
    return bytes(buf)


class Library:
    """The library's side of the wire protocol on one connection."""

    def __init__(self, port):
        self.s = socket.create_connection(('127.0.0.1', port), timeout=30)

    def call(self, op, arg0=0, arg1=0, data=b''):
        self.s.sendall(struct.pack('<4I', op, arg0, arg1, len(data)) + data)
        err, value, n = struct.unpack('<3I', recv_exact(self.s, 12))
        return err, value, recv_exact(self.s, n) if n else b''

    def names(self):
        _, _, data = self.call(OP_ENUMERATE)
        return [n.decode() for n in data.split(b'\0') if n]

    def open(self, name):
        err, instance, _ = self.call(OP_OPEN, data=name.encode())
        return err, instance

    def describe(self, instance):
        err, _, data = self.call(OP_DESCRIBE, instance)
        if err:
            return err, None
        fields = struct.unpack('<HHBBBBHB', data[:11])
        return 0, fields + (data[11:].decode(),)

    def read(self, instance, most, timeout_ms):
        err, _, data = self.call(OP_READ, instance, most, struct.pack('<I', timeout_ms))
        return err, data

    def write(self, instance, data, timeout_ms=1000):
        err, n, _ = self.call(OP_WRITE, instance, timeout_ms, data)
        return err, n

    def close(self):
        self.s.close()
