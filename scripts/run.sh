#!/usr/bin/env bash
# Installs what the browser needs, builds it and starts it on its home page.
# With $DISPLAY it opens the window there. Without one it starts Xvfb, takes a
# screenshot of the window into talvira-screenshot.png and stops both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" build -DTALVIRA_SANITIZE=OFF
prog="$top/build/app/talvira"
if [ -n "${DISPLAY:-}" ]; then
  echo "run: starting $prog on $DISPLAY"
  exec "$prog" "$@"
fi
. "$top/scripts/xvfb.sh"
start_xvfb 1024x900x24
trap stop_xvfb EXIT
echo "run: no \$DISPLAY; started Xvfb on $DISPLAY"
"$prog" "$@" &
pid=$!
win=
for _ in $(seq 1 100); do
  win=$(xdotool search --onlyvisible --class Talvira 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
sleep 1.5
shot="${TALVIRA_SCREENSHOT:-$top/talvira-screenshot.png}"
if [ -n "$win" ]; then
  import -window "$win" "$shot"
else
  import -window root "$shot"
fi
echo "run: screenshot of the window saved in $shot"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
