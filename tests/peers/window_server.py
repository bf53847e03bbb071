#!/usr/bin/python3
"""HTTP server on 127.0.0.1 for the window tests: serves files, and answers some paths slowly,
never, or with a type nothing shows.

    window_server.py DIR   binds a free port, prints "PORT <n>" on one line, then serves the
                           files of DIR (".html" as text/html). Special paths:
                             /stall        reads the request and never answers (the connection
                                           stays open until the client goes)
                             /slow/NAME    serves DIR/NAME after 1.5 seconds
                             /blob/NAME    serves some bytes as application/x-talvira-unknown
                             /drip/NAME    serves DIR/NAME in ten pieces over a second and a half
                           Every request line is appended to DIR/requests.log. The server stops
                           by itself after 120 seconds without a request.
"""
import http.server
import os
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.server.last = time.time()
        with open(os.path.join(self.server.root, "requests.log"), "a") as log:
            log.write(self.requestline + "\n")
        path = self.path.split("?")[0]
        if path == "/stall":
            while not self.server.stopping.is_set():
                time.sleep(0.2)
            return
        if path.startswith("/blob/"):
            return self.answer(b"\x1f\x8b\x08 not a page \x00\x01\x02", "application/x-talvira-unknown")
        drip = path.startswith("/drip/")
        if drip:
            path = path[len("/drip"):]
        if path.startswith("/slow/"):
            time.sleep(1.5)
            path = path[len("/slow"):]
        name = os.path.normpath(os.path.join(self.server.root, path.lstrip("/")))
        if not name.startswith(self.server.root) or not os.path.isfile(name):
            return self.answer(b"<title>Not here</title><h1>404 Not here</h1>", "text/html", 404)
        with open(name, "rb") as f:
            data = f.read()
        kind = "text/html" if name.endswith(".html") else "image/gif" if name.endswith(".gif") else "text/plain"
        self.answer(data, kind, drip=drip)

    def answer(self, data, kind, code=200, drip=False):
        self.send_response(code)
        self.send_header("Content-type", kind)
        self.send_header("Content-length", str(len(data)))
        self.end_headers()
        if not drip:
            self.wfile.write(data)
            return
        step = max(1, (len(data) + 9) // 10)
        for start in range(0, len(data), step):
            self.wfile.write(data[start:start + step])
            self.wfile.flush()
            time.sleep(0.15)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.root = os.path.abspath(sys.argv[1])
    server.stopping = threading.Event()
    server.last = time.time()
    server.timeout = 1
    print("PORT %d" % server.server_address[1], flush=True)
    while time.time() - server.last < 120:
        server.handle_request()
    server.stopping.set()


if __name__ == "__main__":
    main()
