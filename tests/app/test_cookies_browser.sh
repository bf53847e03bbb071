#!/bin/bash
# Cookies in the running browser against nginx: a sign-in form posts, the 302 sets the session
# cookie and the account page (cached before as "Please sign in") is fetched again with it; after
# Quit and a new start only the persistent cookie is sent; a picture from another site keeps no
# cookie; about:cookies lists the jar and its link deletes every cookie.
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
tmp=$(mktemp -d /tmp/talvira-cookiebrowser-XXXXXX)
peer=
own_xvfb=
cleanup() {
    [ -n "$peer" ] && bash "$src/tests/peers/nginx_cookies.sh" stop "$tmp/peer" || true
    [ -n "$own_xvfb" ] && stop_xvfb
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$program" ] || fail "the browser $program was not built"
if [ -z "${DISPLAY:-}" ]; then
    . "$src/scripts/xvfb.sh"
    start_xvfb
    own_xvfb=yes
fi
mkdir -p "$tmp/home" "$tmp/cache"
export HOME=$tmp/home
http=$(bash "$src/tests/peers/nginx_cookies.sh" start "$tmp/peer") || fail "nginx did not start"
peer=yes
shots=${TALVIRA_COOKIE_SHOTS:-$tmp}

export LSAN_OPTIONS=suppressions=$src/tests/fixtures/soak/lsan.supp:print_suppressions=0
python3 - "$program" "$http" "$tmp" "$shots" <<'PY' || fail "see above"
import os, re, socket, stat, subprocess, sys, time

program, http, tmp, shots = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
base = "http://127.0.0.1:%s" % http
failures = []

def check(condition, text):
    print(("ok: " if condition else "FAIL: ") + text, flush=True)
    if not condition:
        failures.append(text)

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

class Browser:
    def __init__(self, first):
        self.port = free_port()
        self.title = "talvira-cookies-%d-%d" % (os.getpid(), self.port)
        self.log = open(tmp + "/browser.log", "ab")
        self.proc = subprocess.Popen(
            [program, "-title", self.title, "-xrm", "*inPort: %d" % self.port,
             "-xrm", "*cacheOff: false", "-xrm", "*cacheDir: " + tmp + "/cache",
             "-xrm", "*cacheInfoFiles: " + tmp + "/none",
             "-xrm", "*html.anchorColor: #0000ff", "-geometry", "700x500+0+0", first],
            stdout=self.log, stderr=self.log)
        self.sync()
        self.window = subprocess.run(["xdotool", "search", "--name", "^%s$" % self.title],
                                     capture_output=True, text=True).stdout.split()[0]

    def send(self, message):
        deadline = time.time() + 60
        while True:
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                break
            except OSError:
                if self.proc.poll() is not None or time.time() > deadline:
                    sys.exit("FAIL: the browser's input port did not open")
                time.sleep(0.2)
        # Pushes carry the token the browser left for its user.
        token_file = os.path.expanduser("~/.talvira_remote-%d" % self.port)
        runtime = os.environ.get("XDG_RUNTIME_DIR")
        if runtime and os.path.exists(os.path.join(runtime, "talvira-remote-%d" % self.port)):
            token_file = os.path.join(runtime, "talvira-remote-%d" % self.port)
        token = open(token_file).read().strip().encode()
        head, rest = message.split(b"\n", 1)
        s.sendall(head + b"\nTalvira-Token: " + token + b"\r\n" + rest)
        s.shutdown(socket.SHUT_WR)
        s.settimeout(60)
        while s.recv(256):
            pass
        s.close()

    def sync(self):
        # The browser reads the next message only when the previous command is done.
        self.send(b"GET / HTTP/1.0\r\n\r\n")

    def push(self, url):
        self.send(("GET / HTTP/1.0\r\nLocation: %s\r\n\r\n" % url).encode())
        self.sync()

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        time.sleep(0.3)
        self.sync()

    def quit(self):
        subprocess.run(["xdotool", "mousemove", "350", "300", "key", "q"], check=True)
        # The key asks before it quits; "y" answers.
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "y"], check=True)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            failures.append("the browser did not quit")

    def controls(self):
        """Screen centres of the form controls: the small windows on the document view."""
        tree = subprocess.run(["xwininfo", "-tree", "-id", self.window],
                              capture_output=True, text=True).stdout
        nodes, stack = [], []
        for line in tree.splitlines():
            m = re.match(r"(\s*)(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$", line)
            if not m:
                continue
            indent = len(m.group(1))
            while stack and nodes[stack[-1]][1] >= indent:
                stack.pop()
            nodes.append([m.group(2), indent, stack[-1] if stack else None] + [int(v) for v in m.groups()[2:]])
            stack.append(len(nodes) - 1)
        children = lambda p: [i for i, n in enumerate(nodes) if n[2] == p]
        html = view = None
        for p in range(len(nodes)):
            for c in children(p):
                C, P = nodes[c], nodes[p]
                if C[5] == 0 and C[6] == 0 and C[4] > 100 and C[3] >= P[3] - 20 and C[4] >= P[4] - 20:
                    html, view = p, c
        if html is None:
            return []
        H = nodes[html]
        bar = lambda n: n[3] <= 1 or n[4] <= 1 or (n[3] <= 20 and n[4] >= H[4] // 2) or (n[4] <= 20 and n[3] >= H[3] // 2)
        found = [nodes[c] for c in children(html) + children(view) if c != view and not bar(nodes[c])]
        return sorted(((n[7] + n[3] // 2, n[8] + n[4] // 2) for n in found), key=lambda p: (p[1], p[0]))

def screenshot(name):
    path = "%s/%s.png" % (shots, name)
    subprocess.run(["import", "-window", "root", "-crop", "700x500+0+0", path], check=True)
    return path

def blue_pixels():
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True, check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", shot)
    data, width = shot[header.end():], int(header.group(1))
    found, at = [], data.find(b"\x00\x00\xff")
    while at >= 0:
        if at % 3 == 0:
            found.append((at // 3 % width, at // 3 // width))
        at = data.find(b"\x00\x00\xff", at + 1)
    return found

def log():
    time.sleep(0.2)  # nginx logs a request just after it has answered it
    try:
        return open(tmp + "/peer/access.log").read().splitlines()
    except FileNotFoundError:
        return []

def requests(uri, host="127.0.0.1"):
    """The Cookie lines of the requests for uri, in order."""
    out = []
    for line in log():
        m = re.match(r"(\S+) (\S+) (\S+) cookie=\[(.*)\]$", line)
        if m and m.group(2) == host and m.group(3) == uri:
            out.append(m.group(4))
    return out

def cookies(line):
    return set(c.strip() for c in line.split(";")) - {"-", ""}

# The account page before signing in: shown, and cached by the browser.
b = Browser(base + "/account")
check(requests("/account") == ["-"], "the account page is first asked for without cookies")

b.push(base + "/signin.html")
spots = b.controls()
check(len(spots) == 2, "the sign-in form shows a text field and a button (%d controls)" % len(spots))
if len(spots) == 2:
    b.click(*spots[1])
check(requests("/signin") == ["-"], "the form posts to /signin")
sent = requests("/account")
check(len(sent) == 2 and cookies(sent[-1]) == {"session=s3cr3t", "remember=alice"},
      "the 302's cookies go with the request for the account page, not its cached copy: %s" % sent)
screenshot("signed-in")

b.push(base + "/page.html")
own, other = requests("/pixel.gif"), requests("/pixel.gif", "localhost")
check(own and cookies(own[0]) == {"session=s3cr3t", "remember=alice"},
      "a picture from the page's own server sends its cookies: %s" % own)
check(other and set(other) == {"-"}, "the picture from another site is fetched without cookies: %s" % other)
b.quit()

jar = os.path.join(os.environ["HOME"], ".talvira_cookies")
st = os.stat(jar)
text = open(jar).read()
check(stat.S_IMODE(st.st_mode) == 0o600, "the cookie file has mode 0600")
check("\tremember\talice" in text and "\ttracker\t1" in text and "session" not in text.split("\n\n", 1)[-1],
      "the file keeps the persistent cookies and no session cookie")
check("localhost" not in text, "the other site's picture left no cookie")

# A new start: the persistent cookie is sent, the session cookie is gone.
b = Browser(base + "/account")
check(cookies(requests("/account")[-1]) == {"remember=alice", "tracker=1"},
      "after a new start only the persistent cookies are sent")
screenshot("after-restart")

b.push("about:cookies")
screenshot("about-cookies")
links = blue_pixels()
check(len(links) > 0, "about:cookies shows its links")
if links:
    top = min(y for x, y in links)
    row = [x for x, y in links if y == top]
    b.click(row[len(row) // 2], top)  # the first link: "Delete all cookies"
screenshot("about-cookies-deleted")
b.push(base + "/echo")
check(requests("/echo")[-1:] == ["-"], "after Delete all cookies none is sent")
b.quit()
check("\tremember\t" not in open(jar).read(), "the file no longer holds the deleted cookies")
if failures:
    print("nginx saw:\n" + "\n".join(log()))
sys.exit(1 if failures else 0)
PY
echo "ok: cookies in the running browser"
