# The window as a new user meets it, driven with xdotool against a local server that answers
# late, never, or with a type nothing shows, and a port that refuses: typing goes where the user
# clicked, input made during a load is not replayed, saving never overwrites unasked, the cache
# is the user's own and survives quitting, errors keep the page, lines and dialogs stay right,
# id targets work, and the scroll bars, button row, copying and multi-clicks behave.
# E2E_SHOTS=DIR keeps a screenshot of each case there.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/window
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool xclip xwininfo import convert python3; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

# Hold the display like the other window tests do: nobody else may take the pointer meanwhile.
exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

T=$(mktemp -d /tmp/talvira-window-XXXXXX)
PID=
OTHER=
SERVER=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  [ -n "$OTHER" ] && kill "$OTHER" 2>/dev/null
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null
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

mkdir -p "$T/home" "$T/www" "$T/saves"
cp "$FIXTURES"/* "$T/www/"
/usr/bin/python3 "$SOURCE/tests/peers/window_server.py" "$T/www" >"$T/server.out" 2>"$T/server.err" &
SERVER=$!
for _ in $(seq 50); do grep -q '^PORT ' "$T/server.out" 2>/dev/null && break; sleep 0.1; done
WEB=http://127.0.0.1:$(sed -n 's/^PORT //p' "$T/server.out")
# A port nothing listens on: bound for a moment, then closed.
REFUSED=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# start, stop, alive and primary; these walks keep the mailcap files out.
WALK_ENV=()
WALK_OPTIONS=(-xrm '*mailCapFiles:')
. "$SOURCE/tests/support/window_walk.sh"
# The URL line, selected with a triple click.
url_line() {
  xdotool mousemove 300 83 click --repeat 3 --delay 40 1
  sleep 0.3
  primary
}
# The status line under the page (five clicks select all of a read-only text).
status_line() {
  xdotool mousemove 30 718 click --repeat 5 --delay 40 1
  sleep 0.3
  primary
}
# drag X1 Y1 X2 Y2: selects page text with button 1 and prints the selection.
drag() {
  xdotool mousemove "$1" "$2" mousedown 1 mousemove $(($1 + 10)) "$2" mousemove "$3" "$4" mouseup 1
  sleep 0.3
  primary
}
# The first line of text at the top of the view.
top_line() { drag 40 116 600 116; }
# A blank spot of the page: a click there takes the keys back from any field.
page_click() { xdotool mousemove 600 600 click 1; sleep 0.2; }
key() {
  xdotool key "$@"
  sleep 0.5
}
# The pixel colour at X Y of the screen, as #RRGGBB.
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1
}
shot() {
  [ -n "${E2E_SHOTS:-}" ] && import -window root -crop 1280x1024+0+0 "$E2E_SHOTS/window-$1.png"
  return 0
}
# wait_window NAME: the id of the visible window named NAME, waiting up to 3 seconds.
wait_window() { timeout 3 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
BUTTON_CANCEL="800 17"
BUTTON_QUIT="30 17"

# ---- keyboard focus and the keys that lose work --------------------------------------------
focus() {
  start talvira-window-focus "$WEB/a.html" || return
  # Into the URL line, then the pointer goes over the page: the typing still goes to the line.
  xdotool mousemove 600 83 click 1
  sleep 0.2
  xdotool key End
  xdotool mousemove 420 500
  xdotool type --delay 10 "?qhf"
  sleep 0.5
  if alive; then pass "typing q in the URL line does not quit"; else fail "typing q in the URL line quit"; fi
  expect_eq "the typing is in the URL line" "$WEB/a.html?qhf" "$(url_line)"
  [ -z "$(wait_window 'Output Selection')" ] && pass "f typed into the URL line opens no dialog" ||
    fail "f typed into the URL line opened the output dialog"

  # A form field keeps the keys as well.
  xdotool mousemove 130 345 click 1
  xdotool mousemove 420 600
  xdotool type --delay 10 "quit"
  sleep 0.3
  alive && pass "typing in a form field does not quit" || { fail "typing in a form field quit"; return; }
  expect_eq "the typing is in the form field" "quit" "$(xdotool mousemove 130 345 click --repeat 3 --delay 40 1; sleep 0.3; primary)"

  # A dialog opens centred, takes the keys wherever the pointer is, and its old text is
  # replaced by what is typed.
  page_click
  key o
  local dialog
  dialog=$(wait_window 'Enter URL')
  xdotool mousemove 700 650
  xdotool type --delay 10 "file:/nonexistent/first-quit"
  key Return
  alive && pass "typing q into the Open dialog does not quit" || { fail "typing into the Open dialog quit"; return; }
  expect_eq "a failed Open leaves the typed URL in the URL line" "file:/nonexistent/first-quit" "$(url_line)"
  page_click
  key o
  xdotool mousemove 700 650
  xdotool type --delay 10 "file:/nonexistent/second"
  key Return
  expect_eq "the re-opened dialog's old text is replaced by the typing" "file:/nonexistent/second" "$(url_line)"
  shot focus-typed

  # The single keys that lose work ask first: "n" keeps the window, "q" twice quits.
  page_click
  key q
  local question
  question=$(wait_window 'Quit Talvira?')
  [ -n "$question" ] && pass "q asks before quitting" || fail "q did not ask before quitting"
  shot focus-quit-question
  alive && pass "q alone does not quit" || { fail "q alone quit"; return; }
  key n
  alive && pass "n answers no" || { fail "n quit the program"; return; }
  page_click
  key q
  key q
  sleep 0.5
  if alive; then fail "q q did not quit"; stop; else pass "q q quits"; PID=; fi

  # With confirmKeys off the key works at once, as it always did.
  start talvira-window-noconfirm -xrm '*confirmKeys: false' "$WEB/a.html" || return
  page_click
  key q
  sleep 0.3
  if alive; then fail "confirmKeys false: q did not quit"; stop; else pass "confirmKeys false: q quits at once"; PID=; fi

  # Home from a later page asks too; no keeps the page.
  start talvira-window-home "$WEB/a.html" || return
  xdotool mousemove 120 226 # not a link: the Open dialog goes to c.html
  key o
  xdotool type --delay 5 "$WEB/c.html"
  key Return
  expect_eq "second page shown" "$WEB/c.html" "$(url_line)"
  page_click
  key h
  [ -n "$(wait_window 'Go to the first page')" ] && pass "h asks before going home" || fail "h did not ask"
  key n
  expect_eq "no keeps the later page" "$WEB/c.html" "$(url_line)"
  stop
}

# ---- no replayed input -----------------------------------------------------------------------
replay() {
  start talvira-window-replay "$WEB/a.html" || return
  # The slow link: while page B loads, a click where B's link will be and a space.
  xdotool mousemove 130 188 click 1
  sleep 0.3
  xdotool mousemove 200 188 click 1
  xdotool key space
  sleep 2.5
  shot replay
  expect_eq "a click made during the load is not replayed on the new page" "$WEB/slow/b.html" "$(url_line)"
  expect_has "nor a space: page B is at its top" "PAGE B HEADING" "$(drag 30 140 600 140)"
  # Input after the load is honoured (the link is slow as well: B lies under /slow/).
  xdotool mousemove 200 188 click 1
  sleep 2.2
  expect_eq "a click after the load follows the link" "$WEB/slow/c.html" "$(url_line)"
  stop
}

# ---- safe saving ---------------------------------------------------------------------------
save_prompt_text() {
  local win geometry x y
  win=$(wait_window 'Enter filename') || return
  [ -n "$win" ] || return
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 60)) $((Y + 37)) click --repeat 3 --delay 40 1
  sleep 0.3
  primary
}
saving() {
  echo "the old content" >"$T/saves/kept.txt"
  start talvira-window-save "$WEB/a.html" || return
  # A document with no viewer opens the save prompt; the first is saved under a name of the
  # user's choice.
  page_click
  key o
  xdotool type --delay 5 "$WEB/blob/first.dat"
  key Return
  save_prompt_text >/dev/null
  xdotool key ctrl+a ctrl+k
  xdotool type --delay 5 "$T/saves/first.dat"
  key Return
  [ -s "$T/saves/first.dat" ] && pass "the first document was saved" || fail "the first document was not saved"
  # The next one: the prompt proposes its own name, not the last file.
  page_click
  key o
  xdotool type --delay 5 "$WEB/blob/report.dat"
  key Return
  expect_eq "the save prompt proposes the name from the URL" "report.dat" "$(save_prompt_text)"
  shot save-prompt
  # An existing file is replaced only after a yes.
  xdotool key ctrl+a ctrl+k
  xdotool type --delay 5 "$T/saves/kept.txt"
  key Return
  [ -n "$(wait_window 'Replace the file')" ] && pass "saving over a file asks first" ||
    fail "saving over a file did not ask"
  shot save-replace
  expect_eq "the file is untouched while the question is open" "the old content" "$(cat "$T/saves/kept.txt")"
  local inode
  inode=$(stat -c %i "$T/saves/kept.txt")
  key y
  sleep 0.3
  expect_has "yes replaces it" "not a page" "$(cat -v "$T/saves/kept.txt")"
  [ "$(stat -c %i "$T/saves/kept.txt")" != "$inode" ] && pass "the new file was renamed into place" ||
    fail "the old file was written over in place"
  expect_eq "no temporary file stays" "first.dat kept.txt" "$(ls "$T/saves" | tr '\n' ' ' | sed 's/ $//')"
  stop
}

# ---- the cache is the user's own and survives quitting ---------------------------------------
cache() {
  local dir="$T/home/.cache/talvira"
  start talvira-window-cache-a -xrm '*cacheOff: false' "$WEB/c.html" || return
  local first=$PID
  [ -d "$dir" ] && pass "the default cache is ~/.cache/talvira" || fail "no ~/.cache/talvira"
  expect_eq "the cache directory is private" "700" "$(stat -c %a "$dir" 2>/dev/null)"
  local files
  files=$(ls "$dir" 2>/dev/null | grep -c '^ccf')
  [ "$files" -ge 1 ] && pass "the page is in the cache" || fail "the page is not in the cache"
  # A second browser on the same cache; the first quits with its button.
  start talvira-window-cache-b -xrm '*cacheOff: false' "$WEB/links.html" || return
  OTHER=$PID
  files=$(ls "$dir" 2>/dev/null | grep -c '^ccf')
  PID=$first
  xdotool search --name '^talvira-window-cache-a$' windowactivate --sync 2>/dev/null
  xdotool search --name '^talvira-window-cache-a$' windowraise 2>/dev/null
  sleep 0.3
  xdotool mousemove $BUTTON_QUIT click 1
  sleep 0.8
  alive && { fail "the Quit button did not quit"; stop; }
  PID=$OTHER
  OTHER=
  expect_eq "quitting leaves the other browser's cache files" "$files" "$(ls "$dir" 2>/dev/null | grep -c '^ccf')"
  stop
  # After a restart the visited link still has the visited colour.
  start talvira-window-cache-c -xrm '*cacheOff: false' "$WEB/links.html" || return
  shot cache-visited
  local visited never
  visited=$(import -window root -crop 180x20+30+182 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | sort | uniq -c | sort -n | tail -2 | head -1)
  never=$(import -window root -crop 180x20+30+220 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | sort | uniq -c | sort -n | tail -2 | head -1)
  [ "${visited##* }" != "${never##* }" ] && pass "the visited link keeps its colour after a restart" ||
    fail "the visited link looks unvisited after a restart: [$visited] [$never]"
  stop
}

# ---- errors keep the page ------------------------------------------------------------------
errors() {
  start talvira-window-errors "$WEB/a.html" || return
  # A search that finds nothing.
  page_click
  key s
  xdotool type --delay 5 "nomatchxyz"
  key Return
  expect_has "a failed search is said in the status line" "Search failed" "$(status_line)"
  expect_has "the page stays after a failed search" "PAGE A HEADING" "$(drag 30 140 600 140)"
  # Dismiss the search dialog.
  local win
  win=$(wait_window 'Enter search')
  if [ -n "$win" ]; then
    eval "$(xdotool getwindowgeometry --shell "$win")"
    xdotool mousemove $((X + 190)) $((Y + 77)) click 1
    sleep 0.3
  fi
  # Cancel during a load that never answers.
  xdotool mousemove 120 226 click 1
  sleep 0.8
  xdotool mousemove $BUTTON_CANCEL click 1
  sleep 1
  shot errors-cancelled
  expect_has "Cancel is said in the status line" "cancelled" "$(status_line)"
  expect_has "the page stays after Cancel" "PAGE A HEADING" "$(drag 30 140 600 140)"
  expect_eq "the URL line stays after Cancel" "$WEB/a.html" "$(url_line)"
  # A refused connection typed into the URL line.
  local typed="http://127.0.0.1:$REFUSED/typo.html"
  xdotool mousemove 600 83 click --repeat 3 --delay 40 1
  xdotool type --delay 5 "$typed"
  key Return
  sleep 0.5
  shot errors-refused
  expect_eq "the URL line keeps what was typed" "$typed" "$(url_line)"
  expect_has "the page stays after a refused connection" "PAGE A HEADING" "$(drag 30 140 600 140)"
  expect_has "the refusal is said in the status line" "load" "$(status_line)"
  # A server's own error page has something to say: it is shown as a page, like any other.
  xdotool mousemove 600 83 click --repeat 3 --delay 40 1
  xdotool type --delay 5 "$WEB/missing.html"
  key Return
  expect_has "a server's error page is shown" "404 Not here" "$(drag 30 140 600 140)"
  expect_eq "with its URL" "$WEB/missing.html" "$(url_line)"
  stop
}

# ---- lines and dialogs -----------------------------------------------------------------------
lines() {
  start talvira-window-lines "$WEB/picture.html" || return
  xdotool search --name '^talvira-window-lines$' windowsize 700 600
  sleep 1
  xdotool search --name '^talvira-window-lines$' windowsize 931 735
  sleep 1
  expect_eq "after a resize the URL line shows the page, not its picture" "$WEB/picture.html" "$(url_line)"
  shot lines-resized
  stop
  # A dialog opened with the pointer at the screen's corner lies on the screen, centred on
  # the main window.
  start talvira-window-place -geometry 842x735+430+280 "$WEB/a.html" || return
  # The pointer in the window's corner, so that the key goes to it.
  xdotool mousemove 1266 960
  key o
  local win
  win=$(wait_window 'Enter URL')
  if [ -z "$win" ]; then fail "no Open dialog"; stop; return; fi
  eval "$(xdotool getwindowgeometry --shell "$win")"
  shot lines-dialog
  local screen_w screen_h
  read -r screen_w screen_h < <(xdpyinfo 2>/dev/null | sed -n 's/ *dimensions: *\([0-9]*\)x\([0-9]*\).*/\1 \2/p')
  [ -z "$screen_w" ] && { screen_w=1280; screen_h=1024; }
  [ $((X + WIDTH)) -le "$screen_w" ] && [ $((Y + HEIGHT)) -le "$screen_h" ] &&
    pass "the dialog is on the screen" || fail "the dialog is off the screen at ${X}x${Y} ${WIDTH}x${HEIGHT}"
  local cx=$((X + WIDTH / 2)) cy=$((Y + HEIGHT / 2))
  [ $((cx - (430 + 421))) -le 8 ] && [ $(((430 + 421) - cx)) -le 8 ] &&
    [ $((cy - (280 + 367))) -le 8 ] && [ $(((280 + 367) - cy)) -le 8 ] &&
    pass "the dialog is centred on the main window" || fail "the dialog's centre is at $cx,$cy"
  stop
}

# ---- fragment targets ------------------------------------------------------------------------
targets() {
  start talvira-window-targets "$WEB/a.html" || return
  xdotool mousemove 130 264 click 1
  sleep 0.6
  expect_has "a link to an id shows its element at the top" "Section target by id" "$(top_line)"
  shot targets-id
  stop
  start talvira-window-named "$WEB/a.html" || return
  xdotool mousemove 120 302 click 1
  sleep 0.6
  shot targets-named
  expect_has "a link to a name shows it at the top, not in the middle" "Named target line" "$(top_line)"
  stop
}

# ---- scrolling, size, copying ----------------------------------------------------------------
scrolling() {
  start talvira-window-scroll "$WEB/a.html" || return
  # The middle button at the bottom of the bar: the page's last line is the view's last.
  xdotool mousemove 8 700 click 2
  sleep 0.5
  shot scroll-end
  expect_has "the last line shows at the bottom of the view" "last line of page A" "$(drag 40 610 600 700)"
  stop

  # A narrow window wraps the button row: every button lies inside its row.
  start talvira-window-narrow -geometry 600x500+0+0 "$WEB/a.html" || return
  sleep 0.5
  shot narrow
  local top
  top=$(xdotool search --name '^talvira-window-narrow$' | head -1)
  local cut
  cut=$(xwininfo -tree -id "$top" | /usr/bin/python3 -c '
import re, sys
# The button row is the window with thirteen children: count the buttons that reach past it.
lines = sys.stdin.read().splitlines()
geometry = lambda line: tuple(int(v) for v in re.search(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+", line).groups())
for i, line in enumerate(lines):
    if line.strip() == "13 children:":
        w, h, _, _ = geometry(lines[i - 1])
        kids = [geometry(l) for l in lines[i + 1:i + 14]]
        print(sum(1 for (cw, ch, cx, cy) in kids if cx + cw > w or cy + ch > h))
        break
else:
    print("no row")
')
  expect_eq "no button is cut off in a narrow window" "0" "$cut"
  stop

  # Wide windows, at widths where lines ending in punctuation reach into the right margin: no
  # horizontal bar (it would lie on top of the page, its thumb over the page background).
  local bars=""
  for width in 1236 1240 1268; do
    start talvira-window-wide -geometry ${width}x500+0+0 "$WEB/punct.html" || return
    bars="$bars $width:$(pixel 1100 106)"
    [ $width = 1236 ] && shot wide
    stop
  done
  expect_eq "no needless horizontal bar on wide windows" " 1236:#FFE4B5 1240:#FFE4B5 1268:#FFE4B5" "$bars"

  # Copying a wrapped paragraph gives one line; double and triple clicks select a word and a line.
  # (At 400 pixels the button row takes three rows: the paragraph's first line is at 188.)
  start talvira-window-copy -geometry 400x500+0+0 "$WEB/text.html" || return
  local copied
  copied=$(drag 40 188 380 368)
  shot copy
  expect_lacks "copied text has no line break where the window wrapped" $'\n' "$copied"
  expect_has "copied text joins the wraps with a blank" "word05 word06" "$copied"
  sleep 0.6
  xdotool mousemove 120 188 click --repeat 2 --delay 60 1
  sleep 0.4
  expect_eq "a double click selects a word" "word01" "$(primary)"
  sleep 0.6
  xdotool mousemove 120 188 click --repeat 3 --delay 60 1
  sleep 0.4
  expect_eq "a triple click selects the line" "word00 word01 word02 word03 word04 word05" "$(primary)"
  stop
}

focus
replay
saving
cache
errors
lines
targets
scrolling

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
