#!/usr/bin/env python3
"""Drives worker_e2e (a Wine program) with the simulated phone and the server port.

  worker_end_to_end.py BUILD_DIR WORKER_E2E_EXE IdleCheckStartsNorbAndCommandsRun|IdleCheckLeavesDebianServerAlone

IdleCheckStartsNorbAndCommandsRun: 5037 is free; the worker's idle check starts the test's copy of
norb.exe, whose server must outlive it and the worker program; then a raw host-protocol client
reaches that server, and the copy's processes (the test's own name only) are ended.
IdleCheckLeavesDebianServerAlone: Debian's adb server holds 5037; the idle check starts nothing.
Exit code 77 (skip) when adb is missing. The test holds 5037's lock: a program it did not start
on 5037 fails it.
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools'))
from port_holder import held_by_another, holder  # noqa: E402
from sim_control import PhoneSim, pct  # noqa: E402

SKIP = 77


def port_taken(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(('127.0.0.1', port)) == 0


def free_port():
    # Outside 5555-5585, where every server's emulator probe looks.
    while True:
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            port = s.getsockname()[1]
        if not 5555 <= port <= 5585:
            return port


def host_request(request):
    """One request of the adb host protocol; the status and the length-prefixed answer."""
    with socket.create_connection(('127.0.0.1', 5037), timeout=10) as s:
        s.sendall(b'%04x' % len(request) + request.encode())
        status = s.recv(4)
        data = b''
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        # The answer is length-prefixed (four hexadecimal digits).
        return status.decode(), data[4:].decode('utf-8', 'replace')


def run(build, exe, *args, timeout=200):
    # Output through a file: a server the program leaves behind must not hold a pipe of ours.
    with tempfile.TemporaryFile() as out:
        try:
            rc = subprocess.run([os.path.join(build, 'wine-run'), exe] + list(args), stdout=out,
                                stderr=subprocess.STDOUT, timeout=timeout,
                                stdin=subprocess.DEVNULL).returncode
        except subprocess.TimeoutExpired:
            rc = -1
            print('FAILED %s %s timed out' % (os.path.basename(exe), ' '.join(args)))
        out.seek(0)
        text = out.read().decode('utf-8', 'replace')
    print(text, end='')
    sys.stdout.flush()
    return rc, text


def wait_port_free(seconds):
    end = time.time() + seconds
    while port_taken(5037) and time.time() < end:
        time.sleep(0.2)
    return not port_taken(5037)


def foreign_holder(build):
    """The holder of 5037 when it is no program of this build's Wine prefix (where the norb.exe
    copy runs), else None."""
    who = holder(5037)
    if who and 'norb_e2e' not in who.lower() and os.path.join(build, 'wine') not in who:
        return who
    return None


def port_free_or_fail():
    """A server of the test before may still be going away: waits a little for it. False (with
    the message) when something else keeps the port."""
    if wait_port_free(20):
        return True
    print('FAILED ' + held_by_another(5037, holder(5037) or 'gone again'))
    return False


def starts_norb(build, exe):
    if not port_free_or_fail():
        return 1
    tmp = tempfile.mkdtemp(prefix='adbworker-')
    apk = os.path.join(tmp, 'game.apk')
    with zipfile.ZipFile(apk, 'w') as z:
        z.writestr('AndroidManifest.xml', b'\x03\x00\x08\x00manifest')
        z.writestr('classes.dex', b'dex\n035\x00' + bytes(3000))
    failures = []
    try:
        with PhoneSim(port=free_port()) as sim:
            # getprop answers with blanks only: the worker must read build.prop.
            sim.req('shell', pct('getprop ro.product.model'), pct(' \r\n'))
            rc, out = run(build, exe, 'run', str(sim.port), 'Z:' + apk.replace('/', '\\'))
            if rc != 0:
                failures.append('worker_e2e run ended with %d' % rc)
                other = foreign_holder(build)
                if other:
                    failures.append(held_by_another(5037, other))
            # The server must outlive norb.exe start-server (which waits 3 s after the server's
            # readiness) as well as the worker program: wait until the server alone is left.
            for _ in range(40):
                rc, out = run(build, exe, 'count', timeout=60)
                if out.strip() == 'running 1':
                    break
                time.sleep(0.5)
            else:
                failures.append('norb.exe processes did not come down to the server alone')
            try:
                status, data = host_request('host:version')
                if status != 'OKAY' or data != '001a':
                    failures.append('host:version answered %s %r' % (status, data))
                status, data = host_request('host:devices')
                if status != 'OKAY' or ('127.0.0.1:%d\tdevice' % sim.port) not in data:
                    failures.append('host:devices answered %s %r' % (status, data))
                else:
                    print('ok the server outlived both programs and serves a raw client')
            except OSError as e:
                failures.append('no server on 5037 after the programs ended: %s' % e)
            log = sim.log()
            if not any(l.startswith('pm ') and 'install' in l for l in log):
                failures.append('the phone saw no pm install: %r' % log)
    finally:
        run(build, exe, 'end', timeout=60)
        if not wait_port_free(20):
            failures.append('the server copy still holds 5037 after it was ended')
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print('FAILED ' + f)
    return 1 if failures else 0


def leaves_debian_alone(build, exe):
    if not shutil.which('adb'):
        print('skipped: no adb')
        return SKIP
    if not port_free_or_fail():
        return 1
    home = tempfile.mkdtemp(prefix='adbworker-home-')
    env = dict(os.environ, HOME=home)
    env.pop('ANDROID_SERIAL', None)

    def own_pids():
        found = []
        for p in os.listdir('/proc'):
            if not p.isdigit():
                continue
            try:
                with open('/proc/%s/comm' % p) as f:
                    if f.read().strip() != 'adb':
                        continue
                with open('/proc/%s/environ' % p, 'rb') as f:
                    if ('HOME=' + home).encode() in f.read().split(b'\0'):
                        found.append(int(p))
            except OSError:
                pass
        return found

    try:
        subprocess.run(['adb', '-P', '5037', 'start-server'], env=env, capture_output=True,
                       timeout=30, stdin=subprocess.DEVNULL)
        if not own_pids():
            other = holder(5037)
            print('FAILED ' + (held_by_another(5037, other) if other else
                               "Debian's adb server did not start"))
            return 1
        rc, out = run(build, exe, 'idle', '4')
        if not own_pids():
            print('FAILED Debian\'s server is gone')
            rc = 1
        return 0 if rc == 0 else 1
    finally:
        for p in own_pids():
            try:
                os.kill(p, 15)
            except OSError:
                pass
        run(build, exe, 'end', timeout=60)
        wait_port_free(10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    build, exe, group = sys.argv[1], sys.argv[2], sys.argv[3]
    if group == 'IdleCheckStartsNorbAndCommandsRun':
        sys.exit(starts_norb(build, exe))
    if group == 'IdleCheckLeavesDebianServerAlone':
        sys.exit(leaves_debian_alone(build, exe))
    sys.exit(2)


if __name__ == '__main__':
    main()
