#!/usr/bin/env python3
"""Runs a command beside a USB-bus simulator of its own.

    run_with_bus_sim.py COMMAND [ARGS...]

The simulator's ports go to the command in ADBWINAPI_SIM_PORT (the library's side, read by the
tests' build of AdbWinApi.DLL) and USB_BUS_SIM_CONTROL (the control port). The simulator ends
with the command; the command's exit code is the result."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    sim = subprocess.Popen([sys.executable, os.path.join(HERE, 'usb_bus_sim.py'),
                            '--watch-stdin', '--lifetime', '3600'],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    words = sim.stdout.readline().decode().split()
    if len(words) != 3 or words[0] != 'READY':
        sim.kill()
        sys.stderr.write('the USB-bus simulator did not start\n')
        return 2
    env = dict(os.environ, ADBWINAPI_SIM_PORT=words[1], USB_BUS_SIM_CONTROL=words[2])
    try:
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        sim.stdin.close()
        try:
            sim.wait(10)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait(5)


if __name__ == '__main__':
    sys.exit(main())
