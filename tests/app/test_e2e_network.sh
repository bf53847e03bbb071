# The browser window driven against real local servers: a password-protected nginx directory,
# an FTP server, a Gopher server and an HTTP page with an inline GIF, delayed or not.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/e2e2
PEERS=$SOURCE/tests/peers
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool xclip nginx htpasswd import giftopnm compare; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done
/usr/bin/python3 -c 'import pyftpdlib, pygopherd' 2>/dev/null || { echo "missing pyftpdlib or pygopherd"; exit 1; }

# Hold the display like the other window tests do: nobody else may take the pointer meanwhile.
exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

T=$(mktemp -d /tmp/talvira-e2e2-XXXXXX)
PID=
FTPD=
GOPHERD=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  [ -n "$FTPD" ] && kill "$FTPD" 2>/dev/null
  [ -n "$GOPHERD" ] && kill "$GOPHERD" 2>/dev/null
  "$PEERS/nginx.sh" stop "$T/nginx" 2>/dev/null
  "$PEERS/nginx.sh" stop "$T/nginx2" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect_eq() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi; }
expect_has() {
  case "$3" in *"$2"*) pass "$1" ;; *) fail "$1: [$2] not in [$3]" ;; esac
}
expect_lacks() {
  case "$3" in *"$2"*) fail "$1: [$2] in [$3]" ;; *) pass "$1" ;; esac
}

mkdir -p "$T/home" "$T/nginx" "$T/nginx2"
cp "$FIXTURES/start.html" "$T/"
PORT=$("$PEERS/nginx.sh" start "$T/nginx") || { echo "nginx did not start"; exit 1; }
cp "$FIXTURES/picture.html" "$FIXTURES/pic.gif" "$T/nginx/gen/"
WEB=http://127.0.0.1:$PORT

# start_peer VAR SCRIPT ROOT: starts a Python peer and puts its port into VAR_PORT.
start_peer() {
  local var=$1 script=$2 dir=$3
  /usr/bin/python3 "$script" "$dir" >"$T/$var.out" 2>"$T/$var.err" &
  eval "$var=\$!"
  for _ in $(seq 50); do grep -q '^PORT ' "$T/$var.out" 2>/dev/null && break; sleep 0.1; done
  eval "${var}_PORT=\$(sed -n 's/^PORT //p' \"\$T/\$var.out\")"
}

WALK_ENV=()
WALK_OPTIONS=()
. "$SOURCE/tests/support/window_walk.sh"
url_line() {
  # Within the text: a triple click past the end of a short URL selects nothing.
  xdotool mousemove 120 83 click --repeat 3 --delay 40 1
  sleep 0.3
  primary
}
# Waits until the URL line shows the expected text; prints what it shows last.
wait_url() {
  local got=
  for _ in $(seq 12); do
    got=$(url_line)
    [ "$got" = "$1" ] && break
    sleep 0.4
  done
  printf '%s' "$got"
}
drag() {
  xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 10)) "$2" mousemove "$3" "$4" mouseup 1
  sleep 0.3
  primary
}
page_text() { drag 15 122 830 400; }
type_into_dialog() {
  xdotool key ctrl+a ctrl+k
  xdotool type --delay 5 "$1"
  xdotool key Return
  sleep 1
}
open_url() {
  xdotool mousemove 400 400
  xdotool key o
  sleep 0.5
  type_into_dialog "$1"
}
shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root -crop 1100x710+0+0 "$E2E_SHOTS/$1.png"; }
BUTTON_BACK="213 17"
dialog_open() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Waits up to about five seconds for the named dialog window.
wait_dialog() {
  for _ in $(seq 25); do dialog_open "$1" && return 0; sleep 0.2; done
  return 1
}
# dialog_xy NAME: prints the x and y of the dialog's window.
dialog_xy() {
  xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name "^$1\$" | head -1)" |
    sed -n 's/^[XY]=//p' | tr '\n' ' '
}

# ---- passwords ---------------------------------------------------------------------------
# The password dialog's parts, relative to its window.
AUTH_USER="120 16" AUTH_DISMISS="168 84"
# answer_auth USER PASSWORD: fills in the open password dialog and submits it with Return.
answer_auth() {
  local x y
  read -r x y <<<"$(dialog_xy Authentication)"
  set -- "$1" "$2" $AUTH_USER
  xdotool mousemove $((x + $3)) $((y + $4)) click 1
  xdotool type --delay 5 "$1"
  xdotool key Return
  sleep 0.2
  import -window root -crop "290x14+$((x + 100))+$((y + 43))" +repage "$T/pass-before.png"
  xdotool type --delay 5 "$2"
  sleep 0.2
  import -window root -crop "290x14+$((x + 100))+$((y + 43))" +repage "$T/pass-after.png"
  shot auth-typed
  PASS_CHANGED=$(compare -metric AE "$T/pass-before.png" "$T/pass-after.png" null: 2>&1 | cut -d' ' -f1)
  xdotool key Return
  sleep 1.2
}
dismiss_auth() {
  local x y
  read -r x y <<<"$(dialog_xy Authentication)"
  set -- $AUTH_DISMISS
  xdotool mousemove $((x + $1)) $((y + $2)) click 1
  sleep 0.7
}
# The status codes nginx answered for PATH, one line each: "user status".
served() { awk -v p="$1" '$7 == p { print $3, $9 }' "$T/nginx/access.log"; }

passwords() {
  start talvira-e2e-auth "$WEB/index.html" || return
  expect_eq "the first page comes from nginx" "$WEB/index.html" "$(wait_url "$WEB/index.html")"
  : >"$T/nginx/access.log"
  xdotool mousemove 400 400
  open_url "$WEB/private/secret.html"
  if wait_dialog Authentication; then pass "a protected page asks for a password"; else
    fail "no password dialog"; stop; return; fi
  shot auth-dialog
  answer_auth alice wrong-one
  expect_eq "typing the password draws nothing" 0 "$PASS_CHANGED"
  wait_dialog Authentication && pass "the first refusal asks again" || fail "no dialog after a refusal"
  answer_auth alice wrong-two
  wait_dialog Authentication && pass "the second refusal asks again" || fail "no dialog after a second refusal"
  expect_eq "each refusal replaces the dialog" 1 \
    "$(xdotool search --onlyvisible --name '^Authentication$' 2>/dev/null | wc -l)"
  # Each refusal is tried once more with the remembered (wrong) password before asking again.
  expect_eq "the refused attempts reached the server" "- 401
alice 401
alice 401
alice 401
alice 401" "$(served /private/secret.html)"
  answer_auth alice wonderland
  dialog_open Authentication && fail "the dialog stayed after the right password" ||
    pass "the right password closes the dialog"
  expect_eq "the protected page is shown" "$WEB/private/secret.html" \
    "$(wait_url "$WEB/private/secret.html")"
  expect_has "the protected page's text" "Staff only" "$(page_text)"
  shot auth-page
  expect_eq "the right password was accepted" "alice 200" "$(served /private/secret.html | tail -1)"

  # Same realm, host and port: the remembered password goes along without a dialog. nginx
  # answers the directory itself 403 once the password passed.
  : >"$T/nginx/access.log"
  open_url "$WEB/to-private"
  sleep 0.5
  dialog_open Authentication && fail "a relocation into the realm asked again" ||
    pass "a relocation into the realm does not ask"
  expect_has "the relocated page is shown" "Staff only" "$(page_text)"
  open_url "$WEB/private/"
  sleep 0.5
  dialog_open Authentication && fail "another page of the realm asked again" ||
    pass "another page of the realm does not ask"
  expect_eq "the remembered password was sent" "alice 403" "$(served /private/ | tail -1)"
  expect_lacks "the URL line keeps the password hidden" "wonderland" "$(url_line)"

  # Another host name for the same server, and another port of the same host, are other
  # places: neither gets the password, both ask.
  : >"$T/nginx/access.log"
  open_url "$WEB/to-other-host"
  if wait_dialog Authentication; then pass "a relocation to another host name asks"; else
    fail "a relocation to another host name used the password"; fi
  expect_eq "no password went to the other host name" "- 401" "$(served /private/secret.html)"
  dismiss_auth
  local port2
  port2=$("$PEERS/nginx.sh" start "$T/nginx2") || { fail "a second nginx did not start"; stop; return; }
  open_url "http://127.0.0.1:$port2/private/secret.html"
  if wait_dialog Authentication; then pass "another port asks"; else
    fail "another port got the password"; fi
  expect_eq "no password went to the other port" "- 401" \
    "$(awk '$7 == "/private/secret.html" { print $3, $9 }' "$T/nginx2/access.log")"
  dismiss_auth
  "$PEERS/nginx.sh" stop "$T/nginx2"
  stop

  # Dismiss leaves the page that was shown.
  start talvira-e2e-auth2 "$WEB/index.html" || return
  wait_url "$WEB/index.html" >/dev/null
  open_url "$WEB/private/secret.html"
  if wait_dialog Authentication; then
    dismiss_auth
    dialog_open Authentication && fail "Dismiss left the dialog open" || pass "Dismiss closes the dialog"
    expect_eq "Dismiss restores the URL line" "$WEB/index.html" "$(url_line)"
    expect_has "Dismiss leaves the previous page" "A page served to the HTTP client tests." "$(page_text)"
    shot auth-dismissed
  else
    fail "no password dialog for Dismiss"
  fi
  alive && pass "still running after the password dialogs" || fail "the program ended"
  stop
}

# ---- FTP ----------------------------------------------------------------------------------
ftp() {
  start_peer FTPD "$PEERS/ftpd.py" "$SOURCE/tests/fixtures/ftp"
  [ -n "$FTPD_PORT" ] || { fail "the FTP server did not start"; return; }
  local ftpurl=ftp://127.0.0.1:$FTPD_PORT
  start talvira-e2e-ftp start.html || return
  open_url "$ftpurl/pub/"
  expect_eq "the FTP directory URL" "$ftpurl/pub/" "$(wait_url "$ftpurl/pub/")"
  local listing
  listing=$(page_text)
  shot ftp-listing
  echo "$listing" >"$T/ftp-listing.txt"
  for entry in docs dot.gif data.bin "odd dir"; do expect_has "the listing names $entry" "$entry" "$listing"; done
  # The listing's entries sit one per line under the heading, in name order.
  xdotool mousemove 88 208 click 1
  sleep 1
  expect_has "a click on a directory lists it" "notes.txt" "$(page_text)"
  shot ftp-docs
  xdotool mousemove 90 188 click 1
  sleep 1
  expect_has "a click on a file shows it" "$(head -1 "$SOURCE/tests/fixtures/ftp/pub/docs/notes.txt")" "$(page_text)"
  shot ftp-notes
  # A name with blanks and characters special to HTML and URLs survives the listing's link.
  xdotool mousemove $BUTTON_BACK click 1
  sleep 0.7
  xdotool mousemove $BUTTON_BACK click 1
  sleep 0.7
  xdotool mousemove 95 248 click 1
  sleep 1
  expect_has "a directory whose name has a blank is listed" 'a b & <c> #1 %25 % "q".txt' "$(page_text)"
  shot ftp-odd
  xdotool mousemove 90 188 click 1
  sleep 1
  expect_has "a file whose name has URL characters is shown" \
    "$(head -1 "$SOURCE/tests/fixtures/ftp/pub/odd dir/"*)" "$(page_text)"
  open_url "$ftpurl/readme.txt"
  shot ftp-file
  expect_has "an FTP text file is shown" "$(head -1 "$SOURCE/tests/fixtures/ftp/readme.txt")" "$(page_text)"
  alive && pass "still running after FTP" || fail "the program ended"
  stop
}

# ---- Gopher -------------------------------------------------------------------------------
gopher() {
  start_peer GOPHERD "$PEERS/gopherd.py" "$SOURCE/tests/fixtures/gopher"
  [ -n "$GOPHERD_PORT" ] || { fail "the Gopher server did not start"; return; }
  local gurl=gopher://127.0.0.1:$GOPHERD_PORT
  start talvira-e2e-gopher start.html || return
  open_url "$gurl/"
  wait_url "$gurl/" >/dev/null
  local menu
  menu=$(page_text)
  shot gopher-menu
  echo "$menu" >"$T/gopher-menu.txt"
  for entry in "Welcome to the Talvira test gopher." "Read me" "Documents" "A small picture"; do
    expect_has "the menu shows $entry" "$entry" "$menu"
  done
  xdotool mousemove 100 208 click 1
  sleep 1
  expect_has "a click on a text item shows it" "Second line." "$(page_text)"
  xdotool mousemove 213 17 click 1
  sleep 1
  xdotool mousemove 100 228 click 1
  sleep 1
  # pygopherd names files without their extension.
  expect_has "a click on a menu item shows that menu" "notes" "$(page_text)"
  shot gopher-docs
  open_url "$gurl/0/readme.txt"
  shot gopher-text
  expect_has "a Gopher text item is shown" "$(head -1 "$SOURCE/tests/fixtures/gopher/readme.txt")" "$(page_text)"
  alive && pass "still running after Gopher" || fail "the program ended"
  stop
}

# ---- an inline picture ---------------------------------------------------------------------
# The picture is the first thing on its page; its top left corner lands here.
PIC_X=${PIC_X:-21} PIC_Y=${PIC_Y:-122}
# picture_differs: prints how many pixels of the window at the picture's place differ from the
# GIF as netpbm decodes it.
picture_differs() {
  local w h
  giftopnm "$FIXTURES/pic.gif" >"$T/pic.ppm" 2>/dev/null
  read -r w h <<<"$(head -c 20 "$T/pic.ppm" | sed -n 2p)"
  import -window root -crop "${w}x${h}+$PIC_X+$PIC_Y" +repage "$T/seen.png"
  compare -metric AE "$T/pic.ppm" "$T/seen.png" null: 2>&1 | cut -d' ' -f1
}

pictures() {
  start talvira-e2e-picture "$WEB/gen/picture.html" || return
  wait_url "$WEB/gen/picture.html" >/dev/null
  sleep 0.5
  shot picture
  expect_eq "the inline GIF is drawn as decoded" 0 "$(picture_differs)"
  stop

  : >"$T/nginx/access.log"
  start talvira-e2e-delayed -xrm '*delayImageLoads: true' "$WEB/gen/picture.html" || return
  wait_url "$WEB/gen/picture.html" >/dev/null
  sleep 0.5
  shot picture-delayed
  local before
  before=$(picture_differs)
  [ "${before:-0}" -gt 100 ] && pass "a delayed picture is not drawn" || fail "the picture was drawn at once ($before)"
  expect_eq "a delayed picture is not fetched" 0 "$(grep -c 'GET /gen/pic.gif' "$T/nginx/access.log")"
  xdotool mousemove $((PIC_X + 20)) $((PIC_Y + 15)) click 1
  sleep 1.5
  shot picture-clicked
  expect_eq "a click on the placeholder draws the picture" 0 "$(picture_differs)"
  expect_eq "the click fetched the picture once" 1 "$(grep -c 'GET /gen/pic.gif' "$T/nginx/access.log")"
  alive && pass "still running after the pictures" || fail "the program ended"
  stop
}

passwords
ftp
gopher
pictures

if [ -s "$T/stderr.log" ]; then
  grep -v 'talvira-utf8: not found' "$T/stderr.log" | head -20
fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
