# The browser window driven like a user would, through the X server with xdotool and xclip.
# The window is placed at +0+0 with the fallback look, so buttons and page lines sit at fixed
# places; the page text and the URL line are read back through the PRIMARY selection.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/e2e
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool xclip python3; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

# Hold the display like the C++ window tests do: nobody else may take the pointer meanwhile.
exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

T=$(mktemp -d /tmp/talvira-e2e-XXXXXX)
PID=
SERVER=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
  wait 2>/dev/null
  [ -n "${E2E_KEEP:-}" ] && cp "$T/stderr.log" "$E2E_KEEP" 2>/dev/null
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

cp -r "$FIXTURES"/. "$T"/
mkdir -p "$T/home" "$T/bin"
sed "s|@BASE@|file://localhost$T|" "$FIXTURES/base.html" >"$T/base.html"

# Stand-ins for the print and mail commands, found first on the program's PATH.
cat >"$T/bin/lpr" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$T/lpr-args"
cat >"$T/lpr-data"
EOF
cat >"$T/bin/mail" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$T/mail-args"
cat >"$T/mail-data"
EOF
chmod +x "$T/bin/lpr" "$T/bin/mail"
# A viewer for PostScript that leaves a copy of what it was given.
printf 'application/postscript; cp %%s %s/viewer-got.ps\n' "$T" >"$T/mailcap"

WALK_ENV=(PATH="$T/bin:$PATH")
WALK_OPTIONS=(-xrm "*mailCapFiles: $T/mailcap")
. "$SOURCE/tests/support/window_walk.sh"
# The URL line, selected with a triple click.
url_line() {
  xdotool mousemove 300 83 click --repeat 3 --delay 40 1
  sleep 0.3
  primary
  # A click on a blank spot of the page takes the keyboard back from the line for the page's
  # keys.
  xdotool mousemove 835 400 click 1
}
# The status line under the page, where failures that keep the page are told (five clicks
# select all of a read-only text).
status_line() {
  xdotool mousemove 30 718 click --repeat 5 --delay 40 1
  sleep 0.3
  primary
}
# in_dialog NAME DX DY [CLICKS]: clicks at DX DY inside the visible dialog named NAME, which
# opens centred on the window.
in_dialog() {
  local win X Y WIDTH HEIGHT SCREEN WINDOW
  win=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
  [ -n "$win" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + $2)) $((Y + $3)) click --repeat "${4:-1}" --delay 40 1
  sleep 0.2
}
# Waits until the URL line shows the expected text; prints what it shows last.
wait_url() {
  local got=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    got=$(url_line)
    [ "$got" = "$1" ] && break
    sleep 0.4
  done
  printf '%s' "$got"
}
# Waits until the URL line contains the text; prints what it shows last.
wait_url_has() {
  local got=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    got=$(url_line)
    case "$got" in *"$1"*) break ;; esac
    sleep 0.4
  done
  printf '%s' "$got"
}
# drag X1 Y1 X2 Y2: selects page text with button 1 and prints the selection.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 10)) "$2" mousemove "$3" "$4" mouseup 1
  sleep 0.3
  primary
}
# The text of a page that begins with a heading, such as a message page.
page_text() { drag 25 140 800 300; }
# The number of the row at the top of the long page's view.
toprow() { drag 45 130 300 130 | grep -o '[0-9][0-9][0-9]' | head -1; }
key() {
  xdotool mousemove 420 450
  xdotool key "$@"
  sleep 0.7
}
# type_into_dialog TEXT: replaces the text of the string dialog that has the focus and presses Return.
type_into_dialog() {
  xdotool key ctrl+a ctrl+k
  xdotool type --delay 5 "$1"
  xdotool key Return
  sleep 0.8
}
open_url() {
  xdotool mousemove 400 400
  xdotool key o
  sleep 0.5
  type_into_dialog "$1"
}
shot() { command -v import >/dev/null && [ -n "${E2E_SHOTS:-}" ] && import -window root -crop 850x710+0+0 "$E2E_SHOTS/$1.png"; }
BUTTON_BACK="213 17"
BUTTON_CANCEL="800 17"

# ---- navigation ----------------------------------------------------------------------------
nav() {
  start talvira-e2e-nav start.html || return
  local base="file://localhost$T"
  expect_eq "first page in the URL line" "$base/start.html" "$(url_line)"
  shot start

  xdotool mousemove 200 140 click 1
  expect_eq "a click on the link opens its page" "$base/long.html" "$(wait_url "$base/long.html")"
  key space space
  local row
  row=$(toprow)
  [ -n "$row" ] && [ "$row" -gt 10 ] && pass "the keys scroll the page" || fail "no scrolling: row [$row]"

  open_url ./third.html
  expect_eq "Open loads a relative name against the page" "$base/third.html" "$(wait_url "$base/third.html")"
  key u
  expect_eq "u goes back" "$base/long.html" "$(wait_url "$base/long.html")"
  expect_eq "Back restores the scroll position (key)" "$row" "$(toprow)"

  open_url ./third.html
  wait_url "$base/third.html" >/dev/null
  xdotool mousemove $BUTTON_BACK click 1
  sleep 0.7
  expect_eq "the Back button goes back" "$base/long.html" "$(wait_url "$base/long.html")"
  expect_eq "Back restores the scroll position (button)" "$row" "$(toprow)"

  # Reload reads the file again and replaces the entry rather than adding one.
  python3 -c "import sys; p=sys.argv[1]; s=open(p).read(); open(p,'w').write(s.replace('row 001 of', 'row 001 RELOADED of'))" "$T/long.html"
  key l
  local top
  top=$(drag 45 129 400 129)
  expect_has "reload shows the new file from the top" "RELOADED" "$top"
  key u
  expect_eq "reload did not add a history entry" "$base/start.html" "$(wait_url "$base/start.html")"

  key d
  expect_has "source shows the markup" '<a href="long.html">' "$(drag 22 129 500 150)"
  expect_eq "source keeps the page's URL" "$base/start.html" "$(url_line)"
  shot source
  key u

  key question
  expect_has "help opens the help page" "/help.html" "$(wait_url_has /help.html)"
  shot help
  key h
  key y # the key leaves later pages, so it asks first
  expect_eq "home returns to the first page" "$base/start.html" "$(wait_url "$base/start.html")"

  open_url ./nosuch.html
  expect_has "a missing file shows the local access error" "Could not access local file" \
    "$(status_line)"
  key u

  # The PostScript link goes to the mailcap viewer; the page stays.
  rm -f "$T/viewer-got.ps"
  wait_url "$base/start.html" >/dev/null
  xdotool mousemove 60 393 click 1
  for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$T/viewer-got.ps" ] && break; sleep 0.3; done
  if cmp -s "$T/doc.ps" "$T/viewer-got.ps"; then pass "the viewer got the PostScript file"; else fail "the viewer was not run with the file"; fi
  expect_eq "the page stays after a viewer is started" "$base/start.html" "$(url_line)"

  # Shift and the middle button offer the linked document for saving under its last path segment.
  xdotool mousemove 200 140 keydown shift click 2 keyup shift
  sleep 0.8
  if dialog_open "Enter filename"; then
    pass "the middle button offers the link for saving"
    in_dialog "Enter filename" 102 43 3
    sleep 0.3
    expect_eq "the proposed name is the last segment" "long.html" "$(primary)"
    type_into_dialog "$T/saved-link.html"
    cmp -s "$T/long.html" "$T/saved-link.html" && pass "the linked document is saved" ||
      fail "the saved link differs"
  else
    fail "no save prompt after Shift and a middle click"
  fi
  expect_eq "the page stays after the save prompt" "$base/start.html" "$(url_line)"

  open_url ./base.html
  wait_url "$base/base.html" >/dev/null
  xdotool mousemove 200 140 click 1
  expect_eq "a link resolves against the BASE element" "$base/sub/target.html" \
    "$(wait_url "$base/sub/target.html")"
  alive && pass "still running after navigation" || fail "the program ended during navigation"
  stop
}

# ---- selection, output dialog and search ----------------------------------------------------
# The places of the output dialog's buttons inside it.
OS_PLAIN="62 17" OS_PRETTY="177 17" OS_RAW="408 17"
OS_PRINTER="87 50" OS_FILE="194 50" OS_EMAIL="295 50" OS_TEXT="200 83" OS_OK="30 117" OS_DISMISS="168 117"
output_dialog() {
  xdotool mousemove 300 300
  xdotool key f
  sleep 0.6
}
click() { in_dialog "Output Selection" "$1" "$2"; }
dialog_open() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

output() {
  start talvira-e2e-output start.html || return
  expect_has "drag selects page text" "Kiwi one is here" "$(drag 21 188 139 188)"

  # Nothing from a page reaches the print or mail command: both fields start empty, also on a
  # page whose title and links hold shell text.
  open_url ./hostile.html
  output_dialog
  click $OS_PRINTER
  click $OS_OK
  sleep 0.5
  dialog_open "Output Selection" && pass "empty printer keeps the dialog open" || fail "the dialog closed"
  expect_has "empty printer message" "Empty printer name" "$(status_line)"
  click $OS_EMAIL
  click $OS_OK
  sleep 0.5
  dialog_open "Output Selection" && pass "empty address keeps the dialog open" || fail "the dialog closed"
  expect_has "empty address message" "Empty email address" "$(status_line)"
  [ -e "$T/lpr-args" ] || [ -e "$T/mail-args" ] && fail "a command ran without a name" ||
    pass "no print or mail command without a name"
  ls "$T" | grep -q pwned && fail "page text reached a shell" || pass "no page text reached a shell"
  click $OS_DISMISS
  key h
  key y

  output_dialog
  click $OS_PRETTY
  click $OS_FILE
  click $OS_TEXT
  xdotool type --delay 5 "$T/saved-pretty.txt"
  click $OS_OK
  sleep 0.5
  (cd "$T" && env HOME="$T/home" "$PROGRAM" -dump pretty start.html -width 842 2>/dev/null) >"$T/dump-pretty.txt"
  if [ -s "$T/saved-pretty.txt" ] && cmp -s "$T/saved-pretty.txt" "$T/dump-pretty.txt"; then
    pass "saved pretty text equals the batch dump"
  else
    fail "saved pretty text differs from the batch dump"
    diff "$T/saved-pretty.txt" "$T/dump-pretty.txt" | head -20
  fi
  dialog_open "Output Selection" && fail "the dialog stayed after saving" || pass "the dialog closes after saving"

  output_dialog
  click $OS_RAW
  click $OS_FILE
  click $OS_TEXT
  xdotool type --delay 5 "|cat >$T/saved-raw.html"
  click $OS_OK
  sleep 0.8
  cmp -s "$T/start.html" "$T/saved-raw.html" && pass "raw output piped to a command" || fail "raw output to |command differs"

  output_dialog
  click $OS_PLAIN
  click $OS_PRINTER
  click $OS_TEXT
  xdotool type --delay 5 "e2eprinter"
  click $OS_OK
  sleep 0.8
  expect_eq "print command options" "-h -Pe2eprinter" "$(cat "$T/lpr-args" 2>/dev/null)"
  expect_has "print command got the plain text" "Nothing else but KIWI two." "$(cat "$T/lpr-data" 2>/dev/null)"

  output_dialog
  click $OS_EMAIL
  click $OS_TEXT
  xdotool type --delay 5 "someone@example.org"
  click $OS_OK
  sleep 0.8
  expect_eq "mail command address" "someone@example.org" "$(cat "$T/mail-args" 2>/dev/null)"
  expect_has "mail command got the text" "And last, kiwi three." "$(cat "$T/mail-data" 2>/dev/null)"

  # Search: the three spellings in page order, then around to the first; the match is the selection.
  xdotool mousemove 300 300
  xdotool key s
  sleep 0.5
  local seen=""
  type_into_dialog kiwi
  seen="$seen $(primary)"
  for _ in 1 2 3; do
    xdotool key Return
    sleep 0.5
    seen="$seen $(primary)"
  done
  expect_eq "search finds each match and wraps around" " Kiwi KIWI kiwi Kiwi" "$seen"
  type_into_dialog zzqq
  xdotool mousemove 420 450
  expect_has "a word that does not occur" "Search failed" "$(status_line)"
  alive && pass "still running after output and search" || fail "the program ended"
  stop
}

# ---- bookmarks --------------------------------------------------------------------------
bookmarks() {
  rm -f "$T/home/.talvira_bookmark"
  start talvira-e2e-marks third.html || return
  local base="file://localhost$T"
  xdotool mousemove 300 300
  xdotool key m
  sleep 0.7
  dialog_open Bookmarks && pass "the bookmark dialog opens" || { fail "no bookmark dialog"; stop; return; }
  expect_eq "a first use shows no warning page" "$base/third.html" "$(url_line)"
  in_dialog Bookmarks 35 368 # markadd
  sleep 0.5
  xdotool key Return # the name dialog proposes the page's title
  sleep 0.5
  expect_has "the bookmark is written" "mark $base/third.html E2E third" \
    "$(cat "$T/home/.talvira_bookmark" 2>/dev/null)"
  shot bookmarks
  # Close the dialog, go elsewhere, reopen and double-click the entry.
  in_dialog Bookmarks 187 368 # dismiss
  dialog_open Bookmarks && fail "Dismiss left the bookmark dialog open" || pass "Dismiss closes the dialog"
  open_url ./long.html
  wait_url "$base/long.html" >/dev/null
  xdotool mousemove 300 300
  xdotool key m
  sleep 0.7
  in_dialog Bookmarks 40 210 2
  expect_eq "a double click on the bookmark opens it" "$base/third.html" "$(wait_url "$base/third.html")"
  alive && pass "still running after bookmarks" || fail "the program ended"
  stop
}

# ---- a slow server: status line and Cancel --------------------------------------------------
slow() {
  cat >"$T/slow.py" <<'EOF'
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0))
s.listen(5)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    c.recv(4096)
    try:
        c.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<title>slow</title>\n")
        for i in range(600):
            c.sendall(b"<p>drip %d\n" % i)
            time.sleep(0.1)
    except OSError:
        pass
    c.close()
EOF
  python3 "$T/slow.py" "$T/port" &
  SERVER=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s "$T/port" ] && break; sleep 0.2; done
  start talvira-e2e-slow third.html || return
  open_url "http://127.0.0.1:$(cat "$T/port")/slow.html"
  sleep 1.5
  shot loading
  local before=$SECONDS
  xdotool mousemove $BUTTON_CANCEL click 1
  sleep 0.3
  local status
  status=$(status_line)
  if [ $((SECONDS - before)) -lt 10 ]; then pass "Cancel ends the transfer"; else fail "Cancel took too long"; fi
  expect_has "the cancelled transfer is said in the status line" "cancelled" "$status"
  expect_has "the page stays after Cancel" "The third page" "$(page_text)"
  expect_eq "the URL line keeps the typed URL" "http://127.0.0.1:$(cat "$T/port")/slow.html" "$(url_line)"
  shot cancelled
  alive && pass "still running after Cancel" || fail "the program ended"
  stop
}

nav
output
bookmarks
slow

if [ -s "$T/stderr.log" ]; then
  grep -v 'talvira-utf8: not found' "$T/stderr.log" | head -20
fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
