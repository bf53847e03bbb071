#!/usr/bin/python3
"""Wall time from start to the last picture drawn, for this browser and for Dillo.

A page with N small GIFs (30 and 60) is served over HTTP and over HTTPS (a test CA
made here) by a threaded HTTP/1.1 server in this process that waits --delay seconds
before each answer, as a modest network's latency would. Every (variant, browser)
run starts the browser under one Xvfb with a fresh HOME and a cold cache; the
variants and the browsers alternate within each round.

"Last picture drawn" is measured the same way for both browsers: the server notes
when it finished sending each picture; once every picture of the page has been
sent, the CPU time of the browser (with all its helper processes) and of the X
server is polled every --poll seconds, and the browser is done when neither has
grown for --quiet seconds. The figure is the time of the last growth (the drawing
that followed the last picture), counted from the browser's start.
"""
import argparse
import http.server
import os
import shutil
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

RIG = os.environ.get("RIG", "/work/shared/peers-bench")
sys.path.insert(0, os.path.join(RIG, "lib"))
import proctree  # noqa: E402
from gui_bench import Xvfb, browser_env  # noqa: E402


def gif(width, height, colour):
    """A GIF of one colour; LZW with a clear code after every two pixels keeps codes 3 bits wide."""
    r, g, b = colour
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0))
    out += bytes([r, g, b, 255 - r, 255 - g, 255 - b])  # two-entry colour table
    out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02"
    codes = []
    for i in range(width * height):
        if i % 2 == 0:
            codes.append(4)
        codes.append(0 if (i // width + i % width) % 8 else 1)
    codes.append(5)
    bits, nbits, data = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    for i in range(0, len(data), 255):
        block = data[i:i + 255]
        out += bytes([len(block)]) + block
    out += b"\x00;"
    return bytes(out)


def make_site(root, counts):
    os.makedirs(root, exist_ok=True)
    for n in counts:
        d = os.path.join(root, f"p{n}")
        os.makedirs(d, exist_ok=True)
        tags = []
        for i in range(n):
            colour = ((i * 67) % 256, (i * 131 + 40) % 256, (i * 29 + 90) % 256)
            with open(os.path.join(d, f"pic{i}.gif"), "wb") as f:
                f.write(gif(32, 32, colour))
            tags.append(f'<img src="pic{i}.gif" width="32" height="32" alt="{i}">')
        with open(os.path.join(d, "index.html"), "w") as f:
            f.write(f"<html><head><title>{n} pictures</title></head><body>\n"
                    f"<h1>{n} pictures</h1>\n<p>\n" + "\n".join(tags) + "\n</p></body></html>\n")


def make_pki(pki):
    os.makedirs(pki, exist_ok=True)

    def run(*argv):
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-days", "2", "-subj", "/CN=Bench CA", "-keyout", f"{pki}/ca.key",
        "-out", f"{pki}/ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", f"{pki}/server.key", "-out", f"{pki}/server.csr")
    with open(f"{pki}/server.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", f"{pki}/server.csr", "-CA", f"{pki}/ca.pem",
        "-CAkey", f"{pki}/ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", f"{pki}/server.ext", "-out", f"{pki}/server.pem")


class Log:
    """What the server sent: (path, monotonic time the answer was finished)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []
        self.connections = 0

    def add(self, path):
        with self.lock:
            self.entries.append((path, time.monotonic()))

    def connect(self):
        with self.lock:
            self.connections += 1

    def reset(self):
        with self.lock:
            self.entries = []
            self.connections = 0

    def pictures_done(self, prefix, count):
        with self.lock:
            seen = {p for p, _ in self.entries if p.startswith(prefix) and p.endswith(".gif")}
            last = max((t for p, t in self.entries if p.startswith(prefix)), default=None)
        return len(seen) >= count, last


def serve(root, delay, log, tls_context=None):
    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def setup(self):
            log.connect()
            if tls_context is not None:
                self.request.settimeout(10)
                try:
                    self.request.do_handshake()
                except (OSError, ssl.SSLError):
                    pass
            super().setup()

        def send_head(self):
            time.sleep(delay)
            return super().send_head()

        def do_GET(self):
            super().do_GET()
            try:
                self.wfile.flush()
            except OSError:
                pass
            log.add(self.path)

        def log_message(self, *args):
            pass

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 128

        def get_request(self):
            sock, addr = super().get_request()
            if tls_context is not None:
                sock = tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
            return sock, addr

    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Watch:
    """CPU time of a process tree (schedstat, nanoseconds), members found by a /proc scan."""

    def __init__(self, root, exclude):
        self.tree = proctree.Tree(root, exclude=exclude)
        self.last_scan = 0.0
        self.live = {root}

    def cpu_ns(self):
        now = time.monotonic()
        if now - self.last_scan > 0.1:
            self.tree.reap()
            self.live = set(self.tree._scan())
            self.last_scan = now
        return sum(proctree.schedstat_ns(p) for p in self.live)


def measure(argv, env, xvfb, log, prefix, count, args):
    log.reset()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=env["HOME"], stdin=subprocess.DEVNULL,
                            stdout=args.logf, stderr=args.logf)
    watch = Watch(proc.pid, {xvfb.proc.pid})
    last_cpu = watch.cpu_ns() + xvfb.cpu_ns()
    last_change = t0
    status = "ok"
    while True:
        time.sleep(args.poll)
        now = time.monotonic()
        cpu = watch.cpu_ns() + xvfb.cpu_ns()
        if cpu > last_cpu + args.tolerance * 1e6:
            last_change = now
        last_cpu = cpu
        done, last_sent = pictures = log.pictures_done(prefix, count)
        if done and now - max(last_change, last_sent) >= args.quiet:
            break
        if watch.tree.root_status is not None:
            status = "exited"
            break
        if now - t0 > args.timeout:
            status = "timeout"
            break
    done, last_sent = log.pictures_done(prefix, count)
    shot = None
    if args.shots:
        shot = os.path.join(args.out_dir, f"shot-{os.path.basename(env['HOME'])}.png")
        subprocess.run(["import", "-display", xvfb.display, "-window", "root", shot],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watch.tree.kill_all()
    proc.returncode = 0
    with log.lock:
        pictures = len({p for p, _ in log.entries if p.endswith(".gif")})
        connections = log.connections
    end = max(last_change, last_sent or t0)
    return {"status": status if done else status + "/incomplete", "wall": end - t0,
            "sent": (last_sent - t0) if last_sent else None, "pictures": pictures,
            "connections": connections}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--talvira", required=True, help="the browser to measure")
    ap.add_argument("--talvira-name", default="talvira")
    ap.add_argument("--dillo", default=shutil.which("dillo") or "/usr/bin/dillo")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--counts", default="30,60")
    ap.add_argument("--schemes", default="http,https")
    ap.add_argument("--delay", type=float, default=0.05)
    ap.add_argument("--poll", type=float, default=0.005)
    ap.add_argument("--quiet", type=float, default=0.5)
    ap.add_argument("--tolerance", type=float, default=0.5, help="CPU ms per poll still counted as idle")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--shots", action="store_true", help="screenshot each run at its end")
    ap.add_argument("--out", default=None, help="results table (markdown)")
    args = ap.parse_args()

    args.talvira = os.path.abspath(args.talvira)
    proctree.become_subreaper()
    work = tempfile.mkdtemp(prefix="talvira-pictures.")
    args.out_dir = work
    counts = [int(c) for c in args.counts.split(",")]
    schemes = args.schemes.split(",")
    make_site(os.path.join(work, "site"), counts)
    make_pki(os.path.join(work, "pki"))
    log = Log()
    servers = {"http": serve(os.path.join(work, "site"), args.delay, log)}
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(work, "pki/server.pem"), os.path.join(work, "pki/server.key"))
    servers["https"] = serve(os.path.join(work, "site"), args.delay, log, ctx)
    ca = os.path.join(work, "pki/ca.pem")
    # Dillo's https filter trusts only the hashed directory /etc/ssl/certs: both browsers
    # run in a mount namespace where that directory holds the test CA alone.
    certs = os.path.join(work, "certs")
    os.makedirs(certs)
    shutil.copy(ca, certs)
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca], check=True,
                            capture_output=True, text=True).stdout.strip()
    os.symlink("ca.pem", os.path.join(certs, digest + ".0"))
    wrap = ["unshare", "--mount", "--", "sh", "-c",
            f'mount --bind "{certs}" /etc/ssl/certs && exec "$@"', "sh"]

    subjects = [
        (args.talvira_name, lambda url: wrap + [args.talvira, "-geometry", "1024x768", url]),
        ("dillo", lambda url: wrap + [args.dillo, "-g", "1024x768", url]),
    ]
    xvfb = Xvfb(log=os.path.join(work, "xvfb.log"))
    args.logf = open(os.path.join(work, "browsers.log"), "w")
    results = {}
    serial = 0
    try:
        for rnd in range(args.warmup + args.runs):
            for n in counts:
                for scheme in schemes:
                    order = subjects if (rnd + n // 30) % 2 == 0 else list(reversed(subjects))
                    for name, command in order:
                        serial += 1
                        home = os.path.join(work, f"home-{serial}")
                        env = browser_env(home, xvfb.display)
                        env["TALVIRA_CA_FILE"] = ca
                        env["SSL_CERT_FILE"] = ca
                        port = servers[scheme].server_address[1]
                        url = f"{scheme}://127.0.0.1:{port}/p{n}/index.html"
                        args.logf.write(f"### {name} {url} round {rnd}\n")
                        args.logf.flush()
                        r = measure(command(url), env, xvfb, log, f"/p{n}/", n, args)
                        tag = "warmup" if rnd < args.warmup else "run"
                        print(f"{tag} {rnd} {name:8s} {scheme:5s} {n:3d} {r['status']:8s} "
                              f"wall={r['wall']:.3f}s pictures={r['pictures']} "
                              f"connections={r['connections']}", flush=True)
                        if rnd >= args.warmup:
                            results.setdefault((scheme, n, name), []).append(r)
                        shutil.rmtree(home, ignore_errors=True)
    finally:
        xvfb.stop()
        args.logf.close()

    lines = [f"delay {args.delay * 1000:.0f} ms before each answer; {args.runs} runs "
             f"(+{args.warmup} warm-up), median wall time from start to the last picture drawn; "
             f"load {open('/proc/loadavg').read().split()[0]}; {os.cpu_count()} cores",
             "",
             f"| variant | {args.talvira_name} s | dillo s | ratio | {args.talvira_name} connections "
             f"| dillo connections | incomplete runs |",
             "|---|---|---|---|---|---|---|"]
    for scheme in schemes:
        for n in counts:
            ours = results.get((scheme, n, args.talvira_name), [])
            theirs = results.get((scheme, n, "dillo"), [])
            if not ours or not theirs:
                continue
            a = statistics.median(r["wall"] for r in ours)
            b = statistics.median(r["wall"] for r in theirs)
            bad = sum(1 for r in ours + theirs if r["status"] != "ok")
            ca_ = statistics.median(r["connections"] for r in ours)
            cb = statistics.median(r["connections"] for r in theirs)
            lines.append(f"| {scheme} {n} pictures | {a:.3f} | {b:.3f} | {a / b:.2f} | {ca_:g} | {cb:g} | {bad} |")
    table = "\n".join(lines) + "\n"
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table)
    if not args.shots:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print(f"screenshots in {work}")


if __name__ == "__main__":
    main()
