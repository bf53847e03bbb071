# The batch mode on two real Debian manuals: plain, pretty, PostScript and raw output, the
# exit statuses and the messages for documents that cannot be shown.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/e2e
: "${DISPLAY:?the batch mode lays pages out on an X display}"

T=$(mktemp -d /tmp/talvira-batch-XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
# has NAME FILE LINE: the file holds exactly this line.
has() { if grep -qxF -- "$3" "$2"; then pass "$1"; else fail "$1: no line [$3]"; fi; }

dump() { # MODE FILE [more args]: output in $T/out, errors in $T/err, status in $rc
  local mode=$1 file=$2
  shift 2
  (cd "$T" && env -u WWW_HOME LC_ALL=C HOME="$T" "$PROGRAM" -dump "$mode" "$file" "$@") >"$T/out" 2>"$T/err"
  rc=$?
}

JSON=$FIXTURES/json-c-readme.html
USERS=$FIXTURES/users-and-groups.html

dump plain "$JSON"
[ $rc -eq 0 ] && pass "plain: status 0" || fail "plain: status $rc"
has "plain: heading" "$T/out" "JSON-C - A JSON implementation in C"
has "plain: list items are indented" "$T/out" "     cmake .."
has "plain: entities decoded" "$T/out" "Send email to json-c <at> googlegroups <dot> com"
grep -qi '<h3\|<li' "$T/out" && fail "plain: markup left in the text" || pass "plain: no markup"

dump pretty "$JSON"
has "pretty: second-level heading underlined with =" "$T/out" "==================================="
has "pretty: third-level heading underlined with +" "$T/out" "++++++++"
has "pretty: bullets" "$T/out" "   * mkdir build"
# The underline is as long as the heading above it.
awk 'prev=="JSON-C - A JSON implementation in C" { ok = length($0) == length(prev) } { prev = $0 }
     END { exit !ok }' "$T/out" && pass "pretty: underline length" || fail "pretty: underline length"

dump pretty "$USERS"
head -2 "$T/out" >"$T/head"
printf 'Users and Groups in the Debian System\n*************************************\n' | cmp -s - "$T/head" &&
  pass "pretty: first-level heading" || fail "pretty: first-level heading: $(cat "$T/head")"
has "pretty: chapter heading" "$T/out" "Chapter 2. Users and Groups"
# The copyright sign is kept as the ISO 8859-1 byte the page is shown with.
LC_ALL=C grep -q "$(printf 'Copyright \251 2005 David Mandelberg')" "$T/out" &&
  pass "pretty: Latin-1 sign kept" || fail "pretty: copyright sign lost"

# A narrower window wraps the paragraphs into shorter lines.
dump plain "$USERS" -width 300
narrow=$(awk '{ if (length($0) > m) m = length($0) } END { print m }' "$T/out")
dump plain "$USERS" -width 1200
wide=$(awk '{ if (length($0) > m) m = length($0) } END { print m }' "$T/out")
[ "$narrow" -gt 20 ] && [ "$narrow" -lt "$wide" ] && pass "-width narrows the text ($narrow < $wide)" ||
  fail "-width has no effect ($narrow, $wide)"

dump ps "$USERS"
[ $rc -eq 0 ] && pass "ps: status 0" || fail "ps: status $rc"
head -1 "$T/out" | grep -q '^%!PS-Adobe' && pass "ps: header" || fail "ps: no PostScript header"
has "ps: title comment" "$T/out" "%%Title: Users and Groups in the Debian System"
pages=$(sed -n 's/^%%Pages: \([0-9][0-9]*\)$/\1/p' "$T/out" | tail -1)
[ -n "$pages" ] && [ "$pages" -ge 2 ] && pass "ps: $pages pages" || fail "ps: page count [$pages]"
if command -v gs >/dev/null; then
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage "$T/out" >"$T/gs" 2>&1 &&
    ! grep -q Error "$T/gs" && pass "ps: accepted by Ghostscript" || fail "ps: Ghostscript: $(head -5 "$T/gs")"
else
  fail "gs is not installed"
fi

dump raw "$USERS"
cmp -s "$USERS" "$T/out" && pass "raw: the file's bytes" || fail "raw differs from the file"

# Failures: status 1, the message on stderr, nothing on stdout.
dump plain "$T/nosuch.html"
[ $rc -eq 1 ] && pass "missing file: status 1" || fail "missing file: status $rc"
grep -q "Could not access local file" "$T/err" && pass "missing file: message" || fail "missing file: stderr [$(cat "$T/err")]"
[ -s "$T/out" ] && fail "missing file: output on stdout" || pass "missing file: no output"

printf '\x89PNG\r\n\x1a\n' >"$T/picture.png"
dump plain "$T/picture.png"
[ $rc -eq 1 ] && pass "a picture has no text: status 1" || fail "picture: status $rc"

(cd "$T" && "$PROGRAM" -dump fancy "$USERS") >"$T/out" 2>"$T/err"
rc=$?
[ $rc -eq 2 ] && grep -q "plain, pretty, ps or raw" "$T/err" && pass "unknown mode: status 2 and the modes" ||
  fail "unknown mode: status $rc, [$(cat "$T/err")]"

# Pictures named relative to the page are found beside it: the PostScript holds their pixel
# data, not the grey box of a missing picture.
mkdir -p "$T/site"
cp "$SOURCE/tests/fixtures/e2e2/pic.gif" "$T/site/pic.gif"
printf '<title>Pictures</title><p>A picture: <img src="pic.gif"></p>\n' >"$T/site/page.html"
dump ps "$T/site/page.html"
[ $rc -eq 0 ] && grep -q "^/pix " "$T/out" && ! grep -q "0.9 setgray" "$T/out" &&
  pass "relative picture printed" || fail "relative picture: status $rc, no picture data"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
