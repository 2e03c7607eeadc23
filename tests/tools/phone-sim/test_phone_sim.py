#!/usr/bin/env python3
"""Tests of the simulated phone: first with a minimal device-protocol host written here, then
with Debian's adb client and server as a known-good host (skipped when adb is not installed)."""

import hashlib
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_client  # noqa: E402
from sim_control import PhoneSim, pct  # noqa: E402

CNXN, OPEN, OKAY, CLSE, WRTE = 0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257


class RawHost:
    """The host side of the device protocol, as small as the tests need."""

    def __init__(self, port, version=0x01000000, maxdata=4096, banner=b'host::\0'):
        self.s = socket.create_connection(('127.0.0.1', port), timeout=5)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.next_id = 100
        self.send(CNXN, version, maxdata, banner)
        self.cnxn = self.read()

    def send(self, cmd, a0, a1, payload=b''):
        self.s.sendall(struct.pack('<6I', cmd, a0, a1, len(payload), sum(payload) & 0xFFFFFFFF,
                                   cmd ^ 0xFFFFFFFF) + payload)

    def read(self):
        cmd, a0, a1, n, check, magic = struct.unpack('<6I', host_client.recv_exact(self.s, 24))
        payload = host_client.recv_exact(self.s, n) if n else b''
        return cmd, a0, a1, payload, check, magic

    def open(self, service):
        self.next_id += 1
        self.send(OPEN, self.next_id, 0, service.encode() + b'\0')
        cmd, a0, a1, _, _, _ = self.read()
        return (a0 if cmd == OKAY else None), cmd

    def collect(self, local, remote, okay=True):
        """Reads WRTEs until CLSE; returns the data and the largest number of unanswered WRTEs."""
        data, sizes = bytearray(), []
        while True:
            cmd, a0, a1, payload, check, _ = self.read()
            if cmd == CLSE:
                return bytes(data), sizes
            assert cmd == WRTE and a1 == local, hex(cmd)
            assert check == sum(payload) & 0xFFFFFFFF
            data += payload
            sizes.append(len(payload))
            if okay:
                self.send(OKAY, local, remote)

    def close(self):
        self.s.close()


class SimulatorProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = PhoneSim(extra=['--tcp', '13411=echo'])

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def host(self, **kw):
        h = RawHost(self.sim.port, **kw)
        self.addCleanup(h.close)
        return h

    def test_cnxn_takes_the_lower_version_and_payload_size(self):
        for version, maxdata, want in [(0x01000000, 4096, (0x01000000, 4096)),
                                       (0x01000001, 1 << 20, (0x01000000, 4096)),
                                       (0x01000000, 1024, (0x01000000, 1024))]:
            h = self.host(version=version, maxdata=maxdata)
            cmd, a0, a1, banner, check, magic = h.cnxn
            self.assertEqual((cmd, a0, a1), (CNXN,) + want)
            self.assertEqual(magic, CNXN ^ 0xFFFFFFFF)
            self.assertEqual(check, sum(banner))
            self.assertTrue(banner.startswith(b'device::') and banner.endswith(b';\0'))
            self.assertNotIn(b'features=', banner)

    def test_shell_output_is_crlf_split_to_the_payload_size_and_logged(self):
        big = ''.join('line %05d\n' % i for i in range(600))
        self.sim.req('shell', pct('cat /sdcard/big.txt'), pct(big.replace('\n', '\r\n')))
        self.sim.req('log-clear')
        h = self.host(maxdata=1024)
        remote, _ = h.open('shell:cat /sdcard/big.txt')
        data, sizes = h.collect(h.next_id, remote)
        self.assertEqual(data, big.replace('\n', '\r\n').encode())
        self.assertLessEqual(max(sizes), 1024)
        remote, _ = h.open("shell:getprop ro.product.model; mkdir '/sdcard/a b'")
        data, _ = h.collect(h.next_id, remote)
        self.assertEqual(data, b'SimPhone\r\n')
        self.assertEqual(self.sim.log(), ['cat /sdcard/big.txt',
                                          "getprop ro.product.model; mkdir '/sdcard/a b'"])
        self.assertEqual(self.sim.req('ls', pct('/sdcard')), ['a%20b%2F', 'tmp%2F'])

    def test_one_write_in_flight_until_okay(self):
        self.sim.req('shell', 'yes', pct('y\r\n' * 5000))
        h = self.host()
        remote, _ = h.open('shell:yes')
        cmd, _, _, first, _, _ = h.read()
        self.assertEqual((cmd, len(first)), (WRTE, 4096))
        h.s.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            h.read()                      # nothing more until OKAY
        h.s.settimeout(5)
        h.send(OKAY, h.next_id, remote)
        rest, _ = h.collect(h.next_id, remote)
        self.assertEqual(len(first) + len(rest), 15000)

    def test_refused_services_and_unknown_ports(self):
        h = self.host()
        for service in ['tcp:1', 'localabstract:x', 'jdwp:1']:
            remote, cmd = h.open(service)
            self.assertEqual((remote, cmd), (None, CLSE), service)

    def test_echo_relays_a_megabyte_both_ways(self):
        h = self.host()
        remote, _ = h.open('tcp:13411')
        blob = os.urandom(1 << 20)
        local, sent, got, unanswered = h.next_id, 0, bytearray(), 0
        while len(got) < len(blob):
            if sent < len(blob) and unanswered == 0:
                h.send(WRTE, local, remote, blob[sent:sent + 4096])
                sent += 4096
                unanswered = 1
            cmd, _, _, payload, _, _ = h.read()
            if cmd == OKAY:
                unanswered = 0
            elif cmd == WRTE:
                got += payload
                h.send(OKAY, local, remote)
        self.assertEqual(hashlib.md5(got).digest(), hashlib.md5(blob).digest())

    def test_sync_requests_reassembled_across_writes(self):
        h = self.host()
        remote, _ = h.open('sync:')
        local = h.next_id
        blob = os.urandom(150000)
        stream = bytearray(b'SEND' + struct.pack('<I', 23) + b'/sdcard/d/e/f.bin,33188')
        for i in range(0, len(blob), 65536):
            chunk = blob[i:i + 65536]
            stream += b'DATA' + struct.pack('<I', len(chunk)) + chunk
        stream += b'DONE' + struct.pack('<I', 1234567)
        replies = b''
        for i in range(0, len(stream), 1000):      # odd WRTE sizes split every request
            h.send(WRTE, local, remote, bytes(stream[i:i + 1000]))
            while True:
                cmd, _, _, payload, _, _ = h.read()
                if cmd == OKAY:
                    break
                replies += payload
                h.send(OKAY, local, remote)
        self.assertEqual(replies, b'OKAY\0\0\0\0')
        size, md5 = self.sim.file_hash('/sdcard/d/e/f.bin')[:2]
        self.assertEqual((int(size), md5), (150000, hashlib.md5(blob).hexdigest()))

    def test_sync_stat_list_recv_and_quota(self):
        h = self.host()
        remote, _ = h.open('sync:')
        local = h.next_id

        def rpc(req):
            h.send(WRTE, local, remote, req)
            out = bytearray()
            okayed = False
            h.s.settimeout(0.3)
            try:
                while True:
                    cmd, _, _, payload, _, _ = h.read()
                    if cmd == OKAY:
                        okayed = True
                    elif cmd == WRTE:
                        out += payload
                        h.send(OKAY, local, remote)
            except socket.timeout:
                pass
            h.s.settimeout(5)
            self.assertTrue(okayed)
            return bytes(out)

        self.sim.req('put', pct('/sdcard/tmp/r.txt'), pct(b'hello\n'))
        stat = rpc(b'STAT' + struct.pack('<I', 17) + b'/sdcard/tmp/r.txt')
        self.assertEqual(stat[:4] + stat[8:12], b'STAT' + struct.pack('<I', 6))
        self.assertEqual(rpc(b'STAT' + struct.pack('<I', 3) + b'/no'),
                         b'STAT' + b'\0' * 12)
        listing = rpc(b'LIST' + struct.pack('<I', 11) + b'/sdcard/tmp')
        self.assertIn(b'r.txt', listing)
        self.assertTrue(listing.endswith(b'DONE' + b'\0' * 16))
        recv = rpc(b'RECV' + struct.pack('<I', 17) + b'/sdcard/tmp/r.txt')
        self.assertEqual(recv, b'DATA\6\0\0\0hello\nDONE\0\0\0\0')
        self.assertTrue(rpc(b'RECV' + struct.pack('<I', 3) + b'/no').startswith(b'FAIL'))
        self.sim.req('quota', '3')
        try:
            reply = rpc(b'SEND' + struct.pack('<I', 15) + b'/sdcard/q,33188' + b'DATA' +
                        struct.pack('<I', 4) + b'abcd' + b'DONE\0\0\0\0')
        finally:
            self.sim.req('quota', '-1')
        self.assertEqual(reply, b'FAIL' + struct.pack('<I', 23) + b'No space left on device')
        with self.assertRaises(RuntimeError):
            self.sim.file_hash('/sdcard/q')

    def test_faults_reach_every_online_host(self):
        for fault, check in [('badmagic', lambda p: p[5] != p[0] ^ 0xFFFFFFFF),
                             ('badchecksum', lambda p: p[4] != sum(p[3])),
                             ('oversize', lambda p: len(p[3]) > 4096),
                             ('cnxn', lambda p: p[0] == CNXN)]:
            a, b = self.host(), self.host()
            self.assertEqual(self.sim.req('fault', fault), ['2'])
            for h in (a, b):
                self.assertTrue(check(h.read()), fault)
            a.close()
            b.close()
            time.sleep(0.2)

    def test_sudden_close_and_device_initiated_open(self):
        h = self.host()
        self.sim.req('open', pct('tcp:13806'))
        cmd, a0, a1, payload, _, _ = h.read()
        self.assertEqual((cmd, a1, payload), (OPEN, 0, b'tcp:13806\0'))
        h.send(CLSE, 0, a0)                      # the host refuses
        time.sleep(0.2)
        self.assertIn('tcp%3A13806=CLSE', self.sim.req('opens'))
        self.sim.req('fault', 'close')
        self.assertEqual(h.s.recv(1), b'')

    def test_unplug_and_plug(self):
        h = self.host()
        self.sim.req('unplug')
        self.assertEqual(h.s.recv(1), b'')
        with self.assertRaises(OSError):
            socket.create_connection(('127.0.0.1', self.sim.port), timeout=2).close()
        self.assertEqual(self.sim.req('plug'), [str(self.sim.port)])
        self.assertEqual(self.host().cnxn[0], CNXN)
        self.assertEqual(self.sim.req('sessions'), ['1'])

    def test_packages_and_pm_output(self):
        h = self.host()
        self.sim.req('put', pct('/data/local/tmp/x.apk'), 'PK')
        for cmd, want in [("pm install -r /data/local/tmp/x.apk",
                           b'\tpkg: /data/local/tmp/x.apk\r\nSuccess\r\n'),
                          ("pm list packages -3", b'package:com.android.browser\r\n'),
                          ("pm uninstall com.android.browser", b'Success\r\n'),
                          ("pm uninstall com.android.browser", b'Failure\r\n'),
                          ("am broadcast -a x.Y -n a/.B",
                           b'Broadcasting: Intent { -a x.Y -n a/.B }\r\n'
                           b'Broadcast completed: result=0\r\n'),
                          ("nosuch", b'/system/bin/sh: nosuch: not found\r\n')]:
            remote, _ = h.open('shell:' + cmd)
            self.assertEqual(h.collect(h.next_id, remote)[0], want, cmd)


@unittest.skipUnless(shutil.which('adb'), "Debian's adb is not installed")
class AgainstDebianAdb(unittest.TestCase):
    """Debian's adb client and server as the known-good host for the simulated phone."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix='phone-sim-')
        cls.env = dict(os.environ, HOME=cls.tmp)
        cls.env.pop('ANDROID_SERIAL', None)
        with socket.socket() as s:                  # a server port nobody else uses
            s.bind(('127.0.0.1', 0))
            cls.server_port = s.getsockname()[1]
        cls.sim = PhoneSim(extra=['--tcp', '13411=echo'])
        cls.serial = '127.0.0.1:%d' % cls.sim.port
        cls.adb('start-server')
        out = cls.adb('connect', cls.serial)
        assert 'connected to' in out, out
        cls.adb('wait-for-device')

    @classmethod
    def tearDownClass(cls):
        try:
            cls.adb('kill-server')
        finally:
            cls.sim.close()
            shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def adb(cls, *args, serial=False):
        cmd = ['adb', '-P', str(cls.server_port)] + (['-s', cls.serial] if serial else [])
        r = subprocess.run(cmd + list(args), env=cls.env, capture_output=True, timeout=30,
                           stdin=subprocess.DEVNULL)
        return (r.stdout + r.stderr).decode('utf-8', 'replace')

    def test_devices_and_shell(self):
        self.assertIn(self.serial + '\tdevice', self.adb('devices'))
        self.sim.req('log-clear')
        r = subprocess.run(['adb', '-P', str(self.server_port), '-s', self.serial, 'shell',
                            'getprop', 'ro.product.model'], env=self.env, capture_output=True,
                           timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(r.stdout, b'SimPhone\r\n')
        self.assertEqual(self.sim.log(), ['getprop ro.product.model'])

    def test_push_and_pull_keep_the_bytes(self):
        blob = os.urandom(300000)
        src, back = os.path.join(self.tmp, 'src.bin'), os.path.join(self.tmp, 'back.bin')
        with open(src, 'wb') as f:
            f.write(blob)
        self.assertIn('1 file pushed', self.adb('push', src, '/sdcard/', serial=True))
        size, md5 = self.sim.file_hash('/sdcard/src.bin')[:2]
        self.assertEqual((int(size), md5), (len(blob), hashlib.md5(blob).hexdigest()))
        self.assertIn('1 file pulled', self.adb('pull', '/sdcard/src.bin', back, serial=True))
        with open(back, 'rb') as f:
            self.assertEqual(f.read(), blob)

    def test_install_runs_pm_and_rm_with_quoted_words(self):
        apk = os.path.join(self.tmp, 't.apk')
        with zipfile.ZipFile(apk, 'w') as z:
            z.writestr('AndroidManifest.xml', 'x')
        self.sim.req('log-clear')
        self.assertIn('Success', self.adb('install', '-r', apk, serial=True))
        self.assertEqual(self.sim.log(), ["pm 'install' '-r' '/data/local/tmp/t.apk'",
                                          "rm '/data/local/tmp/t.apk' </dev/null"])

    def test_raw_client_against_the_debian_server(self):
        port = self.server_port
        self.assertEqual(host_client.query(port, 'host:version'), '0029')
        self.assertIn(self.serial + '\tdevice\n', host_client.devices(port))
        self.assertEqual(host_client.shell(port, self.serial, 'echo hi'), b'hi\r\n')
        blob = os.urandom(70000)
        host_client.push(port, self.serial, blob, '/sdcard/tmp/raw.bin')
        self.assertEqual(host_client.pull(port, self.serial, '/sdcard/tmp/raw.bin'), blob)
        with self.assertRaises(host_client.HostError):
            host_client.open_service(port, 'nosuch', 'shell:true')

    def test_forward_relays_through_the_echo_handler(self):
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            local = s.getsockname()[1]
        host_client.forward(self.server_port, self.serial, 'tcp:%d' % local, 'tcp:13411')
        blob = os.urandom(1 << 20)
        with socket.create_connection(('127.0.0.1', local), timeout=10) as c:
            got = bytearray()
            for i in range(0, len(blob), 65536):
                c.sendall(blob[i:i + 65536])
                while len(got) < i + 65536:
                    got += c.recv(1 << 20)
        self.assertEqual(bytes(got), blob)
        # this server's killforward names the local side only
        host_client.forward(self.server_port, self.serial, 'tcp:%d' % local, None, kill=True)


if __name__ == '__main__':
    unittest.main()
