#!/usr/bin/env python3
"""The Wi-Fi side of the simulated phone: the hall app's datagram peer (Python 3 standard library
and the reference codec only). It is meant to run inside a network namespace of its own, with the
PC's namespace beside it; it never sends to an address it was not given.

It listens for discovery datagrams on UDP 19682 of each of its addresses (--address, the first one
the phone's own) and answers a discovery with a connect reply carrying its code, from the address
it currently answers from, to the sender's address and port. It answers a hall-information
request with its hall information, sends keep-alives every few seconds to the linked PC while
they are on, and can send frames from a foreign address of its namespace.

Control: one request a line on TCP --control-port of the first address; each answer is one line,
"OK ..." or "ERR ...".
  code TEXT                  the code it answers discoveries and requests with
  from ADDRESS               the address it answers from (one of --address)
  keepalive on|off           keep-alives every 3 s to the linked PC
  send ADDRESS COMMAND [hallinfo|disconnect|empty]
                             one frame from ADDRESS to the PC's UDP 15830 with that body
  install-reply N|none       answer install requests with status N (none: no answer)
  installs                   "OK count=N last=NAME:GAMEID:LENGTH:TYPE:PKG:SERVER:VERSION:TEXT7"
  fetch NAME LENGTH [twice] [reset-after N] [from ADDRESS]
                             asks for a file on a new TCP connection to the PC's 16830 (the
                             request sent twice on it when asked) and reads it in the background:
                             up to LENGTH bytes, until the PC closes, or 4 s without bytes; with
                             reset-after, a small receive buffer and a reset after N bytes
  fetches                    "OK ID:BYTES:MD5:END;..." with END done, closed, idle or reset
  result TEXT GAMEID RESULT STATUS
                             an install result to the PC
  acks                       "OK count=N last=TEXT:GAMEID" of the PC's install-result answers
  uninstalls                 "OK count=N last=NAME:GAMEID"; each is answered with result 1
  reset                      forget the PC and the counts; code "1234", the first address, no keep-alives
  stats                      "OK discoveries=N code=C addresses=A,.. hallinfo=N linked=IP:PORT"
  quit
It ends by itself after --lifetime seconds or on quit.
"""

import argparse
import hashlib
import os
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'yvo'))
import yvo_codec as yc  # noqa: E402

PHONE_PORT = 19682
PC_UDP_PORT = 15830
PC_TCP_PORT = 16830
CMD_CONNECT = 2049
CMD_INSTALL = 2050
CMD_SENDFILE = 2051
CMD_INSTALL_RESULT = 2052
CMD_UNINSTALL = 2053
CMD_HALLINFO = 2054
CMD_DISCONNECT = 2055
CMD_KEEPALIVE = 2056
KEEPALIVE_PERIOD = 3.0


def frame(command, body=b''):
    return struct.pack('>BIIHHI', 0xFE, 17 + len(body), command, 0, 0, 0) + body


def split_frame(data):
    if len(data) < 17 or data[0] != 0xFE:
        return None, None
    _, total, command, _, _, _ = struct.unpack('>BIIHHI', data[:17])
    if total != len(data):
        return None, None
    return command, data[17:]


def hall_info(code):
    rec = yc.new_record('WifiHallInfoRsp')
    rec['verifyCode'] = code
    rec['runInfo'] = {'runInfo': 1, 'runFlag': True}
    app = yc.new_record('WifiHallAppInfo')
    app['gameId'] = 1002
    app['deviceId'] = {'vendorId': b'18D1', 'productId': b'4EE2'}
    dev = yc.new_record('PhoneDeviceInfo')
    dev.update(brand=b'simbrand', model=b'SimPhone W', screenRes=b'480_800', platform=1, osVersion=b'19')
    app['device'] = dev
    app['channel'] = b'wifi-channel'
    app['hallVersion'] = b'3.1'
    app['storage'] = {'phoneFree': 3 * 2**30, 'cardFree': 5 * 2**20, 'value2': 7}
    rec['appInfo'] = app
    rec['games'] = [
        {'gameId': (2 << 32) + 11, 'pkgName': b'com.sim.one', 'number2': 6, 'number3': 2, 'gameName': b'One'},
        {'gameId': (2 << 32) + 12, 'pkgName': b'com.sim.two', 'number2': 7, 'number3': 3, 'gameName': b'Two'},
    ]
    return yc.encode('WifiHallInfoRsp', rec)


class Peer:
    def __init__(self, addresses, control_port):
        self.addresses = addresses
        self.reset()
        self.udp = {}
        for a in addresses:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((a, PHONE_PORT))
            self.udp[a] = s
        self.control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.control.bind((addresses[0], control_port))
        self.control.listen(4)
        self.clients = {}
        self.next_keepalive = 0.0
        self.running = True

    def reset(self):
        self.code = b'1234'
        self.answer_from = self.addresses[0]
        self.keepalive = False
        self.linked = None  # (ip, port) of the PC
        self.discoveries = 0
        self.last_discovery = None
        self.hallinfo_requests = 0
        self.install_reply = None
        self.installs = []
        self.acks = []
        self.uninstalls = []
        self.fetch_results = {}  # id -> (bytes, md5, end), written by the fetch threads
        self.fetch_count = 0

    def send_from(self, address, to, data):
        self.udp[address].sendto(data, to)

    def on_datagram(self, address, data, sender):
        command, body = split_frame(data)
        if command is None:
            return
        if address != self.answer_from:
            return  # the phone answers on its current address only
        if command == CMD_CONNECT:
            self.discoveries += 1
            self.last_discovery = yc.decode('WifiDiscoveryBody', body)
            reply = yc.encode('WifiConnectReply', {'verifyCode': self.code, 'text1': b''})
            self.send_from(address, (sender[0], PC_UDP_PORT), frame(CMD_CONNECT, reply))
        elif command == CMD_HALLINFO:
            self.hallinfo_requests += 1
            self.linked = sender
            self.send_from(address, sender, frame(CMD_HALLINFO, hall_info(self.code)))
        elif command == CMD_INSTALL:
            req = yc.decode('WifiInstallRequest', body)
            self.installs.append(req)
            if self.install_reply is not None:
                reply = {'text': b'install ' + req['fileName'], 'gameId': req['gameId'], 'status': self.install_reply}
                self.send_from(address, sender, frame(CMD_INSTALL, yc.encode('WifiInstallReply', reply)))
        elif command == CMD_INSTALL_RESULT:
            self.acks.append(yc.decode('WifiGameRef', body))
        elif command == CMD_UNINSTALL:
            req = yc.decode('WifiGameRef', body)
            self.uninstalls.append(req)
            answer = {'pkgName': req['text'], 'result': 1, 'value2': 5}
            self.send_from(address, sender, frame(CMD_UNINSTALL, yc.encode('WifiUninstallResult', answer)))

    def fetch(self, fetch_id, name, length, twice, reset_after, source):
        """One file request on a connection of its own; the outcome goes to fetch_results."""
        digest = hashlib.md5()
        got = 0
        end = 'idle'
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            if reset_after is not None:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind((source, 0))
            s.connect((self.linked[0], PC_TCP_PORT))
            request = frame(CMD_SENDFILE, yc.encode('WifiSendFileRequest', {'fileName': name, 'value1': 0}))
            s.sendall(request * (2 if twice else 1))
            s.settimeout(4.0)
            while got < length:
                try:
                    data = s.recv(min(65536, length - got) if reset_after is None else 4096)
                except socket.timeout:
                    break
                except OSError:
                    end = 'closed'
                    break
                if not data:
                    end = 'closed'
                    break
                digest.update(data)
                got += len(data)
                if reset_after is not None and got >= reset_after:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
                    end = 'reset'
                    break
            else:
                end = 'done'
                # Anything more than the file would show as a longer count.
                s.settimeout(1.0)
                try:
                    extra = s.recv(65536)
                    got += len(extra)
                except (socket.timeout, OSError):
                    pass
        finally:
            s.close()
            self.fetch_results[fetch_id] = (got, digest.hexdigest(), end)

    def body_of(self, kind):
        if kind == 'hallinfo':
            return hall_info(self.code)
        if kind == 'disconnect':
            return yc.encode('WifiCodeBody', {'verifyCode': self.code})
        return b''

    def on_control(self, line):
        words = line.split()
        if not words:
            return 'ERR empty'
        op = words[0]
        if op == 'code' and len(words) == 2:
            self.code = words[1].encode()
            return 'OK'
        if op == 'from' and len(words) == 2 and words[1] in self.udp:
            self.answer_from = words[1]
            return 'OK'
        if op == 'keepalive' and len(words) == 2:
            self.keepalive = words[1] == 'on'
            self.next_keepalive = 0.0
            return 'OK'
        if op == 'send' and len(words) >= 3 and words[1] in self.udp:
            if not self.linked:
                return 'ERR no PC known'
            body = self.body_of(words[3] if len(words) > 3 else 'empty')
            self.send_from(words[1], (self.linked[0], PC_UDP_PORT), frame(int(words[2]), body))
            return 'OK'
        if op == 'stats':
            d = self.last_discovery
            code = d['verifyCode'].decode() if d else ''
            addrs = ','.join('%s:%d' % (a['address'].decode(), a['port']) for a in d['addresses']) if d else ''
            linked = '%s:%d' % self.linked if self.linked else '-'
            return 'OK discoveries=%d code=%s addresses=%s hallinfo=%d linked=%s' % (
                self.discoveries, code, addrs, self.hallinfo_requests, linked)
        if op == 'install-reply' and len(words) == 2:
            self.install_reply = None if words[1] == 'none' else int(words[1])
            return 'OK'
        if op == 'installs':
            last = ''
            if self.installs:
                r = self.installs[-1]
                last = '%s:%d:%d:%d:%s:%d:%d:%s' % (r['fileName'].decode(), r['gameId'], r['fileLength'],
                                                   r['installType'], r['pkgName'].decode(), r['serverId'],
                                                   r['version'], r['text7'].decode())
            return 'OK count=%d last=%s' % (len(self.installs), last)
        if op == 'fetch' and len(words) >= 3:
            if not self.linked:
                return 'ERR no PC known'
            rest = words[3:]
            twice = 'twice' in rest
            reset_after = int(rest[rest.index('reset-after') + 1]) if 'reset-after' in rest else None
            source = rest[rest.index('from') + 1] if 'from' in rest else self.answer_from
            self.fetch_count += 1
            fetch_id = self.fetch_count
            threading.Thread(target=self.fetch, daemon=True,
                             args=(fetch_id, words[1].encode(), int(words[2]), twice, reset_after, source)).start()
            return 'OK %d' % fetch_id
        if op == 'fetches':
            return 'OK ' + ';'.join('%d:%d:%s:%s' % (i, r[0], r[1], r[2]) for i, r in sorted(self.fetch_results.items()))
        if op == 'result' and len(words) == 5:
            if not self.linked:
                return 'ERR no PC known'
            rec = {'text': words[1].encode(), 'gameId': int(words[2]), 'result': int(words[3]),
                   'status': int(words[4]), 'pkgName': b'com.sim.new', 'gameName': b'New'}
            self.send_from(self.answer_from, (self.linked[0], PC_UDP_PORT),
                           frame(CMD_INSTALL_RESULT, yc.encode('WifiInstallResult', rec)))
            return 'OK'
        if op == 'acks':
            last = '%s:%d' % (self.acks[-1]['text'].decode(), self.acks[-1]['gameId']) if self.acks else ''
            return 'OK count=%d last=%s' % (len(self.acks), last)
        if op == 'uninstalls':
            last = '%s:%d' % (self.uninstalls[-1]['text'].decode(), self.uninstalls[-1]['gameId']) if self.uninstalls else ''
            return 'OK count=%d last=%s' % (len(self.uninstalls), last)
        if op == 'reset':
            self.reset()
            return 'OK'
        if op == 'quit':
            self.running = False
            return 'OK'
        return 'ERR unknown request'

    def run(self, lifetime):
        end = time.monotonic() + lifetime
        while self.running and time.monotonic() < end:
            now = time.monotonic()
            if self.keepalive and self.linked and now >= self.next_keepalive:
                self.send_from(self.answer_from, (self.linked[0], PC_UDP_PORT), frame(CMD_KEEPALIVE))
                self.next_keepalive = now + KEEPALIVE_PERIOD
            socks = list(self.udp.values()) + [self.control] + list(self.clients)
            readable, _, _ = select.select(socks, [], [], 0.2)
            for s in readable:
                if s is self.control:
                    c, _ = s.accept()
                    self.clients[c] = b''
                elif s in self.clients:
                    data = s.recv(4096)
                    if not data:
                        del self.clients[s]
                        s.close()
                        continue
                    buf = self.clients[s] + data
                    while b'\n' in buf:
                        line, buf = buf.split(b'\n', 1)
                        answer = self.on_control(line.decode(errors='replace').strip())
                        s.sendall(answer.encode() + b'\n')
                    self.clients[s] = buf
                else:
                    data, sender = s.recvfrom(65536)
                    address = next(a for a, u in self.udp.items() if u is s)
                    self.on_datagram(address, data, sender)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--address', action='append', required=True)
    ap.add_argument('--control-port', type=int, default=19690)
    ap.add_argument('--lifetime', type=float, default=600)
    args = ap.parse_args()
    peer = Peer(args.address, args.control_port)
    print('READY', flush=True)
    peer.run(args.lifetime)


if __name__ == '__main__':
    main()
