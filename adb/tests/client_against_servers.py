#!/usr/bin/env python3
"""Runs the client's end-to-end tests (a Wine program) against a server on port 5037.

  client_against_servers.py BUILD_DIR TEST_EXE debian|ours [gtest arguments...]

debian: Debian's adb server runs natively on 5037 with a HOME of this run's own, and the
simulated phones are attached to it with "adb connect" (ports outside 5555-5585).
ours: Debian's server runs first; the test program stops it with its own "kill-server", so its
next command starts the program's own server in-process, to which the test names the phone (on a
free port P) with "host:emulator:P", so that it is "emulator-<P-1>". Exit code 77 (skip) when adb
is missing. The test holds 5037's lock: a program it did not start on 5037 fails it.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools'))
from sim_control import PhoneSim  # noqa: E402
from port_holder import held_by_another, holder  # noqa: E402

SKIP = 77


def port_taken(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(('127.0.0.1', port)) == 0


def skip(why):
    print('skipped: ' + why)
    sys.exit(SKIP)


class DebianServer:
    """Debian's adb server on 5037; only the server this run started is ever stopped."""

    def __init__(self, home):
        self.home = home
        self.env = dict(os.environ, HOME=home)
        self.env.pop('ANDROID_SERIAL', None)
        self.env.pop('ADB_TRACE', None)

    def adb(self, *args, timeout=30):
        r = subprocess.run(['adb', '-P', '5037'] + list(args), env=self.env, capture_output=True,
                           timeout=timeout, stdin=subprocess.DEVNULL)
        return (r.stdout + r.stderr).decode('utf-8', 'replace')

    def pids(self):
        found = []
        for p in os.listdir('/proc'):
            if not p.isdigit():
                continue
            try:
                with open('/proc/%s/comm' % p) as f:
                    if f.read().strip() != 'adb':
                        continue
                with open('/proc/%s/environ' % p, 'rb') as f:
                    if ('HOME=' + self.home).encode() in f.read().split(b'\0'):
                        found.append(int(p))
            except OSError:
                pass
        return found

    def start(self, deadline):
        """Starts it once 5037 is free; the holder's description when something else keeps the
        port until the deadline or takes it first, None when the server runs."""
        while port_taken(5037):
            if time.time() > deadline:
                return holder(5037) or 'gone again'
            time.sleep(0.5)
        self.adb('start-server')
        if self.pids():
            return None
        return holder(5037) or "nothing: Debian's server did not start"

    def stop(self):
        for p in self.pids():
            try:
                os.kill(p, 15)
            except OSError:
                pass


def wait_for(serial, server, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if serial + '\tdevice' in server.adb('devices'):
            return True
        time.sleep(0.3)
    return False


def main():
    build, exe, mode = sys.argv[1:4]
    gtest_args = sys.argv[4:]
    if not shutil.which('adb'):
        skip("Debian's adb is not installed")
    # A server of the test before may still be going away: wait a little for it.
    deadline = time.time() + 20

    work = tempfile.mkdtemp(prefix='adb-client-', dir=build)
    home = os.path.join(work, 'home')
    os.makedirs(home)
    server = DebianServer(home)
    sims = []
    try:
        main_sim = PhoneSim(port=0, extra=['--tcp', '13411=echo'])
        sims.append(main_sim)
        vanish_sim = PhoneSim(port=0)
        sims.append(vanish_sim)
        other = server.start(deadline)
        if other:
            print('FAILED ' + held_by_another(5037, other))
            return 1
        if mode == 'debian':
            serial = '127.0.0.1:%d' % main_sim.port
            out = server.adb('connect', serial)
            if 'connected to' not in out:
                raise RuntimeError('adb connect failed: ' + out)
            if not wait_for(serial, server):
                raise RuntimeError('the simulated phone did not come online')
        else:
            serial = 'emulator-%d' % (main_sim.port - 1)

        env = dict(os.environ)
        env.pop('ANDROID_SERIAL', None)
        env.pop('ANDROID_ADB_SERVER_PORT', None)
        env.update({
            'ADBTEST_SERVER': mode,
            'ADBTEST_SERIAL': serial,
            'ADBTEST_SIM_PORT': str(main_sim.port),
            'ADBTEST_SIM_CONTROL': str(main_sim.control),
            'ADBTEST_VANISH_PORT': str(vanish_sim.port),
            'ADBTEST_VANISH_CONTROL': str(vanish_sim.control),
        })
        cmd = [os.path.join(build, 'wine-run'), exe] + gtest_args
        rc = subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, timeout=600).returncode
        if mode == 'ours' and server.pids():
            print("FAIL: Debian's server still runs after the client's kill-server")
            rc = rc or 1
        return rc
    finally:
        server.stop()
        for s in sims:
            s.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
