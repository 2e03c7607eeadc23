#!/usr/bin/env python3
"""USB transport benchmark: push throughput through this program's server (under Wine) to the
simulated phone plugged into the simulated USB bus, next to the same push to the same phone
logic over TCP ("connect"), which shows what the bus and the interface library add.

    python3 bench/usb_push_bench.py [--build build] [--mb 8]

Prints one line per figure. For reference only: USB 2.0 bulk transfers reach about 35-40 MB/s
on real hardware; the simulated bus is a Python process behind loopback TCP."""

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'usb-bus-sim'))
import host_client as hc  # noqa: E402
from host_client import free_port  # noqa: E402
from bus_client import BusSim  # noqa: E402
from sim_control import PhoneSim  # noqa: E402


def wait_until(predicate, timeout=30.0):
    return hc.wait_until(predicate, timeout)


def timed_push(port, serial, data):
    start = time.perf_counter()
    hc.push(port, serial, data, '/sdcard/bench.bin')
    return len(data) / (time.perf_counter() - start) / 1e6


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--mb', type=int, default=8)
    args = ap.parse_args()
    wine_run = os.path.join(args.build, 'wine-run')
    server_exe = os.path.join(args.build, 'adb', 'usb', 'tests', 'server', 'adbusb_host_server.exe')
    data = os.urandom(args.mb * 1024 * 1024)

    with BusSim() as bus, PhoneSim(port=free_port()) as phone:
        port = free_port()
        env = dict(os.environ, ADBWINAPI_SIM_PORT=str(bus.port))
        server = subprocess.Popen([wine_run, server_exe, str(port), '600'], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            if not wait_until(lambda: hc.query(port, 'host:version') == '001a', 60):
                raise RuntimeError('the server did not start')
            usb = {}
            for packet in (512, 64):
                serial = 'BENCH%d' % packet
                bus.plug(serial=serial, packet=packet)
                if not wait_until(lambda: serial + '\tdevice' in hc.devices(port)):
                    raise RuntimeError('the phone was not listed')
                usb[packet] = timed_push(port, serial, data)
                print('push over the simulated USB bus, %d-byte packets: %.2f MB/s (%d MB)'
                      % (packet, usb[packet], args.mb))
                bus.req('unplug', serial)
            tcp_serial = '127.0.0.1:%d' % phone.port
            hc.query(port, 'host:connect:' + tcp_serial)
            if not wait_until(lambda: tcp_serial + '\tdevice' in hc.devices(port)):
                raise RuntimeError('the TCP phone was not listed')
            tcp = timed_push(port, tcp_serial, data)
            print('push over TCP to the same phone logic:            %.2f MB/s (%d MB)'
                  % (tcp, args.mb))
            print('ratio USB bus (512-byte packets) / TCP to the same phone logic: %.2fx'
                  % (usb[512] / tcp))
        finally:
            server.kill()
            server.wait(10)
    return 0


if __name__ == '__main__':
    sys.exit(main())
