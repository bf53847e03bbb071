# An HTTP peer for the concurrent picture loads, on 127.0.0.1 (a free port, printed as
# "PORT n"). Usage: picture_peer.py MODE LOG [DELAY_MS]
#   MODE http10          an HTTP/1.0-only server: one request per connection
#   MODE keepalive       HTTP/1.1 with keep-alive
#   MODE keepalive-drop  HTTP/1.1 with keep-alive that closes a connection without an
#                        answer when the second request comes on it
# Paths: /pic/NAME answers "picture NAME" (image/gif) after DELAY_MS, /chunked/NAME the
# same in two chunks (keep-alive modes); /stall never answers;
# /die announces 1000 bytes, sends 10 and closes; /gif/NAME serves the file NAME from the
# directory in the PICTURES environment variable (NAME.html as text/html); /dropalways
# closes without an answer.
# LOG gets "open ID ACTIVE" for each connection (ACTIVE: connections open at once) and
# "request ID N LINE | HEADER-NAMES" for each request (N: its number on the connection),
# and "served ID PATH TIME" once an answer's body is sent.
import os, socket, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

mode, log_path = sys.argv[1], sys.argv[2]
delay = int(sys.argv[3]) / 1000.0 if len(sys.argv) > 3 else 0.0
lock = threading.Lock()
state = {"next": 0, "active": 0}
log = open(log_path, "a", buffering=1)


def note(text):
    with lock:
        log.write(text + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0" if mode == "http10" else "HTTP/1.1"

    def setup(self):
        super().setup()
        # As servers that keep connections alive do: small answers go out at once.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with lock:
            state["next"] += 1
            state["active"] += 1
            self.conn_id = state["next"]
            active = state["active"]
        self.count = 0
        self.open = True
        note("open %d %d" % (self.conn_id, active))

    def release(self):
        with lock:
            if self.open:
                self.open = False
                state["active"] -= 1

    def finish(self):
        try:
            super().finish()
        finally:
            self.release()

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.count += 1
        names = ",".join(k.lower() for k in self.headers.keys())
        note("request %d %d %s | %s | cookie=%s" % (self.conn_id, self.count, self.requestline,
                                                     names, self.headers.get("Cookie", "")))
        if self.path == "/stall":
            time.sleep(3600)
            return
        if self.path == "/dropalways" or (mode == "keepalive-drop" and self.count == 2):
            self.close_connection = True
            return
        if delay:
            time.sleep(delay)
        if self.path == "/die":
            self.send_response(200)
            self.send_header("Content-Type", "image/gif")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.path.startswith("/chunked/"):
            body = ("picture " + self.path[9:]).encode()
            self.send_response(200)
            self.send_header("Content-Type", "image/gif")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            half = len(body) // 2
            for part in (body[:half], body[half:]):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        if self.path.startswith("/gif/"):
            body = open(os.path.join(os.environ["PICTURES"], self.path[5:]), "rb").read()
        elif self.path.startswith("/pic/"):
            body = ("picture " + self.path[5:]).encode()
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/html" if self.path.endswith(".html") else "image/gif")
        self.send_header("Content-Length", str(len(body)))
        if self.path.startswith("/pic/cookie"):
            self.send_header("Set-Cookie", "seen=" + self.path[11:] + "; Path=/")
        self.end_headers()
        # An HTTP/1.0 client may open its next connection once the body is whole, before
        # this one is closed: it no longer counts as open from before its last byte.
        self.wfile.write(body[:-1])
        self.wfile.flush()
        if mode == "http10":
            self.release()
        self.wfile.write(body[-1:])
        self.wfile.flush()
        note("served %d %s %.3f" % (self.conn_id, self.path, time.time()))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


server = Server(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
