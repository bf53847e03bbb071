#!/bin/bash
# Types into a text area of a page in the running browser, presses its submit button and checks
# the POST the echo server received.
. "$TALVIRA_SOURCE_DIR/tests/support/forms_e2e.sh"

open_page post_form.html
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
