"""What the phone layer's end-to-end drivers share: the simulated phone on a free port outside
5555-5585, the test's norb.exe copy ended afterwards, the key=value report of a Wine program and
the check lines."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'phone-sim'))
sys.path.insert(0, os.path.join(ROOT, 'adb', 'command', 'tests'))
from sim_control import PhoneSim  # noqa: E402
from worker_end_to_end import free_port, port_free_or_fail, run, wait_port_free  # noqa: E402,F401


def report(text):
    """The key=value words of a program's output (a later key wins)."""
    values = {}
    for line in text.splitlines():
        for word in line.split(' '):
            key, eq, value = word.partition('=')
            if eq:
                values[key] = value
    return values


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, ok, what):
        print('%s %s' % ('ok' if ok else 'FAILED', what))
        if not ok:
            self.failures.append(what)


def run_against_phone(build, exe, body, sim_args=()):
    """body(sim, check) with a simulated phone; then the copy's server is ended. The exit code."""
    if not port_free_or_fail():
        return 1
    check = Checks()
    try:
        with PhoneSim(port=free_port(), extra=list(sim_args)) as sim:
            body(sim, check)
    finally:
        run(build, exe, 'end', timeout=60)
        check(wait_port_free(20), 'the server copy no longer holds 5037 after it was ended')
    return 1 if check.failures else 0
