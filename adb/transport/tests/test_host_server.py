#!/usr/bin/env python3
"""The debug-bridge server under Wine against the simulated phone, driven from outside by the
raw host-protocol client, as a phone-managing program's clients drive it.

    test_host_server.py --wine-run BUILD/wine-run --server adb_host_server.exe [unittest args]

Each test class runs its own server process. Every adb server on the machine (other test runs
included) probes 5555-5585, so most classes run the server without its emulator probe, put the
simulated phone on a free port and register it with "emulator:<port>"; EmulatorProbe alone puts
it on 5555 before the server starts and lets the probe find it as "emulator-5554"."""

import glob
import hashlib
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
import host_client as hc  # noqa: E402
from host_client import free_port, wait_until  # noqa: E402
from sim_control import PhoneSim, pct  # noqa: E402

WINE_RUN = None
SERVER_EXE = None
SERIAL = None     # the simulated phone's serial in the running class
SIM_PORT = None
OURS = pct('host::')   # our host's banner: faults go to its connection only, not to other hosts


class ServerUnderWine:
    def __init__(self, mode='main', probe=False):
        self.port = free_port()
        self.proc = subprocess.Popen([WINE_RUN, SERVER_EXE, str(self.port), mode, '150',
                                      'probe' if probe else 'noprobe'],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        if not wait_until(lambda: hc.query(self.port, 'host:version') == '001a', 60):
            self.stop()
            raise RuntimeError('the server did not start')

    def alive(self):
        return self.proc.poll() is None and hc.query(self.port, 'host:version') == '001a'

    def stop(self):
        self.proc.kill()
        try:
            out, _ = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            out = b''
        return out


def start_sim(port):
    """A simulated phone; a fixed port may be held for a while by another test run."""
    end = time.time() + 120
    while True:
        try:
            return PhoneSim(port=port, extra=['--tcp', '13411=echo'])
        except RuntimeError:
            if time.time() > end:
                raise
            time.sleep(1)


class WithServer(unittest.TestCase):
    """A simulated phone and a server that has it as an emulator."""
    probe = False

    @classmethod
    def setUpClass(cls):
        global SERIAL, SIM_PORT
        cls.sim = start_sim(5555 if cls.probe else 0)
        SIM_PORT = cls.sim.port
        SERIAL = 'emulator-%d' % (SIM_PORT - 1)
        try:
            cls.server = ServerUnderWine(probe=cls.probe)
        except BaseException:
            cls.sim.close()
            raise
        cls.port = cls.server.port
        if not cls.probe:
            cls.attach(cls.port)
        if not wait_until(lambda: SERIAL + '\tdevice\n' in hc.devices(cls.port)):
            cls.tearDownClass()
            raise RuntimeError('the server did not get the simulated phone')

    @staticmethod
    def attach(port):
        with hc.connect(port) as s:
            s.sendall(hc.frame('host:emulator:%d' % SIM_PORT))
            s.settimeout(5)
            return s.recv(16)                      # no reply: closed

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.sim.close()

    def devices(self):
        return hc.devices(self.port)

    def reattach(self):
        """After a transport ended: register the phone again and wait until it is online."""
        self.assertEqual(self.attach(self.port), b'')
        self.assertTrue(wait_until(lambda: SERIAL + '\tdevice\n' in self.devices()),
                        self.devices())


class HostRequests(WithServer):
    def test_device_list_and_state(self):
        self.assertEqual(self.devices(), SERIAL + '\tdevice\n')
        self.assertEqual(hc.query(self.port, 'host:version'), '001a')
        for request, want in [('host:get-state', 'device'),
                              ('host-local:get-state', 'device'),
                              ('host-usb:get-state', 'unknown'),
                              ('host-serial:%s:get-state' % SERIAL, 'device'),
                              ('host-serial:nosuch:get-state', 'unknown'),
                              ('host:get-serialno', SERIAL),
                              ('host-usb:get-serialno', 'unknown')]:
            self.assertEqual(hc.query(self.port, request), want, request)

    def test_track_devices_sends_the_list(self):
        with hc.connect(self.port) as s:
            hc.send_request(s, 'host:track-devices')
            self.assertEqual(hc.read_text(s), SERIAL + '\tdevice\n')

    def test_transport_choice_and_failures_keep_the_connection(self):
        with hc.connect(self.port) as s:
            s.sendall(hc.frame('host:transport:nosuch'))
            with self.assertRaisesRegex(hc.HostError, '^device not found$'):
                hc.read_status(s)
            s.sendall(hc.frame('host-usb:transport-usb'))
            with self.assertRaisesRegex(hc.HostError, '^device not found$'):
                hc.read_status(s)
            hc.send_request(s, 'host:transport-local')    # the same connection goes on
            hc.send_request(s, 'shell:echo same connection')
            self.assertEqual(hc.recv_all(s), b'same connection\r\n')
        with hc.connect(self.port) as s:                  # no transport chosen
            s.sendall(hc.frame('shell:echo x'))
            with self.assertRaisesRegex(hc.HostError, r'^device offline \(x\)$'):
                hc.read_status(s)
        with hc.connect(self.port) as s:                  # the device refuses the service
            hc.transport(s)
            s.sendall(hc.frame('jdwp:1'))
            with self.assertRaisesRegex(hc.HostError, '^closed$'):
                hc.read_status(s)

    def test_framing_errors_close_without_a_reply(self):
        for raw in [b'0000', b'0401' + b'x' * 1025, b'zz12host:version', b'0008host:xyz']:
            with hc.connect(self.port) as s:
                s.sendall(raw)
                s.settimeout(5)
                reply = hc.recv_all(s)
                if raw.endswith(b'host:xyz'):
                    self.assertEqual(reply, b'FAIL0014unknown host service')
                else:
                    self.assertEqual(reply, b'', raw[:8])
        with hc.connect(self.port) as s:                  # a request in two segments
            s.sendall(b'000')
            time.sleep(0.3)
            s.sendall(b'chost:version')
            self.assertEqual(hc.recv_exact(s, 12), b'OKAY0004001a')

    def test_kill_and_killruka_keep_the_server(self):
        for request in ['host:kill', 'host:killruka']:
            with hc.connect(self.port) as s:
                s.sendall(hc.frame(request))
                self.assertEqual(hc.recv_all(s), b'OKAY')
        self.assertTrue(self.server.alive())
        self.assertEqual(self.devices(), SERIAL + '\tdevice\n')

    def test_connect_and_disconnect_texts(self):
        self.assertEqual(hc.query(self.port, 'host:connect:127.0.0.1:'),
                         'bad port number :')
        self.assertEqual(hc.query(self.port, 'host:connect:127.0.0.1:1'),
                         'unable to connect to 127.0.0.1:1:1')
        self.assertEqual(hc.query(self.port, 'host:disconnect:10.0.0.9'),
                         'No such device 10.0.0.9:5555')
        self.assertEqual(hc.query(self.port, 'host:connect:emu:%d,%d' % (SIM_PORT - 1, SIM_PORT)),
                         'Emulator on port %d already registered.' % SIM_PORT)
        # the same simulated phone again, as a network device
        network = '127.0.0.1:%d' % SIM_PORT
        self.assertEqual(hc.query(self.port, 'host:connect:' + network), 'connected to ' + network)
        self.assertEqual(hc.query(self.port, 'host:connect:' + network),
                         'already connected to ' + network)
        self.assertTrue(wait_until(lambda: network + '\tdevice\n' in self.devices()))
        self.assertEqual(hc.query(self.port, 'host-serial:%s:get-state' % network), 'device')
        with hc.connect(self.port) as s:
            s.sendall(hc.frame('host:get-state'))         # two devices: no single answer
            self.assertEqual(hc.read_status(s), None)
            self.assertEqual(hc.read_text(s), 'unknown')
        self.assertEqual(hc.query(self.port, 'host:disconnect:' + network), '')
        self.assertTrue(wait_until(lambda: self.devices() == SERIAL + '\tdevice\n'),
                        self.devices())

    def test_wait_for_answers_once_a_device_is_online(self):
        with hc.connect(self.port) as s:
            hc.send_request(s, 'host:wait-for-any')
            self.assertEqual(hc.recv_exact(s, 4), b'OKAY')
        with hc.connect(self.port) as s:
            s.sendall(hc.frame('host:wait-for-usb'))
            hc.read_status(s)
            s.sendall(b'x' * 20000)                       # bytes nobody reads
            s.settimeout(1.5)
            with self.assertRaises(socket.timeout):       # no USB device: it waits
                s.recv(4)
            self.assertEqual(hc.query(self.port, 'host:version'), '001a')


class Streams(WithServer):
    def test_shell_output_arrives_whole_with_crlf(self):
        text = b''.join(b'%06d some output line\r\n' % i for i in range(6000))  # ~160 KB
        self.sim.req('shell', pct('cat /sdcard/log.txt'), pct(text))
        self.sim.req('log-clear')
        self.assertEqual(hc.shell(self.port, SERIAL, 'cat /sdcard/log.txt'), text)
        self.assertEqual(hc.shell(self.port, None, 'getprop ro.product.model'), b'SimPhone\r\n')
        self.assertEqual(self.sim.log(), ['cat /sdcard/log.txt', 'getprop ro.product.model'])

    def test_sync_push_lands_with_the_same_hash(self):
        blob = os.urandom(150000)
        hc.push(self.port, SERIAL, blob, '/sdcard/tmp/f.bin')
        size, md5 = self.sim.file_hash('/sdcard/tmp/f.bin')[:2]
        self.assertEqual((int(size), md5), (len(blob), hashlib.md5(blob).hexdigest()))
        self.assertEqual(hc.pull(self.port, SERIAL, '/sdcard/tmp/f.bin'), blob)
        with hc.open_service(self.port, SERIAL, 'sync:') as s:
            self.assertEqual(hc.sync_stat(s, '/sdcard/tmp/f.bin')[1], len(blob))
            self.assertEqual(hc.sync_stat(s, '/sdcard/none')[0], 0)
            self.assertIn('f.bin', [e[0] for e in hc.sync_list(s, '/sdcard/tmp')])
            hc.sync_quit(s)

    def test_forward_relays_a_megabyte_each_way(self):
        local = free_port()
        hc.forward(self.port, SERIAL, 'tcp:%d' % local, 'tcp:13411')
        blob = os.urandom(1 << 20)
        with socket.create_connection(('127.0.0.1', local), timeout=20) as c:
            got = bytearray()
            for i in range(0, len(blob), 65536):
                c.sendall(blob[i:i + 65536])
                while len(got) < i + 65536:
                    chunk = c.recv(1 << 20)
                    self.assertTrue(chunk)
                    got += chunk
        self.assertEqual(hashlib.md5(got).digest(), hashlib.md5(blob).digest())
        # a second forward of the same port only changes the target
        hc.forward(self.port, None, 'tcp:%d' % local, 'tcp:1')
        with socket.create_connection(('127.0.0.1', local), timeout=10) as c:
            c.settimeout(5)
            self.assertEqual(c.recv(1), b'')               # the phone refuses tcp:1
        hc.forward(self.port, None, 'tcp:%d' % local, 'tcp:1', kill=True)
        with self.assertRaises(OSError):
            socket.create_connection(('127.0.0.1', local), timeout=2).close()

    def test_forward_request_failures(self):
        for target, message in [('tcp:%d;tcp:1' % self.port, 'cannot rebind smartsocket'),
                                ('tcp:1', 'malformed forward spec'),
                                (';tcp:1', 'malformed forward spec'),
                                ('tcp:1;*smartsocket*', 'malformed forward spec'),
                                ('udp:1;tcp:1', 'cannot bind socket')]:
            with hc.connect(self.port) as s:
                s.sendall(hc.frame('host:forward:' + target))
                with self.assertRaisesRegex(hc.HostError, '^%s$' % message):
                    hc.read_status(s)
        with hc.connect(self.port) as s:
            s.sendall(hc.frame('host:killforward:tcp:1;tcp:1'))
            with self.assertRaisesRegex(hc.HostError, '^cannot remove listener$'):
                hc.read_status(s)

    def test_a_client_that_stops_reading_stops_the_device_stream(self):
        def stats():
            return dict(w.split('=') for w in self.sim.req('stats'))
        size = 12 << 20                   # more than the loopback socket buffers hold
        text = random.Random(7).randbytes(size)
        self.sim.req('flood', 'on')      # the phone sends without waiting for OKAY
        try:
            before = stats()
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                s.settimeout(20)
                s.connect(('127.0.0.1', self.port))
                hc.transport(s, SERIAL)
                hc.send_request(s, 'shell:sim-bytes %d 7' % size)
                blocks = size // 4096
                self.assertTrue(wait_until(
                    lambda: int(stats()['wrte_out']) - int(before['wrte_out']) >= blocks, 30))
                okays = []

                def settled():                   # no new OKAY for a second
                    okays.append(stats()['okay_in'])
                    return len(okays) > 1 and okays[-1] == okays[-2]
                self.assertTrue(wait_until(settled, 30, step=1.0))
                # every block was sent, but the host's OKAYs stopped once the client's socket
                # was full: megabytes short of the blocks
                now = stats()
                sent = int(now['wrte_out']) - int(before['wrte_out'])
                okayed = int(now['okay_in']) - int(before['okay_in'])
                self.assertEqual(sent, blocks)
                self.assertLess(okayed, sent - 512)
                got = hc.recv_all(s)
            self.assertEqual(hashlib.md5(got).digest(), hashlib.md5(text).digest())
        finally:
            self.sim.req('flood', 'off')

    def test_a_phone_cannot_reach_streams_it_did_not_open(self):
        with hc.connect(self.port) as tracker, hc.connect(self.port) as waiting:
            hc.send_request(tracker, 'host:track-devices')
            self.assertEqual(hc.read_text(tracker), SERIAL + '\tdevice\n')
            hc.transport(waiting, SERIAL)            # a smart socket with this phone chosen
            for fault in ['spray-okay:300', 'spray-wrte:300', 'spray-clse:300']:
                self.assertEqual(self.sim.req('fault', fault, OURS), ['1'])
            # the host answers a phone-initiated OPEN in order: once it has, it has handled
            # every message sprayed before it
            answered = len(self.sim.req('opens')) + 1
            self.sim.req('open', pct('tcp:1'), OURS)
            self.assertTrue(wait_until(lambda: len(self.sim.req('opens')) == answered and
                                       self.sim.req('opens')[-1].endswith('=CLSE')))
            tracker.settimeout(0.5)
            with self.assertRaises(socket.timeout):  # neither data nor a close reached it
                tracker.recv(1)
            hc.send_request(waiting, 'shell:echo still mine')
            self.assertEqual(hc.recv_all(waiting), b'still mine\r\n')
        self.assertEqual(self.devices(), SERIAL + '\tdevice\n')

    def test_device_initiated_opens_are_refused(self):
        before = len(self.sim.req('opens'))
        for service in ['tcp:13806', 'tcp:%d' % self.port, 'tcp:80:example.com',
                        'dns:localhost']:
            self.assertEqual(self.sim.req('open', pct(service), OURS), ['1'])
        self.assertTrue(wait_until(
            lambda: all(w.endswith('=CLSE') for w in self.sim.req('opens')[before:]) and
            len(self.sim.req('opens')) == before + 4), self.sim.req('opens'))
        self.assertEqual(self.devices(), SERIAL + '\tdevice\n')


class Faults(WithServer):
    """A malformed message ends that transport only; the phone can then be attached again."""

    def test_bad_messages_end_the_transport(self):
        for fault in ['badmagic', 'badchecksum', 'oversize', 'close', 'cnxn']:
            self.assertEqual(self.sim.req('fault', fault, OURS), ['1'], fault)
            if fault == 'cnxn':
                # a second CNXN is not malformed: the device goes offline and comes back
                self.assertTrue(wait_until(lambda: self.devices() == SERIAL + '\tdevice\n'))
            else:
                self.assertTrue(wait_until(lambda: self.devices() == ''), fault)
                self.assertTrue(self.server.alive(), fault)
                self.reattach()
            self.assertEqual(hc.shell(self.port, SERIAL, 'echo %s' % fault),
                             fault.encode() + b'\r\n')

    def test_a_forward_goes_with_its_device(self):
        local = free_port()
        hc.forward(self.port, SERIAL, 'tcp:%d' % local, 'tcp:13411')
        with socket.create_connection(('127.0.0.1', local), timeout=10) as c:
            c.sendall(b'ping')
            self.assertEqual(hc.recv_exact(c, 4), b'ping')
            self.sim.req('fault', 'close', OURS)
            c.settimeout(10)
            self.assertEqual(hc.recv_all(c), b'')         # the relayed stream ends too
        self.assertTrue(wait_until(lambda: self.devices() == ''))
        with self.assertRaises(OSError):                  # and the listener is gone
            socket.create_connection(('127.0.0.1', local), timeout=2).close()
        self.reattach()

    def test_trackers_see_the_device_go_and_come_back(self):
        with hc.connect(self.port) as s:
            hc.send_request(s, 'host:track-devices')
            self.assertEqual(hc.read_text(s), SERIAL + '\tdevice\n')
            self.sim.req('fault', 'badmagic', OURS)
            seen = []
            while not seen or seen[-1] != '':
                seen.append(hc.read_text(s))
            self.reattach()
            while seen[-1] != SERIAL + '\tdevice\n':
                seen.append(hc.read_text(s))
            self.assertIn(SERIAL + '\toffline\n', seen)

    def test_unplug_during_a_stream_ends_it(self):
        text = b'y\r\n' * 200000
        self.sim.req('shell', 'yes', pct(text))
        with hc.open_service(self.port, SERIAL, 'shell:yes') as s:
            s.recv(10)
            self.sim.req('unplug')
            s.settimeout(10)
            rest = hc.recv_all(s)                          # ends, shorter than the whole
            self.assertLess(len(rest), len(text))
        self.assertTrue(wait_until(lambda: self.devices() == ''))
        self.sim.req('plug')
        self.reattach()


class EmulatorProbe(WithServer):
    """The phone on 5555 before the server starts: the probe finds it as "emulator-5554"."""
    probe = True

    def test_the_probe_finds_the_phone(self):
        self.assertEqual(SERIAL, 'emulator-5554')
        self.assertIn('emulator-5554\tdevice\n', self.devices())
        self.assertEqual(hc.shell(self.port, 'emulator-5554', 'echo found'), b'found\r\n')


class EmulatorTable(WithServer):
    def test_sixteen_emulators_at_most_and_a_kicked_slot_is_free_again(self):
        # plain listeners stand in for more emulators: their transports stay offline
        listeners = []
        for _ in range(16):
            ls = socket.socket()
            ls.bind(('127.0.0.1', 0))
            ls.listen(4)
            listeners.append(ls)
        self.addCleanup(lambda: [ls.close() for ls in listeners])
        ports = [ls.getsockname()[1] for ls in listeners]
        for port in ports[:15]:                 # the simulated phone holds one slot
            self.assertEqual(hc.query(self.port, 'host:connect:emu:%d,%d' % (port - 1, port)),
                             'Connected to emulator on ports %d,%d' % (port - 1, port))
        self.assertEqual(hc.query(self.port, 'host:connect:emu:%d,%d' % (ports[15] - 1, ports[15])),
                         'Cannot accept more emulators.')
        self.assertEqual(hc.query(self.port, 'host:connect:emu:1,%d' % ports[0]),
                         'Emulator on port %d already registered.' % ports[0])
        self.assertEqual(len(self.devices().splitlines()), 16)
        # the phone's link ends: its slot frees, and it registers again
        self.assertEqual(self.sim.req('fault', 'close', OURS), ['1'])
        self.assertTrue(wait_until(lambda: SERIAL not in self.devices()))
        self.reattach()


@unittest.skipUnless(shutil.which('adb'), "Debian's adb is not installed")
class SameScriptsOnDebianServer(unittest.TestCase):
    """The same request scripts against this server and Debian's adb server, one simulated
    phone attached to both with "connect"; only the version is expected to differ."""

    @classmethod
    def setUpClass(cls):
        cls.sim = PhoneSim(port=0, extra=['--tcp', '13411=echo'])
        cls.serial = '127.0.0.1:%d' % cls.sim.port
        cls.home = tempfile.mkdtemp(prefix='adb-debian-')
        cls.env = dict(os.environ, HOME=cls.home)
        cls.debian_port = free_port()
        cls.ours = None
        try:
            cls.ours = ServerUnderWine()
            cls.adb('start-server')
            for port in (cls.ours.port, cls.debian_port):
                hc.query(port, 'host:connect:' + cls.serial)
                assert wait_until(lambda: cls.serial + '\tdevice\n' in hc.devices(port))
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.adb('kill-server')
        if cls.ours:
            cls.ours.stop()
        cls.sim.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def adb(cls, *words):
        subprocess.run(['adb', '-P', str(cls.debian_port)] + list(words), env=cls.env,
                       capture_output=True, timeout=30, stdin=subprocess.DEVNULL)

    def script(self, port):
        serial = self.serial
        blob = random.Random(3).randbytes(200000)
        out = {
            'devices': [line for line in hc.devices(port).splitlines() if serial in line],
            'get-state': hc.query(port, 'host-serial:%s:get-state' % serial),
            'get-serialno': hc.query(port, 'host-serial:%s:get-serialno' % serial),
            'shell': hc.shell(port, serial, 'getprop ro.product.model; echo "a  b"'),
        }
        hc.push(port, serial, blob, '/sdcard/tmp/same.bin')
        out['pull'] = hashlib.md5(hc.pull(port, serial, '/sdcard/tmp/same.bin')).hexdigest()
        with hc.open_service(port, serial, 'sync:') as s:
            out['stat'] = hc.sync_stat(s, '/sdcard/tmp/same.bin')[:2]
            out['stat missing'] = hc.sync_stat(s, '/sdcard/tmp/none')
            hc.sync_quit(s)
        with hc.connect(port) as s:
            s.sendall(hc.frame('host:transport:nosuch'))
            try:
                hc.read_status(s)
                out['transport:nosuch'] = 'OKAY'
            except hc.HostError as e:
                out['transport:nosuch'] = 'FAIL'
        local = free_port()
        hc.forward(port, serial, 'tcp:%d' % local, 'tcp:13411')
        with socket.create_connection(('127.0.0.1', local), timeout=10) as c:
            c.sendall(blob)
            got = bytearray()
            while len(got) < len(blob):
                got += c.recv(1 << 20)
        out['forward'] = bytes(got) == blob
        out['version'] = hc.query(port, 'host:version')
        return out

    def test_both_servers_give_the_same_answers(self):
        ours = self.script(self.ours.port)
        theirs = self.script(self.debian_port)
        self.assertEqual((ours.pop('version'), theirs.pop('version')), ('001a', '0029'))
        self.assertEqual(ours, theirs)
        self.assertEqual(ours['shell'], b'SimPhone\r\na  b\r\n')
        self.assertTrue(ours['forward'])


class ServerThread(unittest.TestCase):
    """The server started as a thread of the program: readiness through the pipe, then its
    output appended to adb.log in the temporary folder."""

    def test_start_reports_readiness_and_logs(self):
        prefix = os.environ.get('WINEPREFIX') or os.path.join(os.path.dirname(WINE_RUN), 'wine')
        logs = glob.glob(os.path.join(prefix, 'drive_c', 'users', '*', '[Tt]emp', 'adb.log'))
        before = sum(os.path.getsize(p) for p in logs)
        server = ServerUnderWine(mode='thread')
        try:
            self.assertTrue(server.alive())
        finally:
            out = server.stop()
        self.assertIn(b'server start 0', out)
        logs = glob.glob(os.path.join(prefix, 'drive_c', 'users', '*', '[Tt]emp', 'adb.log'))
        self.assertTrue(logs)
        with open(logs[0], 'rb') as f:
            tail = f.read()[before:]
        self.assertRegex(tail, rb'--- adb starting \(pid \d+\) ---')


def main():
    global WINE_RUN, SERVER_EXE
    args = sys.argv[1:]
    WINE_RUN = args[args.index('--wine-run') + 1]
    SERVER_EXE = args[args.index('--server') + 1]
    rest = [a for i, a in enumerate(args)
            if a not in ('--wine-run', '--server') and args[i - 1] not in ('--wine-run', '--server')]
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
