#!/usr/bin/python3
# A Gopher server on 127.0.0.1 that answers every request with one fixed file.
#
# Usage: gopher_static.py RESPONSE_FILE [--log FILE]
# Prints "PORT <n>" once it listens. With --log each request line is appended to
# FILE exactly as received (its carriage return and line feed included) before
# the answer is sent.
import argparse
import socket
import sys
import threading


def serve(conn, args):
    request = b""
    while not request.endswith(b"\n") and len(request) < 65536:
        piece = conn.recv(1)
        if not piece:
            break
        request += piece
    if args.log:
        with open(args.log, "ab") as log:
            log.write(request)
    with open(args.response, "rb") as response:
        conn.sendall(response.read())


def serve_safely(conn, args):
    try:
        serve(conn, args)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("response")
    parser.add_argument("--log")
    args = parser.parse_args()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_safely, args=(conn, args), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
