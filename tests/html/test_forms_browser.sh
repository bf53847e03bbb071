#!/bin/bash
# Types into a text area of a page in the running browser, presses its submit button and checks
# the POST the echo server received.
set -u
: "${TALVIRA_PROGRAM:?}" "${TALVIRA_SOURCE_DIR:?}" "${DISPLAY:?}"
for tool in xdotool xwininfo /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

dir=$(mktemp -d /tmp/talvira-forms-XXXXXX)
server=
browser=
cleanup() {
    [ -n "$browser" ] && kill "$browser" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

/usr/bin/python3 "$TALVIRA_SOURCE_DIR/tests/peers/echo_server.py" "$dir/log" >"$dir/port" &
server=$!
for _ in $(seq 50); do [ -s "$dir/port" ] && break; sleep 0.1; done
port=$(head -n1 "$dir/port")
[ -n "$port" ] || fail "the echo server did not start"

cat >"$dir/form.html" <<EOF
<title>forms</title>
<form method=post action="http://127.0.0.1:$port/sub"><textarea name=q size="30,3"></textarea>
<input type=submit name=go value=Go> <input type=submit name=other value=Other></form>
EOF

title="talvira-forms-$$"
(cd "$dir" && HOME=$dir exec "$TALVIRA_PROGRAM" -title "$title" "file:$dir/form.html") \
    >"$dir/out" 2>&1 &
browser=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name "^$title\$" 2>/dev/null | head -n1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no browser window"
sleep 1

# The controls are unnamed child windows: the text area is the tall one at the page margin
# (20 + 2 pixels into the view), the buttons lie to its right.
read -r area_x area_y go_x go_y < <(xwininfo -tree -id "$window" | /usr/bin/python3 -c '
import re, sys
wins = []
for line in sys.stdin:
    m = re.search(r"(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)", line)
    if m:
        wins.append([int(v) for v in m.groups()])
area = [w for w in wins if w[2] == 22 and w[3] == 22 and w[1] > 40]
if not area:
    sys.exit(1)
w, h, rx, ry, ax, ay = area[0]
buttons = sorted((b for b in wins if b[2] > rx + w and ay <= b[5] <= ay + h and b[0] < 100),
                 key=lambda b: b[4])
if not buttons:
    sys.exit(1)
b = buttons[0]
print(ax + w // 2, ay + h // 2, b[4] + b[0] // 2, b[5] + b[1] // 2)
') || fail "controls not found: $(xwininfo -tree -id "$window")"

xdotool mousemove "$area_x" "$area_y"
sleep 0.3
xdotool type --delay 20 "hello world"
sleep 0.3
xdotool mousemove "$go_x" "$go_y" click 1
for _ in $(seq 50); do [ -s "$dir/log" ] && break; sleep 0.1; done

expected=$'REQUEST POST /sub HTTP/1.0\nBODY q=hello+world&go=Go'
got=$(cat "$dir/log" 2>/dev/null)
[ "$got" = "$expected" ] || fail "the server got: $got"
echo "ok: the typed text was posted"
