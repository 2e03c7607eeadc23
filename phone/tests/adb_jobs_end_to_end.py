#!/usr/bin/env python3
"""Drives adb_jobs_e2e (a Wine program) against the simulated phone.

  adb_jobs_end_to_end.py BUILD_DIR ADB_JOBS_E2E_EXE uninstall|Connect|Silent

Over the test's norb.exe copy and one simulated phone on a free port outside 5555-5585:

uninstall: a package the phone has ("Success", told with 1), one it has not ("Failure", told
with 0), the compressed game of file number 5 (its folder made through the control port, then
gone), and a hostile package name (told with 0, and nothing of it in the phone's log). Lock 5037.

Connect: with the hall app behind the phone's "tcp:13411" relay and the stand-in game-hall
server: the installed-apps job at connect (model, forward, hall information and installed apps
from the hall app, the check-install POST with what they said, the phone's game list from the
server's answer, 3895, then the device-ready notice to the bring-up), then a game-list job.
Silent: the hall app leaves the hall information unanswered: the installed-apps job fails after
its 3 s and queues a game-list job, which ends the same way and clears the connection flags.
Locks 5037 and 13628 (the forward's PC end).
"""

import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'adb', 'command', 'tests'))
from sim_control import HallAppSim, PhoneSim, pct, unpct  # noqa: E402
from worker_end_to_end import free_port, port_free_or_fail, run, wait_port_free  # noqa: E402


def report(text):
    values = {}
    for line in text.splitlines():
        key, eq, value = line.partition('=')
        if eq:
            values[key] = value
    return values


def uninstalls(build, exe, sim, failures):
    def check(ok, what):
        print('%s %s' % ('ok' if ok else 'FAILED', what))
        if not ok:
            failures.append(what)

    sim.req('package', 'com.pelmar.two')
    sim.req('mkdir', pct('/sdcard/.Pelmar'))
    sim.req('mkdir', pct('/sdcard/.Pelmar/5'))
    sim.req('log-clear')
    rc, out = run(build, exe, 'uninstall', str(sim.port), timeout=200)
    got = report(out)
    check(rc == 0 and got.get('ended') == '1', 'the four jobs ended (rc %d)' % rc)
    check(got.get('outcomes') == 'present:1,absent:0,compressed:1,hostile:0',
          'the logic window was told: %s' % got.get('outcomes'))
    # Three reports to the hall app, each with the game's 64-bit id; the refused job ends first.
    check(got.get('reports') == '%d,%d,%d' % ((1 << 32) + 7, (1 << 32) + 8, (1 << 32) + 9),
          'the removed games reported: %s' % got.get('reports'))
    # The client quotes each word of pm's arguments for the phone's shell.
    log = [c.replace("'", '') for c in sim.log() if not c.startswith('echo')]
    check(log == ['pm uninstall com.pelmar.two', 'pm uninstall com.pelmar.gone',
                  'rm -R /sdcard/.Pelmar/5'], "the phone's commands: %r" % log)
    check(not any('reboot' in c for c in log), 'nothing of the hostile name reached the phone')
    listing = [unpct(w).decode() for w in sim.req('ls', pct('/sdcard/.Pelmar'))]
    check('5/' not in listing, 'the compressed game is gone: %r' % listing)


class PlatformServer:
    """The stand-in game-hall server, answering the check-install request with a game list."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix='adbjobs-server-')
        port_file = os.path.join(self.dir, 'port')
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, 'tests', 'tools', 'platform-server', 'platform_server.py'),
             '--port-file', port_file, '--record-dir', os.path.join(self.dir, 'rec'),
             '--hall-games', os.path.join(HERE, 'check_install_games.json'), '--lifetime', '240'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(port_file):
                self.port = int(open(port_file).read())
                return
            time.sleep(0.05)
        raise RuntimeError('the platform server did not start')

    def requests(self):
        """The summary lines of each recorded request, as lists of "key=value"."""
        out = []
        for i in range(1, 100):
            path = os.path.join(self.dir, 'rec', '%04d.txt' % i)
            if not os.path.exists(path):
                break
            out.append(open(path, encoding='utf-8').read().split('\n'))
        return out

    def close(self):
        self.proc.kill()
        self.proc.wait()


# The hall app's fixture (hall_replies.json): its hall information and installed apps.
CLIENT_LINES = ['client.firstClientNumber=1', 'client.secondClientNumber=1',
                'client.identifier=sim-first', 'client.text4=sim-second',
                'client.screenRes=720_1280', 'client.clientName=pcHelper', 'device.model=SimPhone',
                'device.osVersion=19', 'device.text4=160_160', 'apps=2',
                'app=com.halvorn.pelmar 30', 'app=com.android.browser 4.4']
# The server's games of update types 2, 3 and 4 (check_install_games.json).
SERVER_GAMES = '8589934594:com.pelmar.two,3:com.pelmar.three,-4:com.pelmar.four'


def phone_jobs(build, exe, sim, silent, failures):
    def check(ok, what):
        print('%s %s' % ('ok' if ok else 'FAILED', what))
        if not ok:
            failures.append(what)

    server = PlatformServer()
    try:
        with HallAppSim(port=0) as hall:
            sim.req('tcp', '13411', 'relay:%d' % hall.port)
            if silent:
                hall.req('answer', '8', 'silent')
            sim.req('log-clear')
            rc, out = run(build, exe, 'silent' if silent else 'connect', str(sim.port),
                          '127.0.0.1:%d' % server.port, timeout=200)
            got = report(out)
            types = [r['type'] for r in hall.log()]
            log = [c for c in sim.log() if not c.startswith('echo')]
        requests = server.requests()
    finally:
        server.close()
    check(rc == 0, 'the run ended (rc %d)' % rc)
    check(got.get('connecting') == '1',
          'the main window heard the phone connecting: %s' % got.get('connecting'))
    if not silent:
        check(got.get('installed_finish') == '0', 'installed apps: finished with %s'
              % got.get('installed_finish'))
        # Forward and service started set; the link flags are the phone link's and the bring-up's.
        check(got.get('installed_flags') == '1100', 'installed apps: flags %s' % got.get('installed_flags'))
        check(got.get('game_list_notices') == '1', 'installed apps: 3895 posted once: %s'
              % got.get('game_list_notices'))
        check(got.get('games') == SERVER_GAMES, "the phone's game list from the server: %s"
              % got.get('games'))
        check(got.get('list_ended') == '1' and got.get('list_notices') == '1',
              'game list: ended with 3895 (%s, %s)' % (got.get('list_ended'), got.get('list_notices')))
        check(got.get('list_flags') == '1101', 'game list: flags kept: %s' % got.get('list_flags'))
        check(log == ['getprop ro.product.model', 'getprop ro.product.model', 'df'],
              "the phone's commands: %r" % log)
        check(types == [8, 7, 8, 7], "the hall app's requests: %r" % types)
        check(len(requests) == 2, 'two check-install requests: %d' % len(requests))
        for i, lines in enumerate(requests):
            missing = [l for l in CLIENT_LINES + ['head.command=6', 'head.number5=999']
                       if l not in lines]
            check(not missing, 'request %d carries the phone\'s report: missing %r' % (i + 1, missing))
    else:
        check(got.get('installed_finish') == '4', 'installed apps: timed out (%s)'
              % got.get('installed_finish'))
        check(got.get('game_list_notices') == '0' and got.get('list_notices') == '0',
              'no game list notice (%s, %s)' % (got.get('game_list_notices'), got.get('list_notices')))
        check(got.get('list_ended') == '1' and got.get('list_flags') == '0000',
              'game list: ended and cleared the flags (%s, %s)'
              % (got.get('list_ended'), got.get('list_flags')))
        check(types == [8, 8], "the hall app was asked for its hall information twice: %r" % types)
        check(requests == [], 'no check-install request: %d' % len(requests))


def main():
    build, exe, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
    if not port_free_or_fail():
        return 1
    failures = []
    try:
        with PhoneSim(port=free_port()) as sim:
            if scenario == 'uninstall':
                uninstalls(build, exe, sim, failures)
            else:
                phone_jobs(build, exe, sim, scenario == 'Silent', failures)
    finally:
        run(build, exe, 'end', timeout=60)
        if not wait_port_free(20):
            failures.append('the server copy still holds 5037 after it was ended')
    for f in failures:
        print('FAILED ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
