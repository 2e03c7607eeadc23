#!/usr/bin/env python3
"""Native checks of the stand-in platform server: it answers each request kind from its
fixtures through the reference codec, records what it got, and obeys its modes."""

import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import server_protocol as sp  # noqa: E402
import yvo_codec as yvo  # noqa: E402


def flat_head(command, sequence):
    return sp.flat_encode(sp.REQUEST_HEADER, [1, b"Microsoft Windows 7", b"", 20026, 2, b"",
                                              command, sequence, 0])


def request(command, sequence, flat_body):
    return sp.write_t_packet(flat_head(command, sequence), sp.write_cmd_body(command, flat_body))


def http(path, body, method="POST"):
    return (b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n"
            % (method.encode(), path.encode(), len(body))) + body


def exchange(port, data, timeout=3.0):
    s = socket.create_connection(("127.0.0.1", port))
    s.settimeout(timeout)
    s.sendall(data)
    got = b""
    try:
        while True:
            head, sep, rest = got.partition(b"\r\n\r\n")
            if sep:
                length = [int(l.split(b":")[1]) for l in head.split(b"\r\n")
                          if l.lower().startswith(b"content-length")]
                if length and len(rest) >= length[0]:
                    break
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except socket.timeout:
        pass
    s.close()
    return got


class PlatformServer(unittest.TestCase):
    def start(self, *args):
        self.dir = tempfile.mkdtemp()
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "platform_server.py"),
                                      "--port-file", port_file, "--record-dir",
                                      os.path.join(self.dir, "rec"), "--lifetime", "30", *args])
        for _ in range(200):
            if os.path.exists(port_file):
                return int(open(port_file).read())
            time.sleep(0.05)
        self.fail("server did not start")

    def tearDown(self):
        self.proc.kill()
        self.proc.wait()

    def body_of(self, answer):
        return answer.partition(b"\r\n\r\n")[2]

    def test_answers_each_request_from_fixtures(self):
        port = self.start()
        got = self.body_of(exchange(port, http("/devud/m", request(1, 1, b"\0\0\0\0"))))
        flat = sp.write_rsp_packet(got)
        self.assertEqual(flat[2:4], b"\x00\x01")
        game = sp.flat_encode(sp.REQUEST_BODIES[3], [77, [], b"", b"", b"", 0, b"", b"", 0, 0])
        got = self.body_of(exchange(port, http("/devud/m", request(3, 5, game))))
        header, body = sp.read_envelope(got, sp.ANSWER_MARKER, sp.ANSWER_HEADER, "an answer")
        self.assertEqual((header[1], header[4]), (3, 5))
        reply = sp.flat_decode(sp.ANSWER_BODIES[3], sp.write_rsp_cmd_body(3, body))
        self.assertEqual(reply[1], 77)
        devices = sp.flat_encode(sp.REQUEST_BODIES[100], [[[b"18d1", b"4ee2"]]])
        got = self.body_of(exchange(port, http("/devud/m", request(100, 6, devices))))
        header, body = sp.read_envelope(got, sp.ANSWER_MARKER, sp.ANSWER_HEADER, "an answer")
        reply = sp.flat_decode(sp.ANSWER_BODIES[100], sp.write_rsp_cmd_body(100, body))
        self.assertEqual(reply[0][0][:2], [b"18d1", b"4ee2"])
        log = open(os.path.join(self.dir, "rec", "requests.log")).read().split("\n")
        self.assertEqual(log[:3], ["0001 POST /devud/m 1 1", "0002 POST /devud/m 3 5",
                                   "0003 POST /devud/m 100 6"])
        txt = open(os.path.join(self.dir, "rec", "0002.txt")).read()
        self.assertIn("body=[77, [], b'', b'', b'', 0, b'', b'', 0, 0]\n", txt)

    def test_modes(self):
        port = self.start("--mode", "silent")
        self.assertEqual(exchange(port, http("/devud/m", request(2, 1, sp.flat_encode(
            sp.REQUEST_BODIES[2], [0, b"", b"", b"", b"", b"", 0, b"", b""]))), 0.5), b"")
        for mode, expect in (("html", b"HTTP/1.1 500"), ("garbage", b"HTTP/1.1 200"),
                             ("cut", b"")):
            self.assertTrue(exchange(port, http("/__mode/" + mode, b"", "GET")).startswith(
                b"HTTP/1.1 200"))
            got = exchange(port, http("/devud/m", request(1, 2, b"\0\0\0\0")), 1.0)
            self.assertTrue(got.startswith(expect), (mode, got[:40]))
            if mode == "garbage":
                with self.assertRaises(sp.ProtocolError):
                    sp.write_rsp_packet(self.body_of(got))

    def test_other_paths(self):
        port = self.start("--hall-body-hex", "0a0b")
        self.assertEqual(self.body_of(exchange(port, http("/trelohall/m", b"xy"))), b"\x0a\x0b")
        self.assertTrue(exchange(port, http("/nothing", b"", "GET")).startswith(b"HTTP/1.1 404"))
        got = exchange(port, http("/cgi-bin/zuk_stat_new_oss_no_skey?billType=10", b"", "GET"))
        self.assertTrue(got.startswith(b"HTTP/1.1 200"))

    def test_check_install_request_is_summarised_and_answered_from_the_game_list(self):
        games = os.path.join(tempfile.mkdtemp(), "games.json")
        with open(games, "w", encoding="utf-8") as f:
            f.write('{"games": [{"gameId": 12884901895, "gameName": "\u6e38\u620f", '
                    '"pkgName": "com.a", "updateType": 2, "number4": 9}], "text1": "t"}')
        port = self.start("--hall-games", games)
        request_packet = yvo.new_record("HallPacket")
        request_packet["request"]["head"]["command"] = 6
        request_packet["request"]["head"]["number5"] = 999
        request_packet["request"]["body"] = yvo.encode(
            "CheckInstallBody", {"apps": [{"pkgName": b"com.a", "ver": b"3"}]})
        client = request_packet["clientInfo"]
        client["identifier"] = b"1213621180"
        device = yvo.new_record("HallDeviceInfo")
        device["model"] = b"Nexus One"
        client["devices"] = [device]
        got = self.body_of(exchange(port, http("/trelohall/m", yvo.encode("HallPacket", request_packet))))
        reply = yvo.decode("HallRspPacket", got)
        listed = yvo.decode("HallGameList", reply["response"]["body"])
        self.assertEqual(reply["response"]["head"]["command"], 6)
        self.assertEqual([(g["gameId"], g["gameName"].decode("utf-8"), g["pkgName"], g["updateType"],
                           g["number4"]) for g in listed["games"]],
                         [(12884901895, "\u6e38\u620f", b"com.a", 2, 9)])
        self.assertEqual(listed["text1"], b"t")
        txt = open(os.path.join(self.dir, "rec", "0001.txt"), encoding="utf-8").read().split("\n")
        for line in ("head.command=6", "head.number5=999", "client.identifier=1213621180",
                     "client.devices=1", "device.model=Nexus One", "apps=1", "app=com.a 3"):
            self.assertIn(line, txt)

        # Bytes that are no request are recorded as such; an empty 200 without a game list.
        self.tearDown()
        port = self.start()
        self.assertEqual(self.body_of(exchange(port, http("/trelohall/m", b"\x0a\x10"))), b"")
        txt = open(os.path.join(self.dir, "rec", "0001.txt"), encoding="utf-8").read()
        self.assertIn("decode_error=", txt)


if __name__ == "__main__":
    unittest.main()
