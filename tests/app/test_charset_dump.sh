# Text dumps of a Windows-1251 and a Shift_JIS page: the pages are decoded, and the
# characters ISO 8859-1 lacks reach the dump in their ASCII forms or as "?", never as
# the page's raw bytes.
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

dump() { # MODE FILE
  (cd "$T" && env -u WWW_HOME HOME="$T" "$PROGRAM" -dump "$1" "$2") >"$T/out" 2>"$T/err"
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

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all charset dump checks passed"
