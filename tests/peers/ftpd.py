#!/usr/bin/python3
# Anonymous read-only FTP server on 127.0.0.1 for the FTP client tests (pyftpdlib).
#
# Usage: ftpd.py ROOT [--no-size] [--masquerade ADDRESS] [--log FILE]
# Prints "PORT <n>" once it listens, then serves until killed.
#   --no-size     refuse the SIZE command ("500 SIZE not understood.")
#   --masquerade  name ADDRESS in PASV replies instead of the real one
#   --log         append every command line received to FILE
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--masquerade")
    parser.add_argument("--log")
    args = parser.parse_args()

    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm="elr")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if args.log:
                with open(args.log, "a") as log:
                    log.write(line + "\n")
            if args.no_size and cmd == "SIZE":
                self.respond("500 SIZE not understood.")
                return
            super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.banner = "Talvira test server ready."
    if args.masquerade:
        Handler.masquerade_address = args.masquerade

    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    sys.exit(main())
