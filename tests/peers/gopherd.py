#!/usr/bin/python3
# Runs pygopherd on 127.0.0.1 over a fixture tree for the Gopher client tests.
#
# Usage: gopherd.py ROOT [--log FILE]
# Prints "PORT <n>" once it listens, then serves until killed. With --log every
# request is appended to FILE as "<protocol class>: <selector>".
import argparse
import configparser
import os
import sys
import tempfile

from pygopherd import initialization, logger


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--log")
    args = parser.parse_args()

    config = configparser.ConfigParser()
    config.read("/etc/pygopherd/pygopherd.conf")
    settings = config["pygopherd"]
    settings["interface"] = "127.0.0.1"
    settings["port"] = "0"
    settings["servername"] = "127.0.0.1"
    settings["servertype"] = "ThreadingTCPServer"
    settings["usechroot"] = "no"
    settings["detach"] = "no"
    settings["root"] = os.path.abspath(args.root)
    settings.pop("pidfile", None)
    config["logger"]["logmethod"] = "none"
    # Executable files answer searches (the "find" item of the fixture tree).
    handlers = config["handlers.HandlerMultiplexer"]["handlers"]
    config["handlers.HandlerMultiplexer"]["handlers"] = handlers.replace(
        "file.FileHandler", "scriptexec.ExecHandler, file.FileHandler")
    # No directory cache files in the fixture tree.
    config["handlers.dir.DirHandler"]["cachetime"] = "0"

    with tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False) as conf:
        config.write(conf)
    try:
        server = initialization.initialize(conf.name)
    finally:
        os.unlink(conf.name)

    if args.log:
        def log(message):
            # "127.0.0.1 [GopherPlusProtocol/FileHandler]: /readme.txt"
            if "[" in message and "]: " in message:
                kind = message.split("[", 1)[1].split("/", 1)[0]
                with open(args.log, "a") as out:
                    out.write("%s: %s\n" % (kind, message.split("]: ", 1)[1]))
        logger.log = log

    print("PORT %d" % server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
