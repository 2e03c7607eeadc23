#!/usr/bin/env python3
"""Stand-in for the platform's game-hall server, on 127.0.0.1 only (standard library only).

It speaks the server protocol of platform/yvodll/PROTOCOL.md through the reference codec
tests/tools/server_protocol.py (never through the program's C++ code):

  POST /devud/m                 the server channel's requests: start (1), hall download (2),
                                game download (3) and driver information (100) are answered
                                from fixtures; reports (101, 200) get no answer
  POST /trelohall/m             the check-install request: decoded with the tagged encoding's
                                reference codec into summary lines; answered with --hall-status
                                and the game list of --hall-games (or the raw --hall-body-hex)
  GET  /cgi-bin/zuk_stat_new_oss_no_skey?...   the statistics beacon: 200 "ok"
  GET  /cgi-bin/sy/sms/send.cgi?...  the mobile hall's SMS request: answered with --sms-status
                                and --sms-body-hex, or never with --sms-silent
  GET  /__mode/<mode>           switches the mode of /devud/m answers
  GET  /__quit                  ends the server
  anything else                 404 with an HTML page

Modes (--mode, or /__mode/...): normal; silent (read the request, never answer, keep the
connection); late (answer after --late-ms); garbage (200 with bytes that are no answer); html
(500 with an HTML error page); cut (close the connection as soon as the request is read).

Every request is recorded in --record-dir: NNNN.raw (the bytes as received) and NNNN.txt with
lines "key=value": index, time (monotonic seconds), method, path, one "header=" per header
line, and for /devud/m "command=", "sequence=", "head=" (the decoded request header) and
"body=" (the decoded command body), both as Python reprs. requests.log gets one line per
request: "NNNN METHOD PATH command sequence".

For /trelohall/m the summary lines are "head.<field>=", "client.<field>=", "device.<field>="
(the first device), "apps=<count>" and one "app=<package> <version>" per installed app, or
"decode_error=" when the request does not decode. --hall-games FILE (JSON) is the answer's game
list: {"games": [{field: value, ...}], "text1": ..., "text2": ...} with the field names of
HallGameInfo (texts as UTF-8 JSON strings, fields left out at their defaults); it is sent inside
a HallRspPacket (result 0, response head command 6). Without it (and without --hall-body-hex) a
200 carries an empty body.

Fixtures (--fixtures FILE, JSON): {"1": [...], "2": [...], "3": [...], "100": [...]} replace the
answer values of those commands (field order of PROTOCOL.md; texts as JSON strings). In answer
3 the text "$gameid" stands for the requested game id; in answer 100 "$devices" (the whole
value) makes one entry per requested device. The port is written to --port-file once it
listens. The process ends after --lifetime seconds.
"""

import argparse
import json
import os
import socket
import socketserver
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import server_protocol as sp  # noqa: E402
import yvo_codec as yvo  # noqa: E402  (on the path through server_protocol)

MODES = ("normal", "silent", "late", "garbage", "html", "cut")

DEFAULT_ANSWERS = {
    1: [2, 20030, b"http://127.0.0.1/update.exe", 4096, b"0123456789abcdef0123456789abcdef",
        b"text6", b"310", b"returned-token", b"http://127.0.0.1/hall.apk",
        b"fedcba9876543210fedcba9876543210", 8192, 1, 2 << 32, b"http://127.0.0.1/update2.exe",
        512, b"00112233445566778899aabbccddeeff", b"http://127.0.0.1/drivers.zip", 1024,
        b"driver", 1, 1],
    2: [0, 0, b"http://127.0.0.1/hall.apk", b"fedcba9876543210fedcba9876543210", 8192, b""],
    3: [0, "$gameid", 0, b"", 0, 1, 0, 16, 7, b"http://127.0.0.1/game.apk", 65536,
        b"aabbccddeeff00112233445566778899", b"", b"com.pelmar.game", b"", b"480_800", 0, b"",
        (5 << 32) + 7, 9, 1],
    100: "$devices",
}

ERROR_PAGE = (b"<html><head><title>500 Internal Server Error</title></head>"
              b"<body><h1>Internal Server Error</h1></body></html>")
NOT_FOUND_PAGE = b"<html><body><h1>404 Not Found</h1></body></html>"


def to_bytes(value):
    if isinstance(value, str):
        return value.encode("utf-8")
    if isinstance(value, list):
        return [to_bytes(v) for v in value]
    return value


class State:
    def __init__(self, args):
        self.mode = args.mode
        self.late_ms = args.late_ms
        self.record_dir = args.record_dir
        self.hall_status = args.hall_status
        self.hall_body = bytes.fromhex(args.hall_body_hex)
        if args.hall_games and not args.hall_body_hex:
            with open(args.hall_games, encoding="utf-8") as f:
                self.hall_body = hall_answer(json.load(f))
        self.sms_status = args.sms_status
        self.sms_body = bytes.fromhex(args.sms_body_hex)
        self.sms_silent = args.sms_silent
        self.answers = dict(DEFAULT_ANSWERS)
        if args.fixtures:
            with open(args.fixtures) as f:
                for key, values in json.load(f).items():
                    self.answers[int(key)] = values
        self.lock = threading.Lock()
        self.count = 0
        if self.record_dir:
            os.makedirs(self.record_dir, exist_ok=True)

    def record(self, raw, method, path, header_lines, extra):
        with self.lock:
            self.count += 1
            index = self.count
            if not self.record_dir:
                return index
            name = os.path.join(self.record_dir, "%04d" % index)
            with open(name + ".raw", "wb") as f:
                f.write(raw)
            lines = ["index=%d" % index, "time=%.3f" % time.monotonic(), "method=" + method,
                     "path=" + path]
            lines += ["header=" + h for h in header_lines]
            lines += ["%s=%s" % kv for kv in extra]
            # Written under a temporary name first, so a reader never sees half a record.
            with open(name + ".tmp", "w", encoding="utf-8", errors="backslashreplace") as f:
                f.write("\n".join(lines) + "\n")
            os.replace(name + ".tmp", name + ".txt")
            cmd = dict(extra).get("command", "-")
            seq = dict(extra).get("sequence", "-")
            with open(os.path.join(self.record_dir, "requests.log"), "a") as f:
                f.write("%04d %s %s %s %s\n" % (index, method, path.split("?")[0], cmd, seq))
            return index


def answer_values(state, command, body):
    values = state.answers.get(command)
    if values is None:
        return None
    if command == 100 and values == "$devices":
        devices = body[0] if body else []
        return [[[vendor, product, [b"http://127.0.0.1/driver-%s-%s.zip" % (vendor, product),
                                    2048, b"pkg"], 1, []] for vendor, product in devices]]
    out = []
    for v in values:
        if v == "$gameid":
            v = body[0] if body else 0
        out.append(to_bytes(v))
    return out


CHECK_INSTALL_COMMAND = 6


def text(value):
    return value.decode("utf-8", "backslashreplace") if isinstance(value, bytes) else str(value)


def hall_summary(body):
    """The check-install request as (key, value) summary lines."""
    try:
        packet = yvo.decode("HallPacket", body)
        apps = yvo.decode("CheckInstallBody", packet["request"]["body"])["apps"]
    except (yvo.YvoException, IndexError, ValueError) as e:
        return [("decode_error", "%s: %s" % (type(e).__name__, e))]
    lines = [("head." + k, text(v)) for k, v in packet["request"]["head"].items()]
    client = packet["clientInfo"]
    lines += [("client." + k, text(v)) for k, v in client.items() if k != "devices"]
    lines.append(("client.devices", str(len(client["devices"]))))
    if client["devices"]:
        lines += [("device." + k, text(v)) for k, v in client["devices"][0].items()]
    lines.append(("apps", str(len(apps))))
    lines += [("app", "%s %s" % (text(a["pkgName"]), text(a["ver"]))) for a in apps]
    return lines


def hall_answer(fixture):
    """A HallRspPacket around the fixture's HallGameList."""
    game_list = yvo.new_record("HallGameList")
    for name in ("text1", "text2"):
        game_list[name] = to_bytes(fixture.get(name, ""))
    for entry in fixture.get("games", []):
        game = yvo.new_record("HallGameInfo")
        for name, value in entry.items():
            if name not in game:
                raise ValueError("HallGameInfo has no field " + name)
            game[name] = to_bytes(value)
        game_list["games"].append(game)
    packet = yvo.new_record("HallRspPacket")
    packet["response"]["head"]["command"] = CHECK_INSTALL_COMMAND
    packet["response"]["body"] = yvo.encode("HallGameList", game_list)
    return yvo.encode("HallRspPacket", packet)


def http_answer(status, reason, body, content_type=b"application/octet-stream"):
    return (b"HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
            % (status, reason, content_type, len(body))) + body


class Handler(socketserver.BaseRequestHandler):
    def read_request(self, sock):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
            if len(data) > 1 << 20:
                return None
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(rest) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        return data[: len(head) + 4] + rest[:length], lines, rest[:length]

    def wait_for_close(self, sock, seconds=60):
        sock.settimeout(seconds)
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass

    def handle(self):
        state = self.server.state
        sock = self.request
        sock.settimeout(60)
        try:
            got = self.read_request(sock)
        except (OSError, ValueError):
            return
        if got is None:
            return
        raw, lines, body = got
        request_line = lines[0].split(" ")
        method = request_line[0]
        path = request_line[1] if len(request_line) > 1 else ""
        headers = lines[1:]

        if path == "/__quit":
            sock.sendall(http_answer(200, b"OK", b"bye", b"text/plain"))
            sock.close()
            quit_now()
            return
        if path.startswith("/__mode/"):
            mode = path[len("/__mode/"):]
            if mode in MODES:
                state.mode = mode
                sock.sendall(http_answer(200, b"OK", b"ok", b"text/plain"))
            else:
                sock.sendall(http_answer(400, b"Bad Request", b"unknown mode", b"text/plain"))
            return

        if path == "/devud/m" and method == "POST":
            self.devud(state, sock, raw, method, path, headers, body)
            return
        if path == "/trelohall/m" and method == "POST":
            state.record(raw, method, path, headers, [("body_hex", body.hex())] + hall_summary(body))
            if state.hall_status == 200:
                sock.sendall(http_answer(200, b"OK", state.hall_body))
            else:
                sock.sendall(http_answer(state.hall_status, b"Error", NOT_FOUND_PAGE, b"text/html"))
            return
        if path.startswith("/cgi-bin/zuk_stat_new_oss_no_skey"):
            state.record(raw, method, path, headers, [])
            sock.sendall(http_answer(200, b"OK", b"ok", b"text/plain"))
            return
        if path.startswith("/cgi-bin/sy/sms/send.cgi"):
            state.record(raw, method, path, headers, [])
            if state.sms_silent:
                self.wait_for_close(sock)
                return
            reason = b"OK" if state.sms_status == 200 else b"Error"
            sock.sendall(http_answer(state.sms_status, reason, state.sms_body, b"text/html"))
            return
        state.record(raw, method, path, headers, [])
        sock.sendall(http_answer(404, b"Not Found", NOT_FOUND_PAGE, b"text/html"))

    def devud(self, state, sock, raw, method, path, headers, body):
        extra = []
        header = values = None
        try:
            header, values = sp.read_request(body)
            extra = [("command", str(header[6])), ("sequence", str(header[7])),
                     ("head", repr(header)), ("body", repr(values))]
        except sp.ProtocolError as e:
            extra = [("error", str(e))]
        state.record(raw, method, path, headers, extra)
        mode = state.mode
        if mode == "cut":
            return
        if mode == "silent" or header is None:
            self.wait_for_close(sock)
            return
        if mode == "garbage":
            sock.sendall(http_answer(200, b"OK", bytes(range(7, 250, 3))))
            self.wait_for_close(sock)
            return
        if mode == "html":
            sock.sendall(http_answer(500, b"Internal Server Error", ERROR_PAGE, b"text/html"))
            self.wait_for_close(sock)
            return
        command, sequence = header[6], header[7]
        answer = answer_values(state, command, values)
        if answer is None:  # reports get no answer
            self.wait_for_close(sock)
            return
        if mode == "late":
            time.sleep(state.late_ms / 1000.0)
        payload = sp.build_answer(command, sequence, answer)
        try:
            sock.sendall(http_answer(200, b"OK", payload))
        except OSError:
            return
        self.wait_for_close(sock)


def quit_now():
    # Ends the process at once, whatever its connections and threads are doing.
    sys.stdout.flush()
    os._exit(0)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--record-dir")
    p.add_argument("--mode", choices=MODES, default="normal")
    p.add_argument("--late-ms", type=int, default=2000)
    p.add_argument("--fixtures")
    p.add_argument("--hall-status", type=int, default=200)
    p.add_argument("--hall-body-hex", default="")
    p.add_argument("--hall-games")
    p.add_argument("--sms-status", type=int, default=200)
    p.add_argument("--sms-body-hex", default="")
    p.add_argument("--sms-silent", action="store_true")
    p.add_argument("--lifetime", type=float, default=300)
    args = p.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State(args)
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write("%d\n" % port)
        os.replace(args.port_file + ".tmp", args.port_file)
    timer = threading.Timer(args.lifetime, quit_now)
    timer.daemon = True
    timer.start()
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
