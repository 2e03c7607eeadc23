#!/usr/bin/env python3
"""Checks the reference codec against the wire format's own vectors (native, no Wine)."""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_record_vectors as gen  # noqa: E402
import yvo_codec as yc  # noqa: E402


def hx(b):
    return ' '.join('%02X' % x for x in b)


def written(fn):
    w = yc.Writer()
    fn(w)
    return hx(w.getvalue())


class WireVectors(unittest.TestCase):
    def test_heads_and_cascade(self):
        cases = [
            (lambda w: w.int32(0, 3), '3C'),
            (lambda w: w.int32(-1, 0), '00 FF'),
            (lambda w: w.int32(127, 0), '00 7F'),
            (lambda w: w.int32(128, 0), '01 00 80'),
            (lambda w: w.int32(-129, 0), '01 FF 7F'),
            (lambda w: w.int32(32767, 0), '01 7F FF'),
            (lambda w: w.int32(32768, 0), '02 00 00 80 00'),
            (lambda w: w.int64(2**31, 0), '03 00 00 00 00 80 00 00 00'),
            (lambda w: w.head(yc.INT32, 14), 'E2'),
            (lambda w: w.head(yc.INT32, 15), 'F2 0F'),
            (lambda w: w.bytes_(b'', 1), '1D 00 0C'),
            (lambda w: yc.write_value(w, ('list', ('struct', 'TUrlInfo')), [], 2), '29 0C'),
            (lambda w: w.string(b'', 0), '06 00'),
        ]
        for fn, expected in cases:
            self.assertEqual(written(fn), expected)
        self.assertEqual(written(lambda w: w.string(b'x' * 255, 0))[:5], '06 FF')
        self.assertEqual(written(lambda w: w.string(b'x' * 256, 0))[:14], '07 00 00 01 00')

    def test_golden_start_request_frame(self):
        body = yc.encode('TBodyTextPCReq', {'text': b'abc'})
        self.assertEqual(hx(yc.encode_phone_frame(2, body)),
                         '00 1D 0C 1C 20 01 3C 49 00 01 0A 00 02 10 01 0B 59 00 01 0D 00 00 05 06 03 61 62 63 6C')
        envelopes, used = yc.split_phone_frames(yc.encode_phone_frame(2, body) * 2 + b'\x00\x1D\x0C')
        self.assertEqual((len(envelopes), used), (2, 58))
        packet = yc.decode('TPhonePacket', envelopes[1])
        self.assertEqual(packet['bodyTypes'], [{'type': 2, 'version': 1}])
        self.assertEqual(packet['bodies'], [b'\x06\x03abc'])

    def test_reader_rules(self):
        r = yc.Reader(bytes([0x10, 0x05, 0x36, 0x01, 0x61]))
        self.assertEqual(r.read_int32(0, False, 42), 42)
        with self.assertRaisesRegex(yc.YvoDecodeRequireNotExist, r'^require field not exist, tag: 2\.$'):
            r.read_char(2, True)
        self.assertEqual(r.read_string(3, True), b'a')
        with self.assertRaisesRegex(yc.YvoDecodeMismatch, r"^read 'Int32' type mismatch, tag: 0, get type: 3\.$"):
            yc.Reader(bytes([0x03] + [0] * 8)).read_int32(0, True)
        # A structure's end is "absent" for every tag.
        self.assertEqual(yc.decode_struct('PhoneDeviceInfo', bytes([0x0A, 0x0B])), yc.new_record('PhoneDeviceInfo'))
        with self.assertRaisesRegex(yc.YvoDecodeInvalidValue, r'^invalid size, tag: 1, type: 9, size: -1$'):
            yc.Reader(bytes([0x19, 0x00, 0xFF])).read_vector('i32', 1, True)
        with self.assertRaises(yc.YvoDecodeInvalidValue):
            yc.Reader(bytes([0x19, 0x02, 0x7F, 0xFF, 0xFF, 0xFF])).read_vector('i32', 1, True)
        self.assertFalse(yc.Reader(bytes([0x17, 0xFF, 0xFF, 0xFF, 0xF0, 0x00])).skip_to_tag(5))
        self.assertFalse(yc.Reader(bytes([0x0A] * 1000)).skip_to_tag(5))

    def test_record_edge_cases(self):
        game = gen.Gen(random.Random(1), 'random').value(('struct', 'TGameInfo'))
        full = yc.encode('TGameInfo', game)
        r = yc.Reader(full)
        head = b''
        while r.pos < len(full):
            start = r.pos
            t, tag, _ = r.peek_head()
            r.skip_one()
            if tag <= 15:
                head += full[start:r.pos]
        back = yc.decode('TGameInfo', head)
        self.assertEqual(back['text16'], b'')
        self.assertEqual(back['gameName'], game['gameName'])
        alt = yc.new_record('TBodyDownloadAppInfoPCRspAlt')
        alt['hallVersion'] = b'123'
        with self.assertRaisesRegex(yc.YvoDecodeMismatch, r"tag: 4, get type: 6\.$"):
            yc.decode('TBodyDownloadAppInfoPCRsp', yc.encode('TBodyDownloadAppInfoPCRspAlt', alt))
        head = yc.new_record('HallReqHead')
        head['number5'] = 999
        self.assertIn('51 03 E7', hx(yc.encode('HallReqHead', head)))
        head['number5'] = 0x80000000
        self.assertIn('53 00 00 00 00 80 00 00 00', hx(yc.encode('HallReqHead', head)))

    def test_every_record_round_trips(self):
        rng = random.Random(7)
        for name in gen.CPP_RECORDS:
            for _ in range(20):
                v = gen.Gen(rng, 'random').value(('struct', name))
                self.assertEqual(yc.decode(name, yc.encode(name, v)), v, name)
                loose = gen.loose_fields(rng, name, v)
                self.assertEqual(yc.decode(name, loose), v, name)


if __name__ == '__main__':
    unittest.main()
