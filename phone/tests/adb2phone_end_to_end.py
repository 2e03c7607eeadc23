#!/usr/bin/env python3
"""Drives adb2phone_e2e (a Wine program) against the simulated phone.

  adb2phone_end_to_end.py BUILD_DIR ADB2PHONE_E2E_EXE

Three runs of the bring-up over the test's norb.exe copy and one simulated phone on a free port
outside 5555-5585: the hall present and recent runs to ready, with the phone's commands in order
and its free storage in bytes; the hall missing and the hall old each ask for the hall download.
The test holds the locks of 5037 (the server) and 13628 (the forward's PC end).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from phone_end_to_end import report, run, run_against_phone  # noqa: E402
from sim_control import pct  # noqa: E402

LISTING = 'pm list instrumentation com.halvorn.pelmar'
LISTED = ('instrumentation:com.halvorn.pelmar/.PelmarPcInstrumentation '
          '(target=com.halvorn.pelmar)\r\n')
SERVICE = ('am broadcast -a com.halvorn.pelmar.action.ServiceBroadcastReceiver.startService '
           '-n com.halvorn.pelmar/com.halvorn.pelmar.pcclient.ServiceBroadcastReceiver')
ACTIVITY = 'am start -n com.halvorn.pelmar/com.halvorn.pelmar.client.PelmarHallActivity'
READY_ORDER = ['df', 'df', 'getprop ro.product.model', 'getprop ro.product.brand', LISTING,
               SERVICE, ACTIVITY]

# Command ids the program prints.
STATE_INSTALLING, STATE_READY = 8, 16
WIN_CONNECTED, WIN_HALL_DOWNLOAD, WIN_HALL_STARTED, WIN_LINKED, WIN_READY = 3874, 3875, 3884, 3885, 3886
CREATE_CONNECTION, REQUEST_HALLRUNINFO, REQUEST_DOWNLOADAPPINFO, DL_HALL = 1025, 1027, 1030, 774


def scenarios(build, exe, sim, check):
    def bring_up(label, hall_version):
        sim.req('log-clear')
        rc, out = run(build, exe, 'run', str(sim.port), str(hall_version), timeout=150)
        got = report(out)
        check(rc == 0 and got.get('ended') == '1', '%s: the run ended (rc %d)' % (label, rc))
        return got, [c for c in sim.log() if not c.startswith('echo')]

    # Present and recent: the activity is started (run flag clear) and the phone is ready.
    sim.req('shell', pct(LISTING), pct(LISTED))
    got, log = bring_up('present', 30)
    check(got.get('state') == str(STATE_READY), 'present: ready (state %s)' % got.get('state'))
    check(got.get('windows') == ','.join(map(str, [WIN_CONNECTED, WIN_HALL_DOWNLOAD,
                                                   WIN_HALL_STARTED, WIN_LINKED, WIN_READY])),
          'present: the window commands in order: %s' % got.get('windows'))
    check(got.get('hall') == '1:0', 'present: the hall on the phone, no fetch: %s' % got.get('hall'))
    check(got.get('link') == '%d,%d,%d' % (CREATE_CONNECTION, REQUEST_HALLRUNINFO,
                                           REQUEST_DOWNLOADAPPINFO),
          'present: the link asked in order: %s' % got.get('link'))
    check(log == READY_ORDER, "present: the phone's commands in order: %r" % log)
    # The phone's table gives /data 800M free.
    check(got.get('storage') == '838860800', 'present: free storage in bytes: %s' % got.get('storage'))
    check((got.get('model'), got.get('brand')) == ('SimPhone', 'Pelmar'),
          'present: model and brand: %s %s' % (got.get('model'), got.get('brand')))
    check(got.get('serial') == '127.0.0.1:%d' % sim.port, 'present: serial %s' % got.get('serial'))

    # Missing: the phone's own listing is empty.
    sim.req('shell-clear', pct(LISTING))
    got, log = bring_up('missing', 30)
    check(got.get('state') == str(STATE_INSTALLING) and got.get('download') == str(DL_HALL),
          'missing: the hall download is asked for (state %s, download %s)'
          % (got.get('state'), got.get('download')))
    check(got.get('hall') == '0:-1,0:-1' and got.get('present') == '0' and
          got.get('requested') == '1', 'missing: hall %s present %s requested %s'
          % (got.get('hall'), got.get('present'), got.get('requested')))
    check(log[-1:] == [LISTING], "missing: the phone's last command is the listing: %r" % log)

    # Old: listed, but the run information reports 29 where the server demands 30.
    sim.req('shell', pct(LISTING), pct(LISTED))
    got, log = bring_up('old', 29)
    check(got.get('state') == str(STATE_INSTALLING) and got.get('download') == str(DL_HALL),
          'old: the hall download is asked for (state %s, download %s)'
          % (got.get('state'), got.get('download')))
    check(got.get('hall') == '1:1' and got.get('present') == '1',
          'old: hall %s present %s' % (got.get('hall'), got.get('present')))
    check(ACTIVITY not in log, "old: no activity start: %r" % log)


def main():
    build, exe = sys.argv[1], sys.argv[2]
    return run_against_phone(build, exe, lambda sim, check: scenarios(build, exe, sim, check))


if __name__ == '__main__':
    sys.exit(main())
