#!/usr/bin/env python3
"""Writes C++ test cases for the PC-to-phone codec, made with the reference codec.

Usage: gen_phone_cases.py OUTPUT.inc

Requests: the frame each send function must produce, framed by the reference codec. Replies: phone
frames and streams of frames, with what decoding them must give: bytes consumed, the envelope's
result, the flat record (flattened here from the reply's values, cut at the first field that does
not fit its scratch buffer), the last body type and version stored, and the sink calls in order.

The C++ side (protocol/tests/phone_codec_test.cpp) defines CaseBytes, DecodeCase and kUntouched
before including the output.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import yvo_codec as yc  # noqa: E402

REPLY_SCRATCH = 10240
GAME_LIST_SCRATCH = 1048576


# ---- Flat records ----

def u8(v):
    return struct.pack('>B', v & 0xFF)


def u16(v):
    return struct.pack('>H', v & 0xFFFF)


def u32(v):
    return struct.pack('>I', v & 0xFFFFFFFF)


def u64(v):
    v &= 0xFFFFFFFFFFFFFFFF
    return struct.pack('>II', v & 0xFFFFFFFF, v >> 32)  # low half first


def text(b):
    return struct.pack('>H', len(b)) + b


def cut(fields, scratch):
    """The fields that fit one after the other; the record ends at the first that does not."""
    out = b''
    for f in fields:
        if len(out) + len(f) > scratch:
            break
        out += f
    return out


KIND_FLAT = {'i16': u16, 'i32': u32, 'i64': u64, 'str': text}


def flat_fields(name, value):
    fields = []
    for _, fname, kind, _ in yc.RECORDS[name]:
        v = value[fname]
        if kind == ('struct', 'TUrlInfo'):
            fields += [text(v['url']), u32(v['size']), text(v['md5'])]
        else:
            fields.append(KIND_FLAT[kind](v))
    return fields


def flat_hall_run_info(r):
    return cut([u32(r['runInfo']), u8(1 if r['runFlag'] else 0)], REPLY_SCRATCH)


def flat_start(r):
    return cut(flat_fields('TBodyStartPCRsp', r), REPLY_SCRATCH)


def flat_game_list(r):
    fields = [u32(len(r['games']))]
    for g in r['games']:
        fields += flat_fields('TGameInfo', g)
    return cut(fields, GAME_LIST_SCRATCH)


def flat_download_app_info(r, hall_version):
    d = r['device']
    return cut([u32(r['gameId']), text(r['deviceId']['vendorId']), text(r['deviceId']['productId']),
                text(d['brand']), text(d['model']), text(d['screenRes']), u16(d['platform']),
                text(d['osVersion']), text(r['channel']), u32(hall_version)], REPLY_SCRATCH)


# ---- Frames ----

def envelope(request_id, entries):
    """A frame of one envelope; entries are (body type, version, body bytes)."""
    packet = yc.new_record('TPhonePacket')
    packet['requestId'] = request_id
    packet['bodyTypes'] = [{'type': t, 'version': v} for t, v, _ in entries]
    packet['bodies'] = [b for _, _, b in entries]
    env = yc.encode('TPhonePacket', packet)
    return struct.pack('>H', len(env) + 2) + env


def record(name, **values):
    r = yc.new_record(name)
    r.update(values)
    return r


def game(i):
    return record('TGameInfo', gameId=0x200000000 + i, secondId=-i, number2=i, gameName=b'game%d' % i,
                  number4=-2, number5=5, number6=100000 * i, number7=7, number8=8, text9=b'nine',
                  number10=-10, text11=b'', text12=b'twelve', pkgName=b'com.example.g%d' % i, state=2,
                  text15=b'L' * 300, number24=-24, text27=b'27',
                  urlInfo=record('TUrlInfo', url=b'http://h/%d' % i, size=77777, md5=b'md5'), text30=b'z')


def device_info():
    return record('PhoneDeviceInfo', brand=b'brand', model=b'model-x', screenRes=b'480_800', platform=3,
                  osVersion=b'4.4.2')


def download_app_info(version_kind, version):
    name = 'TBodyDownloadAppInfoPCRsp' if version_kind == 'i32' else 'TBodyDownloadAppInfoPCRspAlt'
    return record(name, gameId=5, deviceId=record('DeviceId', vendorId=b'18D1', productId=b'4EE2'),
                  device=device_info(), channel=b'chan', hallVersion=version)


def sink_apps(apps):
    return 'apps ' + ','.join('%s=%s' % (a['pkgName'].decode(), a['ver'].decode()) for a in apps)


def sink_hall(h):
    d = h['device']
    return 'hall %s/%s/%s/%d/%s %s %s %d' % (d['brand'].decode(), d['model'].decode(), d['screenRes'].decode(),
                                             d['platform'], d['osVersion'].decode(), h['firstText'].decode(),
                                             h['secondText'].decode(), h['number'])


def sink_added(b):
    return 'added %d %s %d %s' % (b['gameId'], b['gameName'].decode(), b['number'], b['pkgName'].decode())


def sink_event(request_id, kind):
    return 'event %d %d' % (request_id, kind)


UNTOUCHED = None  # outLength (or the body type) left as it was
BIG = GAME_LIST_SCRATCH  # an out buffer that holds every flat record


def decode_cases():
    """(label, stream, consumed, single, result, outLength, flat, bodyType, version, sink lines,
    out capacity)."""
    cases = []

    def one(label, frame, result, flat, body_type, version, sink, out_length='flat', consumed=None):
        if out_length == 'flat':
            out_length = len(flat) if flat is not None else UNTOUCHED
        cases.append((label, frame, len(frame) if consumed is None else consumed, True, result, out_length, flat or b'', body_type, version, sink,
                      BIG))

    run1 = record('TBodyHallRunInfoPCRsp', runInfo=7, runFlag=True)
    run2 = record('TBodyHallRunInfoPCRsp', runInfo=300000, runFlag=False)
    f1 = envelope(1, [(1, 1, yc.encode('TBodyHallRunInfoPCRsp', run1))])
    f2 = envelope(2, [(1, 3, yc.encode('TBodyHallRunInfoPCRsp', run2))])
    flat1, flat2 = flat_hall_run_info(run1), flat_hall_run_info(run2)

    # The stream walk.
    def stream(label, data, consumed, flat, body_type, version):
        cases.append((label, data, consumed, False, None, len(flat) if flat is not None else UNTOUCHED,
                      flat or b'', body_type, version, [], BIG))

    stream('two frames leave the second one\'s outputs', f1 + f2, len(f1) + len(f2), flat2, 1, 3)
    stream('one and a half frames consume the first', f1 + f2[:len(f2) // 2], len(f1), flat1, 1, 1)
    stream('two bytes are no frame yet', f1[:2], 0, None, None, None)
    stream('one byte is no frame yet', f1[:1], 0, None, None, None)
    stream('nothing', b'', 0, None, None, None)
    stream('a length of 0 ends the walk', b'\x00\x00\x00\x00', 0, None, None, None)
    stream('a length of 1 ends the walk', b'\x00\x01\x00\x00', 0, None, None, None)
    stream('a length of 2 is an empty envelope', b'\x00\x02' + f1, len(f1) + 2, flat1, 1, 1)
    stream('a length below 2 after a frame ends the walk there', f1 + b'\x00\x01' + f2, len(f1), flat1, 1, 1)
    stream('a length with the top bit set ends the walk', b'\x80\x05' + f1, 0, None, None, None)
    stream('a length of FFFF after a frame ends the walk there', f1 + b'\xff\xff' + f2, len(f1), flat1, 1, 1)
    stream('a length past the end waits for the rest', f1 + b'\x00\x40\x00', len(f1), flat1, 1, 1)

    # One envelope at a time.
    one('a type-1 reply', f1, True, flat1, 1, 1, [])
    one('an envelope whose only body is empty', envelope(9, [(1, 1, b'')]), False, None, 1, 1, [])
    one('an envelope with no entries', envelope(9, []), False, None, None, None, [])
    # Alone in a stream its two bytes are not walked: a stream needs more than two.
    one('an empty envelope', b'\x00\x02', False, None, None, None, [], consumed=0)
    one('an unreadable envelope', b'\x00\x05\xff\xff\xff', False, None, None, None, [])

    start = record('TBodyStartPCRsp', number0=-70000, number1=1, number2=2, text3=b'three', number4=4,
                   text5=b'five', text6=b'six', text8=b'eight', number9=9, text12=b'x' * 1000, number15=15)
    one('a type-2 reply', envelope(1, [(2, 1, yc.encode_struct('TBodyStartPCRsp', start))]), True,
        flat_start(start), 2, 1, [])
    over = record('TBodyStartPCRsp', number0=1, number1=2, number2=3, text3=b'a' * 5000, number4=5,
                  text5=b'b' * 5000, text6=b'c' * 3000, text7=b'late', number9=99)
    flat_over = flat_start(over)
    assert len(flat_over) == 4 * 3 + 2 + 5000 + 4 + 2 + 5000  # cut before text6; no later field
    one('a type-2 reply longer than its scratch buffer is cut',
        envelope(1, [(2, 1, yc.encode_struct('TBodyStartPCRsp', over))]), True, flat_over, 2, 1, [])

    games = record('TBodyGameListPCRsp', games=[game(0), game(1), game(2)])
    one('a type-3 reply wakes the job first', envelope(31, [(3, 1, yc.encode('TBodyGameListPCRsp', games))]),
        True, flat_game_list(games), 3, 1, [sink_event(31, 2)])
    one('a type-3 reply that cannot be decoded still woke the job',
        envelope(32, [(3, 1, b'\x0c')]), False, None, 3, 1, [sink_event(32, 2)])

    dl = download_app_info('i32', 300)
    one('a type-4 reply', envelope(1, [(4, 1, yc.encode('TBodyDownloadAppInfoPCRsp', dl))]), True,
        flat_download_app_info(dl, 300), 4, 1, [])
    dl_text = download_app_info('str', b'123')
    flat_text = flat_download_app_info(dl_text, 123)
    assert flat_text.endswith(b'\x00\x00\x00\x7b')
    one('a type-4 reply whose hall version is the text 123',
        envelope(1, [(4, 1, yc.encode('TBodyDownloadAppInfoPCRspAlt', dl_text))]), True, flat_text, 4, 1, [])
    dl_word = download_app_info('str', b'v2')
    one('a type-4 reply whose hall version text holds no number',
        envelope(1, [(4, 1, yc.encode('TBodyDownloadAppInfoPCRspAlt', dl_word))]), True,
        flat_download_app_info(dl_word, 0), 4, 1, [])
    bad = yc.encode('TBodyDownloadAppInfoPCRsp', dl)[:-1]
    one('a type-4 reply that neither reading can decode', envelope(1, [(4, 1, bad)]), False, None, 4, 1, [])

    cases.append(('a flat record larger than out is not copied', f1, len(f1), True, False, len(flat1),
                  b'', 1, 1, [], 4))

    one('a type-5 reply is passed over', envelope(1, [(5, 1, b'\x0c'), (1, 1, yc.encode('TBodyHallRunInfoPCRsp', run1))]),
        True, flat1, 1, 1, [])
    one('a type-6 report wakes its job', envelope(61, [(6, 1, yc.encode('TBodyTextPCReq', {'text': b''}))]), True,
        None, 6, 1, [sink_event(61, 5)])
    one('an empty type-6 report still wakes its job', envelope(62, [(6, 1, b'')]), True, None, 6, 1,
        [sink_event(62, 5)])

    apps = record('TBodyInstalledAppPCRsp', apps=[record('InstalledAppInfo', pkgName=b'com.a', ver=b'1'),
                                                  record('InstalledAppInfo', pkgName=b'com.b', ver=b'2.0')])
    one('a type-7 reply replaces the installed apps, then wakes the job',
        envelope(71, [(7, 1, yc.encode('TBodyInstalledAppPCRsp', apps))]), True, None, 7, 1,
        [sink_apps(apps['apps']), sink_event(71, 4)])
    one('a type-7 reply without its list', envelope(72, [(7, 1, b'\x1c')]), False, None, 7, 1, [])

    hall = record('TBodyHallInfo2PCRsp', device=device_info(), firstText=b'first', secondText=b'second', number=-3)
    one('a type-8 reply replaces the hall information, then wakes the job',
        envelope(81, [(8, 1, yc.encode('TBodyHallInfo2PCRsp', hall))]), True, None, 8, 1,
        [sink_hall(hall), sink_event(81, 3)])

    brief = record('TGameBrief', gameId=0x300000007, gameName=b'brief', number=6, pkgName=b'pkg')
    one('a type-9 notice and a type-1 reply in one envelope',
        envelope(1, [(9, 1, yc.encode_struct('TGameBrief', brief)),
                     (1, 1, yc.encode('TBodyHallRunInfoPCRsp', run1))]), True, flat1, 1, 1, [sink_added(brief)])
    short_brief = record('TGameBrief', gameId=-5, gameName=b'short')
    one('a type-9 notice alone', envelope(1, [(9, 1, yc.encode_struct('TGameBrief', short_brief))]), False, None,
        9, 1, [sink_added(short_brief)])
    one('a type-10 notice, then an unknown type', envelope(1, [(10, 1, yc.encode_struct('TGameBrief', brief)),
                                                             (77, 2, b'\x0c')]),
        False, None, 77, 2, ['removed %d' % brief['gameId']])
    one('more body types than bodies', _types_without_bodies(), False, None, 1, 1, [])
    return cases


def _types_without_bodies():
    packet = yc.new_record('TPhonePacket')
    packet['bodyTypes'] = [{'type': 1, 'version': 1}]
    packet['bodies'] = []
    env = yc.encode('TPhonePacket', packet)
    return struct.pack('>H', len(env) + 2) + env


def send_frames():
    """Name -> the frame a send function must produce."""
    out = {}

    def text_body(t):
        return yc.encode('TBodyTextPCReq', {'text': t})

    out['kFrameDownloadAppInfo'] = yc.encode_phone_frame(4, text_body(b'abc'))
    out['kFrameGameList'] = yc.encode_phone_frame(3, text_body(b'g'))
    out['kFrameHallInfo2'] = yc.encode_phone_frame(8, b'', 77)
    out['kFrameHallRunInfo'] = yc.encode_phone_frame(1, text_body(b''))
    out['kFrameInstallFin'] = yc.encode_phone_frame(
        5, yc.encode('TBodyInstallFinPCReq', {'text': b'pkg', 'value': 300, 'value2': 1 << 40}))
    out['kFrameInstalledApp'] = yc.encode_phone_frame(7, b'', -5)
    out['kFrameReportUninstall'] = yc.encode_phone_frame(
        6, yc.encode('TBodyInstallFinPCReq', {'text': b'com.x', 'value': -1, 'value2': 123456789012}), 9)
    out['kFrameStart'] = yc.encode_phone_frame(2, text_body(b'abc'))
    return out


def longest_text():
    """The longest start-request text whose frame still fits 32767 bytes."""
    n = 32767
    while True:
        try:
            yc.encode_phone_frame(2, yc.encode('TBodyTextPCReq', {'text': b'a' * n}))
            return n
        except ValueError:
            n -= 1


def c_bytes(b):
    return '{"' + ''.join('\\%03o' % x for x in b) + '", %d}' % len(b)


def c_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"').replace('\n', '\\n') + '"'


def main():
    lines = ['// Generated by tests/tools/yvo/gen_phone_cases.py from the reference codec; do not edit.', '']
    for name, frame in send_frames().items():
        lines.append('static const CaseBytes %s = %s;' % (name, c_bytes(frame)))
    lines.append('static const size_t kLongestStartText = %d;' % longest_text())
    lines.append('')
    lines.append('static const DecodeCase kDecodeCases[] = {')
    for label, data, consumed, single, result, out_length, flat, body_type, version, sink, cap in decode_cases():
        lines.append('    {%s, %s, %d, %s, %s, %s, %s, %s, %s, %s, %d},' % (
            c_str(label), c_bytes(data), consumed, 'true' if single else 'false',
            'true' if result else 'false', 'kUntouched' if out_length is None else str(out_length),
            c_bytes(flat), 'kUntouched' if body_type is None else str(body_type),
            'kUntouched' if version is None else str(version), c_str('\n'.join(sink)), cap))
    lines.append('};')
    tmp = sys.argv[1] + '.tmp'
    with open(tmp, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    os.replace(tmp, sys.argv[1])


if __name__ == '__main__':
    main()
