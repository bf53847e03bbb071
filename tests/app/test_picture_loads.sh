# A page's pictures over several connections at once, in the window and in the batch mode:
# nginx with keep-alive (its log counts connections and the requests on each), an
# HTTP/1.0-only peer, a picture that never comes and Cancel, and a page whose pictures
# arrive after the reader has scrolled on.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
PEERS=$SOURCE/tests/peers
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool xclip nginx convert import compare ss; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

T=$(mktemp -d /tmp/talvira-pictures-XXXXXX)
PID=
PEER_PIDS=()
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  for p in "${PEER_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [ -s "$T/nginx/nginx.pid" ] && kill "$(cat "$T/nginx/nginx.pid")" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi; }

WALK_ENV=()
WALK_OPTIONS=(-geometry 800x600+0+0)
. "$SOURCE/tests/support/window_walk.sh"

# Thirty pictures of 24 x 24 pixels, each of its own colour, and pages that show them.
mkdir -p "$T/home" "$T/www" "$T/nginx/tmp"
colour() { echo "rgb($((8 * $1 + 10)),$((200 - 5 * $1)),$(((37 * $1) % 256)))"; }
{
  echo "<html><head><title>Thirty</title></head><body><h1>Thirty pictures</h1>"
  for i in $(seq 0 29); do
    convert -size 24x24 "xc:$(colour "$i")" "$T/www/p$i.gif"
    echo "<img src=\"p$i.gif\">"
  done
  echo "</body></html>"
} >"$T/www/page.html"
{
  echo "<html><head><title>Stalled</title></head><body><h1>One never comes</h1>"
  echo "<img src=\"/stall\">"
  for i in 0 1 2 3 4; do echo "<img src=\"p$i.gif\">"; done
  echo "</body></html>"
} >"$T/www/stall.html"
{
  echo "<html><head><title>Tall</title></head><body>"
  for i in 0 1 2; do
    convert -size 150x120 "xc:rgb($((i * 60 + 40)),90,200)" "$T/www/big$i.gif"
    echo "<img src=\"big$i.gif\"><br>"
  done
  for i in $(seq 1 200); do echo "Line number $i of the tall page.<br>"; done
  echo "</body></html>"
} >"$T/www/tall.html"

# count_colour FILE COLOUR: how many pixels of the screenshot have exactly that colour.
count_colour() {
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -colorspace gray \
    -format '%[fx:round(mean*w*h)]' info:
}
# drawn FILE FIRST LAST: how many of the pictures FIRST..LAST are drawn whole in the screenshot.
drawn() {
  local n=0 i
  for i in $(seq "$2" "$3"); do
    [ "$(count_colour "$1" "$(colour "$i")")" -ge 576 ] && n=$((n + 1))
  done
  echo "$n"
}
# wait_drawn FIRST LAST: waits up to ten seconds for the pictures; prints how many are drawn.
wait_drawn() {
  local n=0
  for _ in $(seq 20); do
    import -window root "$T/shot.png"
    n=$(drawn "$T/shot.png" "$1" "$2")
    [ "$n" -eq $(($2 - $1 + 1)) ] && break
    sleep 0.5
  done
  echo "$n"
}
shot() { [ -n "${E2E_SHOTS:-}" ] && cp "$T/shot.png" "$E2E_SHOTS/$1.png"; }

# start_peer MODE DELAY_MS: a picture peer; sets PEER_PORT and PEER_LOG.
start_peer() {
  PEER_LOG=$T/peer-$1-$2.log
  PICTURES=$T/www /usr/bin/python3 "$PEERS/picture_peer.py" "$1" "$PEER_LOG" "$2" >"$T/peer.out" 2>&1 &
  PEER_PIDS+=($!)
  PEER_PORT=
  for _ in $(seq 50); do
    PEER_PORT=$(sed -n 's/^PORT //p' "$T/peer.out")
    [ -n "$PEER_PORT" ] && break
    sleep 0.1
  done
  rm -f "$T/peer.out"
}
# Browser connections to a port that are open now.
connections_to() { ss -Htn state established "( dport = :$1 )" | wc -l; }

# ---- nginx with keep-alive ------------------------------------------------------------------
nginx_start() {
  local user_line= port attempt
  [ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$T/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $T/nginx/nginx.pid;
error_log $T/nginx/error.log;
events { worker_connections 64; }
http {
    log_format counts '\$connection \$connection_requests "\$request"';
    access_log $T/nginx/access.log counts;
    client_body_temp_path $T/nginx/tmp/b; proxy_temp_path $T/nginx/tmp/p;
    fastcgi_temp_path $T/nginx/tmp/f; uwsgi_temp_path $T/nginx/tmp/u; scgi_temp_path $T/nginx/tmp/s;
    types { text/html html; image/gif gif; }
    keepalive_timeout 30;
    server { listen 127.0.0.1:$port; root $T/www; }
}
CONF
    if nginx -p "$T/nginx" -c "$T/nginx/nginx.conf" -e "$T/nginx/error.log" 2>>"$T/nginx/start.log"; then
      for _ in $(seq 50); do
        if [ -s "$T/nginx/nginx.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
          NGINX_PORT=$port
          return 0
        fi
        sleep 0.1
      done
    fi
  done
  return 1
}

keep_alive() {
  nginx_start || { fail "nginx did not start"; return; }
  start talvira-pictures-nginx "http://127.0.0.1:$NGINX_PORT/page.html" || return
  expect_eq "all thirty pictures from nginx are drawn" 30 "$(wait_drawn 0 29)"
  shot nginx-thirty
  stop
  # One line per request: connection number and the request's number on it.
  expect_eq "nginx answered the page and the thirty pictures" 31 "$(wc -l <"$T/nginx/access.log")"
  local connections most
  connections=$(awk '{print $1}' "$T/nginx/access.log" | sort -u | wc -l)
  most=$(awk '{print $2}' "$T/nginx/access.log" | sort -n | tail -1)
  [ "$connections" -le 7 ] && pass "the page and six connections at most ($connections)" ||
    fail "nginx saw $connections connections"
  [ "$most" -ge 5 ] && pass "kept-alive connections carried several pictures (up to $most)" ||
    fail "connections were not reused (at most $most requests on one)"
  expect_eq "the page's own request keeps its HTTP/1.0 form" 1 \
    "$(grep -c '"GET /page.html HTTP/1.0"' "$T/nginx/access.log")"
  expect_eq "the pictures went as HTTP/1.1" 30 "$(grep -c 'GET /p[0-9]*.gif HTTP/1.1' "$T/nginx/access.log")"

  # The batch mode loads them the same way and prints the page as it would with local files.
  : >"$T/nginx/access.log"
  (cd "$T" && HOME="$T/home" "$PROGRAM" -xrm '*cacheOff: true' -dump ps \
    "http://127.0.0.1:$NGINX_PORT/page.html" >"$T/served.ps" 2>>"$T/stderr.log")
  (cd "$T" && HOME="$T/home" "$PROGRAM" -xrm '*cacheOff: true' -dump ps \
    "file://localhost$T/www/page.html" >"$T/local.ps" 2>>"$T/stderr.log")
  if [ -s "$T/served.ps" ] && cmp -s "$T/served.ps" "$T/local.ps"; then
    pass "-dump ps of the served page equals the local one, pictures and all"
  else
    fail "-dump ps of the served page differs from the local one"
  fi
  connections=$(awk '{print $1}' "$T/nginx/access.log" | sort -u | wc -l)
  [ "$connections" -le 7 ] && pass "the batch mode kept connections alive too ($connections)" ||
    fail "the batch mode made $connections connections"
}

# ---- an HTTP/1.0-only server ------------------------------------------------------------------
http10() {
  start_peer http10 20
  start talvira-pictures-http10 "http://127.0.0.1:$PEER_PORT/gif/page.html" || return
  expect_eq "all thirty pictures from the HTTP/1.0 server are drawn" 30 "$(wait_drawn 0 29)"
  shot http10-thirty
  stop
  expect_eq "one connection for each request" \
    "$(grep -c '^request ' "$PEER_LOG")" "$(grep -c '^open ' "$PEER_LOG")"
  expect_eq "every request is the HTTP/1.0 one, without a Connection line" 31 \
    "$(grep -c 'HTTP/1.0 | host,user-agent,accept |' "$PEER_LOG")"
  local most
  most=$(awk '/^open /{print $3}' "$PEER_LOG" | sort -n | tail -1)
  [ "$most" -gt 1 ] && [ "$most" -le 6 ] && pass "up to six at once ($most)" ||
    fail "$most connections at once"
}

# ---- delayed pictures: fetched only when asked for --------------------------------------------
deferred() {
  start_peer http10 0
  start talvira-pictures-deferred -xrm '*delayImageLoads: true' \
    "http://127.0.0.1:$PEER_PORT/gif/page.html" || return
  sleep 0.5
  expect_eq "no delayed picture is fetched" 1 "$(grep -c '^request ' "$PEER_LOG")"
  xdotool mousemove 140 232 click 1 # the third placeholder, below its link strip
  expect_eq "the picture clicked is drawn" 1 "$(wait_drawn 2 2)"
  shot deferred-clicked
  expect_eq "and only that one was fetched" "1 0" \
    "$(grep -c 'GET /gif/p2.gif ' "$PEER_LOG") $(grep -c 'GET /gif/p[013-9]' "$PEER_LOG")"
  import -window root "$T/shot.png"
  expect_eq "the others keep their placeholders" 0 "$(drawn "$T/shot.png" 3 29)"
  stop
}

# ---- a picture that never comes, and Cancel ---------------------------------------------------
stalled() {
  start_peer http10 0
  start talvira-pictures-stalled "http://127.0.0.1:$PEER_PORT/gif/stall.html" || return
  expect_eq "the other pictures are drawn while one stalls" 5 "$(wait_drawn 0 4)"
  shot stalled
  expect_eq "the stalled picture's connection is still open" 1 "$(connections_to "$PEER_PORT")"
  # The window answers meanwhile: a triple click selects the URL line.
  xdotool mousemove 120 111 click --repeat 3 --delay 40 1
  sleep 0.3
  expect_eq "the URL line is selected while the picture loads" \
    "http://127.0.0.1:$PEER_PORT/gif/stall.html" "$(primary)"
  xdotool mousemove 40 45 click 1 # Cancel, first in the second row of buttons
  sleep 0.5
  expect_eq "Cancel closes the stalled connection" 0 "$(connections_to "$PEER_PORT")"
  import -window root "$T/shot.png"
  expect_eq "the pictures that came stay drawn" 5 "$(drawn "$T/shot.png" 0 4)"
  alive && pass "still running after Cancel" || fail "the program ended"
  stop
}

# ---- pictures that arrive after the reader scrolled on ----------------------------------------
reading_position() {
  start_peer http10 2500
  start talvira-pictures-tall "http://127.0.0.1:$PEER_PORT/gif/tall.html" || return
  for _ in $(seq 30); do
    [ "$(grep -c '^request ' "$PEER_LOG")" -ge 4 ] && break
    sleep 0.2
  done
  xdotool mousemove 400 400 click 1 key space key space
  sleep 0.3
  import -window root -crop 700x420+20+135 +repage "$T/before.png"
  for _ in $(seq 40); do
    [ "$(connections_to "$PEER_PORT")" -eq 0 ] && break
    sleep 0.2
  done
  sleep 0.5
  import -window root -crop 700x420+20+135 +repage "$T/after.png"
  expect_eq "the text in view stays where it was when pictures above it arrive" 0 \
    "$(compare -metric AE "$T/before.png" "$T/after.png" null: 2>&1 | cut -d' ' -f1)"
  xdotool key Home
  sleep 0.3
  import -window root "$T/shot.png"
  shot tall-top
  expect_eq "the pictures above are drawn in full" "18000 18000" \
    "$(count_colour "$T/shot.png" 'rgb(100,90,200)') $(count_colour "$T/shot.png" 'rgb(160,90,200)')"
  stop
}

keep_alive
http10
deferred
stalled
reading_position

if [ -s "$T/stderr.log" ]; then
  grep -v 'talvira-utf8: not found' "$T/stderr.log" | head -20
fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
