#!/bin/bash
# One unbroken run of text far longer than an X request can carry, in every place the window
# draws text: a text/plain line, a <pre> of tabs, a title and a link's URL (hovered, then in
# the URL line). The real binary under Xvfb must stay up and draw each (screenshots).
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
tmp=$(mktemp -d /tmp/talvira-longruns-XXXXXX)
browser=
cleanup() {
    if [ -n "$browser" ]; then kill "$browser" 2>/dev/null || true; wait "$browser" 2>/dev/null || true; fi
    [ -n "${XVFB_PID:-}" ] && stop_xvfb
    if [ -n "${KEEP_SHOTS:-}" ]; then cp "$tmp"/*.png "$KEEP_SHOTS"/ 2>/dev/null || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 0; }

[ -x "$program" ] || skip "the browser $program was not built"
for tool in xdotool import convert python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if [ -z "${DISPLAY:-}" ]; then
    . "$src/scripts/xvfb.sh"
    start_xvfb 1280x1024x24
fi
mkdir -p "$tmp/home"
export HOME=$tmp/home

python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
# Words at both ends, so that the start of the run is seen drawn.
open(d + "/line.txt", "w").write("START" + "x" * 300000 + "END\n")
open(d + "/title.html", "w").write(
    "<title>TITLE" + "T" * 300000 + "</title><h1>Body of the long title</h1>\n")
open(d + "/tabs.html", "w").write(
    "<title>tabs</title><pre>TABS" + "\t" * 33000 + "END</pre><p>After the tabs\n")
open(d + "/href.html", "w").write(
    "<title>href</title><h1>A long link</h1><p><a href=\"target.html#" + "h" * 300000 +
    "\">THE LINK</a> and text\n")
open(d + "/underlined.html", "w").write(
    "<title>underlined</title><h1>An underlined long word</h1><p><a href=\"target.html\">" +
    "_g" * 150000 + "</a>\n")
open(d + "/target.html", "w").write("<title>target</title><h1>The target page</h1>\n")
PY

# start PAGE: the browser shows PAGE.
start() {
    local name=talvira-longruns-$$-$1
    "$program" -title "$name" -geometry 1000x600+0+0 -xrm "*cacheOff: True" \
        -xrm "*anchorDisplay: True" "file:$tmp/$1" >"$tmp/$1.log" 2>&1 &
    browser=$!
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$name\$" >/dev/null 2>&1 && break
        kill -0 "$browser" 2>/dev/null || fail "$1: the browser ended at once: $(head -c 400 "$tmp/$1.log")"
        sleep 0.1
    done
    sleep 1.5
}
# alive NAME: the browser still runs.
alive() {
    kill -0 "$browser" 2>/dev/null || fail "$1: the browser ended: $(head -c 400 "$tmp/$1.log")"
}
stop() {
    kill "$browser" 2>/dev/null || true
    wait "$browser" 2>/dev/null || true
    browser=
}
# colours SHOT GEOMETRY: how many colours the part of the screenshot holds (1: nothing drawn).
colours() {
    convert "$tmp/$1" -crop "$2" +repage -format '%k' info:
}
shot() {
    import -window root "$tmp/$1"
}
# drawn NAME SHOT GEOMETRY WHAT: the part shows something.
drawn() {
    local n
    n=$(colours "$2" "$3")
    [ "$n" -gt 1 ] || fail "$1: nothing is drawn in $4 ($3 holds $n colour)"
}

# Areas of the 1000x600 window (wide enough for one row of buttons): the title line, the URL line, the start of the page and the
# line under the page that shows a link's URL.
title_line=600x12+115+43
url_line=600x12+115+78
anchor_line=600x12+10+107
page=300x30+10+150

start line.txt
alive "a 300,000-character line"
shot line.png
n=$(colours line.png "$title_line")
[ "$n" = 1 ] || fail "the title line of a page without a title is not empty ($n colours)"
drawn "a 300,000-character line" line.png "$page" "the page"
stop
echo "ok: a text/plain line of 300,000 characters is drawn"

start tabs.html
alive "a <pre> of 33,000 tabs"
shot tabs.png
drawn "a <pre> of 33,000 tabs" tabs.png "$page" "the page"
stop
echo "ok: a <pre> of 33,000 tabs is drawn"

start underlined.html
alive "an underlined word of 300,000 characters"
shot underlined.png
drawn "an underlined word of 300,000 characters" underlined.png 300x16+10+220 "the link"
stop
echo "ok: an underlined word of 300,000 characters is drawn"

start title.html
alive "a 300 KB title"
shot title.png
drawn "a 300 KB title" title.png "$title_line" "the title line"
drawn "a 300 KB title" title.png "$page" "the page"
stop
echo "ok: a 300 KB title is shown in the title line"

start href.html
# The link's word is on the second line of the page; hover it, then follow it.
shot before-hover.png
[ "$(colours before-hover.png "$anchor_line")" = 1 ] || fail "the line of the link's URL is not empty at first"
xdotool mousemove 50 211
sleep 1
alive "hovering a 300 KB href"
shot hover.png
drawn "hovering a 300 KB href" hover.png "$anchor_line" "the line of the link's URL"
xdotool click 1
sleep 1.5
alive "following a 300 KB href"
shot clicked.png
convert "$tmp/hover.png" -crop "$url_line" +repage "$tmp/url-before.png"
convert "$tmp/clicked.png" -crop "$url_line" +repage "$tmp/url-after.png"
changed=$(compare -metric AE "$tmp/url-before.png" "$tmp/url-after.png" null: 2>&1 || true)
[ "${changed%% *}" != 0 ] || fail "the URL line did not change when the link was followed"
drawn "following a 300 KB href" clicked.png "$url_line" "the URL line"
drawn "following a 300 KB href" clicked.png "$page" "the page"
stop
echo "ok: a 300 KB href hovered and followed leaves the window drawing"
