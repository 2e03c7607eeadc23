#!/usr/bin/env python3
"""The debug-bridge server with its USB transport under Wine, its phones on the simulated USB bus
(the tests' build of AdbWinApi.DLL beside the server, tests/tools/usb-bus-sim behind it), driven
from outside by the raw host-protocol client.

    test_usb_end_to_end.py --wine-run BUILD/wine-run --server usb_host_server.exe [unittest args]
"""

import hashlib
import os
import random
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'usb-bus-sim'))
import host_client as hc  # noqa: E402
from host_client import free_port, wait_until  # noqa: E402
from bus_client import BusSim, pct  # noqa: E402

WINE_RUN = None
SERVER_EXE = None


class WithUsbServer(unittest.TestCase):
    """A simulated USB bus and a server whose USB transport polls it."""

    def setUp(self):
        self.bus = BusSim()
        self.port = free_port()
        env = dict(os.environ, ADBWINAPI_SIM_PORT=str(self.bus.port))
        self.server = subprocess.Popen([WINE_RUN, SERVER_EXE, str(self.port), '170'], env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        if not wait_until(lambda: hc.query(self.port, 'host:version') == '001a', 60):
            self.tearDown()
            raise RuntimeError('the server did not start')

    def tearDown(self):
        self.server.kill()
        self.server.wait(10)
        self.bus.close()

    def usb_devices(self):
        return hc.devices(self.port).splitlines()

    def plug_and_wait(self, serial='SIM001', **opts):
        name = self.bus.plug(serial=serial, **opts)
        self.assertTrue(wait_until(lambda: serial + '\tdevice' in self.usb_devices(), 6.0),
                        self.usb_devices())
        return name


class PluggedPhone(WithUsbServer):
    def test_a_plugged_phone_is_listed_and_serves_shell_and_push(self):
        start = time.time()
        self.plug_and_wait()
        print('listed after %.1f s' % (time.time() - start))
        self.assertEqual(self.usb_devices(), ['SIM001\tdevice'])
        self.assertEqual(hc.query(self.port, 'host-usb:get-serialno'), 'SIM001')
        self.assertEqual(hc.shell(self.port, 'SIM001', 'echo hello'), b'hello\r\n')

        data = random.Random(7).randbytes(300000)
        hc.push(self.port, 'SIM001', data, '/sdcard/t.bin')
        size, md5, _ = self.bus.req('dev', 'SIM001', 'file', pct('/sdcard/t.bin'))
        self.assertEqual((int(size), md5), (len(data), hashlib.md5(data).hexdigest()))
        stats = self.bus.stats('SIM001')
        # Full 4096-byte payloads end on a full packet: each needs its zero-length packet.
        self.assertGreater(stats['zlps'], 60)
        self.assertEqual(stats['framing_errors'], 0)

    def test_full_speed_phone_with_64_byte_packets(self):
        self.plug_and_wait(serial='FS01', packet=64)
        data = random.Random(8).randbytes(50000)
        hc.push(self.port, 'FS01', data, '/sdcard/fs.bin')
        self.assertEqual(self.bus.req('dev', 'FS01', 'file', pct('/sdcard/fs.bin'))[1],
                         hashlib.md5(data).hexdigest())
        self.assertEqual(self.bus.stats('FS01')['framing_errors'], 0)


class Unplugging(WithUsbServer):
    def test_unplugging_during_a_push_fails_it_and_plugging_in_again_works(self):
        self.plug_and_wait()
        data = random.Random(9).randbytes(30 * 1024 * 1024)
        result = []

        def push():
            try:
                hc.push(self.port, 'SIM001', data, '/sdcard/big.bin')
                result.append('pushed')
            except (OSError, hc.HostError) as e:
                result.append(e)

        pusher = threading.Thread(target=push)
        pusher.start()
        self.assertTrue(wait_until(lambda: self.bus.stats('SIM001')['writes'] > 200, 20))
        self.bus.req('unplug', 'SIM001')
        pusher.join(60)
        self.assertFalse(pusher.is_alive())
        self.assertEqual(len(result), 1)
        self.assertIsInstance(result[0], Exception)
        self.assertTrue(wait_until(lambda: self.usb_devices() == [], 10), self.usb_devices())

        self.plug_and_wait()
        self.assertEqual(hc.shell(self.port, 'SIM001', 'echo again'), b'again\r\n')
        small = b'after the new plug-in'
        hc.push(self.port, 'SIM001', small, '/sdcard/small.bin')
        self.assertEqual(self.bus.req('dev', 'SIM001', 'file', pct('/sdcard/small.bin'))[1],
                         hashlib.md5(small).hexdigest())


class NotAdb(WithUsbServer):
    def test_interfaces_that_are_not_adb_are_never_listed(self):
        others = {
            'WRONGCLASS': self.bus.plug(serial='WRONGCLASS', **{'class': 8}, subclass=6,
                                        protocol=80),
            'THREE': self.bus.plug(serial='THREE', endpoints=3),
            'NOSERIAL': self.bus.plug(serial='-'),
            'XIAOMI': self.bus.plug(serial='XIAOMI', vid=0x2717),   # not in the vendor table
        }
        self.plug_and_wait()
        time.sleep(2.5)                  # a few more polls
        self.assertEqual(self.usb_devices(), ['SIM001\tdevice'])
        for serial, name in others.items():
            # Dropped in each pass and looked at again in the next one.
            self.assertGreaterEqual(self.bus.stats(name)['opens'], 2, serial)
        self.assertEqual(self.bus.stats('SIM001')['opens'], 1)


def main():
    global WINE_RUN, SERVER_EXE
    args = sys.argv[1:]
    WINE_RUN = args[args.index('--wine-run') + 1]
    SERVER_EXE = args[args.index('--server') + 1]
    rest = [a for i, a in enumerate(args)
            if a not in ('--wine-run', '--server') and args[i - 1] not in ('--wine-run',
                                                                           '--server')]
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
