#!/bin/bash
# Soak and leak check of the real browser: it loads many pages (local files and pages from a test
# nginx, with GIF/XBM/XPM pictures and forms), goes back, reloads, returns home and quits, under
# valgrind memcheck or LeakSanitizer; fails on a leak in the program's own code or on resident
# memory that keeps growing from round to round.
#
#   scripts/soak.sh [--tool valgrind|asan|none] [--pages N] [--round N] [--build DIR]
#                   [--growth KB] [--keep]
#
#   --tool    valgrind (default): memcheck with --leak-check=full and tests/valgrind.supp;
#             asan: the binary of a -DTALVIRA_SANITIZE=ON build with LeakSanitizer and
#             tests/lsan.supp; none: no leak check, memory growth only.
#   --pages   pages loaded in all (default 200), in rounds of --round pages (default 40; at
#             least the 20 different pages, so that every round does the same work).
#   --build   build tree whose app/talvira runs (default build-soak-asan for asan, else
#             build-soak; TALVIRA_PROGRAM overrides the program itself).
#   --growth  most kilobytes VmRSS may grow from the end of the first round to the end of the
#             last (the first round warms the caches of the toolkit and fonts). Defaults: 1024
#             for none; 3072 for asan (a small quarantine, but its stack records grow too); for
#             valgrind, whose own records grow as well, 4096 for each round after the first.
#   --keep    keep the working directory (logs) after the run.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
tool=valgrind
pages=200
round=40
build=
growth=
keep=
while [ $# -gt 0 ]; do
    case $1 in
    --tool) tool=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --round) round=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --growth) growth=$2; shift 2 ;;
    --keep) keep=yes; shift ;;
    *) echo "usage: $0 [--tool valgrind|asan|none] [--pages N] [--round N] [--build DIR] [--growth KB] [--keep]" >&2
       exit 2 ;;
    esac
done
case $tool in
valgrind) growth=${growth:-$((4096 * ((pages + round - 1) / round - 1)))} ;;
asan) growth=${growth:-3072} ;;
none) growth=${growth:-1024} ;;
*) echo "soak: unknown tool $tool" >&2; exit 2 ;;
esac
if [ -z "$build" ]; then
    if [ "$tool" = asan ]; then build=$src/build-soak-asan; else build=$src/build-soak; fi
fi
program=${TALVIRA_PROGRAM:-$build/app/talvira}
[ -x "$program" ] || { echo "soak: $program was not built" >&2; exit 2; }

tmp=$(mktemp -d /tmp/talvira-soak-XXXXXX)
browser=
peer=
own_xvfb=
cleanup() {
    if [ -n "$browser" ] && kill -0 "$browser" 2>/dev/null; then
        kill "$browser" 2>/dev/null || true
        wait "$browser" 2>/dev/null || true
    fi
    [ -n "$peer" ] && bash "$src/tests/peers/nginx.sh" stop "$tmp/peer" || true
    [ -n "$own_xvfb" ] && stop_xvfb
    if [ -n "$keep" ]; then echo "soak: logs kept in $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if [ -z "${DISPLAY:-}" ]; then
    . "$src/scripts/xvfb.sh"
    start_xvfb
    own_xvfb=yes
fi

# The pages, with their pictures beside them, once as local files and once under nginx's /gen/.
site() {
    mkdir -p "$1"
    cp "$src"/tests/fixtures/soak/*.html "$1"/
    cp "$src/tests/fixtures/image/gif/pwrdLogo75.gif" "$1/logo.gif"
    cp "$src/tests/fixtures/image/gif/madras-interlaced.gif" "$1/madras.gif"
    cp "$src/tests/fixtures/image/gif/tartan-transparent.gif" "$1/tartan.gif"
    cp "$src/tests/fixtures/image/gif/noise-400x300.gif" "$1/noise.gif"
    cp "$src/tests/fixtures/widgetimages/check.xbm" "$src/tests/fixtures/widgetimages/ramp.xpm" "$1"/
}
site "$tmp/local"
mkdir -p "$tmp/home" "$tmp/cache"
export HOME=$tmp/home
# The converters of the data directory call the helper programs of the build.
export PATH=$build/libexec:$PATH
http=$(bash "$src/tests/peers/nginx.sh" start "$tmp/peer") || fail "nginx did not start"
peer=yes
site "$tmp/peer/gen"
in_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Links are pure blue, visited or not, so the driver can find the form's picture button.
resources=(-xrm "*inPort: $in_port" -xrm "*cacheOff: False" -xrm "*cacheDir: $tmp/cache"
           -xrm "*cacheClean: True" -xrm "*cacheInfoFiles: $tmp/none"
           -xrm "*html.anchorColor: #0000ff" -xrm "*html.visitedAnchorColor: #0000ff"
           -geometry 800x700+0+0)
first=file:$tmp/local/index.html
case $tool in
valgrind)
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,possible \
        --errors-for-leak-kinds=definite,possible --error-exitcode=97 --num-callers=40 \
        --suppressions="$src/tests/valgrind.supp" --log-file="$tmp/valgrind.log" \
        "$program" "${resources[@]}" "$first" >"$tmp/browser.log" 2>&1 &
    ;;
asan)
    # A small quarantine keeps freed memory from counting as growth; the slow unwinder follows
    # stacks through the X libraries, which keep no frame pointers.
    ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=1:malloc_context_size=30:fast_unwind_on_malloc=0:log_path=$tmp/asan \
    LSAN_OPTIONS=suppressions=$src/tests/fixtures/soak/lsan.supp:print_suppressions=0:exitcode=97 \
        "$program" "${resources[@]}" "$first" >"$tmp/browser.log" 2>&1 &
    ;;
none)
    "$program" "${resources[@]}" "$first" >"$tmp/browser.log" 2>&1 &
    ;;
esac
browser=$!

# The driver: pushes URLs to the input port, opens some through the Open dialog, answers the
# password dialog, clicks the form's picture button and presses keys; after every command it
# waits until the browser has taken a second, empty message from the port, which it reads only
# after the command is done (one thread). Prints the VmRSS (kB) at the end of every round.
python3 - "$in_port" "$browser" "$pages" "$round" "$http" "$tmp" >"$tmp/rss" <<'PY' || fail "driving the browser failed: $(tail -5 "$tmp/browser.log")"
import os, re, socket, subprocess, sys, time

port, pid, pages, per_round, http, tmp = sys.argv[1:7]
port, pid, pages, per_round = int(port), int(pid), int(pages), int(per_round)
slow = 600  # seconds a step may take under valgrind

def alive():
    try:
        return "zombie" not in open("/proc/%d/status" % pid).read()
    except OSError:
        return False

def send(message, wait=slow):
    """Sends one message and waits until the browser closes the connection."""
    deadline = time.time() + wait
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2)
            break
        except OSError:
            if not alive() or time.time() > deadline:
                sys.exit("the browser's input port did not open")
            time.sleep(0.2)
    # Pushes carry the token the browser left for its user.
    token = open(os.path.expanduser("~/.talvira_remote-%d" % port)).read().strip().encode()
    head, rest = message.split(b"\n", 1)
    s.sendall(head + b"\nTalvira-Token: " + token + b"\r\n" + rest)
    s.shutdown(socket.SHUT_WR)
    s.settimeout(wait)
    while s.recv(256):
        pass
    s.close()

def sync():
    send(b"GET / HTTP/1.0\r\n\r\n")

def push(url):
    send(("GET / HTTP/1.0\r\nLocation: %s\r\n\r\n" % url).encode())
    sync()

def key(name, wait=True):
    # Keys go to the window under the pointer: the middle of the page.
    subprocess.run(["xdotool", "mousemove", "400", "350", "key", name], check=True)
    if wait:
        time.sleep(0.1)
        sync()

def blue_pixels():
    """Positions of the pure blue pixels on the screen (the link colour of this run)."""
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                          capture_output=True, check=True).stdout
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", shot)
    width, data = int(header.group(1)), shot[header.end():]
    found, at = [], data.find(b"\0\0\xff")
    while at >= 0:
        if at % 3 == 0:
            found.append((at // 3 % width, at // 3 // width))
        at = data.find(b"\0\0\xff", at + 1)
    return found

def submit_form():
    """Clicks the form's picture button, whose border is the only thing drawn in the link colour."""
    # The page may still be drawing on a loaded machine: look again for a few seconds.
    found = blue_pixels()
    for _ in range(30):
        if found:
            break
        time.sleep(0.2)
        found = blue_pixels()
    if not found:
        sys.exit("no picture button on the form page")
    xs, ys = [x for x, _ in found], [y for _, y in found]
    x, y = (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
    time.sleep(0.1)
    sync()

def typed(*args):
    """Types into the dialog that has the keyboard (a new one takes it) and waits for the browser."""
    subprocess.run(["xdotool", "mousemove", "400", "350"] + list(args), check=True)
    time.sleep(0.1)
    sync()

def open_url(url):
    """Opens a URL through the Open dialog, replacing the text it proposes."""
    key("o")
    # Character by character: Xaw's kill (ctrl+k) loses its kill-ring records.
    typed("key", "ctrl+a", "key", "--repeat", "100", "--delay", "0", "ctrl+d", "type", url)
    typed("key", "Return")

def authenticate(url):
    """Loads a page that wants a password: a wrong one first, which brings the dialog back."""
    open_url(url)
    typed("type", "alice")
    typed("key", "Return", "type", "nope")
    typed("key", "Return")
    typed("type", "alice")  # the dialog comes back empty
    typed("key", "Return", "type", "wonderland")
    typed("key", "Return")

def rss():
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0

local = "file:" + tmp + "/local/"
remote = "http://127.0.0.1:%s/" % http
urls = []
for name in ["index.html", "images.html", "form.html", "table.html", "text.html"]:
    urls += [local + name, remote + "gen/" + name]
urls += [remote + "index.html", remote + "plain.txt", remote + "gen/text.html#s30",
         remote + "no-such-page.html", local + "no-such-file.html", remote + "redirect",
         remote + "moved", remote + "nocontent", remote + "gen/form.html?name=a+b&c1=on",
         remote + "private/secret.html"]

if pages > per_round and per_round < len(urls):
    sys.exit("--round must be at least %d so that every round visits every page" % len(urls))
sync()  # the window is up
for _ in range(100):
    if subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Talvira"],
                      capture_output=True).stdout:
        break
    time.sleep(0.2)
else:
    sys.exit("no browser window")
loaded = 0
authenticated = False
while loaded < pages:
    for _ in range(per_round):
        if loaded >= pages:
            break
        url = urls[loaded % len(urls)]
        if url.endswith("/private/secret.html") and not authenticated:
            authenticate(url)
            authenticated = True  # later visits use the remembered password
        elif loaded % 7 == 0 or "no-such" in url or "/private/" in url:
            # The input port shows only pages that loaded; error pages come through the dialog.
            open_url(url)
        else:
            push(url)
        loaded += 1
        if url.endswith("gen/form.html"):
            submit_form()
        if loaded % 4 == 0:
            key("u")  # back
        if loaded % 6 == 0:
            key("l")  # reload
        if loaded % 10 == 0:
            key("d")  # the page's source, shown as a page of its own
        if loaded % 9 == 0:
            key("u")
            key("u")
    key("h")  # home: only the first page stays in the history
    key("y")  # the key asks first, as it leaves the later pages
    if not alive():
        sys.exit("the browser ended")
    print(rss(), flush=True)
key("q", wait=False)
time.sleep(0.5)
key("y", wait=False)  # the key asks before it quits
PY

# Quit ends the program; the leak check runs at its exit.
status=
for _ in $(seq 1200); do
    if ! kill -0 "$browser" 2>/dev/null; then
        set +e
        wait "$browser"
        status=$?
        set -e
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "the browser did not quit"
browser=
grep -q "GET /gen/images.html" "$tmp/peer/access.log" || fail "no page was fetched from nginx"
grep -q "GET /gen/madras.gif" "$tmp/peer/access.log" || fail "no picture was fetched from nginx"
grep -q "GET /gen/index.html?name=soak&" "$tmp/peer/access.log" || fail "the form was not submitted"
grep -q "GET /private/secret.html HTTP/1.0\" 200" "$tmp/peer/access.log" ||
    fail "the page behind a password was not shown"

case $tool in
valgrind)
    if [ "$status" != 0 ] || grep -q "definitely lost: [1-9]\|possibly lost: [1-9]\|Invalid \|uninitialised" "$tmp/valgrind.log"; then
        grep -B2 -A40 "are definitely lost\|are possibly lost\|Invalid \|uninitialised" "$tmp/valgrind.log" | head -200 >&2
        fail "valgrind reports errors or leaks (exit status $status)"
    fi
    # What is still reachable at exit is the toolkit's state and the one page left after Home
    # (some 400 kB): memory that piles up page by page in a reachable list shows here.
    in_use=$(sed -n 's/.*in use at exit: \([0-9,]*\) bytes.*/\1/p' "$tmp/valgrind.log" | tr -d ,)
    [ -n "$in_use" ] && [ "$in_use" -le 4000000 ] ||
        fail "valgrind finds ${in_use:-an unknown number of} bytes still in use at exit"
    ;;
asan)
    if [ "$status" != 0 ] || cat "$tmp"/asan.* 2>/dev/null | grep -q "ERROR:"; then
        cat "$tmp"/asan.* 2>/dev/null | head -200 >&2
        fail "AddressSanitizer/LeakSanitizer reports errors or leaks (exit status $status)"
    fi
    ;;
none)
    [ "$status" = 0 ] || fail "the browser ended with status $status"
    ;;
esac

mapfile -t sizes <"$tmp/rss"
echo "soak: $pages pages, VmRSS (kB) after each round: ${sizes[*]}"
if [ "${#sizes[@]}" -ge 2 ]; then
    grown=$((sizes[${#sizes[@]} - 1] - sizes[0]))
    [ "$grown" -le "$growth" ] ||
        fail "resident memory grew by $grown kB after the first round (bound $growth kB)"
fi
echo "ok: no leak and no growth of resident memory ($tool)"
