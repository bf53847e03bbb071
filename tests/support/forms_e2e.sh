# Shared part of the form tests of the running browser: sourced by tests/html/test_forms_*.sh.
# Starts the echo server (its port in $port, what it receives in $dir/log) and gives
# open_page, stop_browser and fail; everything started is stopped at exit.
set -u
: "${TALVIRA_PROGRAM:?}" "${TALVIRA_SOURCE_DIR:?}" "${DISPLAY:?}"
for tool in xdotool xwininfo /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

fixtures=$TALVIRA_SOURCE_DIR/tests/fixtures/forms
dir=$(mktemp -d /tmp/talvira-forms-XXXXXX)
server=
browser=
stop_browser() {
    [ -n "$browser" ] && kill "$browser" 2>/dev/null && wait "$browser" 2>/dev/null
    browser=
}
cleanup() {
    stop_browser
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

/usr/bin/python3 "$TALVIRA_SOURCE_DIR/tests/peers/echo_server.py" "$dir/log" >"$dir/port" &
server=$!
for _ in $(seq 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
port=$(head -n1 "$dir/port")
[ -n "$port" ] || fail "the echo server did not start"

# open_page FIXTURE: shows the fixture of tests/fixtures/forms, its @PORT@ replaced by the echo
# server's port, in a new browser and sets $window to its top-level window.
open_page() {
    sed "s/@PORT@/$port/g" "$fixtures/$1" >"$dir/$1"
    : >"$dir/log"
    title="talvira-forms-$$-${1%.html}"
    (cd "$dir" && HOME=$dir exec "$TALVIRA_PROGRAM" -title "$title" "file:$dir/$1") \
        >"$dir/out" 2>&1 &
    browser=$!
    window=
    for _ in $(seq 100); do
        window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "$1: no browser window: $(cat "$dir/out")"
}
