#!/usr/bin/python3
# An HTTP and Gopher server on 127.0.0.1 that lies in chosen ways, for the tests of
# the clients' bounds, time-outs and framing. Prints "PORT <n>" once it listens.
#
# An HTTP request's path chooses the lie (a query "?to=URL" names a target):
#   /ok            a small page (the control case)
#   /silent        reads the request and never answers
#   /stall-body    a header, half the announced body, then nothing
#   /bigstatus     a status line that never ends
#   /bigheader     header lines that never end
#   /endless       a body that never ends
#   /gzipbomb      16 MB of zeros as a gzip body of 16 KB (Content-Encoding: gzip)
#   /slowenc       a body in an encoding "x-slow" (a test's converter takes its time)
#   /reset         announces 100000 bytes, sends 1000, then resets the connection
#   /short         announces 1000 bytes, sends 10 and closes
#   /badchunk      a chunked body whose second size line is junk
#   /cutchunk      a chunked body that ends before its last chunk
#   /goodchunk     a well-framed chunked body
#   /redirect      302 to the ?to= URL
#   /refresh       a page that refreshes at once to the ?to= URL
#   /imgpage       a page with a picture at the ?to= URL
#   /telnet        an application/x-telnet body that tries an option as the host
#   /count         a small page; /hits tells how many requests came so far
# A Gopher selector chooses the same way: "silent", "telnet" (hostile terminal
# items), "endless" (a menu without end), "million" (a million items).
import gzip
import socket
import struct
import sys
import threading
import time
import urllib.parse

hits = 0
hits_lock = threading.Lock()
BOMB = gzip.compress(b"\0" * (16 << 20), 9)


def hold(conn):
    # Keeps the connection open, sending nothing, until the client hangs up.
    conn.settimeout(None)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def send(conn, data):
    if isinstance(data, str):
        data = data.encode("latin-1")
    conn.sendall(data)


def http(conn, first):
    global hits
    request = first
    while b"\r\n\r\n" not in request and b"\n\n" not in request:
        more = conn.recv(4096)
        if not more:
            return
        request += more
    line = request.split(b"\r\n", 1)[0].decode("latin-1")
    target = line.split(" ")[1] if " " in line else "/"
    parsed = urllib.parse.urlparse(target)
    path = parsed.path
    to = urllib.parse.parse_qs(parsed.query).get("to", [""])[0]
    with hits_lock:
        hits += 1
    head = "HTTP/1.0 200 OK\r\n"
    if path == "/ok" or path == "/count":
        send(conn, head + "Content-Type: text/html\r\n\r\n<title>ok</title><p>All is well.\n")
    elif path == "/hits":
        send(conn, head + "Content-Type: text/plain\r\n\r\n%d\n" % hits)
    elif path == "/silent":
        hold(conn)
    elif path == "/stall-body":
        send(conn, head + "Content-Type: text/plain\r\nContent-Length: 2000\r\n\r\n" + "x" * 1000)
        hold(conn)
    elif path == "/bigstatus":
        send(conn, "HTTP/1.0 200 ")
        while True:
            send(conn, "x" * 65536)
    elif path == "/bigheader":
        send(conn, head)
        while True:
            send(conn, "X-Again: and again and again\r\n" * 1000)
    elif path == "/endless":
        send(conn, head + "Content-Type: text/plain\r\n\r\n")
        while True:
            send(conn, "endless " * 8192)
    elif path == "/gzipbomb":
        send(conn, head + "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n"
             "Content-Length: %d\r\n\r\n" % len(BOMB))
        send(conn, BOMB)
    elif path == "/slowenc":
        send(conn, head + "Content-Type: text/plain\r\nContent-Encoding: x-slow\r\n\r\nslow")
    elif path == "/reset":
        send(conn, head + "Content-Type: text/plain\r\nContent-Length: 100000\r\n\r\n" + "r" * 1000)
        time.sleep(0.2)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif path == "/short":
        send(conn, head + "Content-Type: text/plain\r\nContent-Length: 1000\r\n\r\nonly a bit")
    elif path == "/badchunk":
        send(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
             "6\r\nhello \r\nZZ\r\nFRAMING-JUNK\r\n0\r\n\r\n")
    elif path == "/cutchunk":
        send(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
             "6\r\nhello \r\n")
    elif path == "/goodchunk":
        send(conn, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
             "6\r\nhello \r\n5;x=1\r\nworld\r\n0\r\nTrailer: t\r\n\r\n")
    elif path == "/redirect":
        send(conn, "HTTP/1.0 302 Found\r\nLocation: %s\r\nContent-Type: text/html\r\n\r\nmoved" % to)
    elif path == "/refresh":
        send(conn, head + "Content-Type: text/html\r\n\r\n<title>leaving</title>"
             "<meta http-equiv=\"refresh\" content=\"0; url=%s\"><p>Leaving.\n" % to)
    elif path == "/imgpage":
        send(conn, head + "Content-Type: text/html\r\n\r\n<title>pictures</title>"
             "<p>Before <img src=\"%s\" alt=\"[pic]\"> after.\n" % to)
    elif path == "/telnet":
        send(conn, head + "Content-Type: application/x-telnet\r\n\r\n"
             "--trace=/tmp/talvira-trace-victim 127.0.0.1 23\n")
    else:
        send(conn, "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nno such lie\n")


def gopher(conn, first):
    selector = first
    while b"\n" not in selector:
        more = conn.recv(4096)
        if not more:
            return
        selector += more
    selector = selector.split(b"\r")[0].split(b"\n")[0].decode("latin-1")
    if selector == "silent":
        hold(conn)
    elif selector == "telnet":
        send(conn, "8Library\tguest\tlib.example\t23\r\n"
             "8Trace\tu\t--trace=/tmp/talvira-trace-victim\t23\r\n"
             "8Login option\t-froot\tlib.example\t23\r\n"
             "TBad port\tops\tibm.example\t23 -x\r\n.\r\n")
    elif selector == "endless":
        n = 0
        while True:
            send(conn, "".join("0Item %d\t/i/%d\tg.example\t70\r\n" % (i, i)
                               for i in range(n, n + 1000)))
            n += 1000
    elif selector == "million":
        chunk = []
        for i in range(1000000):
            chunk.append("0Item %d\t/i/%d\tg.example\t70\r\n" % (i, i))
            if len(chunk) == 10000:
                send(conn, "".join(chunk))
                chunk = []
        send(conn, "".join(chunk) + ".\r\n")
    else:
        send(conn, "3No such lie\t\terror.host\t1\r\n.\r\n")


def serve(conn):
    try:
        conn.settimeout(60)
        first = conn.recv(4096)
        if not first:
            return
        if first.startswith(b"GET ") or first.startswith(b"POST "):
            http(conn, first)
        else:
            gopher(conn, first)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
