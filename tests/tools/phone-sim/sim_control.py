"""Starts a simulated phone or its hall app as a child process and speaks its control protocol."""

import json
import os
import socket
import subprocess
import sys
from urllib.parse import quote, unquote_to_bytes

HERE = os.path.dirname(os.path.abspath(__file__))


def pct(b):
    if isinstance(b, str):
        b = b.encode('utf-8')
    return quote(b, safe='') if b else '-'


def unpct(s):
    return b'' if s == '-' else unquote_to_bytes(s)


class SimProcess:
    """A simulator started as a child process that prints "READY <port> <control port>", and its
    control connection; it ends when the control says quit or its standard input closes."""

    def __init__(self, what, cmd, timeout):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().split()
        if len(line) != 3 or line[0] != 'READY':
            self.proc.kill()
            raise RuntimeError('%s did not start: %r' % (what, line))
        self.port, self.control = int(line[1]), int(line[2])
        self.sock = socket.create_connection(('127.0.0.1', self.control), timeout=timeout)
        self.file = self.sock.makefile('rwb')

    def req(self, *words):
        """The words of an OK reply after "OK"; an ERR reply raises."""
        self.file.write(' '.join(words).encode() + b'\n')
        self.file.flush()
        reply = self.file.readline().decode().rstrip('\n').split(' ')
        if reply[0] != 'OK':
            raise RuntimeError('control request %r failed: %s' % (words, ' '.join(reply)))
        return reply[1:]

    def close(self):
        try:
            self.req('quit')
        except (OSError, RuntimeError):
            pass
        self.sock.close()
        self.proc.stdin.close()
        self.proc.stdout.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class PhoneSim(SimProcess):
    """with PhoneSim(port=0) as sim: sim.port, sim.req('log') ..."""

    def __init__(self, port=0, lifetime=300, extra=()):
        cmd = [sys.executable, os.path.join(HERE, 'phone_sim.py'), '--port', str(port),
               '--lifetime', str(lifetime), '--watch-stdin'] + list(extra)
        super().__init__('simulated phone', cmd, 10)

    def req(self, *words):
        return [w for w in super().req(*words) if w]

    def log(self):
        return [unpct(w).decode('utf-8') for w in self.req('log')]

    def file_hash(self, path):
        return self.req('file', pct(path))


class HallAppSim(SimProcess):
    """with HallAppSim(port=0) as hall: hall.port (its service), hall.req('links') ..."""

    def __init__(self, port=0, lifetime=300, extra=()):
        cmd = [sys.executable, os.path.join(HERE, 'hall_app.py'), '--port', str(port),
               '--lifetime', str(lifetime), '--watch-stdin'] + list(extra)
        super().__init__('simulated hall app', cmd, 10)

    def req(self, *words):
        return [w for w in super().req(*words) if w]

    def set_reply(self, body_type, **fields):
        self.req('reply', str(body_type), pct(json.dumps(fields)))

    def log(self):
        """The requests received, as dicts {"type", "version", "requestId", "body"}."""
        return [json.loads(unpct(w).decode('utf-8')) for w in self.req('log')]

    def sent(self):
        """(body type, request id) of every envelope sent."""
        return [tuple(int(x) for x in w.split(':')) for w in self.req('sent')]
