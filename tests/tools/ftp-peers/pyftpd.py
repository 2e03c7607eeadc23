#!/usr/bin/python3
"""pyftpdlib servers of the FTP client tests, for the size fall-backs vsftpd never needs:
  --base      no SIZE: the client reads the size from STAT
  --base + 1  no SIZE and no STAT: the client reads the size from a LIST in active mode
  --base + 2  every command, but its PASV replies name 127.0.0.2, where nothing listens
All serve ROOT anonymously, listen on 127.0.0.1 only, take passive ports from --pasv on (three
each) and end by themselves after --lifetime seconds."""

import argparse
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def handler(removed, pasv_first, root, masquerade=None):
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)

    class Handler(FTPHandler):
        # STAT stays known to the command table (pyftpdlib looks it up during transfers) and is
        # refused by its handler instead.
        proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                      if k not in removed or k == "STAT"}

        def ftp_STAT(self, path):
            if "STAT" in removed:
                self.respond("502 Command not implemented.")
            else:
                FTPHandler.ftp_STAT(self, path)

    Handler.authorizer = authorizer
    Handler.passive_ports = range(pasv_first, pasv_first + 3)
    Handler.masquerade_address = masquerade
    Handler.permit_foreign_addresses = False
    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--base", type=int, required=True)
    parser.add_argument("--pasv", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--lifetime", type=float, default=1800)
    args = parser.parse_args()
    servers = [
        FTPServer(("127.0.0.1", args.base), handler({"SIZE"}, args.pasv, args.root)),
        FTPServer(("127.0.0.1", args.base + 1),
                  handler({"SIZE", "STAT"}, args.pasv + 3, args.root)),
        FTPServer(("127.0.0.1", args.base + 2), handler(set(), args.pasv + 6, args.root, "127.0.0.2")),
    ]
    # The servers share pyftpdlib's one I/O loop: serving one serves them all.
    threading.Timer(args.lifetime, lambda: [s.close_all() for s in servers]).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
