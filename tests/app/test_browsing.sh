# Browsing as people do today, driven with xdotool: the wheel and the keys scroll the page (read
# back from the scroll bar's thumb and from the line at the top of the view), Ctrl+L, Alt+Left
# and Alt+Right, Forward after Back with the place in the page, a resize that keeps the top line,
# the window and icon titles (xprop), the link under the pointer and a load's progress in the
# status line, Escape cancelling a load, the middle button, Ctrl+D and the wheel in a form's list.
# E2E_SHOTS=DIR keeps a screenshot of each step there.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/browsing
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool xclip xprop import convert python3; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

T=$(mktemp -d /tmp/talvira-browsing-XXXXXX)
PID=
SERVER=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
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

mkdir -p "$T/home" "$T/www"
cp "$FIXTURES"/* "$T/www/"
/usr/bin/python3 "$SOURCE/tests/peers/window_server.py" "$T/www" >"$T/server.out" 2>"$T/server.err" &
SERVER=$!
for _ in $(seq 50); do grep -q '^PORT ' "$T/server.out" 2>/dev/null && break; sleep 0.1; done
WEB=http://127.0.0.1:$(sed -n 's/^PORT //p' "$T/server.out")
FILES=file://localhost$T/www

# The walks here give no -title: the window names the page.
# start_page URL EXPECTED-TITLE [OPTIONS...]
start_page() {
  local url=$1 name=$2
  shift 2
  (cd "$T" && exec env -u http_proxy -u HTTP_PROXY -u all_proxy -u WWW_HOME -u XDG_CACHE_HOME \
    HOME="$T/home" "$PROGRAM" -geometry +0+0 -xrm '*cacheOff: true' -xrm '*mailCapFiles:' \
    "$@" "$url") 2>>"$T/stderr.log" &
  PID=$!
  WIN=$(timeout 15 xdotool search --sync --onlyvisible --name "^$name\$" | head -1)
  if [ -z "$WIN" ]; then
    fail "$name: no window"
    return 1
  fi
  sleep 0.8
}
stop() {
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  PID=
}
alive() { kill -0 "$PID" 2>/dev/null; }
primary() { timeout 5 xclip -o -selection primary 2>/dev/null; }
key() {
  xdotool key "$@"
  sleep 0.4
}
shot() {
  [ -n "${E2E_SHOTS:-}" ] && import -window root -crop 1280x1024+0+0 "$E2E_SHOTS/browsing-$1.png"
  return 0
}
title() { xprop -id "$WIN" "$1" 2>/dev/null | sed 's/^[^=]*= //'; }
# sweep Y: the text of the line at Y from the left (a sweep with button 1, read from PRIMARY).
sweep() {
  xdotool mousemove 40 "$1" mousedown 1 mousemove 50 "$1" mousemove 500 "$1" mouseup 1
  sleep 0.3
  primary
}
# The line at the top of the view, and the one where the first row of a page starts.
top_line() { sweep 108; }
row_line() { sweep 132; }
# The URL line, selected with a triple click.
url_line() {
  xdotool mousemove 300 83 click --repeat 3 --delay 40 1
  sleep 0.3
  primary
}
# The status line under the page (five clicks select all of a read-only text).
status_line() {
  local y
  y=$(($(xwininfo -id "$WIN" | sed -n 's/.*Height: //p') - 17))
  xdotool mousemove 30 "$y" click --repeat 5 --delay 40 1
  sleep 0.3
  primary
}
# Whether the status line shows anything: the count of dark pixels in it.
status_ink() {
  local y
  y=$(($(xwininfo -id "$WIN" | sed -n 's/.*Height: //p') - 26))
  import -window root -crop "600x18+4+$y" -depth 8 txt:- 2>/dev/null |
    grep -c '#[0-5][0-9A-F][0-5][0-9A-F][0-5][0-9A-F]'
}
# The first row of the vertical scroll bar's thumb, on the left of the view: a stippled block
# inside the bar's borders.
thumb() {
  import -window root -crop 20x900+0+0 -depth 8 txt:- 2>/dev/null | python3 -c '
import sys
grid = {}
for line in sys.stdin:
    if line.startswith("#"):
        continue
    where, rest = line.split(":", 1)
    x, y = map(int, where.split(","))
    grid[x, y] = rest.split("#")[1][:6]
rows = [y for y in range(100, 900)
        if grid.get((2, y)) not in (None, "000000")
        and any(grid.get((x, y)) == "000000" for x in range(4, 15))]
print(rows[0] if rows else -1)'
}
# A point of the page clear of the dialogs, which open centred on the window.
page_point() { xdotool mousemove 760 650; }
# ink X Y W H: the count of dark pixels in the part of the screen (more for larger glyphs).
ink() {
  import -window root -crop "$3x$4+$1+$2" -depth 8 txt:- 2>/dev/null |
    grep -c '#[0-5][0-9A-F][0-5][0-9A-F][0-5][0-9A-F]'
}

# ---- the wheel and the keys scroll the page ----------------------------------------------------
scrolling() {
  start_page "$FILES/long.html" "The long page - Talvira" || return
  expect_has "the first row is at the top" "Row 001" "$(row_line)"
  local t0 t1 t2
  t0=$(thumb)
  page_point
  xdotool click 5
  sleep 0.3
  expect_has "a wheel step down scrolls three lines" "Row 004" "$(row_line)"
  t1=$(thumb)
  [ "$t1" -gt "$t0" ] && pass "the thumb follows the wheel ($t0 -> $t1)" ||
    fail "the thumb stayed at $t0 after the wheel ($t1)"
  page_point
  xdotool click 4
  sleep 0.3
  expect_has "a wheel step up scrolls back" "Row 001" "$(row_line)"
  expect_eq "the thumb is back" "$t0" "$(thumb)"
  page_point
  key Down Down
  expect_has "Down scrolls a line each" "Row 003" "$(row_line)"
  page_point
  key Up
  expect_has "Up scrolls a line back" "Row 002" "$(row_line)"
  page_point
  key Next
  local paged
  paged=$(row_line)
  expect_lacks "Page_Down leaves the first rows" "Row 00" "$paged"
  page_point
  key Prior
  expect_has "Page_Up comes back" "Row 002" "$(row_line)"
  page_point
  key space
  expect_eq "space scrolls as Page_Down does" "$paged" "$(row_line)"
  page_point
  key shift+space
  expect_has "Shift+space scrolls a page back" "Row 002" "$(row_line)"
  page_point
  key End
  t2=$(thumb)
  expect_has "End shows the end of the page" "Row 27" "$(row_line)"
  [ "$t2" -gt "$t1" ] && pass "the thumb is at the bottom after End ($t2)" || fail "End: thumb at $t2"
  page_point
  key Home
  expect_has "Home goes to the top" "Row 001" "$(row_line)"
  # Classic keys keep their work: j scrolls a line.
  page_point
  key j
  expect_has "j still scrolls a line" "Row 002" "$(row_line)"
  shot scrolled
  stop
}

# ---- the titles, Ctrl+L, Forward and the place in the page -----------------------------------
titles_and_history() {
  start_page "$FILES/long.html" "The long page - Talvira" || return
  expect_eq "WM_NAME names the page" '"The long page - Talvira"' "$(title WM_NAME)"
  expect_eq "WM_ICON_NAME names the page" '"The long page - Talvira"' "$(title WM_ICON_NAME)"
  expect_eq "_NET_WM_NAME names the page" '"The long page - Talvira"' "$(title _NET_WM_NAME)"
  page_point
  key Next
  local place
  place=$(top_line)
  # Ctrl+L puts the keys in the URL line with its text selected: typing replaces it.
  page_point
  key ctrl+l
  expect_eq "Ctrl+L selects the URL" "$FILES/long.html" "$(primary)"
  xdotool type --delay 5 "$FILES/next.html"
  key Return
  sleep 0.5
  expect_eq "Return in the URL line opens the typed page (UTF-8 title)" '"Näxt page - Talvira"' \
    "$(title _NET_WM_NAME)"
  expect_eq "WM_NAME holds the Latin-1 title" "$(printf 'WM_NAME(STRING) = "N\344xt page - Talvira"' | iconv -f latin1 -t utf-8)" \
    "$(xprop -id "$WIN" WM_NAME)"
  shot next-page
  page_point
  key alt+Left
  expect_eq "Alt+Left goes back" '"The long page - Talvira"' "$(title _NET_WM_NAME)"
  expect_eq "Back returns to the place in the page" "$place" "$(top_line)"
  page_point
  key alt+Right
  expect_eq "Alt+Right goes forward" '"Näxt page - Talvira"' "$(title _NET_WM_NAME)"
  # The Forward button beside Back.
  page_point
  key alt+Left
  xdotool mousemove 285 17 click 1
  sleep 0.6
  expect_eq "the Forward button goes forward" '"Näxt page - Talvira"' "$(title _NET_WM_NAME)"
  # A page opened from a middle one drops the pages ahead.
  xdotool mousemove 40 226 click 1
  sleep 0.6
  expect_eq "a link opens the third page" '"Third page - Talvira"' "$(title _NET_WM_NAME)"
  page_point
  key alt+Left alt+Left
  sleep 0.3
  expect_eq "two steps back" '"The long page - Talvira"' "$(title _NET_WM_NAME)"
  page_point
  key Home
  xdotool mousemove 150 108 click 1
  sleep 0.2
  xdotool mousemove 80 612 click 1
  sleep 0.6
  expect_eq "the link on row 25 opens the next page" '"Näxt page - Talvira"' "$(title _NET_WM_NAME)"
  page_point
  key alt+Right
  expect_eq "after a new page there is nothing ahead" '"Näxt page - Talvira"' "$(title _NET_WM_NAME)"
  # An untitled page's window is named by its URL.
  page_point
  key ctrl+l
  xdotool type --delay 5 "$FILES/untitled.html"
  key Return
  expect_eq "an untitled page is named by its URL" "\"$FILES/untitled.html - Talvira\"" \
    "$(title _NET_WM_NAME)"
  stop
}

# ---- a resize keeps the line at the top ------------------------------------------------------
resizing() {
  start_page "$FILES/wrap.html" "Wrapped paragraphs - Talvira" || return
  page_point
  key slash
  xdotool type --delay 5 "Paragraph 060"
  key Return
  xdotool mousemove 600 600 click 1
  sleep 0.3
  expect_has "the search puts the paragraph at the top" "Paragraph 060" "$(top_line)"
  # The page is wrapped anew at twice the width: paragraph 60 now starts far higher up.
  xdotool windowsize "$WIN" 1250 735
  sleep 1
  expect_has "after a resize the same paragraph is at the top" "Paragraph 060" "$(top_line)"
  page_point
  key F3
  expect_has "F3 searches again (the next match wraps to the same)" "Paragraph 060" "$(top_line)"
  shot resized
  stop
}

# ---- the status line: the link under the pointer, progress, Escape ---------------------------
status() {
  start_page "$FILES/next.html" "Näxt page - Talvira" || return
  local before
  before=$(status_ink)
  xdotool mousemove 270 188
  sleep 0.4
  local over
  over=$(status_ink)
  shot hover
  [ "$over" -gt "$((before + 50))" ] && pass "the link under the pointer shows in the status line" ||
    fail "the status line shows nothing over a link ($before -> $over)"
  xdotool mousemove 600 500
  sleep 0.4
  expect_eq "leaving the link clears it" "$before" "$(status_ink)"
  # A page that arrives over a second and a half: the bytes show while it comes.
  page_point
  key ctrl+l
  xdotool type --delay 5 "$WEB/drip/long.html"
  xdotool key Return
  sleep 0.9
  local loading
  loading=$(status_ink)
  shot progress
  [ "$loading" -gt "$((before + 50))" ] && pass "a load shows its progress in the status line" ||
    fail "no progress in the status line ($loading)"
  sleep 1.5
  expect_eq "the dripped page is shown" '"The long page - Talvira"' "$(title _NET_WM_NAME)"
  expect_eq "the status line is clear after the load" "" "$(status_line)"
  # Pictures say which of how many is coming.
  local asked
  asked=$(grep -c 'drip/pic.gif' "$T/www/requests.log")
  page_point
  key ctrl+l
  xdotool type --delay 5 "$WEB/pictures.html"
  xdotool key Return
  sleep 0.8
  shot pictures
  loading=$(status_ink)
  [ "$loading" -gt "$((before + 50))" ] && pass "the pictures' progress shows" ||
    fail "no picture progress ($loading)"
  sleep 3.5
  expect_eq "the picture page is shown" '"Three pictures - Talvira"' "$(title _NET_WM_NAME)"
  expect_eq "the server was asked for each picture" "$((asked + 3))" "$(grep -c 'drip/pic.gif' "$T/www/requests.log")"
  # Escape during a load that never ends cancels it; the page stays.
  page_point
  key ctrl+l
  xdotool type --delay 5 "$WEB/stall"
  xdotool key Return
  sleep 1
  page_point
  xdotool key Escape
  sleep 1
  alive && pass "Escape during a load leaves the program running" || { fail "the program ended"; return; }
  expect_has "Escape cancels the load" "ancel" "$(status_line)"
  expect_eq "the page stays" '"Three pictures - Talvira"' "$(title _NET_WM_NAME)"
  stop
}

# ---- the middle button, Ctrl+D and the wheel in a form's list --------------------------------
middle_and_lists() {
  start_page "$FILES/next.html" "Näxt page - Talvira" || return
  printf '%s' "$FILES/third.html" | xclip -selection primary
  sleep 0.2
  xdotool mousemove 600 500 click 2
  sleep 0.8
  expect_eq "the middle button off a link opens the URL in PRIMARY" '"Third page - Talvira"' \
    "$(title _NET_WM_NAME)"
  page_point
  key alt+Left
  xdotool mousemove 270 188 click 2
  sleep 0.8
  expect_eq "the middle button on a link opens the link" '"The long page - Talvira"' \
    "$(title _NET_WM_NAME)"
  page_point
  key ctrl+d
  expect_has "Ctrl+D bookmarks the page" "$FILES/long.html The long page" \
    "$(cat "$T/home/.talvira_bookmark" 2>/dev/null)"
  expect_has "the status line says so" "Bookmarked" "$(status_line)"
  stop
}

# ---- Tab and Return, the wheel in a list and a text area -------------------------------------
controls() {
  start_page "$WEB/controls.html" "Controls - Talvira" || return
  page_point
  key Tab
  shot focus-first-link
  key Return
  expect_eq "Tab and Return follow the first link" '"Näxt page - Talvira"' "$(title _NET_WM_NAME)"
  page_point
  key alt+Left
  key Tab Tab
  key shift+Tab
  key Tab
  shot focus-second-link
  key Return
  expect_eq "Tab, Tab, Shift+Tab, Tab and Return follow the second link" '"Third page - Talvira"' \
    "$(title _NET_WM_NAME)"
  page_point
  key alt+Left
  # The select list of ten options shows three rows: a wheel step brings the fourth to the top,
  # which a click then picks.
  xdotool mousemove 315 200 click 5
  sleep 0.3
  shot list-wheeled
  xdotool mousemove 315 176 click 1
  sleep 0.3
  # The text area: a wheel step scrolls three lines (a blank first line, a1, a2).
  xdotool mousemove 450 200 click 5
  sleep 0.3
  expect_eq "the wheel scrolls the text area" "a3" "$(xdotool mousemove 380 176 click --repeat 3 --delay 40 1; sleep 0.3; primary | tr -d '\n')"
  # A click on the page takes the keys back from the text area; Tab steps to the Send button.
  xdotool mousemove 600 600 click 1
  key Tab Tab Tab Tab
  shot focus-send
  key Return
  sleep 0.3
  expect_eq "Return on the focused button submits the form" '"Third page - Talvira"' \
    "$(title _NET_WM_NAME)"
  expect_has "the wheeled list gave the fourth option" "pick=four" "$(grep third.html "$T/www/requests.log")"
  stop
}

# ---- zoom: larger glyphs, a new layout, the same line at the top ---------------------------
zooming() {
  start_page "$FILES/long.html" "The long page - Talvira" || return
  local ink0 ink1 ink2
  ink0=$(ink 30 120 400 200)
  shot zoom-100
  page_point
  key ctrl+plus
  key ctrl+plus
  ink1=$(ink 30 120 400 200)
  shot zoom-120
  [ "$ink1" -gt "$((ink0 + ink0 / 10))" ] && pass "Ctrl+plus draws larger glyphs ($ink0 -> $ink1)" ||
    fail "no larger glyphs after Ctrl+plus ($ink0 -> $ink1)"
  expect_has "the status line says the zoom" "120 %" "$(status_line)"
  expect_has "the first row is still first" "Row 001" "$(row_line)"
  # The reading position stays through a zoom.
  page_point
  key slash
  xdotool type --delay 5 "Row 100"
  key Return
  # A click on the page gives the keys back to it from the search dialog, which stays open.
  xdotool mousemove 600 600 click 1
  sleep 0.3
  expect_has "the search puts row 100 at the top" "100 goes on" "$(top_line)"
  page_point
  key ctrl+minus
  expect_has "after a zoom the same row is at the top" "100 goes on" "$(top_line)"
  page_point
  key ctrl+0
  ink2=$(ink 30 120 400 200)
  expect_has "Ctrl+0 keeps the row at the top too" "100 goes on" "$(top_line)"
  page_point
  key Home
  # A click takes away the selections that the reading of the lines made.
  xdotool mousemove 600 600 click 1
  sleep 0.3
  expect_eq "Ctrl+0 gives the glyphs their size again" "$ink0" "$(ink 30 120 400 200)"
  page_point
  xdotool keydown ctrl click 4 keyup ctrl
  sleep 0.4
  expect_has "Ctrl and the wheel zoom" "110 %" "$(status_line)"
  stop
  # -zoom sets the start; zoomPictures scales the pictures with the text.
  start_page "$FILES/long.html" "The long page - Talvira" -zoom 150 || return
  local ink3
  ink3=$(ink 30 120 400 200)
  shot zoom-150
  [ "$ink3" -gt "$ink1" ] && pass "-zoom 150 starts with larger glyphs ($ink3)" ||
    fail "-zoom 150 glyphs not larger ($ink3, 120 %: $ink1)"
  stop
  start_page "$WEB/pictures.html" "Three pictures - Talvira" -zoom 200 -xrm '*zoomPictures: true' || return
  shot zoom-pictures
  stop
}

scrolling
zooming
titles_and_history
resizing
status
middle_and_lists
controls
[ "$failures" -eq 0 ] && echo "all browsing walks passed" || echo "$failures failures"
exit $((failures > 0))
