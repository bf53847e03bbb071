#!/bin/bash
# End-to-end test of remote control: a browser started with an input port under Xvfb loads the
# URLs that talvira-remote pushes to it (seen in the access log of the nginx serving them), and
# only those: a push without the token (from another local user above all), a silent
# connection, an oversized push and a pushed page that claims another URL do no harm.
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
remote=$build/bin/talvira-remote
tmp=$(mktemp -d /tmp/talvira-remote-XXXXXX)
browser=
peer=
stranger=
cleanup() {
    if [ -n "$browser" ]; then kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; fi
    [ -n "$stranger" ] && userdel "$stranger" 2>/dev/null || true
    [ -n "$peer" ] && bash "$src/tests/peers/nginx_tls.sh" stop "$tmp/peer" || true
    [ -n "${XVFB_PID:-}" ] && stop_xvfb
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 0; }

[ -x "$remote" ] || fail "$remote was not built"
[ -x "$program" ] || skip "the browser $program was not built"
if [ -z "${DISPLAY:-}" ]; then
    . "$src/scripts/xvfb.sh"
    start_xvfb
fi
mkdir -p "$tmp/home"
export HOME=$tmp/home
unset XDG_RUNTIME_DIR
start_page=$src/tests/fixtures/modernweb/index.html
if ! timeout 30 "$program" -dump plain "file:$start_page" >"$tmp/dump" 2>&1 ||
   ! grep -q "Secure page" "$tmp/dump"; then
    skip "the browser cannot show pages yet: $(head -c 300 "$tmp/dump")"
fi

port_in=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
https=$(bash "$src/tests/peers/nginx_tls.sh" start "$tmp/peer") || fail "nginx with TLS did not start"
peer=yes
read -r _ http _ _ <"$tmp/peer/ports"
export TALVIRA_CA_FILE=$tmp/peer/pki/ca.pem

"$program" -xrm "*inPort: $port_in" -xrm "*cacheOff: True" "file:$start_page" >"$tmp/browser.log" 2>&1 &
browser=$!
# The port is open once the window is up.
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port_in") 2>/dev/null && break
    kill -0 "$browser" 2>/dev/null || fail "the browser ended: $(cat "$tmp/browser.log")"
    sleep 0.1
done

# wait_for_request PATH: the browser asked nginx for PATH.
wait_for_request() {
    for _ in $(seq 100); do
        grep -q "\"GET $1 HTTP/1" "$tmp/peer/access.log" 2>/dev/null && return 0
        sleep 0.1
    done
    fail "the browser did not load $1 after the push; log: $(cat "$tmp/peer/access.log" 2>/dev/null)"
}

"$remote" -port "$port_in" "http://127.0.0.1:$http/plain.txt" || fail "talvira-remote failed (http)"
wait_for_request /plain.txt
echo "ok: an http URL pushed to the browser was loaded"

TALVIRA_PORT=$port_in "$remote" "https://127.0.0.1:$https/utf8.html" || fail "talvira-remote failed (https)"
wait_for_request /utf8.html
echo "ok: an https URL pushed to the browser was loaded"

token_file=$HOME/.talvira_remote-$port_in
[ "$(stat -c %a "$token_file")" = 600 ] || fail "the token file is not private: $(ls -l "$token_file")"
echo "ok: the browser left its token in a file only its user can read"

# push [python statements]: a raw push from this user with the socket s; the token is in token.
push() {
    python3 - "$port_in" "$token_file" "$1" <<'PY'
import socket, sys
port, token_file, code = int(sys.argv[1]), sys.argv[2], sys.argv[3]
try:
    token = open(token_file).read().strip()
except OSError:
    token = ""
s = socket.create_connection(("127.0.0.1", port))
exec(code)
PY
}
# not_requested PATH: the browser never asked for PATH. Callers first wait for a later push.
not_requested() {
    if grep -q "\"GET $1 HTTP/1" "$tmp/peer/access.log"; then fail "the browser loaded $1: $2"; fi
}

# A push without the token, or with a wrong one, is refused.
push 's.sendall(b"GET / HTTP/1.0\r\nLocation: http://127.0.0.1:'"$http"'/untokened.txt\r\n\r\n"); s.shutdown(socket.SHUT_WR); s.recv(1)'
push 's.sendall(b"GET / HTTP/1.0\r\nTalvira-Token: 0123\r\nLocation: http://127.0.0.1:'"$http"'/wrongtoken.txt\r\n\r\n"); s.shutdown(socket.SHUT_WR); s.recv(1)'
"$remote" -port "$port_in" "http://127.0.0.1:$http/after-untokened.txt" || fail "talvira-remote failed"
wait_for_request /after-untokened.txt
not_requested /untokened.txt "a push without the token was taken"
not_requested /wrongtoken.txt "a push with a wrong token was taken"
echo "ok: pushes without this session's token are refused"

# A connection that sends nothing holds nothing up: a push made meanwhile is taken, and the
# silent one is dropped after a few seconds.
push 'import time
s.settimeout(30)
open("'"$tmp"'/silent-open", "w").close()
start = time.monotonic()
data = s.recv(1)
open("'"$tmp"'/silent-closed", "w").write("%r %.1f" % (data, time.monotonic() - start))' &
silent=$!
for _ in $(seq 50); do [ -e "$tmp/silent-open" ] && break; sleep 0.1; done
"$remote" -port "$port_in" "http://127.0.0.1:$http/during-silence.txt" || fail "talvira-remote failed during a silent push"
wait_for_request /during-silence.txt
wait "$silent" || fail "the silent connection was not closed by the browser"
grep -q "^b'' " "$tmp/silent-closed" || fail "the silent connection: $(cat "$tmp/silent-closed")"
echo "ok: a silent connection does not freeze the window and is dropped ($(cut -d' ' -f2 "$tmp/silent-closed") s)"

# An oversized push is cut off by the browser, which does not grow with it.
hwm() { awk '/^VmHWM/ {print $2}' "/proc/$browser/status"; }
before=$(hwm)
push 'body = b"x" * (1 << 20)
s.sendall(b"POST / HTTP/1.0\r\nTalvira-Token: " + token.encode() + b"\r\nContent-Type: text/plain\r\n\r\n")
sent = 0
try:
    for _ in range(64):
        s.sendall(body)
        sent += 1
except OSError:
    pass
open("'"$tmp"'/oversized", "w").write(str(sent))
s.close()'
after=$(hwm)
sent=$(cat "$tmp/oversized")
[ "$sent" -lt 64 ] || fail "the browser read all of a 64 MB push"
[ $((after - before)) -lt 40000 ] || fail "the browser grew by $((after - before)) kB with an oversized push"
"$remote" -port "$port_in" "http://127.0.0.1:$http/after-oversized.txt" || fail "talvira-remote failed"
wait_for_request /after-oversized.txt
echo "ok: a 64 MB push is cut off after $sent MB; the browser grew by $((after - before)) kB"

# A pushed page cannot claim another URL: Return in the URL line then loads nothing of it.
push 's.sendall(b"POST / HTTP/1.0\r\nTalvira-Token: " + token.encode() + b"\r\nX-URL: http://127.0.0.1:'"$http"'/spoofed.html\r\nContent-Type: text/html\r\n\r\n<title>Bank</title><form>Password <input type=password name=p></form>"); s.shutdown(socket.SHUT_WR); s.recv(1)'
sleep 1
xdotool mousemove 300 83 click 1 key End Return
"$remote" -port "$port_in" "http://127.0.0.1:$http/after-spoof.txt" || fail "talvira-remote failed"
wait_for_request /after-spoof.txt
not_requested /spoofed.html "the URL line showed the URL a pushed page claimed"
echo "ok: a pushed page's X-URL does not reach the URL line"

# Another local user can neither read the token nor push; run as root, the test makes one.
if [ "$(id -u)" = 0 ] && command -v useradd >/dev/null && command -v runuser >/dev/null; then
    stranger=tvpush$$
    useradd --system --no-create-home --shell /usr/sbin/nologin "$stranger" || fail "useradd failed"
    public=$(mktemp -d /tmp/talvira-stranger-XXXXXX)
    chmod 755 "$public"
    cp "$remote" "$public/talvira-remote"
    cp "$token_file" "$public/stolen" 2>/dev/null && chmod 600 "$public/stolen"
    if runuser -u "$stranger" -- cat "$token_file" >/dev/null 2>&1; then fail "another user read the token"; fi
    if runuser -u "$stranger" -- env HOME="$public" "$public/talvira-remote" -port "$port_in" \
        "http://127.0.0.1:$http/stranger-remote.txt" 2>"$tmp/stranger.err"; then
        fail "talvira-remote of another user succeeded"
    fi
    runuser -u "$stranger" -- python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(b"GET / HTTP/1.0\r\nLocation: http://127.0.0.1:" + sys.argv[2].encode() + b"/stranger.txt\r\n\r\n")
s.shutdown(socket.SHUT_WR)
s.recv(1)' "$port_in" "$http" || fail "the other user could not connect"
    "$remote" -port "$port_in" "http://127.0.0.1:$http/after-stranger.txt" || fail "talvira-remote failed"
    wait_for_request /after-stranger.txt
    not_requested /stranger.txt "a push of another local user was taken"
    not_requested /stranger-remote.txt "talvira-remote of another local user was taken"
    rm -rf "$public"
    echo "ok: another local user ($stranger) cannot read the token, and its pushes are refused"
else
    echo "SKIP (part): another local user: the test must run as root to make one"
fi

# A relative name that is no file is refused before anything is sent; the browser goes on.
if "$remote" -port "$port_in" "no/such/page" 2>/dev/null; then fail "a relative name was sent"; fi
kill -0 "$browser" 2>/dev/null || fail "the browser ended after the pushes"
echo "ok: the browser runs on"
