#!/usr/bin/env python3
"""Checks the golden vectors of YvoDLL (and the worked examples of PROTOCOL.md) against the
reference codec. Usage: check_server_vectors.py golden_vectors.txt [PROTOCOL.md]"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_protocol as sp  # noqa: E402


def run(function, number, data):
    if function == "WriteCmdBody":
        return sp.write_cmd_body(number, data[0])
    if function == "WriteTPacket":
        return sp.write_t_packet(data[0], data[1])
    if function == "WriteRspCmdBody":
        return sp.write_rsp_cmd_body(number, data[0])
    if function == "WriteRspPacket":
        return sp.write_rsp_packet(data[0])
    raise SystemExit("unknown function " + function)


def outcome(function, number, data):
    try:
        return run(function, number, data).hex()
    except sp.ProtocolError as e:
        return str(e.code)


def hexes(text):
    return [bytes.fromhex(part) if part != "-" else b"" for part in text.split("/")]


def main():
    failures = 0
    count = 0
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, function, number, data, expected = [p.strip() for p in line.split("|")]
            got = outcome(function, int(number), hexes(data))
            count += 1
            if got != expected:
                failures += 1
                print("MISMATCH %s: expected %s, reference gives %s" % (name, expected, got))
    if len(sys.argv) > 2:
        doc = open(sys.argv[2]).read()
        for number, flat, tagged in re.findall(
                r"`WriteCmdBody`, command (\d+),[^`]*\(flat `([0-9A-F ]+)`\): `([0-9A-F ]+)`",
                doc.replace("\n", " ")):
            count += 1
            got = outcome("WriteCmdBody", int(number), [bytes.fromhex(flat)])
            if got != tagged.replace(" ", "").lower():
                failures += 1
                print("MISMATCH in PROTOCOL.md, command %s: reference gives %s" % (number, got))
    print("%d vectors checked, %d mismatches" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
