#!/bin/bash
# Pictures on a 24-bit TrueColor screen: a PNG of thousands of colours is drawn with every one of
# them, and the transparent parts of a PNG and a GIF show the page's own background. The real
# binary under Xvfb is photographed and compared pixel for pixel with ImageMagick's rendering of
# the same files over the same background.
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
tmp=$(mktemp -d /tmp/talvira-truecolour-XXXXXX)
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
for tool in xdotool import convert compare python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
# A screen of its own: the comparison needs 24 bits whatever the suite's display is.
. "$src/scripts/xvfb.sh"
start_xvfb 1280x1024x24
xdpyinfo >"$tmp/xdpyinfo"
grep -Eq "depth of root window: +24 planes" "$tmp/xdpyinfo" || skip "the X server has no 24-bit root"
mkdir -p "$tmp/home"
export HOME=$tmp/home
page_bg='#3060c0'

python3 - "$tmp" <<'PY'
import struct, sys, zlib
d = sys.argv[1]

def png(name, width, height, rows, alpha):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    colour_type = 6 if alpha else 2
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    open(d + "/" + name, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                                     chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

# 128 x 96 pixels, every one a colour of its own (12,288 colours).
w, h = 128, 96
png("colours.png", w, h,
    [bytes(b for x in range(w) for b in (x * 2, y * 2 + 40, (x * 7 + y * 3) % 256)) for y in range(h)],
    False)
# A hard-edged icon: an opaque disc with a ring hole, the rest fully transparent.
w = h = 48
rows = []
for y in range(h):
    row = b""
    for x in range(w):
        r2 = (x - 23.5) ** 2 + (y - 23.5) ** 2
        inside = r2 < 22 ** 2 and not (8 ** 2 < r2 < 12 ** 2)
        row += bytes((200, 30 + x * 3, 40 + y * 4, 255)) if inside else bytes((255, 255, 255, 0))
    rows.append(row)
png("icon.png", w, h, rows, True)
# The same with soft edges: a quarter of the disc's rim half covers the page.
rows = []
for y in range(h):
    row = b""
    for x in range(w):
        r = ((x - 23.5) ** 2 + (y - 23.5) ** 2) ** 0.5
        a = max(0, min(255, int((22 - r) * 255 / 4)))
        row += bytes((200, 30 + x * 3, 40 + y * 4, a))
    rows.append(row)
png("soft.png", w, h, rows, True)
for name in ("colours.png", "icon.png", "icon.gif", "soft.png"):
    open(d + "/" + name.replace(".", "-") + ".html", "w").write(
        '<title>%s</title><img src="%s">\n' % (name, name))
PY
# The transparent GIF: the icon with one transparent index.
convert "$tmp/icon.png" "$tmp/icon.gif"

# shows PICTURE [FUZZ [VIEW_BG]]: the picture on its page, photographed, against ImageMagick's
# rendering of the same file over the page's background. Both are cut to what is not background.
# With VIEW_BG the view's window has that colour while the widget (whose colour the readers mix
# half-covering pixels with) keeps page_bg: only a clip mask lets the window's colour show.
shows() {
    local name=$1 fuzz=${2:-0} view_bg=${3:-$page_bg} title=talvira-truecolour-$$-$1
    "$program" -title "$title" -geometry 1000x460+0+0 -xrm "*cacheOff: True" \
        -xrm "*html*background: $page_bg" -xrm "*html.View.background: $view_bg" \
        "file:$tmp/${name/./-}.html" >"$tmp/$name.log" 2>&1 &
    browser=$!
    xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null 2>&1 ||
        fail "$name: no window: $(head -c 300 "$tmp/$name.log")"
    sleep 1.5
    kill -0 "$browser" 2>/dev/null || fail "$name: the browser ended: $(head -c 300 "$tmp/$name.log")"
    [ "$view_bg" = "$page_bg" ] || name=$name-on-window
    import -window root -crop 560x275+10+104 +repage "$tmp/shot-$name.png"
    kill "$browser"; wait "$browser" 2>/dev/null || true; browser=
    local page_bg=$view_bg
    convert "$tmp/${name%-on-window}" -background "$page_bg" -flatten "$tmp/expected-$name.png"
    # The page area must be the page's colour around the picture.
    local corner
    corner=$(convert "$tmp/shot-$name.png" -format '%[hex:p{555,270}]' info:)
    [ "$corner" = "${page_bg#\#}" ] || [ "$corner" = "$(echo "${page_bg#\#}" | tr a-f A-F)" ] ||
        fail "$name: the page is not in its background colour (corner: $corner)"
    for f in shot expected; do
        convert "$tmp/$f-$name.png" -bordercolor "$page_bg" -border 1 -trim +repage "$tmp/$f-$name-trim.png"
    done
    local geometry_shot geometry_expected differ
    geometry_shot=$(convert "$tmp/shot-$name-trim.png" -format '%wx%h' info:)
    geometry_expected=$(convert "$tmp/expected-$name-trim.png" -format '%wx%h' info:)
    [ "$geometry_shot" = "$geometry_expected" ] ||
        fail "$name: what differs from the background is $geometry_shot on screen, $geometry_expected in the file (a box around the picture?)"
    # Half-covering pixels are mixed by the browser and by ImageMagick, each rounding its own way.
    differ=$(compare -metric AE -fuzz "$fuzz" "$tmp/shot-$name-trim.png" "$tmp/expected-$name-trim.png" null: 2>&1 || true)
    [ "${differ%% *}" = 0 ] || fail "$name: $differ pixels differ from the file's own colours"
}

shows colours.png
echo "ok: a PNG of 12,288 colours is drawn with every colour exact"
[ "$(convert "$tmp/shot-colours.png-trim.png" -format %k info:)" = 12288 ] ||
    fail "the picture on screen does not hold 12,288 colours"
shows icon.png
echo "ok: the transparent parts of a PNG show the page's background"
shows icon.gif
echo "ok: the transparent index of a GIF shows the page's background"
shows soft.png 1%
echo "ok: the soft edges of a PNG are mixed with the page's background"
shows icon.png 0 '#20a040'
shows icon.gif 0 '#20a040'
echo "ok: what a PNG or GIF does not cover is left as the window has it"
