# Text dumps of a Windows-1251 and a Shift_JIS page: the pages are decoded. In a UTF-8
# locale (or with -charset utf-8) the dump is UTF-8; else ISO 8859-1, where the
# characters it lacks reach the dump in their ASCII forms or as "?", never as the
# page's raw bytes.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/charsets
: "${DISPLAY:?the batch mode lays pages out on an X display}"

T=$(mktemp -d /tmp/talvira-charsets-XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
# has NAME LINE: the dump holds exactly this line (bytes compared as they are).
has() { if LC_ALL=C grep -qxF -- "$2" "$T/out"; then pass "$1"; else fail "$1: no line [$2] in: $(od -c "$T/out" | head -6)"; fi; }
# lacks NAME BYTES: the dump holds none of these bytes.
lacks() { if LC_ALL=C grep -qF -- "$2" "$T/out"; then fail "$1: [$2] is shown"; else pass "$1"; fi; }

dump() { # MODE FILE [OPTION...]; in the C locale unless LOCALE names another
  local mode=$1 file=$2
  shift 2
  (cd "$T" && env -u WWW_HOME LC_ALL="${LOCALE:-C}" HOME="$T" "$PROGRAM" -dump "$mode" "$file" "$@") >"$T/out" 2>"$T/err"
  rc=$?
  [ $rc -eq 0 ] || fail "$2: status $rc: $(cat "$T/err")"
}

# Made with iconv -t CP1251: "Привет, мир — цена 5 € «ok»." (declared by http-equiv).
dump plain "$FIXTURES/cp1251.html"
has "Windows-1251: Cyrillic as ?, dash, euro and guillemets in their forms" \
  "$(printf '??????, ??? -- ???? 5 EUR \253ok\273.')"
lacks "Windows-1251: no raw bytes of the page" "$(printf '\317\360\350')"

# Made with iconv -t CP932: "日本語 “quoted” 100円 ｱ \ end" (declared by <meta charset>).
dump plain "$FIXTURES/sjis.html"
has "Shift_JIS: ideographs as ?, quotes straightened, backslash kept" \
  '??? "quoted" 100? ? \ end'
lacks "Shift_JIS: no raw bytes of the page" "$(printf '\223\372')"

# The formatted dump reads the same characters.
dump pretty "$FIXTURES/cp1251.html"
lacks "Windows-1251 pretty: no raw bytes of the page" "$(printf '\317\360\350')"
if LC_ALL=C grep -qF '??????, ???' "$T/out"; then pass "Windows-1251 pretty: the words"; else fail "Windows-1251 pretty: $(od -c "$T/out" | head -6)"; fi

# The locale's codeset chooses UTF-8, and -charset overrides the locale.
LOCALE=C.UTF-8 dump plain "$FIXTURES/cp1251.html"
has "Windows-1251 in a UTF-8 locale: every character" "Привет, мир — цена 5 € «ok»."
LOCALE=C.UTF-8 dump pretty "$FIXTURES/sjis.html"
has "Shift_JIS pretty in a UTF-8 locale: every character" "日本語 “quoted” 100円 ｱ \ end"
dump plain "$FIXTURES/sjis.html" -charset UTF-8
has "-charset utf-8 in the C locale" "日本語 “quoted” 100円 ｱ \ end"
LOCALE=C.UTF-8 dump plain "$FIXTURES/cp1251.html" -charset iso-8859-1
has "-charset iso-8859-1 in a UTF-8 locale" "$(printf '??????, ??? -- ???? 5 EUR \253ok\273.')"
LOCALE=C.UTF-8 dump plain "$FIXTURES/cp1251.html" -charset us-ascii
has "-charset us-ascii: ASCII forms only" "??????, ??? -- ???? 5 EUR <<ok>>."
(cd "$T" && "$PROGRAM" -dump plain -charset klingon "$FIXTURES/sjis.html") >"$T/out" 2>"$T/err"
rc=$?
if [ $rc -eq 2 ] && grep -q -- "-charset takes" "$T/err"; then pass "an unknown -charset is refused"; else fail "unknown -charset: status $rc: $(cat "$T/err")"; fi

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all charset dump checks passed"
