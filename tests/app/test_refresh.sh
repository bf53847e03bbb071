# Page refreshes (<meta http-equiv="refresh">) against a python http.server on 127.0.0.1: the
# batch mode follows those at once, the window follows them after their delay, any navigation
# cancels one, and refreshes count against the relocation bound together with the server's
# redirects.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool /usr/bin/python3; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

T=$(mktemp -d /tmp/talvira-refresh-XXXXXX)
SERVER=
BROWSER=
cleanup() {
  [ -n "$BROWSER" ] && kill "$BROWSER" 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

# The pages. page NAME DELAY TARGET TEXT: a page that refreshes to TARGET after DELAY seconds
# (TARGET - for a refresh of the page itself, none for no refresh).
mkdir -p "$T/www" "$T/home"
page() {
  local meta=
  case "$3" in
    "") ;;
    -) meta="<meta http-equiv=\"Refresh\" content=\"$2\">" ;;
    *) meta="<META CONTENT=\"$2; URL=$3\" HTTP-EQUIV=refresh>" ;;
  esac
  mkdir -p "$(dirname "$T/www/$1")"
  printf '<html><head><title>%s</title>%s</head><body><p>%s</p>%s</body></html>\n' \
    "$4" "$meta" "$4" "${5:-}" >"$T/www/$1"
}
page now.html 0 "sub/target.html" "Refreshing page"
page sub/target.html "" "" "Target reached"
page later.html 30 "sub/target.html" "Waiting page"
page self.html 0 - "Page of its own"
page quoted.html 0 "'sub/target.html'" "Quoted refresh"
# A chain of pages in directories, each refreshing at once to /hop/NEXT, which the server
# answers with a redirect to /dNEXT/: two relocations a step.
for i in $(seq 0 12); do
  page "d$i/index.html" 0 "../hop/$((i + 1))" "Step $i"
done
page d13/index.html "" "" "End of the chain"
# For the window: a short delay, and a page whose refresh a click on its link cancels.
page soon.html 1 "sub/target.html" "Soon refreshed"
links=
for _ in $(seq 12); do links="$links<a href=\"clicked.html\">Go elsewhere at once. Go elsewhere at once.</a><br>"; done
page cancel.html 3 "never.html" "Cancelled refresh" "<h1>$links</h1>"
page clicked.html "" "" "Clicked page"
page never.html "" "" "Never shown"

# python's http.server, with /hop/N answered by a redirect to the absolute URL of /dN/.
cat >"$T/server.py" <<'PY'
import http.server, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/hop/"):
            self.send_response(302)
            self.send_header("Location", "http://%s/d%s/" % (self.headers["Host"], self.path[5:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("Serving HTTP on 127.0.0.1 port %d ..." % server.server_address[1], flush=True)
server.serve_forever()
PY
(cd "$T/www" && exec /usr/bin/python3 -u "$T/server.py") >"$T/server.out" 2>"$T/server.log" &
SERVER=$!
PORT=
for _ in $(seq 100); do
  PORT=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$T/server.out" | head -n1)
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "the http server did not start"; exit 1; }
WEB=http://127.0.0.1:$PORT

dump() { # PATH: plain text in $T/out, errors in $T/err, status in $rc
  (cd "$T/home" && env -u WWW_HOME HOME="$T/home" "$PROGRAM" -dump plain "$WEB/$1") \
    >"$T/out" 2>"$T/err"
  rc=$?
}
requested() { grep -c "\"GET /$1 " "$T/server.log"; }

# ---------------------------------------------------------------- batch mode
dump now.html
if [ $rc -eq 0 ] && grep -q "Target reached" "$T/out" && ! grep -q "Refreshing" "$T/out"; then
  pass "batch: a refresh at once is followed"
else
  fail "batch: refresh at once: status $rc, out [$(cat "$T/out")] err [$(cat "$T/err")]"
fi
dump quoted.html
grep -q "Target reached" "$T/out" && pass "batch: a quoted refresh URL" ||
  fail "batch: quoted refresh URL: [$(cat "$T/out")]"
dump later.html
if [ $rc -eq 0 ] && grep -q "Waiting page" "$T/out"; then
  pass "batch: a later refresh is not followed"
else
  fail "batch: later refresh: status $rc, out [$(cat "$T/out")]"
fi
before=$(requested self.html)
dump self.html
if [ $rc -eq 0 ] && grep -q "Page of its own" "$T/out" && [ "$(requested self.html)" -eq $((before + 1)) ]; then
  pass "batch: a page refreshing itself is shown once"
else
  fail "batch: self refresh: status $rc, out [$(cat "$T/out")]"
fi
# From d4 the chain takes 9 refreshes and 9 redirects: 18 relocations, within the bound.
dump d4/
if [ $rc -eq 0 ] && grep -q "End of the chain" "$T/out"; then
  pass "batch: 18 relocations of both kinds are followed"
else
  fail "batch: chain from d4: status $rc, out [$(cat "$T/out")] err [$(cat "$T/err")]"
fi
# From d0: 26 relocations; the bound of 20 ends it with the message on standard error.
: >"$T/server.log"
dump d0/
if [ $rc -ne 0 ] && grep -qi "too many relocations" "$T/err" && ! grep -q "End of the chain" "$T/out" &&
  [ "$(requested d11/)" -eq 0 ]; then
  pass "batch: refreshes and redirects share the relocation bound"
else
  fail "batch: chain from d0: status $rc, out [$(cat "$T/out")] err [$(cat "$T/err")]"
fi

# ---------------------------------------------------------------- the window
# Hold the display like the other window tests do: nobody else may take the pointer meanwhile.
exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

open_window() { # PATH: a browser showing the page; its window in $WINDOW
  local title="talvira-refresh-$$-$RANDOM"
  (cd "$T/home" && HOME="$T/home" exec "$PROGRAM" -title "$title" -geometry 700x500+0+0 "$WEB/$1") \
    >"$T/browser.out" 2>&1 &
  BROWSER=$!
  WINDOW=
  for _ in $(seq 100); do
    WINDOW=$(xdotool search --name "^$title\$" 2>/dev/null | head -n1)
    [ -n "$WINDOW" ] && break
    sleep 0.1
  done
  [ -n "$WINDOW" ] || fail "no browser window for $1: $(cat "$T/browser.out")"
}
close_window() {
  [ -n "$BROWSER" ] && kill "$BROWSER" 2>/dev/null && wait "$BROWSER" 2>/dev/null
  BROWSER=
}
wait_for_request() { # PATH SECONDS
  for _ in $(seq $(($2 * 10))); do
    [ "$(requested "$1")" -gt 0 ] && return 0
    sleep 0.1
  done
  return 1
}

: >"$T/server.log"
open_window soon.html
if wait_for_request sub/target.html 10; then
  pass "window: a refresh after one second loads its target"
else
  fail "window: the target of soon.html was never requested: $(cat "$T/server.log")"
fi
close_window

# A click on the page's link within the three seconds cancels its refresh.
: >"$T/server.log"
open_window cancel.html
wait_for_request cancel.html 10 || fail "window: cancel.html not loaded"
sleep 0.5
# At 700 pixels the button row takes two rows: the first link line lies at 190 to 225.
xdotool mousemove --window "$WINDOW" 100 210 click 1
if wait_for_request clicked.html 5; then
  sleep 4
  [ "$(requested never.html)" -eq 0 ] && pass "window: following a link cancels the refresh" ||
    fail "window: the refresh still ran after the link was followed"
else
  fail "window: the link click did not load clicked.html: $(cat "$T/server.log")"
fi
close_window

# The chain from d0 in the window ends at the bound as in batch mode: d10/ is the last page
# loaded (d10/ is reached by the twentieth relocation), its refresh is refused.
: >"$T/server.log"
open_window d0/
wait_for_request d10/ 15 || fail "window: the chain did not reach d10/: $(cat "$T/server.log")"
sleep 2
if [ "$(requested d10/)" -eq 1 ] && [ "$(requested hop/11)" -eq 0 ] && kill -0 "$BROWSER" 2>/dev/null; then
  pass "window: the relocation bound stops a chain of refreshes"
else
  fail "window: chain: $(grep -o 'GET [^ ]*' "$T/server.log" | tr '\n' ' ')"
fi
close_window

[ $failures -eq 0 ] || exit 1
echo "all refresh tests passed"
