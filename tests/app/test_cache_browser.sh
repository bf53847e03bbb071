#!/bin/bash
# The disk cache inside the running browser: pages fetched from nginx are stored and shown again
# without a request, until their time to live has passed; Reload always fetches; a link to a
# cached page is drawn in the visited colour; Quit removes the expired files.
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
tmp=$(mktemp -d /tmp/talvira-cachebrowser-XXXXXX)
browser=
peer=
own_xvfb=
cleanup() {
    if [ -n "$browser" ]; then kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; fi
    [ -n "$peer" ] && bash "$src/tests/peers/nginx.sh" stop "$tmp/peer" || true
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
export PATH=$build/libexec:$PATH
http=$(bash "$src/tests/peers/nginx.sh" start "$tmp/peer") || fail "nginx did not start"
peer=yes
cp "$src/tests/fixtures/soak/links.html" "$src/tests/fixtures/soak/target.html" "$tmp/peer/gen/"
in_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Leaks at exit are looked for with only the start-up allocations of the X libraries excused.
export LSAN_OPTIONS=suppressions=$src/tests/fixtures/soak/lsan.supp:print_suppressions=0
# Links in pure blue, visited links in pure red, so that a screenshot tells them apart.
"$program" -xrm "*inPort: $in_port" -xrm "*cacheOff: false" -xrm "*cacheDir: $tmp/cache" \
    -xrm "*cacheTTL: 4" -xrm "*cacheClean: true" -xrm "*cacheInfoFiles: $tmp/none" \
    -xrm "*html.anchorColor: #0000ff" -xrm "*html.visitedAnchorColor: #ff0000" \
    -geometry 700x500+0+0 "file:$src/tests/fixtures/soak/README" >"$tmp/browser.log" 2>&1 &
browser=$!

python3 - "$in_port" "$browser" "$http" "$tmp" <<'PY' || fail "see above; browser log: $(tail -5 "$tmp/browser.log")"
import os, re, socket, subprocess, sys, time

port, pid, http, tmp = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
base = "http://127.0.0.1:%s/gen/" % http
failures = []

def send(message):
    """Sends one message to the input port; returns once the browser has taken it."""
    deadline = time.time() + 60
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            break
        except OSError:
            if not os.path.exists("/proc/%d" % pid) or time.time() > deadline:
                sys.exit("FAIL: the browser's input port did not open")
            time.sleep(0.2)
    # Pushes carry the token the browser left for its user.
    token_file = os.path.expanduser("~/.talvira_remote-%d" % port)
    if "XDG_RUNTIME_DIR" in os.environ and os.path.exists(
            os.path.join(os.environ["XDG_RUNTIME_DIR"], "talvira-remote-%d" % port)):
        token_file = os.path.join(os.environ["XDG_RUNTIME_DIR"], "talvira-remote-%d" % port)
    token = open(token_file).read().strip().encode()
    head, rest = message.split(b"\n", 1)
    s.sendall(head + b"\nTalvira-Token: " + token + b"\r\n" + rest)
    s.shutdown(socket.SHUT_WR)
    s.settimeout(60)
    while s.recv(256):
        pass
    s.close()

def sync():
    # The browser reads the next message only when the previous command is done.
    send(b"GET / HTTP/1.0\r\n\r\n")

def push(url):
    send(("GET / HTTP/1.0\r\nLocation: %s\r\n\r\n" % url).encode())
    sync()

def key(name):
    subprocess.run(["xdotool", "mousemove", "350", "300", "key", name], check=True)
    time.sleep(0.2)
    sync()

def gets(name):
    time.sleep(0.1)  # nginx logs a request just after it has answered it
    try:
        log = open(tmp + "/peer/access.log").read()
    except FileNotFoundError:
        return 0
    return log.count('"GET /gen/%s HTTP/1' % name)

def screen():
    """The screen's pixels and its width."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True, check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", shot)
    return shot[header.end():], int(header.group(1))

def pixels(shot, rgb):
    """Positions of the pixels of colour rgb in a screen()."""
    data, width = shot
    want = bytes(rgb)
    found, at = [], data.find(want)
    while at >= 0:
        if at % 3 == 0:
            found.append((at // 3 % width, at // 3 // width))
        at = data.find(want, at + 1)
    return found

def check(condition, text):
    print(("ok: " if condition else "FAIL: ") + text, flush=True)
    if not condition:
        failures.append(text)

BLUE, RED = (0, 0, 255), (255, 0, 0)
TTL = 4  # seconds, as given to the browser

sync()
push(base + "links.html")
check(gets("links.html") == 1, "the first visit fetches the page")
shot = screen()
check(len(pixels(shot, BLUE)) > 0 and len(pixels(shot, RED)) == 0,
      "a link to a page never fetched is drawn in the link colour")

push(base + "target.html")
check(gets("target.html") == 1, "following the link fetches its page")
# The target page's own link leads to the cached links page: its visited pixels mark the page.
target_red = len(pixels(screen(), RED))
check(any(n.startswith("ccf") for n in os.listdir(tmp + "/cache")),
      "the fetched pages are written to the cache directory")

key("u")
shot = screen()
red = pixels(shot, RED)
check(len(red) > 0 and len(pixels(shot, BLUE)) == 0,
      "after Back the link to the cached page is drawn in the visited colour")

# Following the same link again: a click on the link shows the page from the cache.
if red:
    x, y = red[len(red) // 2]
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    time.sleep(0.2)
    sync()
check(red and len(pixels(screen(), RED)) == target_red, "a click on the visited link shows its page")
check(gets("target.html") == 1, "the page shown again through the link comes from the cache")
push(base + "target.html")
check(gets("target.html") == 1, "a second visit within the time to live makes no request")

key("l")
check(gets("target.html") == 2, "Reload fetches the page even though it is cached")

time.sleep(TTL + 1)
key("u")
check(len(pixels(screen(), RED)) == 0, "once the time to live has passed the link is no longer visited")
push(base + "target.html")
check(gets("target.html") == 3, "after the time to live the page is fetched again")
push(base + "target.html")
check(gets("target.html") == 3, "the page fetched again is cached again")

# Quitting removes what has expired: once the time to live has passed again, that is all of it.
time.sleep(TTL + 1)
# The key asks before it quits; "y" answers.
subprocess.run(["xdotool", "mousemove", "350", "300", "key", "q"], check=True)
time.sleep(0.5)
subprocess.run(["xdotool", "key", "y"], check=True)
def ended():
    try:
        return "zombie" in open("/proc/%d/status" % pid).read()
    except OSError:
        return True

for _ in range(100):
    if ended():
        break
    time.sleep(0.1)
else:
    failures.append("the browser did not quit")
sys.exit(1 if failures else 0)
PY
wait "$browser" || fail "the browser ended with status $?"
browser=
left=$(find "$tmp/cache" -name 'ccf*' | wc -l)
[ "$left" = 0 ] || fail "Quit left $left expired cache files although cacheClean is set"
echo "ok: Quit removes the expired cache files"
