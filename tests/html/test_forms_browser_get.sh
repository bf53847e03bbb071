#!/bin/bash
# Fills in GET forms and the search prompt in the running browser with the mouse and keyboard and
# checks the exact request line the echo server received.
. "$TALVIRA_SOURCE_DIR/tests/support/forms_e2e.sh"

# find_controls COUNT: waits until the page shows COUNT form controls, all mapped, and sets
# ctl_x[i], ctl_y[i] to the screen centre of the i-th control in reading order (document order
# for the fixtures, which put the controls of a line from left to right). The controls are the
# unnamed windows on the document view: the children of the view, or of the HTML widget beside
# the view, that are not its scroll bars.
find_controls() {
    local want=$1 found=
    for _ in $(seq 100); do
        found=$(xwininfo -tree -id "$window" 2>/dev/null | /usr/bin/python3 -c '
import re, subprocess, sys
nodes = []  # [id, indent, parent index, w, h, rx, ry, ax, ay]
stack = []
for line in sys.stdin:
    m = re.match(r"(\s*)(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$",
                 line)
    if not m:
        continue
    indent = len(m.group(1))
    while stack and nodes[stack[-1]][1] >= indent:
        stack.pop()
    nodes.append([m.group(2), indent, stack[-1] if stack else None]
                 + [int(v) for v in m.groups()[2:]])
    stack.append(len(nodes) - 1)
def children(p):
    return [i for i, n in enumerate(nodes) if n[2] == p]
# The HTML widget holds the view at its corner, nearly as large as itself.
html = view = None
for p in range(len(nodes)):
    P = nodes[p]
    for c in children(p):
        C = nodes[c]
        if C[5] == 0 and C[6] == 0 and C[4] > 100 and C[3] >= P[3] - 20 and C[4] >= P[4] - 20:
            html, view = p, c
if html is None:
    sys.exit(1)
def scroll_bar(n):  # unmapped ones are 1 pixel thin
    H = nodes[html]
    return n[3] <= 1 or n[4] <= 1 or (n[3] <= 20 and n[4] >= H[4] // 2) or \
        (n[4] <= 20 and n[3] >= H[3] // 2)
controls = [nodes[c] for c in children(html) + children(view)
            if c != view and not scroll_bar(nodes[c])]
for n in controls:
    info = subprocess.run(["xwininfo", "-id", n[0]], capture_output=True, text=True).stdout
    if "IsViewable" not in info:
        sys.exit(1)
# Reading order: lines from top to bottom (controls whose rows overlap share a line), then x.
controls.sort(key=lambda n: n[8])
lines = []
for n in controls:
    if lines and n[8] < lines[-1][-1][8] + lines[-1][-1][4]:
        lines[-1].append(n)
    else:
        lines.append([n])
for line in lines:
    for n in sorted(line, key=lambda n: n[7]):
        print(n[7] + n[3] // 2, n[8] + n[4] // 2)
')
        [ -n "$found" ] && [ "$(wc -l <<<"$found")" -eq "$want" ] && break
        found=
        sleep 0.1
    done
    [ -n "$found" ] || fail "not $want mapped controls: $(xwininfo -tree -id "$window")"
    ctl_x=() ctl_y=()
    while read -r x y; do ctl_x+=("$x"); ctl_y+=("$y"); done <<<"$found"
}

# The pointer rests on a control while keys are typed: text fields take the keys that arrive
# under the pointer.
click() { xdotool mousemove "${ctl_x[$1]}" "${ctl_y[$1]}" click 1; }
type_into() { xdotool mousemove "${ctl_x[$1]}" "${ctl_y[$1]}" type --delay 20 "$2"; }
key_into() { xdotool mousemove "${ctl_x[$1]}" "${ctl_y[$1]}" key "$2"; }

# expect_requests NAME EXPECTED: waits for the first request and compares the whole log with it.
expect_requests() {
    for _ in $(seq 100); do [ -s "$dir/log" ] && break; sleep 0.1; done
    local got
    got=$(cat "$dir/log")
    [ "$got" = "$2" ] || fail "$1: the server got: ${got:-nothing}"
    echo "ok: $1"
}

# A GET form: the pairs in document order, names and values escaped by their own rules (a blank
# is %20 in a name and + in a value, + in a name stays), an empty field as "e=", the hidden
# value, only the boxes that are on, the one radio button left on (clicking the one that is on
# keeps it on) and only the pressed submit button.
open_page get_form.html
find_controls 9 # q, e, box, off, r=1, r=2, go, other, reset
type_into 0 "x y+z&w"
click 2
click 3
click 5
click 5
click 7
expect_requests "GET form" \
    $'REQUEST GET /find?q%20w+=x+y%2Bz%26w&e=&h=a%2Fb%7E&box=on&r=2&other=Other+one HTTP/1.0\nBODY '
stop_browser

# Reset: typing into the text and password fields and changing every toggle, then Reset and
# submit, sends the initial values. The form has no METHOD, so it goes out as GET.
open_page reset_get.html
find_controls 8 # t, pw, box, extra, r=1, r=2, reset, go
type_into 0 "junk"
type_into 1 "guess"
click 2
click 3
click 5
click 6
click 7
expect_requests "reset" $'REQUEST GET /reset?t=start+here&pw=secret&box=on&r=1&go=Send HTTP/1.0\nBODY '
stop_browser

# The search prompt of <isindex>: its field and its submit button (which has no name) send the
# words alone as the query, escaped as a form value. Return in the field neither submits (the
# first request would then hold only "fish") nor puts a line break into the words.
open_page isindex.html
find_controls 2 # the search field, its submit button
type_into 0 "fish"
key_into 0 Return
type_into 0 " & chips"
click 1
expect_requests "search prompt" $'REQUEST GET /search?fish+%26+chips HTTP/1.0\nBODY '
stop_browser

# Form values are UTF-8 inside and go out in the page's charset: 漢 from a UTF-8 page
# as its three bytes; an accept-charset list is honoured by its first known label;
# on a Windows-1251 page Cyrillic is one byte a letter and a character the charset
# lacks goes as a decimal reference, as browsers send it.
open_page utf8_form.html
find_controls 2 # Go, Koi
click 0
expect_requests "UTF-8 page" $'REQUEST GET /u?k=%E6%BC%A2&n=na%C3%AFve+%C3%A9&go=Go HTTP/1.0\nBODY '
stop_browser
open_page utf8_form.html
find_controls 2
click 1
expect_requests "accept-charset" $'REQUEST GET /a?k=%F0%D2%C9%D7%C5%D4&go=Koi HTTP/1.0\nBODY '
stop_browser
open_page cp1251_form.html
find_controls 1 # Go
click 0
expect_requests "Windows-1251 page" \
    $'REQUEST GET /c?k=%CF%F0%E8%E2%E5%F2+%26%2328450%3B&go=Go HTTP/1.0\nBODY '
stop_browser

# BUTTON elements and input types of newer HTML: the fields are text fields, a plain button
# sends nothing and the pressed submit button sends its VALUE, not its label. (Keys go in at
# the insertion point, which a field that has a value keeps at its start.)
open_page buttons.html
find_controls 5 # mail, n, go, reset, none
type_into 0 "m"
type_into 1 "2"
click 4
click 2
expect_requests "buttons" $'REQUEST GET /modern?mail=ma%40b.c&n=24&go=yes HTTP/1.0\nBODY '
