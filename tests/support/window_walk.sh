# Test support for the window walks: starting and stopping the program under test and
# reading PRIMARY. The walk sets PROGRAM, T (its directory) and fail() before it sources
# this; WALK_ENV and WALK_OPTIONS (arrays) add environment and options of its own.

# start TITLE ARGS...: runs the program in $T with a private HOME and no proxies, and waits
# for its window.
start() {
  local title=$1
  shift
  (cd "$T" && exec env -u http_proxy -u HTTP_PROXY -u all_proxy -u ftp_proxy -u gopher_proxy \
    -u WWW_HOME -u XDG_CACHE_HOME HOME="$T/home" "${WALK_ENV[@]}" "$PROGRAM" -geometry +0+0 \
    -title "$title" -xrm '*cacheOff: true' "${WALK_OPTIONS[@]}" "$@") 2>>"$T/stderr.log" &
  PID=$!
  if ! timeout 15 xdotool search --sync --onlyvisible --name "^$title\$" >/dev/null; then
    fail "$title: no window"
    return 1
  fi
  sleep 0.8
}
stop() {
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  PID=
}
alive() { kill -0 "$PID" 2>/dev/null; }

primary() { timeout 5 xclip -o -selection primary 2>/dev/null; }
