"""Who listens on a TCP port of this machine: for the messages of tests that find a port they
lock taken by a program they did not start.

Reads /proc/net/tcp (and tcp6) for the listening socket and /proc/*/fd for its process.
"""
import os

LISTEN = '0A'


def _listening_inodes(port):
    inodes = set()
    for table in ('/proc/net/tcp', '/proc/net/tcp6'):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    local, state, inode = fields[1], fields[3], fields[9]
                    if state == LISTEN and int(local.rsplit(':', 1)[1], 16) == port:
                        inodes.add(inode)
        except OSError:
            pass
    return inodes


def _describe(pid):
    with open('/proc/%s/cmdline' % pid, 'rb') as f:
        text = b' '.join(f.read().split(b'\0')).decode('utf-8', 'replace').strip()
    if 'wineserver' in text:
        # Wine programs leave their sockets to the wineserver: its prefix names the build.
        try:
            with open('/proc/%s/environ' % pid, 'rb') as f:
                for entry in f.read().split(b'\0'):
                    if entry.startswith(b'WINEPREFIX='):
                        text += ', the wineserver of ' + entry[11:].decode('utf-8', 'replace')
        except OSError:
            pass
    return text


def holder(port):
    """The processes that hold the listening socket of the port ("pid N: command line", several
    joined by "; "; under Wine the wineserver holds it too), "an unknown program" when they cannot
    be seen, or None when nothing listens."""
    inodes = _listening_inodes(port)
    if not inodes:
        return None
    wanted = {'socket:[%s]' % i for i in inodes}
    found = []
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            fds = os.listdir('/proc/%s/fd' % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink('/proc/%s/fd/%s' % (pid, fd)) in wanted:
                    found.append('pid %s: %s' % (pid, _describe(pid)))
                    break
            except OSError:
                continue
    return '; '.join(found) if found else 'an unknown program'


def held_by_another(port, who):
    return ('port %d is held by a program this test did not start (%s), although the test holds '
            "the port's lock" % (port, who))
