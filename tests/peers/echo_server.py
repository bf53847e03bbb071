#!/usr/bin/python3
"""HTTP server on 127.0.0.1 that answers every request with its request line and body.

    echo_server.py [LOG]   binds a free port, prints it on one line, then serves. Each request
                           is answered with a text/html page holding "REQUEST <request line>"
                           and "BODY <body>" lines (the body as received, Content-length bytes)
                           and appended to LOG in the same two-line form. The server stops by
                           itself after 120 seconds without a request.
"""
import http.server
import sys


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def echo(self):
        length = int(self.headers.get("Content-length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        text = "REQUEST %s\nBODY %s\n" % (self.requestline, body.decode("latin-1"))
        if self.server.log:
            with open(self.server.log, "a", encoding="latin-1") as log:
                log.write(text)
        page = ("<html><head><title>echo</title></head><body><pre>\n%s</pre></body></html>\n"
                % text.replace("&", "&amp;").replace("<", "&lt;")).encode("latin-1")
        self.send_response(200)
        self.send_header("Content-type", "text/html")
        self.send_header("Content-length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    do_GET = echo
    do_POST = echo

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), EchoHandler)
    server.log = sys.argv[1] if len(sys.argv) > 1 else None
    server.timeout = 120
    print(server.server_address[1], flush=True)
    # handle_request returns after the timeout when no request came.
    while True:
        server.timed_out = False
        server.handle_timeout = lambda: setattr(server, "timed_out", True)
        server.handle_request()
        if server.timed_out:
            break


if __name__ == "__main__":
    main()
