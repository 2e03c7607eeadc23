#!/usr/bin/env python3
"""A simulated Android phone: the device side of the debug bridge over TCP.

It listens on 127.0.0.1 for debug-bridge hosts (several at once), answers CNXN, serves
"shell:" from a table of canned commands (CRLF output, every command string logged),
"sync:" over an in-memory filesystem and "tcp:<port>" through local handlers. A second,
line-based control port lets tests change outputs, inject faults and plug or unplug the phone.

Control protocol: one request line, one reply line. Words are separated by single spaces and
percent-encoded (urllib quoting) where they may hold spaces, CR/LF or binary bytes. The reply is
"OK" or "OK <words>" or "ERR <text>". See HELP below for the requests.

Everything stops by itself: the process ends after --lifetime seconds, on the "quit" request,
or when its standard input closes (--watch-stdin).
"""

import argparse
import hashlib
import os
import posixpath
import random
import shlex
import socket
import struct
import sys
import threading
import time
from urllib.parse import quote, unquote_to_bytes

A_SYNC = 0x434E5953
A_CNXN = 0x4E584E43
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257
A_AUTH = 0x48545541

VERSION_CHECKSUMS = 0x01000000   # below 0x01000001 payloads carry a byte-sum checksum
SYNC_DATA_MAX = 65536
SYNC_PATH_MAX = 1024

HELP = """ping | quit | sessions [BANNER] | stats
shell CMD OUT            canned output for an exact command (both percent-encoded)
shell-clear CMD          forget a canned output
prop NAME VALUE          getprop value (VALUE percent-encoded; "-" removes it)
log | log-clear          shell commands received, one per line (percent-encoded words)
package NAME | package-rm NAME
file PATH                -> OK size md5 sha256, or ERR missing
put PATH DATA | mkdir PATH | rm PATH | ls PATH
quota BYTES              free space for sync SEND (-1 = unlimited)
tcp PORT echo|refuse|relay:LOCALPORT
fault badmagic|badchecksum|oversize|close|cnxn|spray-wrte:N|spray-clse:N|spray-okay:N [BANNER]
                         sent now on every online session (whose host banner is BANNER)
open SERVICE [BANNER]    device-initiated OPEN on every online session (whose banner ...)
opens                    -> results of device-initiated OPENs (SERVICE=OKAY|CLSE|none)
flood on|off             shell output sent without waiting for OKAY
unplug | plug
unplug-on-store PATH     unplug when the push that stored a file at PATH ends ("-" = never)"""


def checksum(data):
    return sum(data) & 0xFFFFFFFF


def pct(b):
    if isinstance(b, str):
        b = b.encode('utf-8', 'surrogateescape')
    return quote(b, safe='') if b else '-'


def unpct(s):
    return b'' if s == '-' else unquote_to_bytes(s)


class Node:
    __slots__ = ('is_dir', 'data', 'mode', 'mtime')

    def __init__(self, is_dir, data=b'', mode=None, mtime=None):
        self.is_dir = is_dir
        self.data = bytes(data)
        self.mode = mode if mode is not None else (0o40755 if is_dir else 0o100644)
        self.mtime = int(time.time()) if mtime is None else mtime


class FileSystem:
    """Flat map of normalised absolute paths; folders are nodes too."""

    def __init__(self):
        self.lock = threading.Lock()
        self.nodes = {}
        for d in ('/', '/sdcard', '/sdcard/tmp', '/data', '/data/local', '/data/local/tmp',
                  '/system', '/system/bin'):
            self.nodes[d] = Node(True)

    @staticmethod
    def norm(path):
        p = posixpath.normpath('/' + path.lstrip('/'))
        return '/' if p == '//' else p

    def get(self, path):
        with self.lock:
            return self.nodes.get(self.norm(path))

    def make_dirs(self, path):
        path = self.norm(path)
        parts, cur = path.strip('/').split('/') if path != '/' else [], ''
        for part in parts:
            cur += '/' + part
            n = self.nodes.get(cur)
            if n is None:
                self.nodes[cur] = Node(True)
            elif not n.is_dir:
                return False
        return True

    def put(self, path, data, mode=0o100644, mtime=None):
        path = self.norm(path)
        with self.lock:
            n = self.nodes.get(path)
            if n is not None and n.is_dir:
                return 'Is a directory'
            if not self.make_dirs(posixpath.dirname(path)):
                return 'Not a directory'
            if mode & 0xF000 == 0:
                mode |= 0x8000
            self.nodes[path] = Node(False, data, mode, mtime)
            return None

    def mkdir(self, path):
        path = self.norm(path)
        with self.lock:
            if path in self.nodes:
                return 'File exists'
            parent = self.nodes.get(posixpath.dirname(path))
            if parent is None or not parent.is_dir:
                return 'No such file or directory'
            self.nodes[path] = Node(True)
            return None

    def remove(self, path, recursive=False):
        path = self.norm(path)
        with self.lock:
            n = self.nodes.get(path)
            if n is None:
                return 'No such file or directory'
            kids = [p for p in self.nodes if p.startswith(path.rstrip('/') + '/')]
            if n.is_dir and not recursive:
                return 'Is a directory'
            for p in kids + [path]:
                del self.nodes[p]
            return None

    def listdir(self, path):
        path = self.norm(path)
        prefix = path.rstrip('/') + '/'
        with self.lock:
            n = self.nodes.get(path)
            if n is None or not n.is_dir:
                return None
            out = [('.', n), ('..', self.nodes.get(posixpath.dirname(path), n))]
            for p, node in sorted(self.nodes.items()):
                if p != path and p.startswith(prefix) and '/' not in p[len(prefix):]:
                    out.append((p[len(prefix):], node))
            return out

    def used(self):
        with self.lock:
            return sum(len(n.data) for n in self.nodes.values())


class Phone:
    """State shared by every host connection: the phone's data and the test knobs."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.fs = FileSystem()
        self.version = args.version
        self.maxdata = args.maxdata
        self.banner = args.banner.encode() + b'\0'
        self.canned = {}
        self.props = {
            'ro.product.model': 'SimPhone', 'ro.product.brand': 'Pelmar',
            'ro.product.manufacturer': 'Pelmar', 'ro.product.name': 'simphone',
            'ro.build.version.sdk': '10', 'ro.build.version.release': '2.3.7',
            'ro.serialno': 'SIM0001',
        }
        self.packages = ['com.android.browser']
        self.quota = -1
        self.unplug_on_store = None
        self.tcp_handlers = {}
        for handler in args.tcp or []:
            port, _, kind = handler.partition('=')
            self.tcp_handlers[int(port)] = kind or 'echo'
        self.log = []
        self.opens = []
        self.flood = False
        self.sessions = []
        self.stats = {'sessions': 0, 'packets_in': 0, 'packets_out': 0, 'bytes_in': 0,
                      'bytes_out': 0, 'streams': 0, 'okay_in': 0, 'wrte_out': 0}
        self.listener = None
        self.stop = threading.Event()

    # ---- listening ------------------------------------------------------------------------
    def plug(self):
        with self.lock:
            if self.listener is not None:
                return self.listener.getsockname()[1]
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            for attempt in range(20):    # an unplugged listener may linger for a moment
                try:
                    s.bind(('127.0.0.1', self.args.port))
                    break
                except OSError:
                    if attempt == 19:
                        s.close()
                        raise
                    time.sleep(0.1)
            s.listen(16)
            s.settimeout(0.5)
            self.listener = s
        threading.Thread(target=self.accept_loop, args=(s,), daemon=True).start()
        return s.getsockname()[1]

    def unplug(self):
        with self.lock:
            s, self.listener = self.listener, None
            sessions = list(self.sessions)
        if s is not None:
            # shutdown first: a plain close leaves the port listening while the accept thread
            # still waits on the socket, and a connection made meanwhile would be accepted.
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        for sess in sessions:
            sess.close()

    def accept_loop(self, s):
        while not self.stop.is_set():
            with self.lock:
                if self.listener is not s:
                    return
            try:
                conn, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sess = Session(self, conn)
            with self.lock:
                self.sessions.append(sess)
                self.stats['sessions'] += 1
            threading.Thread(target=sess.run, daemon=True).start()

    def online_sessions(self, banner=None):
        """Online host connections; with a banner, only hosts that announced exactly that."""
        with self.lock:
            return [s for s in self.sessions
                    if s.online and (banner is None or s.host_banner == banner)]

    # ---- shell ----------------------------------------------------------------------------
    def run_shell(self, cmd):
        """Returns the bytes a PTY shell would print for one command line."""
        with self.lock:
            self.log.append(cmd)
            canned = self.canned.get(cmd)
        if canned is not None:
            return canned
        if cmd.startswith('sim-bytes '):
            # large test output without the control line: N pseudo-random bytes from a seed
            _, n, seed = (cmd.split() + ['0'])[:3]
            return random.Random(int(seed)).randbytes(int(n))
        text = ''
        for words in self.split_commands(cmd):
            text += self.builtin(words)
        return text.replace('\r\n', '\n').replace('\n', '\r\n').encode('utf-8')

    @staticmethod
    def split_commands(cmd):
        """Words of each command of a line (";", "&&", "||" and "|" separate; redirections go)."""
        try:
            lex = shlex.shlex(cmd, posix=True, punctuation_chars=';&|<>')
            lex.whitespace_split = True
            tokens = list(lex)
        except ValueError:
            tokens = cmd.split()
        cmds, cur, skip = [], [], False
        for t in tokens:
            if skip:
                skip = False
            elif t in (';', '&&', '||', '|', '&'):
                cmds.append(cur)
                cur = []
            elif t in ('<', '>', '>>', '2>'):
                skip = True
            elif not t.startswith(('<', '>')):
                cur.append(t)
        cmds.append(cur)
        return [c for c in cmds if c]

    def builtin(self, w):
        fs = self.fs
        if w[0] == 'getprop':
            with self.lock:
                if len(w) == 1:
                    return ''.join('[%s]: [%s]\n' % kv for kv in sorted(self.props.items()))
                return self.props.get(w[1], '') + '\n'
        if w[0] == 'cat' and len(w) == 2:
            if w[1] == '/system/build.prop':
                with self.lock:
                    return ''.join('%s=%s\n' % kv for kv in sorted(self.props.items()))
            n = fs.get(w[1])
            if n is None:
                return '%s: No such file or directory\n' % w[1]
            return n.data.decode('utf-8', 'replace')
        if w[0] == 'df':
            used = fs.used() // 1024
            return ('Filesystem             Size   Used   Free   Blksize\n'
                    '/dev                   180M    64K   180M   4096\n'
                    '/system                503M   400M   103M   4096\n'
                    '/data                    1G   %dK   800M   4096\n'
                    '/cache                 100M     8M    92M   4096\n'
                    '/mnt/sdcard              3G   512M     2G   32768\n'
                    '/sdcard                  3G   512M     2G   32768\n' % (200000 + used))
        if w[0] == 'pm' and len(w) >= 2:
            return self.pm(w[1:])
        if w[0] == 'am' and len(w) >= 2:
            rest = ' '.join(w[2:])
            if w[1] == 'start':
                return 'Starting: Intent { %s }\n' % rest
            if w[1] == 'broadcast':
                return 'Broadcasting: Intent { %s }\nBroadcast completed: result=0\n' % rest
        if w[0] == 'mkdir' and len(w) >= 2:
            out = ''
            for p in w[1:]:
                if p.startswith('-'):
                    continue
                err = fs.mkdir(p)
                if err:
                    out += 'mkdir failed for %s, %s\n' % (p, err)
            return out
        if w[0] == 'rm' and len(w) >= 2:
            recursive = any(a.startswith('-') and 'r' in a.lower() for a in w[1:])
            force = any(a.startswith('-') and 'f' in a for a in w[1:])
            out = ''
            for p in w[1:]:
                if p.startswith('-'):
                    continue
                err = fs.remove(p, recursive)
                if err and not force:
                    out += 'rm failed for %s, %s\n' % (p, err)
            return out
        if w[0] == 'ls' and len(w) >= 2:
            entries = fs.listdir(w[-1])
            if entries is None:
                node = fs.get(w[-1])
                return w[-1] + '\n' if node else '%s: No such file or directory\n' % w[-1]
            return ''.join(name + '\n' for name, _ in entries[2:])
        if w[0] == 'echo':
            return ' '.join(w[1:]) + '\n'
        if w[0] in ('true', 'exit'):
            return ''
        return '/system/bin/sh: %s: not found\n' % w[0]

    def pm(self, w):
        if w[0] == 'list' and len(w) >= 2 and w[1] == 'packages':
            with self.lock:
                return ''.join('package:%s\n' % p for p in self.packages)
        if w[0] == 'list' and len(w) >= 2 and w[1] == 'instrumentation':
            return ''
        if w[0] == 'install' and len(w) >= 2:
            path = w[-1]
            if self.fs.get(path) is None:
                return '\tpkg: %s\nFailure [INSTALL_FAILED_INVALID_URI]\n' % path
            return '\tpkg: %s\nSuccess\n' % path
        if w[0] == 'uninstall' and len(w) >= 2:
            with self.lock:
                if w[-1] in self.packages:
                    self.packages.remove(w[-1])
                    return 'Success\n'
            return 'Failure\n'
        return 'Error: unknown command \'%s\'\n' % w[0]


class Stream:
    """One device-side stream: output goes out one WRTE at a time, each after the host's OKAY."""

    def __init__(self, sess, local_id, remote_id):
        self.sess = sess
        self.local = local_id
        self.remote = remote_id
        self.out = bytearray()
        self.waiting = False       # a WRTE is in flight
        self.closing = False       # CLSE after the output drains
        self.closed = False
        self.cond = threading.Condition(sess.lock)

    # called with sess.lock held
    def send(self, data):
        self.out += data
        self.pump()

    def finish(self):
        self.closing = True
        self.pump()

    def pump(self):
        if self.closed:
            return
        flood = self.sess.phone.flood
        while self.out and (not self.waiting or flood):
            n = min(len(self.out), self.sess.maxdata)
            self.sess.send_locked(A_WRTE, self.local, self.remote, bytes(self.out[:n]))
            del self.out[:n]
            self.waiting = True
        if self.closing and not self.out and not self.waiting:
            self.sess.send_locked(A_CLSE, self.local, self.remote)
            self.drop()
        self.cond.notify_all()

    def on_okay(self):
        self.waiting = False
        self.pump()

    def on_data(self, data):
        """Host WRTE. Returns True when the data was taken and OKAY may go at once."""
        return True

    def drop(self):
        self.closed = True
        self.sess.streams.pop(self.local, None)
        self.cond.notify_all()

    def on_close(self):
        self.drop()


class ShellStream(Stream):
    def start(self, cmd):
        self.send(self.sess.phone.run_shell(cmd))
        self.finish()


class EchoStream(Stream):
    """tcp: handler that sends back what it gets; withholds OKAY while its output is backed up."""
    LIMIT = 65536

    def on_data(self, data):
        self.send(data)
        return len(self.out) < self.LIMIT

    def on_okay(self):
        backed_up = len(self.out) >= self.LIMIT
        super().on_okay()
        if backed_up and len(self.out) < self.LIMIT and not self.closed:
            self.sess.send_locked(A_OKAY, self.local, self.remote)


class RelayStream(Stream):
    """tcp: handler relayed to a real loopback port; one reader and one writer thread."""

    def start(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=5)
        self.sock.settimeout(None)
        self.inbox = []
        threading.Thread(target=self.reader, daemon=True).start()
        threading.Thread(target=self.writer, daemon=True).start()

    def reader(self):
        try:
            while True:
                data = self.sock.recv(65536)
                with self.sess.lock:
                    if self.closed:
                        return
                    if not data:
                        self.finish()
                        return
                    self.send(data)
                    while len(self.out) >= 65536 and not self.closed:
                        self.cond.wait(1.0)
        except OSError:
            with self.sess.lock:
                if not self.closed:
                    self.finish()

    def writer(self):
        while True:
            with self.sess.lock:
                while not self.inbox and not self.closed:
                    self.cond.wait(1.0)
                if self.closed:
                    return
                data = self.inbox.pop(0)
            try:
                self.sock.sendall(data)
            except OSError:
                with self.sess.lock:
                    self.finish()
                return
            with self.sess.lock:
                if not self.closed:
                    self.sess.send_locked(A_OKAY, self.local, self.remote)

    def on_data(self, data):
        self.inbox.append(data)
        self.cond.notify_all()
        return False

    def drop(self):
        super().drop()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class SyncStream(Stream):
    """The file-sync service: requests reassembled from WRTE payloads of any size."""

    def __init__(self, *a):
        super().__init__(*a)
        self.buf = bytearray()
        self.sending = None        # (path, mode, bytearray) during SEND
        self.unplug_at_end = False

    def reply(self, ident, *words, data=b''):
        self.send(ident + b''.join(struct.pack('<I', w) for w in words) + data)

    def fail(self, msg):
        m = msg.encode()
        self.reply(b'FAIL', len(m), data=m)

    def on_data(self, data):
        self.buf += data
        while len(self.buf) >= 8 and not self.closed:
            ident = bytes(self.buf[:4])
            n = struct.unpack_from('<I', self.buf, 4)[0]
            body_len = 0 if ident in (b'DONE', b'QUIT') else n
            if ident == b'DATA' and n > SYNC_DATA_MAX or \
                    ident not in (b'DATA', b'DONE', b'QUIT') and n > SYNC_PATH_MAX:
                self.fail('invalid data message' if ident == b'DATA' else 'path too long')
                self.finish()
                return True
            if len(self.buf) < 8 + body_len:
                break
            body = bytes(self.buf[8:8 + body_len])
            del self.buf[:8 + body_len]
            self.request(ident, n, body)
        return True

    def request(self, ident, n, body):
        fs = self.sess.phone.fs
        if self.sending is not None:
            if ident == b'DATA':
                self.sending[2].extend(body)
                return
            if ident == b'DONE':
                path, mode, data = self.sending
                self.sending = None
                quota = self.sess.phone.quota
                if quota >= 0 and len(data) > quota:
                    return self.fail('No space left on device')
                err = fs.put(path, data, mode, n)
                if err:
                    return self.fail(err)
                self.reply(b'OKAY', 0)
                if self.sess.phone.unplug_on_store == path:
                    # The phone goes away once the host ends this push: anything the host
                    # asks after it (on the same link, so later) finds no phone.
                    self.sess.phone.unplug_on_store = None
                    self.unplug_at_end = True
                return
            self.sending = None
            return self.fail('unexpected %r during SEND' % ident.decode('latin-1'))
        path = body.decode('utf-8', 'surrogateescape')
        if ident == b'STAT':
            node = fs.get(path)
            if node is None:
                return self.reply(b'STAT', 0, 0, 0)
            return self.reply(b'STAT', node.mode, len(node.data), node.mtime)
        if ident == b'LIST':
            for name, node in fs.listdir(path) or []:
                nb = name.encode('utf-8', 'surrogateescape')
                self.reply(b'DENT', node.mode, len(node.data), node.mtime, len(nb), data=nb)
            return self.reply(b'DONE', 0, 0, 0, 0)
        if ident == b'SEND':
            p, _, mode = path.rpartition(',')
            if not p:
                p, mode = path, '33188'
            try:
                m = int(mode)
            except ValueError:
                m = 0o100644
            self.sending = (p, m, bytearray())
            return
        if ident == b'RECV':
            node = fs.get(path)
            if node is None or node.is_dir:
                return self.fail('No such file or directory' if node is None else 'Is a directory')
            data = node.data
            for i in range(0, len(data), SYNC_DATA_MAX):
                chunk = data[i:i + SYNC_DATA_MAX]
                self.reply(b'DATA', len(chunk), data=chunk)
            return self.reply(b'DONE', 0)
        if ident == b'QUIT':
            if self.unplug_at_end:
                return self.sess.phone.unplug()
            return self.finish()
        self.fail('unknown sync request')
        self.finish()


class ProbeStream(Stream):
    """A stream the phone opened itself: records how the host answered, then closes."""

    def __init__(self, sess, local_id, service):
        super().__init__(sess, local_id, 0)
        self.service = service
        with sess.phone.lock:
            self.index = len(sess.phone.opens)
            sess.phone.opens.append([service, 'none'])

    def answered(self, how, remote):
        with self.sess.phone.lock:
            self.sess.phone.opens[self.index][1] = how
        if how == 'OKAY':
            self.remote = remote
            self.finish()
        else:
            self.drop()


class Session:
    """One host connection."""

    def __init__(self, phone, conn):
        self.phone = phone
        self.conn = conn
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.lock = threading.RLock()
        self.version = phone.version
        self.maxdata = phone.maxdata
        self.online = False
        self.host_banner = b''
        self.streams = {}
        self.next_id = 1
        self.dead = False

    def close(self):
        with self.lock:
            if self.dead:
                return
            self.dead = True
            for st in list(self.streams.values()):
                st.drop()
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()
        with self.phone.lock:
            if self in self.phone.sessions:
                self.phone.sessions.remove(self)

    def send_locked(self, cmd, a0, a1, payload=b'', *, magic=None, check=None, length=None):
        if self.dead:
            return
        if check is None:
            check = checksum(payload) if self.version <= VERSION_CHECKSUMS else 0
        hdr = struct.pack('<6I', cmd, a0, a1, len(payload) if length is None else length,
                          check, (cmd ^ 0xFFFFFFFF) if magic is None else magic)
        try:
            self.conn.sendall(hdr + payload)
        except OSError:
            self.dead = True
            return
        st = self.phone.stats
        st['packets_out'] += 1
        st['bytes_out'] += len(payload)
        st['wrte_out'] += cmd == A_WRTE

    def recv_exact(self, n):
        buf = bytearray()
        while len(buf) < n:
            try:
                chunk = self.conn.recv(n - len(buf))
            except socket.timeout:
                if self.phone.stop.is_set() or self.dead:
                    return None
                continue
            except OSError:
                return None
            if not chunk:
                return None
            buf += chunk
        return bytes(buf)

    def run(self):
        self.conn.settimeout(1.0)
        try:
            while not self.phone.stop.is_set() and not self.dead:
                hdr = self.recv_exact(24)
                if hdr is None:
                    break
                cmd, a0, a1, n, check, magic = struct.unpack('<6I', hdr)
                limit = self.maxdata if self.online else 1 << 20
                if magic != cmd ^ 0xFFFFFFFF or n > limit:
                    break
                payload = self.recv_exact(n) if n else b''
                if payload is None:
                    break
                if (self.version <= VERSION_CHECKSUMS or check) and checksum(payload) != check:
                    break
                st = self.phone.stats
                st['packets_in'] += 1
                st['bytes_in'] += n
                st['okay_in'] += cmd == A_OKAY
                with self.lock:
                    self.handle(cmd, a0, a1, payload)
        finally:
            self.close()

    def handle(self, cmd, a0, a1, payload):
        if cmd == A_CNXN:
            for s in list(self.streams.values()):
                s.drop()
            self.host_banner = payload.rstrip(b'\0')
            self.version = min(a0, self.phone.version)
            self.maxdata = min(a1, self.phone.maxdata)
            self.online = True
            self.send_locked(A_CNXN, self.version, self.maxdata, self.phone.banner)
            return
        if not self.online:
            return
        if cmd == A_OPEN:
            self.open(a0, payload.rstrip(b'\0').decode('utf-8', 'surrogateescape'))
            return
        st = self.streams.get(a1)
        if st is None:
            return
        if cmd == A_OKAY:
            if isinstance(st, ProbeStream) and st.remote == 0:
                st.answered('OKAY', a0)
            else:
                st.on_okay()
        elif cmd == A_WRTE:
            if st.on_data(payload) and not st.closed:
                self.send_locked(A_OKAY, st.local, st.remote)
        elif cmd == A_CLSE:
            if isinstance(st, ProbeStream) and st.remote == 0:
                st.answered('CLSE', a0)
            else:
                st.on_close()

    def new_id(self):
        i = self.next_id
        self.next_id += 1
        return i

    def open(self, remote, service):
        phone = self.phone
        phone.stats['streams'] += 1
        kind = None
        if service.startswith('shell:'):
            kind = ShellStream
        elif service.startswith('sync:'):
            kind = SyncStream
        elif service.startswith('tcp:'):
            try:
                port = int(service[4:].split(':')[0])
            except ValueError:
                port = -1
            handler = phone.tcp_handlers.get(port, 'refuse')
            kind = EchoStream if handler == 'echo' else \
                RelayStream if handler.startswith('relay:') else None
        if kind is None:
            self.send_locked(A_CLSE, 0, remote)
            return
        st = kind(self, self.new_id(), remote)
        if kind is RelayStream:
            try:
                st.start(int(handler[6:]))
            except (OSError, ValueError):
                self.send_locked(A_CLSE, 0, remote)
                return
        self.streams[st.local] = st
        self.send_locked(A_OKAY, st.local, remote)
        if kind is ShellStream:
            st.start(service[6:])

    def inject(self, kind, arg=''):
        if kind == 'close':
            self.close()
            return
        with self.lock:
            if kind == 'badmagic':
                self.send_locked(A_OKAY, 0x7FFF, 0x7FFF, magic=0)
            elif kind == 'badchecksum':
                self.send_locked(A_WRTE, 0x7FFF, 0x7FFF, b'corrupt', check=1)
            elif kind == 'oversize':
                n = self.maxdata + 1
                self.send_locked(A_WRTE, 0x7FFF, 0x7FFF, b'\0' * n)
            elif kind in ('spray-wrte', 'spray-clse', 'spray-okay'):
                # messages for host stream ids this phone never opened
                cmd = {'spray-wrte': A_WRTE, 'spray-clse': A_CLSE, 'spray-okay': A_OKAY}[kind]
                for host_id in range(1, int(arg or 256) + 1):
                    self.send_locked(cmd, 0x7FFE, host_id, b'0004junk' if cmd == A_WRTE else b'')
            elif kind == 'cnxn':
                self.send_locked(A_CNXN, self.version, self.maxdata, self.phone.banner)
            elif kind == 'open':
                st = ProbeStream(self, self.new_id(), arg)
                self.streams[st.local] = st
                self.send_locked(A_OPEN, st.local, 0, arg.encode() + b'\0')


def listen_control(port):
    """The loopback listening socket of a control port."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(('127.0.0.1', port))
    sock.listen(8)
    sock.settimeout(0.5)
    return sock


def serve_control(stop, sock, request):
    """Accepts control connections until stop is set: each request line gets one reply line."""
    def client(conn):
        # Blocking reads: the thread is a daemon and ends with the process.
        f = conn.makefile('rwb')
        try:
            while not stop.is_set():
                line = f.readline(1 << 26)
                if not line:
                    break
                try:
                    reply = request(line.decode('latin-1').strip().split(' '))
                except Exception as e:     # a bad request must not end the simulator
                    reply = 'ERR %s' % pct(str(e))
                f.write(reply.encode() + b'\n')
                f.flush()
        except OSError:
            pass
        finally:
            conn.close()

    while not stop.is_set():
        try:
            conn, _ = sock.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        threading.Thread(target=client, args=(conn,), daemon=True).start()


def announce_ready(ready, ready_file):
    """Prints "READY <ports>" and writes the ports to the ready file (atomically), if any."""
    if ready_file:
        tmp = ready_file + '.tmp'
        with open(tmp, 'w') as f:
            f.write(ready + '\n')
        os.replace(tmp, ready_file)
    print('READY ' + ready, flush=True)


def stop_with_stdin(stop):
    """Sets stop once standard input closes (the test that started the simulator went away)."""
    def watch():
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        stop.set()
    threading.Thread(target=watch, daemon=True).start()


class Control:
    """Line-based control port for tests."""

    def __init__(self, phone, port):
        self.phone = phone
        self.sock = listen_control(port)
        self.port = self.sock.getsockname()[1]

    def serve(self):
        serve_control(self.phone.stop, self.sock, self.request)

    def request(self, w):
        p = self.phone
        op, a = w[0], w[1:]
        text = lambda i: unpct(a[i]).decode('utf-8', 'surrogateescape')
        if op == 'ping':
            return 'OK'
        if op == 'help':
            return 'OK ' + pct(HELP)
        if op == 'quit':
            p.stop.set()
            return 'OK'
        if op == 'sessions':
            return 'OK %d' % len(p.online_sessions(unpct(a[0]) if a else None))
        if op == 'stats':
            with p.lock:
                return 'OK ' + ' '.join('%s=%d' % kv for kv in sorted(p.stats.items()))
        if op == 'shell':
            with p.lock:
                p.canned[text(0)] = unpct(a[1])
            return 'OK'
        if op == 'shell-clear':
            with p.lock:
                p.canned.pop(text(0), None)
            return 'OK'
        if op == 'prop':
            with p.lock:
                if a[1] == '-':
                    p.props.pop(text(0), None)
                else:
                    p.props[text(0)] = text(1)
            return 'OK'
        if op == 'log':
            with p.lock:
                return 'OK ' + ' '.join(pct(c) for c in p.log) if p.log else 'OK'
        if op == 'log-clear':
            with p.lock:
                p.log.clear()
            return 'OK'
        if op == 'package':
            with p.lock:
                p.packages.append(text(0))
            return 'OK'
        if op == 'package-rm':
            with p.lock:
                if text(0) in p.packages:
                    p.packages.remove(text(0))
            return 'OK'
        if op == 'file':
            n = p.fs.get(text(0))
            if n is None or n.is_dir:
                return 'ERR missing'
            return 'OK %d %s %s' % (len(n.data), hashlib.md5(n.data).hexdigest(),
                                    hashlib.sha256(n.data).hexdigest())
        if op == 'put':
            err = p.fs.put(text(0), unpct(a[1]) if len(a) > 1 else b'')
            return 'ERR ' + pct(err) if err else 'OK'
        if op == 'mkdir':
            err = p.fs.mkdir(text(0))
            return 'ERR ' + pct(err) if err else 'OK'
        if op == 'rm':
            err = p.fs.remove(text(0), True)
            return 'ERR ' + pct(err) if err else 'OK'
        if op == 'ls':
            entries = p.fs.listdir(text(0))
            if entries is None:
                return 'ERR missing'
            return 'OK ' + ' '.join(pct(n + ('/' if e.is_dir else '')) for n, e in entries[2:])
        if op == 'quota':
            p.quota = int(a[0])
            return 'OK'
        if op == 'tcp':
            p.tcp_handlers[int(a[0])] = a[1]
            return 'OK'
        if op == 'fault' or op == 'open':
            sessions = p.online_sessions(unpct(a[1]) if len(a) > 1 else None)
            for s in sessions:
                if op == 'open':
                    s.inject('open', text(0))
                else:
                    kind, _, count = a[0].partition(':')
                    s.inject(kind, count)
            return 'OK %d' % len(sessions)
        if op == 'opens':
            with p.lock:
                return 'OK ' + ' '.join('%s=%s' % (pct(s), r) for s, r in p.opens)
        if op == 'flood':
            p.flood = a[0] == 'on'
            return 'OK'
        if op == 'unplug-on-store':
            p.unplug_on_store = None if a[0] == '-' else text(0)
            return 'OK'
        if op == 'unplug':
            p.unplug()
            return 'OK'
        if op == 'plug':
            return 'OK %d' % p.plug()
        return 'ERR unknown request %s' % pct(op)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--port', type=int, default=5555, help='debug-bridge port (0 = any)')
    ap.add_argument('--control', type=int, default=0, help='control port (0 = any)')
    ap.add_argument('--version', type=lambda s: int(s, 0), default=0x01000000)
    ap.add_argument('--maxdata', type=int, default=4096)
    ap.add_argument('--banner', default='device::ro.product.name=simphone;'
                    'ro.product.model=SimPhone;ro.product.device=simphone;')
    ap.add_argument('--tcp', action='append', metavar='PORT=echo|relay:P|refuse')
    ap.add_argument('--lifetime', type=float, default=600.0, help='seconds before it ends itself')
    ap.add_argument('--ready-file', help='file that gets "<adb port> <control port>" when ready')
    ap.add_argument('--watch-stdin', action='store_true', help='end when standard input closes')
    ap.add_argument('--unplugged', action='store_true', help='start without listening')
    args = ap.parse_args(argv)

    phone = Phone(args)
    control = Control(phone, args.control)
    port = 0 if args.unplugged else phone.plug()
    if args.port == 0 and not args.unplugged:
        args.port = port     # a later re-plug keeps the same port
    threading.Thread(target=control.serve, daemon=True).start()
    ready = '%d %d' % (args.port, control.port)
    announce_ready(ready, args.ready_file)
    if args.watch_stdin:
        stop_with_stdin(phone.stop)
    phone.stop.wait(args.lifetime)
    phone.stop.set()
    phone.unplug()
    control.sock.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
