#!/usr/bin/python3
# A scripted FTP server on 127.0.0.1 that misbehaves in chosen ways, for the FTP client tests.
#
# Usage: ftp_hostile.py MODE [--pasv TEXT] [--size TEXT] [--names N] [--data TEXT]
# Prints "PORT <n>" once it listens. Modes:
#   endless    the greeting is an endless multi-line reply
#   refuse     the greeting refuses service with a reply full of HTML characters
#   pasv       logs in normally and answers PASV with --pasv TEXT
#   neverclose answers SIZE with --size TEXT, sends --data TEXT on RETR and keeps
#              the data connection open
#   biglist    refuses RETR and lists --names N names on NLST
import argparse
import socket
import sys
import threading
import time


def serve(conn, args):
    f = conn.makefile("rwb", 0)

    def send(text):
        f.write(text.encode("latin-1"))

    if args.mode == "endless":
        try:
            n = 0
            while True:
                send("220-This greeting never ends, line %d\r\n" % n)
                n += 1
        except OSError:
            return
    if args.mode == "refuse":
        send('421-Too many <users> & "friends"\r\n421 Service not available.\r\n')
        return

    send("220 Hostile test server.\r\n")
    data_listener = None
    data = None
    while True:
        line = f.readline()
        if not line:
            return
        cmd = line.decode("latin-1").strip()
        word = cmd.split(" ")[0].upper()
        if word == "USER":
            send("331 Send password.\r\n")
        elif word == "PASS":
            send("230 Logged in.\r\n")
        elif word == "TYPE":
            send("200 Binary.\r\n")
        elif word == "PASV":
            if args.mode == "pasv":
                send(args.pasv + "\r\n")
                continue
            data_listener = socket.socket()
            data_listener.bind(("127.0.0.1", 0))
            data_listener.listen(1)
            port = data_listener.getsockname()[1]
            send("227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (port // 256, port % 256))
            data, _ = data_listener.accept()
        elif word == "SIZE":
            send((args.size or "550 No size.") + "\r\n")
        elif word == "RETR":
            if args.mode == "neverclose":
                send("150 Sending.\r\n")
                data.sendall(args.data.encode("latin-1"))
                time.sleep(3600)
            else:
                send("550 Not a plain file.\r\n")
        elif word == "CWD":
            send("250 Directory changed.\r\n")
        elif word == "NLST":
            send("150 Here it comes.\r\n")
            chunk = []
            for i in range(args.names):
                chunk.append("name%07d\r\n" % (args.names - 1 - i))
                if len(chunk) == 4096:
                    data.sendall("".join(chunk).encode())
                    chunk = []
            data.sendall("".join(chunk).encode())
            data.close()
            data = None
            send("226 Done.\r\n")
        else:
            send("502 Not implemented.\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    parser.add_argument("--pasv", default="227 Entering Passive Mode")
    parser.add_argument("--size")
    parser.add_argument("--names", type=int, default=0)
    parser.add_argument("--data", default="")
    args = parser.parse_args()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=lambda c=conn: serve_safely(c, args), daemon=True).start()


def serve_safely(conn, args):
    try:
        serve(conn, args)
    except OSError:
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    sys.exit(main())
