#!/usr/bin/env python3
"""Drives link_e2e (a Wine program): the hall bring-up through the real phone link.

  link_end_to_end.py BUILD_DIR LINK_E2E_EXE

One bring-up over the test's norb.exe copy, one simulated phone on a free port outside 5555-5585
and the simulated hall app on a free port behind the phone's "tcp:13411": the PC's link goes to
127.0.0.1:13628, through the adb forward to the phone and on to the hall app. The phone's
commands come in the bring-up's order from the device list to ready; the hall app is asked for
the run information, then the download-app information, on one link. The test holds the locks of
5037 (the server) and 13628 (the forward's PC end).
"""

import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'adb', 'command', 'tests'))
from sim_control import HallAppSim, PhoneSim, pct  # noqa: E402
from worker_end_to_end import free_port, port_free_or_fail, run, wait_port_free  # noqa: E402
from adb_jobs_end_to_end import report  # noqa: E402

LISTING = 'pm list instrumentation com.halvorn.pelmar'
LISTED = ('instrumentation:com.halvorn.pelmar/.PelmarPcInstrumentation '
          '(target=com.halvorn.pelmar)\r\n')
SERVICE = ('am broadcast -a com.halvorn.pelmar.action.ServiceBroadcastReceiver.startService '
           '-n com.halvorn.pelmar/com.halvorn.pelmar.pcclient.ServiceBroadcastReceiver')
ACTIVITY = 'am start -n com.halvorn.pelmar/com.halvorn.pelmar.client.PelmarHallActivity'
READY_ORDER = ['df', 'df', 'getprop ro.product.model', 'getprop ro.product.brand', LISTING,
               SERVICE, ACTIVITY]
STATE_READY = 16
WIN_CONNECTED, WIN_HALL_DOWNLOAD, WIN_HALL_STARTED, WIN_LINKED, WIN_READY = 3874, 3875, 3884, 3885, 3886


def bring_up(build, exe, sim, hall, config, failures):
    def check(ok, what):
        print('%s %s' % ('ok' if ok else 'FAILED', what))
        if not ok:
            failures.append(what)

    sim.req('shell', pct(LISTING), pct(LISTED))
    sim.req('tcp', '13411', 'relay:%d' % hall.port)
    sim.req('log-clear')
    rc, out = run(build, exe, 'run', str(sim.port), 'Z:' + config.replace('/', '\\'), timeout=150)
    got = report(out)
    check(rc == 0 and got.get('ended') == '1', 'the run ended (rc %d)' % rc)
    check(got.get('state') == str(STATE_READY), 'ready (state %s)' % got.get('state'))
    check(got.get('windows') == ','.join(map(str, [WIN_CONNECTED, WIN_HALL_DOWNLOAD,
                                                   WIN_HALL_STARTED, WIN_LINKED, WIN_READY])),
          'the window commands in order: %s' % got.get('windows'))
    log = [c for c in sim.log() if not c.startswith('echo')]
    check(log == READY_ORDER, "the phone's commands in order: %r" % log)
    asked = [(r.get('type'), r.get('requestId')) for r in hall.log()]
    check(asked == [(1, 1), (4, 1)], 'the hall app was asked for types 1 and 4: %r' % asked)
    check(hall.sent() == [(1, 1), (4, 1)], 'the hall app answered both: %r' % hall.sent())
    # The hall app's fixture: version 30, run flag clear, screen 720_1280, API level 19.
    check(got.get('run') == '30:0', 'the run information stored: %s' % got.get('run'))
    check(got.get('screen') == '720_1280' and got.get('sdk') == '19',
          'the download-app information stored: %s %s' % (got.get('screen'), got.get('sdk')))
    check(got.get('linked') == '1' and got.get('downloads') == '0',
          'linked, no hall download: %s %s' % (got.get('linked'), got.get('downloads')))
    saved = os.path.join(config, 'downloadappinfo')
    text = open(saved, 'rb').read().decode('latin-1') if os.path.exists(saved) else ''
    check('screenRes = 720_1280' in text and 'model = SimPhone' in text,
          '"downloadappinfo" written: %r' % text)


def main():
    build, exe = sys.argv[1], sys.argv[2]
    if not port_free_or_fail():
        return 1
    failures = []
    config = tempfile.mkdtemp(prefix='pm-link-e2e-')
    try:
        with HallAppSim(port=0) as hall, PhoneSim(port=free_port()) as sim:
            bring_up(build, exe, sim, hall, config, failures)
    finally:
        run(build, exe, 'end', timeout=60)
        if not wait_port_free(20):
            failures.append('the server copy still holds 5037 after it was ended')
        shutil.rmtree(config, ignore_errors=True)
    for f in failures:
        print('FAILED ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
