#!/bin/bash
# End-to-end test of remote control: a browser started with an input port under Xvfb loads the
# URLs that talvira-remote pushes to it (seen in the access log of the nginx serving them).
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
remote=$build/bin/talvira-remote
tmp=$(mktemp -d /tmp/talvira-remote-XXXXXX)
browser=
peer=
cleanup() {
    if [ -n "$browser" ]; then kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; fi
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

# A relative name that is no file is refused before anything is sent; the browser goes on.
if "$remote" -port "$port_in" "no/such/page" 2>/dev/null; then fail "a relative name was sent"; fi
kill -0 "$browser" 2>/dev/null || fail "the browser ended after the pushes"
echo "ok: the browser runs on"
