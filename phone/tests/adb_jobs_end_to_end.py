#!/usr/bin/env python3
"""Drives adb_jobs_e2e (a Wine program) against the simulated phone.

  adb_jobs_end_to_end.py BUILD_DIR ADB_JOBS_E2E_EXE

The uninstall jobs over the test's norb.exe copy and one simulated phone on a free port outside
5555-5585: a package the phone has ("Success", told with 1), one it has not ("Failure", told
with 0), the compressed game of file number 5 (its folder made through the control port, then
gone), and a hostile package name (told with 0, and nothing of it in the phone's log). The test
holds the lock of 5037 (the server).
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'adb', 'command', 'tests'))
from sim_control import PhoneSim, pct, unpct  # noqa: E402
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


def main():
    build, exe = sys.argv[1], sys.argv[2]
    if not port_free_or_fail():
        return 1
    failures = []
    try:
        with PhoneSim(port=free_port()) as sim:
            uninstalls(build, exe, sim, failures)
    finally:
        run(build, exe, 'end', timeout=60)
        if not wait_port_free(20):
            failures.append('the server copy still holds 5037 after it was ended')
    for f in failures:
        print('FAILED ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
