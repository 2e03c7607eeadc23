#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus (fuzz/corpus/NAME/) from the project's golden inputs.

Usage: make_seeds.py [CORPUS_DIR]

Seeds: the records of the tagged encoding as the reference codec writes them (exact and loose
forms, fields left out or of a wrong type: tests/tools/yvo/gen_record_vectors.py's cases), the
golden vectors of the server-encoding library (platform/yvodll/tests/golden_vectors.txt), ZIP
archives written by Python's zipfile, and bus frames and HTTP answers of the server. The output is
committed; run this again only when those inputs change. Each file is named after its content.
"""

import hashlib
import io
import os
import random
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, 'tests', 'tools', 'yvo'))
import gen_record_vectors as gv  # noqa: E402
import yvo_codec as yc  # noqa: E402

# The order of the phone records target's table (fuzz/targets/phone_records.cpp).
PHONE_RECORDS = [
    'TUrlInfo', 'InstalledAppInfo', 'DeviceId', 'PhoneDeviceInfo', 'TBodyHallRunInfoPCRsp',
    'TBodyStartPCRsp', 'TGameInfo', 'TBodyGameListPCRsp', 'TBodyDownloadAppInfoPCRsp',
    'TBodyDownloadAppInfoPCRspAlt', 'TBodyInstalledAppPCRsp', 'TBodyHallInfo2PCRsp', 'TGameBrief',
    'TBodyType', 'TPhonePacket', 'HallDeviceInfo', 'HallClientInfo', 'HallReqHead', 'HallRequest',
    'HallPacket', 'HallRspResult', 'HallRspHead', 'HallResponse', 'HallRspPacket', 'HallGameInfo',
    'HallGameList', 'SavedAccount', 'SavedAccountList',
]

# Answer number to the yvodll target's pick, and to the flat records target's pick.
YVODLL_ANSWER_PICK = {1: 0, 2: 1, 3: 2, 100: 3}
YVODLL_ENVELOPE_PICK = 7
FLAT_ANSWER_PICK = {1: 0, 2: 4, 3: 5, 100: 2}


def write(out, name, data):
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), 'wb') as f:
        f.write(data)


def record_seeds(out):
    rng = random.Random(35)
    for index, name in enumerate(PHONE_RECORDS):
        _, cases = gv.cases_for(name, rng)
        decodes = [c[2] for c in cases if c[1] == 'decode']
        for data in decodes[:8]:
            write(out, 'phone_records', bytes([index]) + data)
        for data in decodes[:2]:
            # The bare reader walks and reads the same bytes: skips (0) and typed reads (1).
            write(out, 'yvo_reader', b'\x00' + data)
            write(out, 'yvo_reader', b'\x01' + data)


def golden_vectors():
    path = os.path.join(ROOT, 'platform', 'yvodll', 'tests', 'golden_vectors.txt')
    with open(path) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            name, function, number, given, expected = [p.strip() for p in line.split('|')]
            yield name, function, int(number), given, expected


def unhex(text):
    return b'' if text == '-' else bytes.fromhex(text)


def yvodll_seeds(out):
    for _, function, number, given, expected in golden_vectors():
        if function == 'WriteRspPacket':
            write(out, 'yvodll', bytes([YVODLL_ENVELOPE_PICK]) + unhex(given))
        elif function == 'WriteRspCmdBody' and number in YVODLL_ANSWER_PICK:
            write(out, 'yvodll', bytes([YVODLL_ANSWER_PICK[number]]) + unhex(given))
            write(out, 'yvodll', bytes([0x80 | YVODLL_ANSWER_PICK[number]]) + unhex(given))
            if not expected.startswith('-'):
                # The flat reply is what the program reads back.
                write(out, 'flat_records', bytes([FLAT_ANSWER_PICK[number]]) + unhex(expected))
        elif function == 'WriteCmdBody' and not expected.startswith('-'):
            write(out, 'yvo_reader', b'\x00' + unhex(expected))
            write(out, 'yvo_reader', b'\x02' + unhex(expected))


def flat_seeds(out):
    # A download record with every text, and a "start.conf" of defaults.
    def text(s):
        return struct.pack('>H', len(s)) + s
    record = (struct.pack('>i', 7) + text(b'http://127.0.0.1/g.apk') + text(b'0' * 32) + text(b'')
              + text(b'') + struct.pack('>III', 1, 0, 1024) + text(b'game') + text(b'720_1280')
              + text(b'720_1280') + text(b'com.example') + struct.pack('>IIIII', 0, 2, 5, 1, 0)
              + text(b'1.0') + text(b'tag'))
    write(out, 'flat_records', b'\x01' + record)
    write(out, 'flat_records', b'\x08' + record)
    write(out, 'flat_records', b'\x03' + struct.pack('>I', 1) + text(b'18d1') + text(b'4ee2'))
    for pick in (0x06, 0x07):
        write(out, 'flat_records', bytes([pick]) + b'\x0b\x00\x03abc\x00\x0c\x00\x02\x01\x02')


def zip_seeds(out):
    def archive(entries, comment=b'', method=zipfile.ZIP_STORED):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, 'w', method) as z:
            for name, data in entries:
                z.writestr(name, data)
            z.comment = comment
        return buffer.getvalue()
    write(out, 'zip_directory', archive([]))
    write(out, 'zip_directory', archive([('AndroidManifest.xml', b'<manifest/>')]))
    write(out, 'zip_directory', archive([('classes.dex', b'c' * 100), ('AndroidManifest.xml', b'm')],
                                        comment=b'note', method=zipfile.ZIP_DEFLATED))
    write(out, 'zip_directory', archive([('a', b''), ('dir/', b''), ('dir/b.txt', b'b' * 10)],
                                        comment=b'PK\x05\x06' + b'\x00' * 18))


def frame_seeds(out):
    def bus(command, body=b''):
        return struct.pack('>BIIHHI', 0xFE, 17 + len(body), command, 1, 0, 3) + body
    write(out, 'frames', bus(0xFFFE))
    write(out, 'frames', bus(5, b'\x0b\x00\x00\x00\x03abc') + bus(6))
    write(out, 'frames', b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello')
    write(out, 'frames', b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                         b'5\r\nhello\r\n3;x=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n')
    write(out, 'frames', b'HTTP/1.1 204 No Content\r\n\r\n')
    write(out, 'frames', b'HTTP/1.0 200 OK\r\ncontent-length: 0\r\nTransfer-Encoding: Chunked\r\n'
                         b'\r\n0\r\n\r\n')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'corpus')
    record_seeds(out)
    yvodll_seeds(out)
    flat_seeds(out)
    zip_seeds(out)
    frame_seeds(out)


if __name__ == '__main__':
    main()
