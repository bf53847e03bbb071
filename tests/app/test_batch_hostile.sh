# The batch mode against a server on 127.0.0.1 that lies: silent servers time out,
# oversized headers and bodies stop at their limits, cut-short transfers fail, and
# redirects to local files or other schemes are not followed. Each failure exits
# non-zero with its reason on standard error and nothing on standard output. A
# termination signal during a wait on a silent server quits at once with status 0,
# in the batch mode and in the window.
set -u

PROGRAM=${TALVIRA_PROGRAM:?TALVIRA_PROGRAM names the program under test}
SOURCE=${TALVIRA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${DISPLAY:?the batch mode lays pages out on an X display}"

T=$(mktemp -d /tmp/talvira-liar-XXXXXX)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$T"
}
trap cleanup EXIT
failures=0
pass() { echo "ok: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

python3 "$SOURCE/tests/peers/http_liar.py" >"$T/port" 2>"$T/server.log" &
server=$!
for _ in $(seq 100); do
    grep -q PORT "$T/port" && break
    sleep 0.1
done
port=$(awk '/PORT/ {print $2}' "$T/port")
[ -n "$port" ] || { echo "FAIL: the lying server did not start: $(cat "$T/server.log")"; exit 1; }
base=http://127.0.0.1:$port

# dump URL [args]: output in $T/out, errors in $T/err, status in $rc, seconds in $took.
dump() {
    local url=$1
    shift
    local start=$SECONDS
    (cd "$T" && env -u WWW_HOME HOME="$T" timeout 60 "$PROGRAM" -xrm "*cacheOff: True" \
        -xrm "*maxDocumentBytes: 4000000" -dump plain -timeout 2 "$@" "$url") >"$T/out" 2>"$T/err"
    rc=$?
    took=$((SECONDS - start))
}

# fails NAME URL TEXT: the dump fails (status 1), says TEXT on stderr, writes nothing.
fails() {
    dump "$2"
    if [ "$rc" -ne 1 ]; then
        fail "$1: status $rc (stderr: $(head -c 300 "$T/err"))"
    elif [ -s "$T/out" ]; then
        fail "$1: standard output holds: $(head -c 200 "$T/out")"
    elif ! grep -qF -- "$3" "$T/err"; then
        fail "$1: stderr lacks [$3]: $(head -c 300 "$T/err")"
    else
        pass "$1 (${took}s)"
    fi
}

dump "$base/ok"
if [ "$rc" -eq 0 ] && grep -q "All is well" "$T/out"; then pass "a page that tells the truth"; else
    fail "the control page: status $rc, $(cat "$T/out" "$T/err")"; fi
dump "$base/goodchunk"
if [ "$rc" -eq 0 ] && grep -qx "hello world" "$T/out"; then pass "a well-framed chunked body"; else
    fail "chunked control: status $rc, $(cat "$T/out" "$T/err")"; fi

fails "a server that never answers times out" "$base/silent" "sent nothing for 2 seconds"
[ "$took" -le 10 ] || fail "the silent server held the load for ${took}s"
fails "a server that stalls in the body times out" "$base/stall-body" "sent nothing for 2 seconds"
fails "an endless status line" "$base/bigstatus" "header is larger than 256 KB"
fails "endless header lines" "$base/bigheader" "header is larger than 256 KB"
fails "an endless body" "$base/endless" "larger than the limit of 4000000 bytes"
fails "a gzip bomb" "$base/gzipbomb" "larger than the limit of 4000000 bytes"
fails "a reset in the body" "$base/reset" "incomplete: the connection was reset"
fails "fewer bytes than Content-Length" "$base/short" "incomplete: fewer bytes came than Content-Length"
fails "a broken chunked framing" "$base/badchunk" "incomplete: the chunked framing is broken"
fails "a chunked body without its last chunk" "$base/cutchunk" "incomplete: the chunked framing"
grep -q "FRAMING-JUNK" "$T/out" "$T/err" && fail "framing bytes reached the output"
fails "a redirect to a local file" "$base/redirect?to=file:///etc/passwd" "may not open local files"
grep -q "root:" "$T/out" "$T/err" && fail "the password file was shown"
fails "a redirect to a local directory" "$base/redirect?to=file:///root/" "may not open local files"
fails "a refresh to a local file" "$base/refresh?to=file:///etc/passwd" "may not open local files"
grep -q "root:" "$T/out" "$T/err" && fail "the password file was shown after a refresh"
fails "a refresh to telnet is a link to follow" "$base/refresh?to=telnet://--trace=x/" \
    "Follow it only if you trust it"
fails "a redirect to telnet is a link to follow" "$base/redirect?to=telnet://--trace=x/" \
    "Follow it only if you trust it"
fails "a redirect to gopher is a link to follow" "$base/redirect?to=gopher://127.0.0.1:$port/1x" \
    "gopher://127.0.0.1:$port/1x"

# Gopher: a silent server times out; terminal items that pass for options get no link.
fails "a silent gopher server times out" "gopher://127.0.0.1:$port/1silent" "sent nothing for 2 seconds"
(cd "$T" && env -u WWW_HOME HOME="$T" timeout 60 "$PROGRAM" -xrm "*cacheOff: True" -dump raw \
    -timeout 2 "gopher://127.0.0.1:$port/1telnet") >"$T/out" 2>"$T/err"
grep -q "href=telnet://guest@lib.example:23/" "$T/out" && pass "a plain gopher terminal item is linked" ||
    fail "gopher terminal items: $(cat "$T/out" "$T/err")"
if grep "href=" "$T/out" | grep -q -- "trace\|froot\|23%20-x"; then
    fail "a gopher terminal item that passes for an option is linked: $(cat "$T/out")"
else
    pass "gopher terminal items that pass for options get no link"
fi

# The gzip bomb's converter wrote into a private temporary file: none is left.
ls "$T"/talvira?????? >/dev/null 2>&1 && fail "temporary files were left: $(ls "$T")"
TMPDIR=$T dump "$base/gzipbomb"
ls "$T" | grep -q '^talvira' && fail "the gzip bomb left temporary files: $(ls "$T")" ||
    pass "no temporary file is left after the gzip bomb"

# -timeout takes a number of seconds only.
"$PROGRAM" -dump plain -timeout soon "$base/ok" >/dev/null 2>"$T/err"
[ $? -eq 2 ] && grep -q "timeout takes" "$T/err" && pass "-timeout refuses a word" ||
    fail "-timeout soon was accepted"

# SIGTERM while the load waits on a silent server: Quit runs at the next half-second
# wait, and the program ends with status 0.
(cd "$T" && exec env -u WWW_HOME HOME="$T" "$PROGRAM" -xrm "*cacheOff: True" -dump plain \
    -timeout 60 "$base/silent") >"$T/out" 2>"$T/err" &
victim=$!
sleep 1.5
kill -TERM "$victim"
start=$SECONDS
for _ in $(seq 50); do kill -0 "$victim" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$victim" 2>/dev/null; then
    fail "SIGTERM during a load did nothing"
    kill -KILL "$victim"
else
    wait "$victim"
    status=$?
    [ "$status" -eq 0 ] && pass "SIGTERM during a load quits with status 0" ||
        fail "SIGTERM during a load: status $status"
fi

# SIGTERM while a converter works on the document: Quit runs at the conversion's next
# wait and the converter's temporary file goes too.
mkdir -p "$T/slow"
echo "x-slow * * sleep 30 && cat %s" >"$T/slow/.talvira_convert"
(cd "$T/slow" && exec env -u WWW_HOME HOME="$T/slow" TMPDIR="$T/slow" "$PROGRAM" \
    -xrm "*cacheOff: True" -dump plain -timeout 60 "$base/slowenc") >"$T/out" 2>"$T/err" &
victim=$!
for _ in $(seq 100); do ls "$T/slow" | grep -q '^talvira' && break; sleep 0.1; done
ls "$T/slow" | grep -q '^talvira' || fail "the converter's temporary file never appeared"
kill -TERM "$victim"
for _ in $(seq 50); do kill -0 "$victim" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$victim" 2>/dev/null; then
    fail "SIGTERM during a conversion did nothing"
    kill -KILL "$victim"
else
    wait "$victim"
    status=$?
    [ "$status" -eq 0 ] || fail "SIGTERM during a conversion: status $status"
    if ls "$T/slow" | grep -q '^talvira'; then
        fail "SIGTERM during a conversion left $(ls "$T/slow")"
    else
        pass "SIGTERM during a conversion quits and removes the temporary file"
    fi
fi

# The same in the window: the page waits on a silent server, SIGTERM quits at once.
(cd "$T" && exec env -u WWW_HOME HOME="$T" "$PROGRAM" -xrm "*cacheOff: True" -timeout 60 \
    "$base/silent") >"$T/out" 2>"$T/err" &
victim=$!
sleep 2.5 # the window comes up and the load starts waiting
kill -TERM "$victim"
for _ in $(seq 50); do kill -0 "$victim" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$victim" 2>/dev/null; then
    fail "SIGTERM while the window waits on a silent server did nothing"
    kill -KILL "$victim"
else
    wait "$victim"
    status=$?
    [ "$status" -eq 0 ] && pass "SIGTERM while the window loads quits with status 0" ||
        fail "SIGTERM while the window loads: status $status ($(cat "$T/err"))"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
