#!/usr/bin/env python3
"""Push throughput of one large file to the same simulated phone: through this program's client
and server (under Wine), through this program's client and Debian's adb server, and through
Debian's adb client and server (native), next to the simulated phone's own ceiling (a bare
device-protocol push with one 4096-byte write in flight).

    python3 bench/adb_push_bench.py [--build build] [--mb 50]

Every host reaches the phone with "connect" on a port outside 5555-5585, and every server runs on
a port of its own (not 5037). Prints one line per figure."""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
import host_client as hc  # noqa: E402
from sim_control import PhoneSim  # noqa: E402

CNXN, OPEN, OKAY, CLSE, WRTE = 0x4E584E43, 0x4E45504F, 0x59414B4F, 0x45534C43, 0x45545257


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            if predicate():
                return True
        except (OSError, hc.HostError):
            pass
        time.sleep(0.1)
    return False


def raw_push_ceiling(sim, data, remote):
    """The phone alone: a sync push spoken directly in the device protocol."""
    s = socket.create_connection(('127.0.0.1', sim.port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(cmd, a0, a1, payload=b''):
        s.sendall(struct.pack('<6I', cmd, a0, a1, len(payload), sum(payload) & 0xFFFFFFFF,
                              cmd ^ 0xFFFFFFFF) + payload)

    def read():
        cmd, a0, a1, n, _, _ = struct.unpack('<6I', hc.recv_exact(s, 24))
        return cmd, a0, a1, hc.recv_exact(s, n) if n else b''

    send(CNXN, 0x01000000, 4096, b'host::\0')
    read()
    send(OPEN, 1, 0, b'sync:\0')
    _, remote_id, _, _ = read()
    path = (remote + ',33188').encode()
    stream = bytearray(b'SEND' + struct.pack('<I', len(path)) + path)
    start = time.perf_counter()
    for i in range(0, len(data), 65536):
        block = data[i:i + 65536]
        stream += b'DATA' + struct.pack('<I', len(block)) + block
    stream += b'DONE' + struct.pack('<I', int(time.time()))
    view = memoryview(stream)
    stored = False

    def take(packet):
        nonlocal stored
        cmd, a0, _, payload = packet
        if cmd == WRTE:
            send(OKAY, 1, a0)
            stored = stored or payload[:4] == b'OKAY'
        return cmd

    for i in range(0, len(view), 4096):
        send(WRTE, 1, remote_id, bytes(view[i:i + 4096]))
        while take(read()) != OKAY:
            pass
    while not stored:
        take(read())
    took = time.perf_counter() - start
    s.close()
    return took


def report(name, size, took, extra=''):
    print('%-34s push %6.2f MB/s (%d MB in %.2f s)%s'
          % (name, size / took / 1e6, size >> 20, took, extra))
    return took


def run_client(wine_run, exe, port, mode, serial, local, remote):
    windows_path = 'Z:' + local.replace('/', '\\')
    # Output into a file: a wineserver that this start spawns would hold a pipe open.
    with tempfile.TemporaryFile() as out:
        subprocess.run([wine_run, exe, str(port), mode, serial, windows_path, remote],
                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                       timeout=600)
        out.seek(0)
        text = out.read().decode('utf-8', 'replace')
    for line in text.splitlines():
        if line.startswith('push '):
            words = line.split()
            return int(words[1]), float(words[2]), int(words[3]), int(words[4])
    raise RuntimeError('no figure from the client: %r' % text[-500:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--mb', type=int, default=50)
    args = ap.parse_args()
    wine_run = os.path.join(args.build, 'wine-run')
    exe = os.path.join(args.build, 'bench', 'adb_push_bench.exe')
    work = tempfile.mkdtemp(prefix='adb-push-bench-', dir=args.build)
    local = os.path.join(work, 'push.bin')
    data = os.urandom(args.mb << 20)
    with open(local, 'wb') as f:
        f.write(data)
    size = len(data)

    with PhoneSim(port=0) as sim:
        serial = '127.0.0.1:%d' % sim.port

        def check(remote):
            got = sim.file_hash(remote)
            sim.req('rm', '/sdcard/' + remote.rsplit('/', 1)[1])
            return int(got[0]) == size

        report('simulated phone alone', size, raw_push_ceiling(sim, data, '/sdcard/raw.bin'),
               '' if check('/sdcard/raw.bin') else ' WRONG BYTES')

        port = free_port()
        n, took, rc, notices = run_client(wine_run, exe, port, 'start', serial, local,
                                          '/sdcard/ours.bin')
        ours = report('our client + our server (Wine)', size, took,
               ' rc %d, %d progress notices%s' % (rc, notices,
                                                   '' if check('/sdcard/ours.bin') else
                                                   ' WRONG BYTES'))

        if shutil.which('adb'):
            home = os.path.join(work, 'home')
            os.makedirs(home)
            env = dict(os.environ, HOME=home)
            dport = free_port()
            adb = ['adb', '-P', str(dport)]
            try:
                subprocess.run(adb + ['start-server'], env=env, capture_output=True, timeout=30)
                subprocess.run(adb + ['connect', serial], env=env, capture_output=True,
                               timeout=30)
                assert wait_until(lambda: serial + '\tdevice' in hc.devices(dport)), 'no device'
                n, took, rc, notices = run_client(wine_run, exe, dport, 'use', serial, local,
                                                  '/sdcard/mixed.bin')
                report("our client + Debian's server", size, took,
                       ' rc %d%s' % (rc, '' if check('/sdcard/mixed.bin') else ' WRONG BYTES'))
                start = time.perf_counter()
                subprocess.run(adb + ['-s', serial, 'push', local, '/sdcard/debian.bin'], env=env,
                               capture_output=True, timeout=600)
                debian = report("Debian's adb client + server", size,
                                time.perf_counter() - start,
                                '' if check('/sdcard/debian.bin') else ' WRONG BYTES')
                print("ratio our client + our server / Debian's adb: %.2fx (goal 0.9x)"
                      % (debian / ours))
            finally:
                subprocess.run(adb + ['kill-server'], env=env, capture_output=True, timeout=30)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
