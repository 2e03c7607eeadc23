#!/usr/bin/env python3
"""Decodes the phone records fuzz target's inputs with the reference codec, as yvo_decode_bench
does with the program's: the first byte picks the record. Prints the same figures.

Usage: fuzz_reference_decode.py ROUNDS FILE...
"""

import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'fuzz'))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'yvo'))
import gen_record_vectors as gv  # noqa: E402
import make_seeds  # noqa: E402
import yvo_codec as yc  # noqa: E402


def main():
    rounds = int(sys.argv[1])
    inputs = []
    for path in sys.argv[2:]:
        with open(path, 'rb') as f:
            data = f.read()
        if data:
            inputs.append(data)
    names = make_seeds.PHONE_RECORDS
    decoded = ok = size = 0
    start = time.perf_counter()
    for _ in range(rounds):
        for data in inputs:
            name = names[data[0] % len(names)]
            try:
                if gv.CPP_RECORDS[name][0] == 'bare':
                    yc.decode(name, data[1:])
                else:
                    yc.decode_struct(name, data[1:])
                ok += 1
            except (yc.YvoException, RecursionError):
                pass
            decoded += 1
            size += len(data) - 1
    seconds = time.perf_counter() - start
    print('decodes %d ok %d bytes %d seconds %.3f per_second %.0f'
          % (decoded, ok, size, seconds, decoded / seconds))


if __name__ == '__main__':
    main()
