# Ghostscript as the judge of the PostScript that "-dump ps" writes for real pages: every document
# is accepted with -dSAFER, long pages break into counted pages that stay inside the sheet's
# margins, ps2pdf makes a PDF of one, pictures print pixel for pixel, and the first printed page
# follows the browser window's layout line by line.
set -u
shopt -s extglob

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures
for tool in gs ps2pdf convert compare import xwininfo xdotool python3; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

T=$(mktemp -d /tmp/talvira-pspages-XXXXXX)
PID=
own_xvfb=
cleanup() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; fi
  [ -n "$own_xvfb" ] && stop_xvfb
  rm -rf "$T"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  . "$SOURCE/scripts/xvfb.sh"
  start_xvfb || exit 1
  own_xvfb=yes
fi
# The window part maps a window: hold the display like the other window tests do.
exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
mkdir -p "$T/home"

# The window and the batch layout get the same size, so that both break the lines alike.
GEOMETRY=800x1000
# dump FILE OUT: the PostScript of the page in OUT, its errors in OUT.err, the status in $rc.
dump() {
  env -u WWW_HOME HOME="$T/home" "$PROGRAM" -geometry $GEOMETRY -xrm '*cacheOff: true' \
    -dump ps "file:$1" >"$2" 2>"$2.err"
  rc=$?
}
# ghostscript DEVICE FILE [options]: runs gs quietly with -dSAFER; what it printed in $T/gs.log.
ghostscript() {
  local device=$1 file=$2
  shift 2
  gs -q -dBATCH -dNOPAUSE -dSAFER -sPAPERSIZE=letter -dFIXEDMEDIA -sDEVICE="$device" "$@" \
    "$file" >"$T/gs.log" 2>&1
}
# The scale the document chose: a rendering at 72 / scale dpi gives one device pixel per
# document pixel, like the screen.
one_to_one_dpi() { awk '$1 == "/scalfac" && $3 == "D" { printf "%.6f\n", 72 / $2 }' "$1"; }

# 1. Every page is accepted: real manuals with headings, lists, tables, pre, links, Latin-1
# and UTF-8 text, text files, forms, pictures present and missing, very long documents.
mkdir -p "$T/soak"
cp "$FIXTURES"/soak/*.html "$T/soak/"
# The soak pages find their pictures beside them under these names (tests/fixtures/soak/README).
cp "$FIXTURES/image/gif/pwrdLogo75.gif" "$T/soak/logo.gif"
cp "$FIXTURES/image/gif/madras-interlaced.gif" "$T/soak/madras.gif"
cp "$FIXTURES/image/gif/tartan-transparent.gif" "$T/soak/tartan.gif"
cp "$FIXTURES/image/gif/noise-400x300.gif" "$T/soak/noise.gif"
cp "$FIXTURES/widgetimages/check.xbm" "$FIXTURES/widgetimages/ramp.xpm" "$T/soak/"
PAGES="$FIXTURES/e2e/users-and-groups.html $FIXTURES/e2e/json-c-readme.html
  $FIXTURES/e2e/long.html $FIXTURES/e2e/hostile.html
  $FIXTURES/speed/small.html $FIXTURES/speed/tables.html $FIXTURES/speed/pre.html
  $FIXTURES/speed/images.html $FIXTURES/html/tables-libxslt-keys.html
  $FIXTURES/modernweb/latin1.html $FIXTURES/modernweb/utf8.html $FIXTURES/ftp/readme.txt
  $T/soak/text.html $T/soak/table.html $T/soak/images.html $T/soak/form.html
  $FIXTURES/ps/pictures.html $SOURCE/bench/pages/nettle.html $SOURCE/bench/pages/nodejs-fs.html"
n=0
for page in $PAGES; do
  n=$((n + 1))
  name=${page#"$FIXTURES/"}
  name=${name#"$SOURCE/"}
  name=${name#"$T/"}
  out=$T/page$n.ps
  dump "$page" "$out"
  if [ $rc -ne 0 ] || ! head -1 "$out" | grep -q '^%!PS-Adobe-1.0$'; then
    fail "$name: status $rc, no PostScript: $(head -c 300 "$out.err")"
    continue
  fi
  # Ghostscript says nothing but the number of pages it printed.
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage -sOutputFile=/dev/null "$out" \
    -c 'currentpagedevice /PageCount get == flush' >"$T/gs.log" 2>&1
  status=$?
  printed=$(cat "$T/gs.log")
  case $status:$printed in
    0:[1-9]*([0-9])) pass "$name: accepted by Ghostscript" ;;
    *) fail "$name: Ghostscript status $status: $(head -5 "$T/gs.log")" ;;
  esac
  # The pages are numbered 1, 2, ... in order, and the trailer counts what was printed.
  pages=$(sed -n 's/^%%Pages: \([0-9][0-9]*\)$/\1/p' "$out")
  numbers=$(sed -n 's/^%%Page: \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$out" |
    awk '$1 != NR || $2 != NR { bad = 1 } END { print bad ? "bad" : NR }')
  [ -n "$pages" ] && [ "$numbers" = "$pages" ] && [ "$printed" = "$pages" ] &&
    pass "$name: $pages page(s) counted" ||
    fail "$name: %%Pages [$pages], %%Page comments [$numbers], printed [$(head -c 80 <<<"$printed")]"
  case $name in
    e2e/users-and-groups.html) USERS_PS=$out ;;
    speed/tables.html) TABLES_PS=$out ;;
    bench/pages/nettle.html) NETTLE_PS=$out ;;
    ps/pictures.html) PICTURES_PS=$out ;;
  esac
done

# 2. Long pages: Ghostscript shows as many pages as the document counts, none of them blank, and
# all ink stays inside the frame of the pages: 43 points from the left (an italic f at the start
# of a line reaches 2 points beyond), the top at 720 points and the bottom 669.6 points below
# it; the lines start at that left margin, and no line runs past the right edge: a table row is
# one line of the layout, but its cells and their lines are printed where the window has them.
for entry in "users-and-groups:${USERS_PS:-}:620" "nettle:${NETTLE_PS:-}:620" "tables:${TABLES_PS:-}:620"; do
  IFS=: read -r name ps right <<<"$entry"
  [ -n "$ps" ] || { fail "$name: no PostScript"; continue; }
  pages=$(sed -n 's/^%%Pages: \([0-9][0-9]*\)$/\1/p' "$ps")
  [ "${pages:-0}" -gt 1 ] && pass "$name: $pages pages" || fail "$name: only [$pages] page(s)"
  ghostscript bbox "$ps" || fail "$name: bbox device: $(head -3 "$T/gs.log")"
  result=$(awk -v right="$right" '
    /^%%BoundingBox:/ {
      n++
      if ($4 <= $2 || $5 <= $3) { printf "page %d is blank; ", n; next }
      if (left == "" || $2 < left) left = $2
      if ($2 < 40 || $3 < 48 || $5 > 721 || (right != "" && $4 > right))
        printf "page %d ink at %d %d %d %d; ", n, $2, $3, $4, $5
    }
    END {
      if (left > 44) printf "the leftmost ink is at %d, right of the margin; ", left
      print "pages=" n
    }' "$T/gs.log")
  [ "$result" = "pages=$pages" ] && pass "$name: every page has ink inside the frame" ||
    fail "$name: $result (the document says $pages)"
done

# 3. ps2pdf (SAFER by default) makes a PDF of the long manual with all its pages; the text comes
# through with the Latin-1 re-encoding, so the copyright sign is that glyph.
if [ -n "${USERS_PS:-}" ] && ps2pdf "$USERS_PS" "$T/users.pdf" >"$T/ps2pdf.log" 2>&1 &&
  head -c 5 "$T/users.pdf" | grep -q '^%PDF-'; then
  pass "ps2pdf: a PDF came out"
  ghostscript bbox "$T/users.pdf"
  pdfpages=$(grep -c '^%%BoundingBox:' "$T/gs.log")
  pages=$(sed -n 's/^%%Pages: \([0-9][0-9]*\)$/\1/p' "$USERS_PS")
  [ "$pdfpages" = "$pages" ] && pass "ps2pdf: $pdfpages pages in the PDF" ||
    fail "ps2pdf: $pdfpages pages in the PDF, $pages in the PostScript"
  ghostscript txtwrite "$T/users.pdf" -dFirstPage=1 -dLastPage=1 -sOutputFile="$T/users.txt"
  grep -q 'Users and Groups in the Debian System' "$T/users.txt" &&
    grep -q 'Copyright © 2005 David Mandelberg' "$T/users.txt" &&
    pass "ps2pdf: the first page's text, with the copyright sign" ||
    fail "ps2pdf: text of the first page: $(head -8 "$T/users.txt")"
else
  fail "ps2pdf: no PDF: $(head -5 "$T/ps2pdf.log" 2>/dev/null)"
fi

# 4. Pictures print pixel for pixel: each alone on a page, rendered at one device pixel per
# document pixel and cut to its ink, equals ImageMagick's reading of the file. Colour through a
# colour map (GIF, interlaced GIF, XPM, PPM), grey levels, and one bit per pixel both inverted
# (XBM: background first) and not (a two-colour GIF: black first).
mkdir -p "$T/pic"
for picture in image/gif/redhat.gif image/gif/madras-interlaced.gif image/gif/noise-400x300.gif \
  widgetimages/ramp.xpm widgetimages/pattern.ppm widgetimages/check.xbm ps/two-colour.gif; do
  file=$(basename "$picture")
  cp "$FIXTURES/$picture" "$T/pic/$file"
  printf '<img src="%s">\n' "$file" >"$T/pic/$file.html"
  dump "$T/pic/$file.html" "$T/pic/$file.ps"
  if ! ghostscript png16m "$T/pic/$file.ps" -r"$(one_to_one_dpi "$T/pic/$file.ps")" \
    -sOutputFile="$T/pic/$file.png"; then
    fail "$file: Ghostscript: $(head -3 "$T/gs.log")"
    continue
  fi
  convert "$T/pic/$file.png" -trim +repage ppm:"$T/pic/got.ppm"
  convert "$T/pic/$file" ppm:"$T/pic/want.ppm"
  size=$(identify -format %wx%h "$T/pic/got.ppm")
  differ=$(compare -metric AE "$T/pic/got.ppm" "$T/pic/want.ppm" null: 2>&1)
  [ "$differ" = 0 ] && pass "$file: printed pixel for pixel" ||
    fail "$file: printed $size, $differ pixels differ from $(identify -format %wx%h "$T/pic/want.ppm")"
done

# 5. The first printed page follows the window line by line. The page is shown in the window
# and its document view captured; page 1 is rendered at one device pixel per document pixel.
# In both, each run of rows holding dark pixels is a line (its top, bottom and leftmost dark
# column). Every line the window shows whole has a printed line, in the same order; all printed
# lines lie the same distance below their screen lines, give or take 10 pixels (rules print at
# the top of their line, text a little lower), with the top margin of 72 points above them; and
# they start the same distance right of their screen lines, give or take 20 pixels (bullets
# print 13 pixels left of their element). The first printed line is the page's first heading,
# in the top area and taller than the body lines.
cat >"$T/lines.py" <<'EOF'
import sys
# Lines of dark pixels in a binary PGM: "top bottom left" for each run of rows with ink.
data = open(sys.argv[1], 'rb').read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[at:end]); at = end
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
top = left = None
for y in range(height + 1):
    row = pixels[y * width:(y + 1) * width] if y < height else b''
    ink = next((x for x, v in enumerate(row) if v < 128), None)
    if ink is not None:
        top, left = (y, ink) if top is None else (top, min(left, ink))
    elif top is not None:
        print(top, y - 1, left)
        top = None
EOF
# compare_lines NAME SCREEN PAPER VIEW_HEIGHT MARGIN: checks the lines as said above.
compare_lines() {
  local name=$1
  python3 "$T/lines.py" "$2" >"$T/screen.lines"
  python3 "$T/lines.py" "$3" >"$T/paper.lines"
  local result
  result=$(awk -v height="$4" -v margin="$5" '
    FNR == NR { st[NR] = $1; sb[NR] = $2; sl[NR] = $3; ns = NR; next }
    { pt[FNR] = $1; pb[FNR] = $2; pl[FNR] = $3; np = FNR }
    END {
      whole = 0
      for (i = 1; i <= ns; i++) if (sb[i] < height - 1) whole = i
      if (whole < 5) { print "only " whole " lines on the screen"; exit }
      if (np < whole) { print np " printed lines for " whole " on the screen"; exit }
      dy = pt[1] - st[1]; dx = pl[1] - sl[1]
      if (dy < margin - 8 || dy > margin + 8)
        bad = bad sprintf("first line %d rows below the screen, margin %d; ", dy, margin)
      for (i = 1; i <= whole; i++) {
        if (pt[i] - st[i] < dy - 10 || pt[i] - st[i] > dy + 10)
          bad = bad sprintf("line %d (screen row %d) printed at row %d; ", i, st[i], pt[i])
        if (pl[i] - sl[i] < dx - 20 || pl[i] - sl[i] > dx + 20)
          bad = bad sprintf("line %d (screen row %d) starts at column %d, on screen %d; ", i, st[i], pl[i], sl[i])
      }
      # The heading: taller than the median printed line of the screenful.
      for (i = 1; i <= whole; i++) h[i] = pb[i] - pt[i]
      for (i = 1; i <= whole; i++)
        for (j = i + 1; j <= whole; j++) if (h[j] < h[i]) { t = h[i]; h[i] = h[j]; h[j] = t }
      if (pb[1] - pt[1] <= h[int((whole + 1) / 2)]) bad = bad "the first line is not taller than the body; "
      print bad == "" ? "ok " whole " lines" : bad
    }' "$T/screen.lines" "$T/paper.lines")
  case $result in
    "ok "*) pass "$name: the first printed page follows the window (${result#ok })" ;;
    *) fail "$name: $result" ;;
  esac
}

# The view is the largest window inside the browser's that is narrower than it (the document
# area, without the scroll bar).
view_geometry() {
  xwininfo -root -tree | awk -v id="$1" '
    { indent = match($0, /[^ ]/) }
    $1 == id { inside = indent; match($0, /[0-9]+x[0-9]+\+/); split(substr($0, RSTART, RLENGTH - 1), s, "x"); tw = s[1]; next }
    inside && indent <= inside { inside = 0 }
    inside && match($0, /[0-9]+x[0-9]+[-+][0-9]+[-+][0-9]+ +[-+][0-9]+[-+][0-9]+/) {
      split(substr($0, RSTART, RLENGTH), g, /[ x+]+/)
      if (g[1] < tw && g[1] * g[2] > best) { best = g[1] * g[2]; geo = g[1] "x" g[2] "+" g[5] "+" g[6] }
    }
    END { print geo }'
}

for entry in "users-and-groups:e2e/users-and-groups.html:${USERS_PS:-}" "pictures:ps/pictures.html:${PICTURES_PS:-}"; do
  IFS=: read -r name page ps <<<"$entry"
  [ -n "$ps" ] || { fail "$name: no PostScript to compare"; continue; }
  title="talvira-ps-$name"
  env -u WWW_HOME HOME="$T/home" "$PROGRAM" -geometry $GEOMETRY+0+0 -title "$title" \
    -xrm '*cacheOff: true' "file:$FIXTURES/$page" >"$T/window.log" 2>&1 &
  PID=$!
  window=$(timeout 15 xdotool search --sync --onlyvisible --name "^$title\$" | head -1)
  if [ -z "$window" ]; then
    fail "$name: no window"
    kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=
    continue
  fi
  view=$(view_geometry "$(printf '0x%x' "$window")")
  if [ -z "$view" ]; then
    fail "$name: no document view in the window"
    kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=
    continue
  fi
  # The window is captured once two captures a moment apart agree: the pictures are in.
  previous=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.5
    import -window root -crop "$view" +repage "$T/screen.png" 2>/dev/null
    now=$(md5sum <"$T/screen.png")
    [ "$now" = "$previous" ] && break
    previous=$now
  done
  kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=
  dpi=$(one_to_one_dpi "$ps")
  if ! ghostscript png16m "$ps" -r"$dpi" -dFirstPage=1 -dLastPage=1 -sOutputFile="$T/paper.png"; then
    fail "$name: Ghostscript: $(head -3 "$T/gs.log")"
    continue
  fi
  # Not blank: between 1 and 40 per cent of the printed page is ink.
  ink=$(convert "$T/paper.png" -colorspace gray -threshold 50% -negate -format '%[fx:int(1000*mean)]' info:)
  [ "$ink" -ge 10 ] && [ "$ink" -le 400 ] && pass "$name: printed page has ink ($ink per mille)" ||
    fail "$name: printed page has $ink per mille of ink"
  convert "$T/screen.png" -colorspace gray pgm:"$T/screen.pgm"
  convert "$T/paper.png" -colorspace gray pgm:"$T/paper.pgm"
  height=${view#*x}
  # The top margin: 72 points at $dpi dots per inch.
  compare_lines "$name" "$T/screen.pgm" "$T/paper.pgm" "${height%%+*}" "$dpi"
done

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
