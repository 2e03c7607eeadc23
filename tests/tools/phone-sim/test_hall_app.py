#!/usr/bin/env python3
"""Tests of the simulated hall app: requests over a plain TCP connection and through the
simulated phone's "tcp:13411" relay, read back with the reference codec."""

import json
import os
import socket
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', 'yvo'))
import host_client  # noqa: E402
from host_client import wait_until  # noqa: E402
from hall_app import to_wire  # noqa: E402
import yvo_codec as yvo  # noqa: E402
from sim_control import HallAppSim, PhoneSim, pct  # noqa: E402
from test_phone_sim import OKAY, WRTE, RawHost  # noqa: E402

with open(os.path.join(HERE, 'hall_replies.json'), encoding='utf-8') as f:
    FIXTURE = {int(k): v for k, v in json.load(f)['replies'].items()}

REQUEST_BODIES = {1: ('TBodyTextPCReq', {'text': b'run'}), 2: ('TBodyTextPCReq', {'text': b'abc'}),
                  3: ('TBodyTextPCReq', {'text': b'games'}), 4: ('TBodyTextPCReq', {'text': b''}),
                  5: ('TBodyInstallFinPCReq', {'text': b'g', 'value': 7, 'value2': 1 << 40}),
                  6: ('TBodyInstallFinPCReq', {'text': b'com.x', 'value': -1, 'value2': 5}),
                  7: ('TBodyInstalledAppPCReq', {}), 8: ('TBodyHallInfo2PCReq', {})}


def request(body_type, request_id=1, **fields):
    name, defaults = REQUEST_BODIES[body_type]
    record = dict(yvo.new_record(name), **dict(defaults, **fields))
    return yvo.encode_phone_frame(body_type, yvo.encode(name, record), request_id)


def read_frame(sock):
    """(envelopes of one 0xFE frame); checks its header."""
    marker, total, command, seq, status, conn = struct.unpack('>BIIHHI', host_client.recv_exact(sock, 17))
    assert (marker, command, seq, status, conn) == (0xFE, 1026, 0, 0, 0), (marker, command)
    body = host_client.recv_exact(sock, total - 17)
    envelopes, used = yvo.split_phone_frames(body)
    assert used == len(body), 'frame body is not whole envelopes'
    return [yvo.decode('TPhonePacket', e) for e in envelopes]


def entries(packet):
    return [(t['type'], t['version'], packet['bodies'][i]) for i, t in enumerate(packet['bodyTypes'])]


def picked(got, want):
    """The members of got that want names, at every depth."""
    if isinstance(want, dict):
        return {k: picked(got[k], v) for k, v in want.items()}
    if isinstance(want, list) and len(want) == len(got):
        return [picked(g, w) for g, w in zip(got, want)]
    return got


class HallAppDirect(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hall = HallAppSim()

    @classmethod
    def tearDownClass(cls):
        cls.hall.close()

    def setUp(self):
        for t in (1, 2, 3, 4, 6, 7, 8):
            self.hall.req('reply', str(t), '-')
            self.hall.req('reply-raw', str(t), '-')
            self.hall.req('answer', str(t), 'reply')
        self.hall.req('split', 'off')
        # The links of the test before end as the hall app reads their close.
        self.assertTrue(wait_until(lambda: self.hall.req('links') == ['0']))
        self.hall.req('log-clear')

    def link(self):
        """A connection the hall app has taken in."""
        s = socket.create_connection(('127.0.0.1', self.hall.port), timeout=5)
        self.addCleanup(s.close)
        self.assertTrue(wait_until(lambda: self.hall.req('links') == ['1']))
        return s

    def test_each_request_gets_its_reply_with_the_request_id(self):
        bare = {1: 'TBodyHallRunInfoPCRsp', 3: 'TBodyGameListPCRsp', 4: 'TBodyDownloadAppInfoPCRsp',
                7: 'TBodyInstalledAppPCRsp', 8: 'TBodyHallInfo2PCRsp'}
        s = self.link()
        for body_type in (1, 2, 3, 4, 6, 7, 8):
            with self.subTest(body_type=body_type):
                s.sendall(request(body_type, request_id=40 + body_type))
                [packet] = read_frame(s)
                self.assertEqual(packet['requestId'], 40 + body_type)
                [(t, version, body)] = entries(packet)
                self.assertEqual((t, version), (body_type, 1))
                if body_type == 2:
                    got = yvo.decode_struct('TBodyStartPCRsp', body)
                elif body_type == 6:
                    self.assertNotEqual(body, b'')      # an empty body would be skipped
                    continue
                else:
                    got = yvo.decode(bare[body_type], body)
                want = to_wire(FIXTURE[body_type])
                self.assertEqual(picked(got, want), want)
        log = self.hall.log()
        self.assertEqual([(e['type'], e['requestId']) for e in log],
                         [(t, 40 + t) for t in (1, 2, 3, 4, 6, 7, 8)])
        self.assertEqual(log[1]['body'], {'text': 'abc'})
        self.assertEqual(log[4]['body'], {'text': 'com.x', 'value': -1, 'value2': 5})

    def test_the_phone_reports_its_api_level_as_the_os_version(self):
        s = self.link()
        s.sendall(request(4))
        [packet] = read_frame(s)
        got = yvo.decode('TBodyDownloadAppInfoPCRsp', entries(packet)[0][2])
        self.assertEqual((got['device']['osVersion'], got['device']['screenRes']), (b'19', b'720_1280'))

    def test_requests_cut_anywhere_or_sharing_a_write_are_all_answered(self):
        s = self.link()
        stream = request(1, 11) + request(4, 12) + request(3, 13)
        s.sendall(stream[:3])
        s.sendall(stream[3:40])
        for i in range(40, len(stream)):
            s.sendall(stream[i:i + 1])
        got = [read_frame(s)[0]['requestId'] for _ in range(3)]
        self.assertEqual(got, [11, 12, 13])

    def test_installed_notice_alone_gets_no_reply(self):
        s = self.link()
        s.sendall(request(5, 21) + request(1, 22))
        [packet] = read_frame(s)
        self.assertEqual(packet['requestId'], 22)
        self.assertEqual([e['type'] for e in self.hall.log()], [5, 1])
        self.assertEqual(self.hall.sent(), [(1, 22)])

    def test_silent_and_late_answers(self):
        s = self.link()
        self.hall.req('answer', '8', 'silent')
        self.hall.req('answer', '1', 'late:1000')
        s.sendall(request(8, 31) + request(1, 32) + request(4, 33))
        got = [read_frame(s)[0]['requestId'] for _ in range(2)]
        self.assertEqual(got, [33, 32])          # the late reply comes after the prompt one
        self.assertEqual([e['type'] for e in self.hall.log()], [8, 1, 4])

    def test_notices_alone_in_the_next_frame_or_in_the_reply_envelope(self):
        brief = {'gameId': 1 << 33, 'gameName': '象棋', 'number': 3, 'pkgName': 'com.halvorn.xq'}
        s = self.link()
        self.assertEqual(self.hall.req('notice', '10', pct(json.dumps({'gameId': 5, 'gameName': 'x'}))),
                         ['1'])
        [packet] = read_frame(s)
        [(t, _, body)] = entries(packet)
        self.assertEqual((t, yvo.decode_struct('TGameBrief', body)['gameId']), (10, 5))
        for where, want in [('after', [[1], [9]]), ('before', [[9], [1]]), ('inside', [[9, 1]])]:
            with self.subTest(where=where):
                self.hall.req('attach', '9', pct(json.dumps(brief)), where)
                s.sendall(request(1, 50))
                packets = read_frame(s)           # everything in one frame
                self.assertEqual([[t for t, _, _ in entries(p)] for p in packets], want)
                for p in packets:
                    for t, _, body in entries(p):
                        if t == 9:
                            notice = yvo.decode_struct('TGameBrief', body)
                            self.assertEqual(notice, to_wire(brief))
        s.sendall(request(1, 51))
        self.assertEqual([[t for t, _, _ in entries(p)] for p in read_frame(s)], [[1]])

    def test_reply_variants_and_raw_bodies(self):
        s = self.link()
        self.hall.set_reply(4, hallVersion='123')
        s.sendall(request(4))
        body = entries(read_frame(s)[0])[0][2]
        with self.assertRaises(yvo.YvoDecodeMismatch):
            yvo.decode('TBodyDownloadAppInfoPCRsp', body)
        self.assertEqual(yvo.decode('TBodyDownloadAppInfoPCRspAlt', body)['hallVersion'], b'123')
        self.hall.set_reply(4, device={'screenRes': ''})
        s.sendall(request(4))
        got = yvo.decode('TBodyDownloadAppInfoPCRsp', entries(read_frame(s)[0])[0][2])
        self.assertEqual((got['device']['screenRes'], got['hallVersion']), (b'', 30))
        self.hall.req('reply-raw', '1', '0c')      # truncated: tag 0 and nothing for tag 1
        s.sendall(request(1))
        self.assertEqual(entries(read_frame(s)[0])[0][2], b'\x0c')
        with self.assertRaises(RuntimeError):
            self.hall.set_reply(1, noSuchField=1)

    def test_raw_bytes_split_writes_and_closing(self):
        s = self.link()
        self.hall.req('split', 'on')
        s.sendall(request(1, 61))
        self.assertEqual(read_frame(s)[0]['requestId'], 61)
        self.assertEqual(self.hall.req('raw', 'fe00'), ['1'])
        self.assertEqual(host_client.recv_exact(s, 2), b'\xfe\x00')
        self.hall.req('answer', '3', 'close')
        s.sendall(request(3))
        self.assertEqual(s.recv(10), b'')
        self.assertEqual(self.hall.req('links'), ['0'])


class HallAppThroughThePhone(unittest.TestCase):
    """The hall app behind the simulated phone's "tcp:13411", as the adb forward reaches it."""

    def test_a_request_through_the_relay(self):
        with HallAppSim() as hall, PhoneSim(extra=['--tcp', '13411=relay:%d' % hall.port]) as sim:
            h = RawHost(sim.port)
            self.addCleanup(h.close)
            remote, _ = h.open('tcp:13411')
            local = h.next_id
            h.send(WRTE, local, remote, request(4, 77))
            got = b''
            while len(got) < 17 or len(got) < struct.unpack('>I', got[1:5])[0]:
                cmd, _, _, payload, _, _ = h.read()
                if cmd == WRTE:
                    got += payload
                    h.send(OKAY, local, remote)
            self.assertEqual(struct.unpack('>BII', got[:9]), (0xFE, len(got), 1026))
            [envelope], _ = yvo.split_phone_frames(got[17:])
            self.assertEqual(yvo.decode('TPhonePacket', envelope)['requestId'], 77)
            self.assertEqual([e['type'] for e in hall.log()], [4])


if __name__ == '__main__':
    unittest.main()
