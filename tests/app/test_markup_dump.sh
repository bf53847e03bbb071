# Text dumps of a page written with the marks of today: blocks on lines of their own,
# hidden elements left out, ALT text and form controls shown, headings told from bold
# text by their mark, aligned lines, list bullets on their item's line; and the
# decorations in PostScript.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
PAGE=$SOURCE/tests/fixtures/markup/modern.html
: "${DISPLAY:?the batch mode lays pages out on an X display}"

T=$(mktemp -d /tmp/talvira-markup-XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
has() { if grep -qxF -- "$3" "$2"; then pass "$1"; else fail "$1: no line [$3]"; fi; }
matches() { if grep -qE -- "$3" "$2"; then pass "$1"; else fail "$1: nothing matches [$3]"; fi; }
lacks() { if grep -qF -- "$3" "$2"; then fail "$1: [$3] shown"; else pass "$1"; fi; }

for mode in plain pretty; do
  (cd "$T" && env -u WWW_HOME HOME="$T" "$PROGRAM" -width 800 -dump $mode "$PAGE") >"$T/$mode" 2>"$T/err"
  rc=$?
  [ $rc -eq 0 ] && pass "$mode: status 0" || fail "$mode: status $rc: $(cat "$T/err")"
  out=$T/$mode
  has "$mode: blocks do not run together" "$out" "Read more"
  has "$mode: the next block on its own line" "$out" "1.0.0"
  matches "$mode: ALT text" "$out" '^\[Project logo\] ?$'
  lacks "$mode: empty ALT omitted" "$out" "[]"
  lacks "$mode: hidden element" "$out" "Menu entry"
  lacks "$mode: display none" "$out" "Dialog text"
  has "$mode: sup and sub inline" "$out" \
    "Some bold words and strong ones, E = mc2, H2O, underlined, inserted, struck, deleted, old."
  matches "$mode: controls show their values" "$out" \
    '^Search \[text: layout\][[:space:]]+\[3\.11\][[:space:]]+\[x\][[:space:]]+\[Go\][[:space:]]+\[Reset\][[:space:]]+\[password\]$'
  lacks "$mode: no password in the text" "$out" "secret"
  has "$mode: inline marks inside a block" "$out" "Footer text spans stay inline"
  # Centred and right-aligned lines stand well to the right of the margin.
  matches "$mode: centred heading" "$out" $'^\t\t+ *Release notes$'
  matches "$mode: right-aligned paragraph" "$out" $'^\t{6,} *Right-aligned note$'
  matches "$mode: centre mark" "$out" $'^\t\t+ *Centred line$'
done

out=$T/pretty
has "pretty: the heading is underlined" "$out" "---------------"
[ "$(grep -cE '^[[:space:]]*[-=*+~.]+$' "$out")" -eq 2 ] && pass "pretty: bold text is not underlined" ||
  fail "pretty: underlines: $(grep -E '^[-=*+~.]+$' "$out" | tr '\n' ' ')"
matches "pretty: first bullet on its item's line" "$out" $'^[\t ]+\\* First item$'
matches "pretty: second bullet" "$out" $'^[\t ]+\\* Second item$'
grep -qE $'^[\t ]*\\*[ ]*$' "$out" && fail "pretty: a bullet alone on a line" || pass "pretty: no lone bullet"
# A tall picture at the start of an item: its ALT text, bullet and text share a line.
matches "pretty: picture, bullet and text on one line" "$out" $'^[\t ]+\\* \\[Icon\\] Item with a tall icon$'
[ -n "$(head -1 "$out")" ] && pass "pretty: no blank line above the first line" ||
  fail "pretty: the dump starts with a blank line"
# Every dump ends with a newline.
[ "$(tail -c 1 "$out" | od -An -c | tr -d ' ')" = '\n' ] && pass "pretty: final newline" ||
  fail "pretty: no final newline"

(cd "$T" && env -u WWW_HOME HOME="$T" "$PROGRAM" -width 800 -dump ps "$PAGE") >"$T/ps" 2>"$T/err"
has "ps: struck text is struck through" "$T/ps" "(struck)K S"
has "ps: deleted text too" "$T/ps" "(deleted)K S"
has "ps: underlined text is underlined" "$T/ps" "(underlined)U"
if command -v gs >/dev/null; then
  gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=nullpage "$T/ps" >"$T/gs" 2>&1 && [ ! -s "$T/gs" ] &&
    pass "ps: Ghostscript prints it" || fail "ps: Ghostscript: $(head -3 "$T/gs")"
fi

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
