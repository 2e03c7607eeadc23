#!/usr/bin/env python3
"""Debug-bridge benchmark: forward relay throughput and the round trip of a small shell command,
through this program's server (under Wine) and through Debian's adb server (native), both
against the same simulated phone, next to the simulated phone's own ceiling.

    python3 bench/adb_bridge_bench.py [--build build] [--mb 8] [--rounds 40]

Both servers reach the phone with "connect" on a port outside 5555-5585. Prints one line per
figure. The relay client writes a block and reads its echo before the next; neither server
turns Nagle off on forwarded connections, so mid-size blocks (64 KB) meet delayed ACKs and
measure the TCP stack rather than the bridge: the figures use 4 KB and 1 MB blocks."""

import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
import host_client as hc  # noqa: E402
from host_client import free_port  # noqa: E402
from sim_control import PhoneSim  # noqa: E402

CNXN, OPEN, OKAY, CLSE, WRTE = 0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257


def wait_until(predicate, timeout=30.0):
    return hc.wait_until(predicate, timeout)


def relay(port, total, block=65536):
    """Sends total bytes to 127.0.0.1:port and reads the echo back; MB/s each way."""
    data = os.urandom(block)
    with socket.create_connection(('127.0.0.1', port), timeout=30) as c:
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        got = 0
        start = time.perf_counter()
        for _ in range(total // block):
            c.sendall(data)
            want = got + block
            while got < want:
                chunk = c.recv(1 << 20)
                if not chunk:
                    raise RuntimeError('relay closed')
                got += len(chunk)
        elapsed = time.perf_counter() - start
    return total / elapsed / 1e6


def shell_round_trips(port, serial, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        out = hc.shell(port, serial, 'echo hi')
        times.append(time.perf_counter() - start)
        assert out == b'hi\r\n', out
    return statistics.median(times) * 1000, min(times) * 1000


def raw_device_ceiling(sim, total, rounds):
    """The simulated phone alone, spoken to directly over the device protocol."""
    s = socket.create_connection(('127.0.0.1', sim.port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(cmd, a0, a1, payload=b''):
        s.sendall(struct.pack('<6I', cmd, a0, a1, len(payload), sum(payload) & 0xFFFFFFFF,
                              cmd ^ 0xFFFFFFFF) + payload)

    def read():
        cmd, a0, a1, n, _, _ = struct.unpack('<6I', hc.recv_exact(s, 24))
        return cmd, a0, a1, hc.recv_exact(s, n) if n else b''

    send(CNXN, 0x01000000, 4096, b'host::\0')
    read()
    send(OPEN, 1, 0, b'tcp:13411\0')
    _, remote, _, _ = read()
    block = os.urandom(4096)
    got, sent, waiting = 0, 0, False
    start = time.perf_counter()
    while got < total:
        if sent < total and not waiting:
            send(WRTE, 1, remote, block)
            sent += 4096
            waiting = True
        cmd, _, _, payload = read()
        if cmd == OKAY:
            waiting = False
        elif cmd == WRTE:
            got += len(payload)
            send(OKAY, 1, remote)
    mbps = total / (time.perf_counter() - start) / 1e6
    times = []
    for i in range(rounds):
        t0 = time.perf_counter()
        send(OPEN, 100 + i, 0, b'shell:echo hi\0')
        while True:
            cmd, a0, _, _ = read()
            if cmd == WRTE:
                send(OKAY, 100 + i, a0)
            elif cmd == CLSE:
                break
        times.append(time.perf_counter() - t0)
    s.close()
    return mbps, statistics.median(times) * 1000


def measure_server(name, port, serial, args):
    local = free_port()
    hc.forward(port, serial, 'tcp:%d' % local, 'tcp:13411')
    for block in (4096, 1 << 20):
        mbps = relay(local, args.mb << 20, block)
        print('%-28s forward relay %6.2f MB/s each way (%d MB in %d-byte writes)'
              % (name, mbps, args.mb, block))
    median, best = shell_round_trips(port, serial, args.rounds)
    print('%-28s shell "echo hi" round trip: median %.1f ms, best %.1f ms (%d runs)'
          % (name, median, best, args.rounds))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--mb', type=int, default=8)
    ap.add_argument('--rounds', type=int, default=40)
    args = ap.parse_args()
    wine_run = os.path.join(args.build, 'wine-run')
    server_exe = os.path.join(args.build, 'adb', 'transport', 'tests', 'adb_host_server.exe')

    with PhoneSim(port=0, extra=['--tcp', '13411=echo']) as sim:
        serial = '127.0.0.1:%d' % sim.port
        mbps, rtt = raw_device_ceiling(sim, args.mb << 20, args.rounds)
        print('%-28s echo relay %6.2f MB/s each way; shell round trip median %.1f ms'
              % ('simulated phone alone', mbps, rtt))

        port = free_port()
        server = subprocess.Popen([wine_run, server_exe, str(port), 'main', '300'],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            assert wait_until(lambda: hc.query(port, 'host:version') == '001a'), 'no server'
            hc.query(port, 'host:connect:' + serial)
            assert wait_until(lambda: serial + '\tdevice' in hc.devices(port)), 'no device'
            measure_server('this server (Wine)', port, serial, args)
        finally:
            server.kill()
            server.wait()

        if shutil.which('adb'):
            home = tempfile.mkdtemp(prefix='adb-bench-')
            env = dict(os.environ, HOME=home)
            dport = free_port()
            adb = ['adb', '-P', str(dport)]
            try:
                subprocess.run(adb + ['start-server'], env=env, capture_output=True, timeout=30)
                subprocess.run(adb + ['connect', serial], env=env, capture_output=True,
                               timeout=30)
                assert wait_until(lambda: serial + '\tdevice' in hc.devices(dport)), 'no device'
                measure_server("Debian's adb server", dport, serial, args)
            finally:
                subprocess.run(adb + ['kill-server'], env=env, capture_output=True, timeout=30)
                shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
