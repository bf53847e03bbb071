# Text dumps of pages of today: no script, style or declaration text, character
# references in readable forms, UTF-8 pages and plain text converted, and nothing a
# page holds reaches the terminal as a control character.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
FIXTURES=$SOURCE/tests/fixtures/dumptext
: "${DISPLAY:?the batch mode lays pages out on an X display}"

T=$(mktemp -d /tmp/talvira-dumptext-XXXXXX)
trap 'rm -rf "$T"' EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
# has NAME FILE LINE: the file holds exactly this line (bytes compared as they are).
has() { if LC_ALL=C grep -qxF -- "$3" "$2"; then pass "$1"; else fail "$1: no line [$3]"; fi; }
lacks() { if LC_ALL=C grep -qF -- "$3" "$2"; then fail "$1: [$3] is shown"; else pass "$1"; fi; }

dump() { # MODE FILE: output in $T/out, status in $rc
  # In the C locale a dump is ISO 8859-1 with ASCII forms for the rest.
  (cd "$T" && env -u WWW_HOME LC_ALL=C HOME="$T" "$PROGRAM" -dump "$1" "$2") >"$T/out" 2>"$T/err"
  rc=$?
}

# safe NAME: the output holds no control byte but tab, line feed and form feed, no C1
# byte, and ends with a line feed.
safe() {
  if LC_ALL=C grep -q "$(printf '[\001-\010\013\015-\037\177\200-\237]')" "$T/out"; then
    fail "$1: control bytes reach the output: $(LC_ALL=C od -c "$T/out" | head -5)"
  else
    pass "$1: no control bytes"
  fi
  [ -s "$T/out" ] && [ "$(tail -c 1 "$T/out" | od -An -c | tr -d ' ')" = '\n' ] &&
    pass "$1: ends with a line feed" || fail "$1: no final line feed"
}

# A hostile page: raw escape sequences, bells, C1 bytes and references to them.
for mode in plain pretty; do
  dump $mode "$FIXTURES/hostile.html"
  [ $rc -eq 0 ] || fail "$mode: status $rc"
  safe "hostile page, $mode"
  # The page has no charset, so its bytes 0x9B and 0x85 are Windows-1252's single
  # right quote and ellipsis, as references to them are, not C1 controls.
  has "hostile page, $mode: raw controls dropped" "$T/out" "raw: []0;owned] [[2J] [>31m] [...] [del] [cr ]"
  # References to controls are dropped like the controls; &#155; is Windows-1252's
  # single right quote; &#283; is not its low 8 bits (an ESC) but the letter without
  # its accent.
  has "hostile page, $mode: references to controls" "$T/out" "refs: []0;x] [>2J] [>] [] [e] []"
done

# A page of today, in UTF-8 behind an XML declaration, with style, scripts holding
# "<" and apostrophes, a template, a CDATA section and references beyond ISO 8859-1.
for mode in plain pretty; do
  dump $mode "$FIXTURES/modern.html"
  safe "modern page, $mode"
  for shown in "<?xml" "DOCTYPE" "font-family" "i < n" "SCRIPTTEXT" "TEMPLATETEXT" "comment" "markup"; do
    lacks "modern page, $mode: no [$shown]" "$T/out" "$shown"
  done
  has "modern page, $mode: noscript content" "$T/out" "Scripts are off."
  has "modern page, $mode: CDATA text" "$T/out" "cdata <text>"
  # ISO 8859-1 characters as their bytes, others in ASCII forms; the no-break space a blank.
  has "modern page, $mode: references and UTF-8 after the scripts" "$T/out" \
    "$(printf 'It'"'"'s "quoted" -- and... -> EUR5 (TM) <tag> -- <= * caf\351  end')"
  has "modern page, $mode: text after the comment" "$T/out" "plain words after"
done

# A server: plain text in the charsets its type names, and an error page with
# escape sequences.
port_file=$T/port
python3 -c '
import http.server, sys
PAGES = {
    "/utf8.txt": (200, "text/plain; charset=UTF-8", b"J\xc3\xb6rg \xe2\x80\x94 x\n"),
    "/cp1252.txt": (200, "text/plain; charset=windows-1252", b"\x93q\x94 \x85\n"),
}
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        code, kind, body = PAGES.get(self.path, (404, "text/html",
            b"<html><body><h1>Gone\x1b]0;owned\x07\x9b2J</h1></body></html>"))
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), H)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
' "$port_file" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$T"' EXIT
for _ in $(seq 1 50); do [ -s "$port_file" ] && break; sleep 0.1; done
server_url=http://127.0.0.1:$(cat "$port_file")
dump plain "$server_url/utf8.txt"
has "UTF-8 plain text from a server" "$T/out" "$(printf 'J\366rg -- x')"
dump plain "$server_url/cp1252.txt"
has "Windows-1252 plain text from a server" "$T/out" '"q" ...'
# The error page goes to stderr, as safe as the text on stdout.
dump plain "$server_url/gone.html"
[ $rc -ne 0 ] && pass "error page: failure status" || fail "error page: status 0"
cp "$T/err" "$T/out"
safe "error page on stderr"
# The message is not UTF-8, so it is read as Windows-1252, where 0x9B is "›".
has "error page: its text" "$T/out" "Gone]0;owned>2J"

# Plain text in UTF-8 without a charset (as /usr/share/doc/*/copyright is served).
dump plain "$FIXTURES/copyright"
has "UTF-8 plain text converted" "$T/out" "$(printf 'Copyright 2005-2009 J\366rg Hoh -- "quoted"')"

# Real manuals, next to lynx: every word we print is one lynx prints too, so no
# style sheet or script is shown.
precision() { # OURS LYNX: the share of our words that lynx shows
  python3 - "$1" "$2" <<'EOF'
import collections, re, sys
words = [collections.Counter(re.findall(r"[A-Za-z0-9]+", open(p, encoding="latin-1").read()))
         for p in sys.argv[1:]]
print("%.4f" % (sum((words[0] & words[1]).values()) / max(1, sum(words[0].values()))))
EOF
}
for page in /usr/share/doc/git-doc/git-commit.html /usr/share/doc/python3.11-doc/html/library/os.html; do
  if [ ! -f "$page" ] || ! command -v lynx >/dev/null; then
    echo "skipped: $page (git-doc, python3.11-doc and lynx are in scripts/packages.txt)"
    continue
  fi
  dump plain "$page"
  safe "$(basename "$page")"
  lynx -dump -nolist -display_charset=iso-8859-1 "$page" >"$T/lynx" 2>/dev/null
  p=$(precision "$T/out" "$T/lynx")
  python3 -c "import sys; sys.exit(0 if $p >= 0.995 else 1)" &&
    pass "$(basename "$page"): $p of our words are page text" ||
    fail "$(basename "$page"): only $p of our words are page text"
  lacks "$(basename "$page"): no style sheet" "$T/out" "font-family"
done

[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all passed"
