#!/usr/bin/env python3
"""A simulated USB bus for the tests' build of AdbWinApi.DLL.

It keeps virtual devices (interface name, vendor and product id, interface class, subclass and
protocol, endpoint count, maximum packet size, serial number) that tests plug and unplug, and
answers the library's calls over loopback with USB transfer semantics:

- every device-to-host transfer is a unit: a read returns at most the rest of the current one;
- a read without data fails with ERROR_SEM_TIMEOUT (121) after its timeout;
- a host-to-device write whose length is a multiple of the maximum packet size leaves its
  transfer unterminated until a short write or a zero-length packet follows;
- an unplugged device fails pending and later transfers with ERROR_DEVICE_NOT_CONNECTED (1167);
  plugging it in again makes a new instance, which old handles never reach.

Behind an adb interface (class 255, subclass 66, protocol 1) sits the simulated phone's device
logic (tests/tools/phone-sim): one message header transfer of 24 bytes, then one payload
transfer. A host-to-device transfer that does not match what the device expects (a header run
together with the payload before it, for want of a zero-length packet) is a framing error: the
device counts it and starts its side of the link afresh, as a phone's adb daemon would.

Library wire form, little-endian: a request is four u32 (operation, two arguments, data length)
and the data; a reply is three u32 (system error, 0 for success; a value; data length) and the
data. Control: one request line, one reply line ("OK ...", "ERR ..."); see HELP.
"""

import argparse
import collections
import itertools
import os
import socket
import socketserver
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'phone-sim'))
import phone_sim  # noqa: E402
from phone_sim import pct, unpct  # noqa: E402

OP_ENUMERATE, OP_OPEN, OP_DESCRIBE, OP_READ, OP_WRITE = 1, 2, 3, 4, 5

ERROR_FILE_NOT_FOUND = 2
ERROR_ACCESS_DENIED = 5
ERROR_INVALID_FUNCTION = 1
ERROR_SEM_TIMEOUT = 121
ERROR_DEVICE_NOT_CONNECTED = 1167

ANDROID_CLASS_GUID = '{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}'

HELP = """ping | quit | help
plug [serial=S|-] [vid=N] [pid=N] [class=N] [subclass=N] [protocol=N] [endpoints=N]
     [packet=512|64] [name=NAME]      -> OK NAME   (serial "-": the device gives none)
unplug DEV | list -> OK NAME...
stats DEV        -> OK key=value...   (reads, timeouts, writes, zlps, transfers_out,
                                       framing_errors, resets, opens)
deny-open DEV on|off | stall DEV on|off
dev DEV REQUEST...                    a request of the simulated phone's control port
DEV is a device's name or serial; words are percent-encoded where they may hold spaces."""

_instances = itertools.count(1)


def phone_args():
    """The settings the simulated phone starts with when it runs on its own."""
    return argparse.Namespace(
        port=0, version=0x01000000, maxdata=4096, tcp=['13411=echo'],
        banner='device::ro.product.name=simphone;ro.product.model=SimPhone;'
               'ro.product.device=simphone;')


class DevicePipe:
    """The device's end of its bulk pipes, in the shape the phone's session reads and writes."""

    def __init__(self, device, instance):
        self.device = device
        self.instance = instance
        self.closed = False

    def setsockopt(self, *a):
        pass

    def settimeout(self, t):
        pass

    def sendall(self, data):
        # The session sends one message per call: header and payload go as two transfers.
        if self.closed or not self.device.attached(self.instance):
            raise OSError('unplugged')
        self.device.queue_to_host(data[:24])
        if len(data) > 24:
            self.device.queue_to_host(data[24:])

    def shutdown(self, how):
        self.closed = True
        with self.device.cond:
            self.device.cond.notify_all()

    def close(self):
        self.shutdown(None)


class UsbSession(phone_sim.Session):
    """The phone's session behind the bus: each message part arrives as one whole transfer."""

    def recv_exact(self, n):
        dev = self.conn.device
        with dev.cond:
            while True:
                if self.conn.closed or self.dead or self.phone.stop.is_set() or \
                        not dev.attached(self.conn.instance):
                    return None
                if dev.from_host:
                    t = dev.from_host.popleft()
                    break
                dev.cond.wait(1.0)
        if len(t) != n:
            dev.count('framing_errors')
            return None
        return bytes(t)


class Device:
    def __init__(self, bus, serial, vid, pid, cls, subclass, protocol, endpoints, packet, name):
        self.bus = bus
        self.serial = serial
        self.vid, self.pid = vid, pid
        self.cls, self.subclass, self.protocol = cls, subclass, protocol
        self.endpoints = endpoints
        self.packet = packet
        key = serial if serial else '6&5im&0&%d' % next(_instances)
        self.name = name or '\\\\?\\usb#vid_%04x&pid_%04x#%s#%s' % (vid, pid, key,
                                                                    ANDROID_CLASS_GUID)
        self.cond = threading.Condition()
        self.instance = 0            # 0 while unplugged
        self.to_host = collections.deque()
        self.from_host = collections.deque()
        self.pending = bytearray()   # host-to-device transfer not terminated yet
        self.deny_open = False
        self.stall = False
        self.stats = collections.Counter()
        self.phone = phone_sim.Phone(phone_args()) if self.is_adb() else None

    def is_adb(self):
        return (self.cls, self.subclass, self.protocol) == (255, 66, 1)

    def attached(self, instance):
        return instance != 0 and instance == self.instance

    def count(self, key, n=1):
        with self.cond:
            self.stats[key] += n

    # ---- plugging --------------------------------------------------------------------------
    def plug(self):
        with self.cond:
            if self.instance:
                return
            self.instance = next(_instances)
            self.to_host.clear()
            self.from_host.clear()
            self.pending.clear()
            instance = self.instance
        if self.phone is not None:
            threading.Thread(target=self.run_device, args=(instance,), daemon=True).start()

    def unplug(self):
        with self.cond:
            self.instance = 0
            self.to_host.clear()
            self.from_host.clear()
            self.pending.clear()
            self.cond.notify_all()

    def run_device(self, instance):
        """The phone's side of the link for one plug-in; restarted after a framing error."""
        first = True
        while self.attached(instance) and not self.bus.stop.is_set():
            if not first:
                self.count('resets')
            first = False
            sess = UsbSession(self.phone, DevicePipe(self, instance))
            with self.phone.lock:
                self.phone.sessions.append(sess)
            sess.run()

    # ---- transfers ---------------------------------------------------------------------------
    def queue_to_host(self, data):
        with self.cond:
            self.to_host.append(bytearray(data))
            self.cond.notify_all()

    def read(self, instance, most, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self.cond:
            self.stats['reads'] += 1
            while True:
                if not self.attached(instance):
                    return ERROR_DEVICE_NOT_CONNECTED, b''
                if self.to_host and not self.stall:
                    front = self.to_host[0]
                    chunk = bytes(front[:most])
                    del front[:most]
                    if not front:
                        self.to_host.popleft()
                    return 0, chunk
                left = deadline - time.monotonic()
                if left <= 0:
                    self.stats['timeouts'] += 1
                    return ERROR_SEM_TIMEOUT, b''
                self.cond.wait(min(left, 1.0))

    def write(self, instance, data, timeout_ms):
        with self.cond:
            self.stats['writes'] += 1
            if not self.attached(instance):
                return ERROR_DEVICE_NOT_CONNECTED, 0
            if self.stall:
                deadline = time.monotonic() + timeout_ms / 1000.0
                while self.stall and self.attached(instance):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        self.stats['timeouts'] += 1
                        return ERROR_SEM_TIMEOUT, 0
                    self.cond.wait(min(left, 1.0))
                if not self.attached(instance):
                    return ERROR_DEVICE_NOT_CONNECTED, 0
            if not data:
                self.stats['zlps'] += 1
            self.pending += data
            # A full last packet leaves the transfer open; a short one or a ZLP ends it.
            if len(data) % self.packet != 0 or not data:
                if self.pending:
                    self.stats['transfers_out'] += 1
                    if self.phone is not None:
                        self.from_host.append(bytes(self.pending))
                self.pending.clear()
            self.cond.notify_all()
            return 0, len(data)

    def describe(self, instance):
        with self.cond:
            if not self.attached(instance):
                return ERROR_DEVICE_NOT_CONNECTED, b''
        serial = (self.serial or '').encode('utf-8')
        return 0, struct.pack('<HHBBBBHB', self.vid, self.pid, self.cls, self.subclass,
                              self.protocol, self.endpoints, self.packet,
                              1 if self.serial else 0) + serial


class Bus:
    def __init__(self):
        self.lock = threading.Lock()
        self.devices = []            # in plug order
        self.stop = threading.Event()

    def plugged(self):
        with self.lock:
            return [d for d in self.devices if d.instance]

    def find(self, key):
        with self.lock:
            for d in self.devices:
                if key in (d.name, d.serial):
                    return d
        return None

    def find_instance(self, instance):
        with self.lock:
            for d in self.devices:
                if d.instance == instance:
                    return d
        return None

    def call(self, op, arg0, arg1, data):
        if op == OP_ENUMERATE:
            return 0, 0, b''.join(d.name.encode('utf-8') + b'\0' for d in self.plugged())
        if op == OP_OPEN:
            name = data.decode('utf-8', 'replace')
            for d in self.plugged():
                if d.name.lower() == name.lower():
                    d.count('opens')
                    if d.deny_open:
                        return ERROR_ACCESS_DENIED, 0, b''
                    return 0, d.instance, b''
            return ERROR_FILE_NOT_FOUND, 0, b''
        dev = self.find_instance(arg0)
        if dev is None:
            return ERROR_DEVICE_NOT_CONNECTED, 0, b''
        if op == OP_DESCRIBE:
            err, info = dev.describe(arg0)
            return err, 0, info
        if op == OP_READ:
            timeout = struct.unpack('<I', data[:4])[0] if len(data) >= 4 else 0
            err, chunk = dev.read(arg0, arg1, timeout)
            return err, len(chunk), chunk
        if op == OP_WRITE:
            err, n = dev.write(arg0, data, arg1)
            return err, n, b''
        return ERROR_INVALID_FUNCTION, 0, b''


def recv_exact(sock, n):
    """None when the connection ends (a library whose process was killed resets it)."""
    buf = bytearray()
    while len(buf) < n:
        try:
            chunk = sock.recv(n - len(buf))
        except OSError:
            return None
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


class LibraryHandler(socketserver.BaseRequestHandler):
    """One connection of the library: requests one after another."""

    def handle(self):
        bus = self.server.bus
        sock = self.request
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while not bus.stop.is_set():
            head = recv_exact(sock, 16)
            if head is None:
                return
            op, arg0, arg1, n = struct.unpack('<4I', head)
            data = recv_exact(sock, n) if n else b''
            if data is None:
                return
            try:
                err, value, out = bus.call(op, arg0, arg1, data)
            except Exception:          # a bad request must not end the simulator
                err, value, out = ERROR_INVALID_FUNCTION, 0, b''
            try:
                sock.sendall(struct.pack('<3I', err, value, len(out)) + out)
            except OSError:
                return


class ThreadingServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Control:
    def __init__(self, bus):
        self.bus = bus

    def device(self, key):
        d = self.bus.find(unpct(key).decode('utf-8', 'surrogateescape'))
        if d is None:
            raise KeyError('no device %s' % key)
        return d

    def request(self, w):
        bus = self.bus
        op, a = w[0], w[1:]
        if op == 'ping':
            return 'OK'
        if op == 'help':
            return 'OK ' + pct(HELP)
        if op == 'quit':
            bus.stop.set()
            return 'OK'
        if op == 'plug':
            opts = dict(x.split('=', 1) for x in a)
            name = unpct(opts['name']).decode('utf-8') if 'name' in opts else None
            serial = unpct(opts.get('serial', 'SIM001')).decode('utf-8') \
                if opts.get('serial') != '-' else None
            num = lambda k, d: int(opts.get(k, str(d)), 0)
            existing = bus.find(name) if name else bus.find(serial) if serial else None
            if existing is not None and not existing.instance and name is None:
                existing.plug()         # the same phone plugged in again
                return 'OK ' + pct(existing.name)
            dev = Device(bus, serial, num('vid', 0x18D1), num('pid', 0x4EE7),
                         num('class', 255), num('subclass', 66), num('protocol', 1),
                         num('endpoints', 2), num('packet', 512), name)
            with bus.lock:
                bus.devices.append(dev)
            dev.plug()
            return 'OK ' + pct(dev.name)
        if op == 'unplug':
            self.device(a[0]).unplug()
            return 'OK'
        if op == 'list':
            return ' '.join(['OK'] + [pct(d.name) for d in bus.plugged()])
        if op == 'stats':
            d = self.device(a[0])
            with d.cond:
                keys = ('reads', 'timeouts', 'writes', 'zlps', 'transfers_out',
                        'framing_errors', 'resets', 'opens')
                return 'OK ' + ' '.join('%s=%d' % (k, d.stats[k]) for k in keys)
        if op in ('deny-open', 'stall'):
            d = self.device(a[0])
            with d.cond:
                setattr(d, op.replace('-', '_'), a[1] == 'on')
                d.cond.notify_all()
            return 'OK'
        if op == 'dev':
            d = self.device(a[0])
            if d.phone is None:
                return 'ERR not an adb device'
            if a[1] in ('plug', 'unplug'):
                return 'ERR plug and unplug the device on the bus'
            return PhoneRequests(d.phone).request(a[1:])
        return 'ERR unknown request %s' % pct(op)


class PhoneRequests(phone_sim.Control):
    """The simulated phone's own control requests, without a port of their own."""

    def __init__(self, phone):
        self.phone = phone


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--port', type=int, default=0, help='port of the library (0 = any)')
    ap.add_argument('--control', type=int, default=0, help='control port (0 = any)')
    ap.add_argument('--lifetime', type=float, default=600.0, help='seconds before it ends itself')
    ap.add_argument('--watch-stdin', action='store_true', help='end when standard input closes')
    args = ap.parse_args(argv)

    bus = Bus()
    server = ThreadingServer(('127.0.0.1', args.port), LibraryHandler)
    server.bus = bus
    threading.Thread(target=server.serve_forever, args=(0.2,), daemon=True).start()
    control = phone_sim.listen_control(args.control)
    threading.Thread(target=phone_sim.serve_control, args=(bus.stop, control, Control(bus).request),
                     daemon=True).start()
    print('READY %d %d' % (server.server_address[1], control.getsockname()[1]), flush=True)
    if args.watch_stdin:
        phone_sim.stop_with_stdin(bus.stop)
    bus.stop.wait(args.lifetime)
    bus.stop.set()
    for d in list(bus.devices):
        d.unplug()
        if d.phone is not None:
            d.phone.stop.set()
    server.shutdown()
    control.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
