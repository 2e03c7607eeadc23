#!/usr/bin/env python3
"""Checks the main program's export table as objdump -p prints it: exactly the ten phone codec
functions, undecorated, at ordinals 1-10 in the alphabetical order of their names.

Usage: check_exports.py OBJDUMP PROGRAM
"""

import re
import subprocess
import sys

EXPECTED = [
    'yvoDll_SendTBodyDownloadAppInfoPCReq',
    'yvoDll_SendTBodyGameListPCReq',
    'yvoDll_SendTBodyHallInfo2PCReq',
    'yvoDll_SendTBodyHallRunInfoPCReq',
    'yvoDll_SendTBodyInstallFinPCReq',
    'yvoDll_SendTBodyInstalledAppPCReq',
    'yvoDll_SendTBodyKeepAlivePCReq',
    'yvoDll_SendTBodyReportUninstallPCReq',
    'yvoDll_SendTBodyStartPCReq',
    'yvoDll_decodeMsg',
]


def exports(text):
    """ordinal -> name, from the ordinal base and the [Ordinal/Name Pointer] table."""
    base = re.search(r'^Ordinal Base\s+(\d+)', text, re.M)
    table = text.split('[Ordinal/Name Pointer] Table', 1)
    if not base or len(table) < 2:
        return {}
    found = {}
    for line in table[1].splitlines()[1:]:
        m = re.match(r'\s*\[\s*(\d+)\]\s+(\S+)\s*$', line)
        if not m:
            break
        found[int(base.group(1)) + int(m.group(1))] = m.group(2)
    return found


def main():
    text = subprocess.run([sys.argv[1], '-p', sys.argv[2]], check=True, capture_output=True,
                          text=True).stdout
    assert EXPECTED == sorted(EXPECTED), 'the ordinals follow the alphabetical order'
    want = {i + 1: name for i, name in enumerate(EXPECTED)}
    got = exports(text)
    if got != want:
        print('exports differ:\n  want %s\n  got  %s' % (want, got))
        return 1
    print('ten exports at ordinals 1-10')
    return 0


if __name__ == '__main__':
    sys.exit(main())
