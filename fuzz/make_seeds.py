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
                # A fixed time, so the seeds come out the same every time.
                z.writestr(zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0)), data,
                           compress_type=method)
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


def text_seeds(out):
    for reply in (b'220 ready', b'213 5000', b'213 8589934592', b'150-opening\r\n150 done',
                  b'227 Entering Passive Mode (127,0,0,1,106,28)', b'227 =127,0,0,1,4,1',
                  b'-rw-r--r--   1 root     root         5000 Dec 21 small.bin',
                  b'drwxr-xr-x 2 ftp ftp 4096 Jan 1 00:00 dir', b'550 No such file'):
        write(out, 'ftp_replies', reply)
    http = [(0, b'HTTP/1.1 200 OK'), (0, b'HTTP/1.0 206 Partial Content\r\n'), (0, b'ICY 200 OK'),
            (1, b'attachment; filename="game%20one.apk"'), (1, b"inline; filename='a.apk'; size=3"),
            (1, b'filename=x.apk;filename*=UTF-8\'\'y.apk'), (2, b'5; url=http://127.0.0.1/next'),
            (2, b'0;URL= /local'), (3, b' 12345'), (3, b'18446744073709551615'),
            (3, b'18446744073709551616'), (3, b'\t42 bytes'), (4, b'1a;ext=1'),
            (4, b'FFFFFFFF'), (4, b'100000000'), (4, b'0')]
    for pick, text in http:
        write(out, 'http_text', bytes([pick]) + text)


def adb_seeds(out):
    def packet(command, arg0, arg1, payload):
        return (struct.pack('<6I', command, arg0, arg1, len(payload), sum(payload) & 0xFFFFFFFF,
                            command ^ 0xFFFFFFFF) + payload)
    write(out, 'adb_requests', b'\x00' + packet(0x4E584E43, 0x01000000, 4096, b'device::\x00'))
    write(out, 'adb_requests', b'\x00' + packet(0x45545257, 1, 2, b'x' * 100))
    for request in (b'000chost:version', b'host-serial:127.0.0.1:5555:shell:ls',
                    b'host-serial:abc:features', b'host-usb:shell:ls', b'host-local:sync:',
                    b'shell:ls', b'host:transport-any'):
        write(out, 'adb_requests', b'\x01' + request)


def url_seeds(out):
    for url in (b'http://127.0.0.1:8080/a/b/game.apk?x=1&y=2#top', b'ftp://user:pw@127.0.0.1/pub/f%20g.bin',
                b'http://[::1]/', b'HTTP://Host.Example:65535/path;p?q', b'http://h:65536/',
                b'http://a%40b@127.0.0.1/%E4%B8%AD.apk&', b'/relative/path?only', b'http://h/%zz%4'):
        write(out, 'urls', url)


def dl_file_info_seeds(out):
    def text(s):
        return struct.pack('>H', len(s)) + s
    record = (text(b'720_1280') + struct.pack('>I', 7) + text(b'') + text(b'0' * 32)
              + text(b'C:\\Download\\game.apk') + text(b'http://127.0.0.1/game.apk') + text(b'game.apk')
              + struct.pack('>I', 1) + text(b'') + text(b'') + struct.pack('>I', 0) + text(b'game')
              + text(b'') + text(b'com.example.game') + struct.pack('>Q', 1 << 33)
              + struct.pack('>IIII', 0, 0, 0, 0) + text(b'1.0') + struct.pack('>I', 1024) + text(b'tag'))
    write(out, 'dl_file_info', b'\x00' + record)
    write(out, 'dl_file_info', b'\x01' + struct.pack('>I', 2) + struct.pack('>H', len(record)) + record
          + struct.pack('>H', len(record)) + record)
    write(out, 'dl_file_info', b'\x01' + struct.pack('>I', 0xFFFFFFFF) + struct.pack('>H', 3) + b'abc')
    for pick, descriptor in ((2, b'pelmar://download?dlgameid=12&md5=ABCDEF&dlgamename=%E6%B8%B8&screensize=720_1280'),
                             (0x82, b'x?dlgamename=%E6%B8%B8%E6%88%8F&urltype=Game&channel=Web&dlgamesize=4096'),
                             (2, b'?dlgamever=1.2&dlpkgname=com.a&&=&dlgameid=')):
        write(out, 'dl_file_info', bytes([pick]) + descriptor)


def zip_name_seeds(out):
    for name in ('AndroidManifest.xml', 'C:\\Windows\\x.sys', '/abs/../../etc/passwd', 'a/../b/..',
                 '\\\\server\\share\\f', 'ok/..dots/file..', 'd:/e:/f', '中文/驱动.inf'):
        write(out, 'zip_names', name.encode('utf-16-le'))


def vendor_id_seeds(out):
    write(out, 'vendor_ids', b'# ANDROID 3RD PARTY USB VENDOR ID LIST\n0x2717\n0x1ebf\n')
    write(out, 'vendor_ids', b'0x18d1\r\n4660\n-1\n0x1ffffffff\nnot a number\n\n010\n')
    write(out, 'vendor_ids', b'#' + b'x' * 600 + b'\n0x2a45')


# Reply body types of the phone link and the record each carries.
PHONE_REPLIES = {1: 'TBodyHallRunInfoPCRsp', 2: 'TBodyStartPCRsp', 3: 'TBodyGameListPCRsp',
                 4: 'TBodyDownloadAppInfoPCRsp', 7: 'TBodyInstalledAppPCRsp',
                 8: 'TBodyHallInfo2PCRsp', 9: 'TGameBrief', 10: 'TGameBrief'}


def phone_frame_seeds(out):
    rng = random.Random(36)
    for body_type, name in sorted(PHONE_REPLIES.items()):
        _, cases = gv.cases_for(name, rng)
        bodies = [c[2] for c in cases if c[1] == 'decode' and c[4] is None][:2]
        frames = [yc.encode_phone_frame(body_type, body, request_id=7) for body in bodies]
        write(out, 'phone_frames', b'\x80' + frames[0])
        write(out, 'phone_frames', b'\x10' + b''.join(frames) + frames[0][:5])


def http_stream_seeds(out):
    heads = [b'HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/html\r\n\r\nhello',
             b'HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-3/10\n\nbody',
             b'HTTP/1.0 302 Found\r\nLocation: /next\r\nSet-Cookie: a=1; path=/\r\n\r\n',
             b'HTTP/1.1 200 OK\r\nX-Long: ' + b'v' * 5000 + b'\r\n\r\n', b'HTTP/1.1 200 OK\r\r\n']
    for head in heads:
        write(out, 'http_streams', b'\x00' + head)
    bodies = [b'5\r\nhello\r\n3;x=1\r\nabc\r\n0\r\n\r\n', b'a\r\n0123456789\r\n0\r\n',
              b'FFFFFFFF\r\nshort', b'2\r\nab\r\nzz\r\n', b'1\r\nx\r\n']
    for pick, body in zip((0x01, 0x07, 0x21, 0xFF, 0x03), bodies):
        write(out, 'http_streams', bytes([pick]) + body)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, 'corpus')
    record_seeds(out)
    yvodll_seeds(out)
    flat_seeds(out)
    zip_seeds(out)
    frame_seeds(out)
    text_seeds(out)
    adb_seeds(out)
    url_seeds(out)
    dl_file_info_seeds(out)
    zip_name_seeds(out)
    vendor_id_seeds(out)
    phone_frame_seeds(out)
    http_stream_seeds(out)


if __name__ == '__main__':
    main()
