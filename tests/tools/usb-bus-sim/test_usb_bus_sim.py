#!/usr/bin/env python3
"""Tests of the USB-bus simulator, through its control port and the library's wire protocol."""

import os
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_client import BusSim, Library, pct  # noqa: E402

CNXN, OPEN, OKAY, CLSE, WRTE = 0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257
SEM_TIMEOUT, NOT_CONNECTED, FILE_NOT_FOUND, ACCESS_DENIED = 121, 1167, 2, 5


def header(cmd, a0, a1, payload=b''):
    return struct.pack('<6I', cmd, a0, a1, len(payload), sum(payload) & 0xFFFFFFFF,
                       cmd ^ 0xFFFFFFFF)


class Host:
    """A debug-bridge host over the simulated bus, as small as the tests need."""

    def __init__(self, lib, instance):
        self.lib, self.instance = lib, instance

    def send(self, cmd, a0, a1, payload=b'', zlp=True, packet=512):
        assert self.lib.write(self.instance, header(cmd, a0, a1, payload)) == (0, 24)
        if payload:
            assert self.lib.write(self.instance, payload) == (0, len(payload))
            if zlp and len(payload) % packet == 0:
                assert self.lib.write(self.instance, b'') == (0, 0)

    def receive(self, timeout_ms=3000):
        err, head = self.lib.read(self.instance, 4096, timeout_ms)
        if err:
            return err, None
        assert len(head) == 24, len(head)
        cmd, a0, a1, n, _, _ = struct.unpack('<6I', head)
        payload = b''
        if n:
            err, payload = self.lib.read(self.instance, 4096, timeout_ms)
            assert err == 0 and len(payload) == n
        return 0, (cmd, a0, a1, payload)

    def connect(self):
        self.send(CNXN, 0x01000000, 4096, b'host::\0')
        err, msg = self.receive()
        assert err == 0 and msg[0] == CNXN, (err, msg)
        return msg


class WithBus(unittest.TestCase):
    """A simulated bus and one library connection to it."""

    def setUp(self):
        self.bus = BusSim()
        self.lib = Library(self.bus.port)

    def tearDown(self):
        self.lib.close()
        self.bus.close()


class Devices(WithBus):
    def test_plugged_devices_are_listed_described_and_leave_when_unplugged(self):
        adb = self.bus.plug(serial='SIM001')
        other = self.bus.plug(serial='-', vid=0x0BB4, pid=0x0C02, **{'class': 8}, subclass=6,
                              protocol=80, endpoints=3, packet=64)
        self.assertEqual(self.lib.names(), [adb, other])
        self.assertIn('vid_18d1&pid_4ee7#SIM001#{f72fe0d4', adb)
        err, first = self.lib.open(adb)
        self.assertEqual(err, 0)
        self.assertEqual(self.lib.describe(first), (0, (0x18D1, 0x4EE7, 255, 66, 1, 2, 512, 1,
                                                        'SIM001')))
        err, second = self.lib.open(other)
        self.assertEqual(self.lib.describe(second), (0, (0x0BB4, 0x0C02, 8, 6, 80, 3, 64, 0, '')))
        self.bus.req('unplug', pct(other))
        self.assertEqual(self.lib.names(), [adb])
        self.assertEqual(self.lib.describe(second)[0], NOT_CONNECTED)

    def test_opening_unknown_or_refused_interfaces_fails(self):
        name = self.bus.plug(serial='SIM001')
        self.assertEqual(self.lib.open(name.upper())[0], 0)     # names compare without case
        self.assertEqual(self.lib.open(name + 'x')[0], FILE_NOT_FOUND)
        self.bus.req('deny-open', 'SIM001', 'on')
        self.assertEqual(self.lib.open(name)[0], ACCESS_DENIED)

    def test_two_interfaces_may_share_one_name(self):
        a = self.bus.plug(serial='SAME')
        b = self.bus.plug(name=a, serial='SAME')
        self.assertEqual(self.lib.names(), [a, b])


class Transfers(WithBus):
    def plug(self, **opts):
        name = self.bus.plug(**opts)
        err, instance = self.lib.open(name)
        self.assertEqual(err, 0)
        return name, Host(self.lib, instance)

    def test_a_read_without_data_times_out(self):
        _, host = self.plug(serial='SIM001')
        start = time.monotonic()
        self.assertEqual(self.lib.read(host.instance, 4096, 300), (SEM_TIMEOUT, b''))
        self.assertGreaterEqual(time.monotonic() - start, 0.29)

    def test_a_read_returns_at_most_the_rest_of_the_current_transfer(self):
        _, host = self.plug(serial='SIM001')
        host.send(CNXN, 0x01000000, 4096, b'host::\0')
        err, head = self.lib.read(host.instance, 10, 3000)
        self.assertEqual((err, len(head)), (0, 10))
        err, rest = self.lib.read(host.instance, 4096, 3000)
        self.assertEqual((err, len(rest)), (0, 14))          # the header's transfer only
        n = struct.unpack('<6I', head + rest)[3]
        err, banner = self.lib.read(host.instance, 4096, 3000)
        self.assertEqual((err, len(banner)), (0, n))
        self.assertTrue(banner.startswith(b'device::'))

    def test_a_shell_command_over_the_bus(self):
        _, host = self.plug(serial='SIM001')
        host.connect()
        host.send(OPEN, 7, 0, b'shell:echo hi\0')
        err, (cmd, remote, local, _) = host.receive()
        self.assertEqual((cmd, local), (OKAY, 7))
        err, (cmd, _, _, data) = host.receive()
        self.assertEqual((cmd, data), (WRTE, b'hi\r\n'))
        host.send(OKAY, 7, remote)
        self.assertEqual(host.receive()[1][0], CLSE)
        self.assertIn('echo%20hi', self.bus.req('dev', 'SIM001', 'log'))

    def test_a_full_last_packet_waits_for_a_zero_length_packet(self):
        for packet in (512, 64):
            with self.subTest(packet=packet):
                name, host = self.plug(serial='Z%d' % packet, packet=packet)
                host.connect()
                service = b'shell:echo ' + b'x' * (packet * 2 - 12) + b'\0'
                self.assertEqual(len(service) % packet, 0)
                host.send(OPEN, 9, 0, service, zlp=False, packet=packet)
                self.assertEqual(host.receive(400)[0], SEM_TIMEOUT)   # transfer still open
                self.assertEqual(self.lib.write(host.instance, b''), (0, 0))
                self.assertEqual(host.receive()[1][0], OKAY)
                self.assertEqual(self.bus.stats(name)['zlps'], 1)

    def test_a_short_last_packet_ends_the_transfer(self):
        _, host = self.plug(serial='SIM001', packet=64)
        host.connect()
        host.send(OPEN, 9, 0, b'shell:echo ' + b'y' * 88 + b'\0', zlp=False, packet=64)
        self.assertEqual(host.receive()[1][0], OKAY)

    def test_a_header_run_into_an_unterminated_payload_is_a_framing_error(self):
        name, host = self.plug(serial='SIM001')
        host.connect()
        host.send(OPEN, 9, 0, b'shell:echo ' + b'x' * 500 + b'\0', zlp=False)
        host.send(OPEN, 10, 0, b'shell:echo hi\0')
        self.assertEqual(host.receive(400)[0], SEM_TIMEOUT)
        stats = self.bus.stats(name)
        # The merged transfer breaks the payload, and the next payload is then taken for a header.
        self.assertGreaterEqual(stats['framing_errors'], 1)
        self.assertEqual(stats['resets'], stats['framing_errors'])
        host.connect()                                     # the device starts afresh

    def test_unplugging_fails_a_pending_read_and_a_new_instance_is_made_on_plugging(self):
        name, host = self.plug(serial='SIM001')
        self.bus.req('dev', 'SIM001', 'put', pct('/sdcard/kept'), pct('data'))
        result = []
        reader = threading.Thread(target=lambda: result.append(self.lib.read(host.instance,
                                                                             4096, 10000)))
        other = Library(self.bus.port)
        reader.start()
        time.sleep(0.3)
        self.bus.req('unplug', 'SIM001')
        reader.join(5)
        self.assertEqual(result, [(NOT_CONNECTED, b'')])
        self.assertEqual(self.lib.names(), [])
        self.assertEqual(self.bus.plug(serial='SIM001'), name)
        err, instance = other.open(name)
        self.assertNotEqual(instance, host.instance)
        self.assertEqual(other.write(host.instance, b'x')[0], NOT_CONNECTED)
        Host(other, instance).connect()
        self.assertEqual(self.bus.req('dev', 'SIM001', 'file', pct('/sdcard/kept'))[0], '4')
        other.close()

    def test_an_interface_that_is_not_adb_takes_writes_and_never_answers(self):
        _, host = self.plug(serial='-', **{'class': 8}, subclass=6, protocol=80)
        self.assertEqual(self.lib.write(host.instance, header(CNXN, 1, 2)), (0, 24))
        self.assertEqual(host.receive(300)[0], SEM_TIMEOUT)

    def test_a_stalled_device_times_writes_out(self):
        _, host = self.plug(serial='SIM001')
        self.bus.req('stall', 'SIM001', 'on')
        self.assertEqual(self.lib.write(host.instance, b'abc', 300), (SEM_TIMEOUT, 0))


if __name__ == '__main__':
    unittest.main()
