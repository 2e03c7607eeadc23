#!/usr/bin/env python3
"""The simulated phone's hall app: its PC service, the peer of the phone link.

It listens on 127.0.0.1 (--port, default 13628, the PC end of the adb forward; 0 = any free port,
then reach it through the simulated phone with "tcp 13411 relay:PORT"). Requests come in as
[u16 big-endian length that counts itself][envelope], reassembled across reads; each is logged and
answered by its body type with one 0xFE frame of command 1026 whose body holds the reply
envelope (the request's id at tag 2, version 1). The replies are records from a fixture file
(--fixture, default hall_replies.json beside this file) that the control port can change, delay,
withhold or replace by raw bytes; notices 9 and 10 go out on request, alone or sharing a frame or
an envelope with the next reply.

Control protocol as the simulated phone's: one request line, one reply line ("OK [words]" or
"ERR text"), words percent-encoded where they may hold spaces; HELP lists the requests. The
process prints "READY <service port> <control port>" and ends after --lifetime seconds, on
"quit", or when its standard input closes (--watch-stdin).
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'yvo'))
import yvo_codec as yvo  # noqa: E402
from phone_sim import announce_ready, listen_control, pct, serve_control, stop_with_stdin, unpct  # noqa: E402

CMD_PHONE_DATA = 1026          # command of every frame the hall app sends
FRAME_HEADER = struct.Struct('>BIIHHI')
MAX_FRAME_BODY = 65534         # the PC's bus keeps at most this much of a frame body

NOTICE_ADDED, NOTICE_REMOVED = 9, 10

# Request bodies by type: 1-4 one text, 5 and 6 text/value/value2, 7 and 8 empty.
REQUEST_RECORDS = {1: 'TBodyTextPCReq', 2: 'TBodyTextPCReq', 3: 'TBodyTextPCReq',
                   4: 'TBodyTextPCReq', 5: 'TBodyInstallFinPCReq', 6: 'TBodyInstallFinPCReq',
                   7: 'TBodyInstalledAppPCReq', 8: 'TBodyHallInfo2PCReq'}

# Reply bodies by type: (record, carried as the structure at tag 0 rather than bare fields).
REPLY_RECORDS = {1: ('TBodyHallRunInfoPCRsp', False), 2: ('TBodyStartPCRsp', True),
                 3: ('TBodyGameListPCRsp', False), 4: ('TBodyDownloadAppInfoPCRsp', False),
                 6: ('TBodyTextPCReq', False), 7: ('TBodyInstalledAppPCRsp', False),
                 8: ('TBodyHallInfo2PCRsp', False),
                 NOTICE_ADDED: ('TGameBrief', True), NOTICE_REMOVED: ('TGameBrief', True)}

HELP = """ping | quit | links | help
reply TYPE JSON          fields of reply TYPE (1-4, 6-8) over the fixture's; "-" = the fixture's
                         (a type-4 hallVersion given as text is sent as text)
reply-raw TYPE HEX       body of reply TYPE sent as these bytes ("-" = the record again)
answer TYPE reply|silent|late:MS|close   how requests of TYPE are answered (5: silent)
notice 9|10 JSON         a TGameBrief notice sent now on every link -> OK links
attach 9|10 JSON after|before|inside     the notice goes with the next reply: in its frame
                         after or before it, or as a first entry of its envelope
raw HEX                  bytes sent now on every link as they are -> OK links
split on|off             every frame written one byte per send
close                    closes every link
log | log-clear          requests received, one percent-encoded JSON object each:
                         {"type","version","requestId","body"} or {"error"}
sent                     envelopes sent, TYPE:REQUESTID words (a notice sent alone has id 0)"""


def to_wire(value):
    """JSON texts become the bytes the encoding carries (UTF-8)."""
    if isinstance(value, str):
        return value.encode('utf-8')
    if isinstance(value, list):
        return [to_wire(v) for v in value]
    if isinstance(value, dict):
        return {k: to_wire(v) for k, v in value.items()}
    return value


def from_wire(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode('utf-8', 'surrogateescape')
    if isinstance(value, list):
        return [from_wire(v) for v in value]
    if isinstance(value, dict):
        return {k: from_wire(v) for k, v in value.items()}
    return value


def make_record(name, fields):
    """A record of the reference codec from JSON fields; fields it lacks keep their defaults."""
    kinds = {fname: kind for _, fname, kind, _ in yvo.RECORDS[name]}
    record = yvo.new_record(name)
    for fname, value in fields.items():
        if fname not in kinds:
            raise ValueError('%s has no field %s' % (name, fname))
        record[fname] = make_value(kinds[fname], value)
    return record


def make_value(kind, value):
    if isinstance(kind, tuple) and kind[0] == 'struct':
        return make_record(kind[1], value)
    if isinstance(kind, tuple) and kind[0] == 'list':
        return [make_value(kind[1], v) for v in value]
    return to_wire(value)


def encode_body(body_type, fields):
    name, as_struct = REPLY_RECORDS[body_type]
    if body_type == 4 and isinstance(fields.get('hallVersion'), str):
        name = 'TBodyDownloadAppInfoPCRspAlt'        # phones that send the version as text
    record = make_record(name, fields)
    return yvo.encode_struct(name, record) if as_struct else yvo.encode(name, record)


def encode_envelope(entries, request_id):
    """One length-prefixed envelope listing (body type, body bytes) entries."""
    packet = yvo.new_record('TPhonePacket')
    packet['requestId'] = request_id
    packet['bodyTypes'] = [{'type': t, 'version': 1} for t, _ in entries]
    packet['bodies'] = [b for _, b in entries]
    envelope = yvo.encode('TPhonePacket', packet)
    if len(envelope) + 2 > yvo.MAX_FRAME:
        raise ValueError('envelope too long')
    return struct.pack('>H', len(envelope) + 2) + envelope


def frame(body):
    """A 0xFE frame of command 1026 around envelopes."""
    if len(body) > MAX_FRAME_BODY:
        raise ValueError('frame body too long')
    return FRAME_HEADER.pack(0xFE, FRAME_HEADER.size + len(body), CMD_PHONE_DATA, 0, 0, 0) + body


def decode_request(envelope):
    """Log entry of one received envelope (without its length field)."""
    try:
        packet = yvo.decode('TPhonePacket', envelope)
    except yvo.YvoException as e:
        return [{'error': str(e)}]
    entries = []
    for i, bt in enumerate(packet['bodyTypes']):
        body = packet['bodies'][i] if i < len(packet['bodies']) else b''
        entry = {'type': bt['type'], 'version': bt['version'], 'requestId': packet['requestId']}
        name = REQUEST_RECORDS.get(bt['type'])
        try:
            entry['body'] = from_wire(yvo.decode(name, body)) if name else body.hex()
        except yvo.YvoException as e:
            entry['body'] = {'error': str(e), 'hex': body.hex()}
        entries.append(entry)
    return entries


class Link:
    """One PC connection: a reader thread that cuts the stream into envelopes."""

    def __init__(self, app, conn):
        self.app = app
        self.conn = conn
        self.send_lock = threading.Lock()
        self.closed = False
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        buf = b''
        try:
            while not self.closed:
                data = self.conn.recv(65536)
                if not data:
                    break
                buf += data
                envelopes, used = yvo.split_phone_frames(buf)
                buf = buf[used:]
                for envelope in envelopes:
                    self.app.on_request(self, envelope)
                if len(buf) > 2 and struct.unpack('>h', buf[:2])[0] < 2:
                    break                           # not a frame: the stream cannot be cut
        except OSError:
            pass
        self.close()

    def send(self, data):
        with self.send_lock:
            if self.closed:
                return False
            try:
                if self.app.split:
                    for i in range(len(data)):
                        self.conn.sendall(data[i:i + 1])
                else:
                    self.conn.sendall(data)
            except OSError:
                return False
            return True

    def close(self):
        with self.send_lock:
            if self.closed:
                return
            self.closed = True
        self.app.forget(self)    # before the peer can see the end
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()


class HallApp:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.stop = threading.Event()
        with open(args.fixture, encoding='utf-8') as f:
            self.fixture = {int(k): v for k, v in json.load(f)['replies'].items()}
        self.replies = dict(self.fixture)
        self.raw = {}
        self.answers = {5: 'silent'}
        self.attached = []
        self.split = False
        self.links = []
        self.log = []
        self.sent = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(('127.0.0.1', args.port))
        self.sock.listen(8)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]

    def serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.links.append(Link(self, conn))

    def forget(self, link):
        with self.lock:
            if link in self.links:
                self.links.remove(link)

    def open_links(self):
        with self.lock:
            return list(self.links)

    # ---- requests and replies -------------------------------------------------------------
    def on_request(self, link, envelope):
        entries = decode_request(envelope)
        with self.lock:
            self.log.extend(entries)
        for entry in entries:
            if 'error' in entry or 'body' not in entry:
                continue
            with self.lock:
                how = self.answers.get(entry['type'], 'reply')
            if how == 'silent' or entry['type'] not in REPLY_RECORDS:
                continue
            if how == 'close':
                link.close()
                return
            data = self.reply_frame(entry['type'], entry['requestId'])
            if how.startswith('late:'):
                timer = threading.Timer(int(how[5:]) / 1000.0, link.send, (data,))
                timer.daemon = True
                timer.start()
            else:
                link.send(data)

    def reply_body(self, body_type):
        with self.lock:
            raw = self.raw.get(body_type)
            fields = self.replies.get(body_type, {})
        return raw if raw is not None else encode_body(body_type, fields)

    def reply_frame(self, body_type, request_id):
        """The reply's frame, with the notices attached to it since the last reply."""
        with self.lock:
            attached, self.attached = self.attached, []
        entries = [(body_type, self.reply_body(body_type))]
        before, after = [], []
        for kind, body, where in attached:
            if where == 'inside':
                entries.insert(len(entries) - 1, (kind, body))
            else:
                (before if where == 'before' else after).append(encode_envelope([(kind, body)], 0))
        with self.lock:
            self.sent.extend('%d:0' % kind for kind, _, where in attached if where == 'before')
            self.sent.extend('%d:%d' % (t, request_id) for t, _ in entries)
            self.sent.extend('%d:0' % kind for kind, _, where in attached if where == 'after')
        return frame(b''.join(before) + encode_envelope(entries, request_id) + b''.join(after))

    def send_all(self, data):
        return sum(1 for link in self.open_links() if link.send(data))


class Control:
    def __init__(self, app, port):
        self.app = app
        self.sock = listen_control(port)
        self.port = self.sock.getsockname()[1]

    def serve(self):
        serve_control(self.app.stop, self.sock, self.request)

    def request(self, w):
        app = self.app
        op, a = w[0], w[1:]
        text = lambda i: unpct(a[i]).decode('utf-8')
        if op == 'ping':
            return 'OK'
        if op == 'help':
            return 'OK ' + pct(HELP)
        if op == 'quit':
            app.stop.set()
            return 'OK'
        if op == 'links':
            return 'OK %d' % len(app.open_links())
        if op == 'reply':
            body_type = int(a[0])
            if body_type not in REPLY_RECORDS or body_type in (NOTICE_ADDED, NOTICE_REMOVED):
                return 'ERR no reply of type %d' % body_type
            if a[1] == '-':
                fields = app.fixture.get(body_type, {})
            else:
                fields = dict(app.fixture.get(body_type, {}), **json.loads(text(1)))
            encode_body(body_type, fields)          # a bad field fails here, not at the reply
            with app.lock:
                app.replies[body_type] = fields
            return 'OK'
        if op == 'reply-raw':
            with app.lock:
                if a[1] == '-':
                    app.raw.pop(int(a[0]), None)
                else:
                    app.raw[int(a[0])] = bytes.fromhex(a[1])
            return 'OK'
        if op == 'answer':
            if a[1] not in ('reply', 'silent', 'close') and not a[1].startswith('late:'):
                return 'ERR unknown answer %s' % pct(a[1])
            with app.lock:
                app.answers[int(a[0])] = a[1]
            return 'OK'
        if op in ('notice', 'attach'):
            kind = int(a[0])
            if kind not in (NOTICE_ADDED, NOTICE_REMOVED):
                return 'ERR not a notice: %d' % kind
            body = encode_body(kind, json.loads(text(1)))
            if op == 'attach':
                where = a[2] if len(a) > 2 else 'after'
                if where not in ('after', 'before', 'inside'):
                    return 'ERR unknown place %s' % pct(where)
                with app.lock:
                    app.attached.append((kind, body, where))
                return 'OK'
            with app.lock:
                app.sent.append('%d:0' % kind)
            return 'OK %d' % app.send_all(frame(encode_envelope([(kind, body)], 0)))
        if op == 'raw':
            return 'OK %d' % app.send_all(bytes.fromhex(a[0]))
        if op == 'split':
            app.split = a[0] == 'on'
            return 'OK'
        if op == 'close':
            for link in app.open_links():
                link.close()
            return 'OK'
        if op == 'log':
            with app.lock:
                return 'OK ' + ' '.join(pct(json.dumps(e, ensure_ascii=False)) for e in app.log)
        if op == 'log-clear':
            with app.lock:
                app.log.clear()
                app.sent.clear()
            return 'OK'
        if op == 'sent':
            with app.lock:
                return 'OK ' + ' '.join(app.sent)
        return 'ERR unknown request %s' % pct(op)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--port', type=int, default=13628, help='service port (0 = any)')
    ap.add_argument('--control', type=int, default=0, help='control port (0 = any)')
    ap.add_argument('--fixture', default=os.path.join(HERE, 'hall_replies.json'))
    ap.add_argument('--lifetime', type=float, default=600.0, help='seconds before it ends itself')
    ap.add_argument('--ready-file', help='file that gets "<service port> <control port>" when ready')
    ap.add_argument('--watch-stdin', action='store_true', help='end when standard input closes')
    args = ap.parse_args(argv)

    app = HallApp(args)
    control = Control(app, args.control)
    threading.Thread(target=app.serve, daemon=True).start()
    threading.Thread(target=control.serve, daemon=True).start()
    ready = '%d %d' % (app.port, control.port)
    announce_ready(ready, args.ready_file)
    if args.watch_stdin:
        stop_with_stdin(app.stop)
    app.stop.wait(args.lifetime)
    app.stop.set()
    app.sock.close()
    for link in app.open_links():
        link.close()
    control.sock.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
