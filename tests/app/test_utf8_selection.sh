# The selection of a UTF-8 page as another client reads it: xclip gets the selected
# "naïve 漢字 ПРИВЕТ" as UTF8_STRING byte for byte, and as STRING in ISO 8859-1 with
# "?" for the characters that set lacks.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${DISPLAY:?the tests need an X display}"
for tool in xdotool xclip; do
  command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }
done

exec 9>"/tmp/talvira-xdisplay$(printf '%s' "$DISPLAY" | tr -c 'A-Za-z0-9' '_')"
flock 9

T=$(mktemp -d /tmp/talvira-utf8sel-XXXXXX)
PID=
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
mkdir -p "$T/home"
cp "$SOURCE/tests/fixtures/unicode/select.html" "$T/"
. "$SOURCE/tests/support/window_walk.sh"

start "utf8-selection-$$" "file://localhost$T/select.html" || exit 1
# Three clicks on the heading select its line.
xdotool mousemove 60 140 click --repeat 3 --delay 40 1
sleep 0.4
want=$(printf 'na\303\257ve \346\274\242\345\255\227 \320\237\320\240\320\230\320\222\320\225\320\242' | od -An -tx1)
got=$(timeout 5 xclip -o -selection primary -t UTF8_STRING 2>/dev/null | od -An -tx1)
if [ "$got" = "$want" ]; then pass "UTF8_STRING byte for byte"; else fail "UTF8_STRING: got [$got], wanted [$want]"; fi
want=$(printf 'na\357ve ?? ??????' | od -An -tx1)
got=$(timeout 5 xclip -o -selection primary -t STRING 2>/dev/null | od -An -tx1)
if [ "$got" = "$want" ]; then pass "STRING in ISO 8859-1"; else fail "STRING: got [$got], wanted [$want]"; fi
targets=$(timeout 5 xclip -o -selection primary -t TARGETS 2>/dev/null)
case "$targets" in UTF8_STRING*) pass "UTF8_STRING is offered first" ;; *) fail "targets: $targets" ;; esac
stop

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all UTF-8 selection checks passed"
