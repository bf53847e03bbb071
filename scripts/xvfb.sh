# Sourced: start_xvfb starts an Xvfb on a free display and exports DISPLAY;
# stop_xvfb ends it. Optional first argument: the screen, as WxHxD.
start_xvfb() {
  local screen=${1:-1280x1024x24} n= numfile log
  # The server picks a free display itself and writes its number, so two scripts
  # starting at once never share one.
  numfile=$(mktemp /tmp/xvfb-display.XXXXXX)
  log=$(mktemp /tmp/xvfb-log.XXXXXX)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$numfile" >"$log" 2>&1 &
  XVFB_PID=$!
  XVFB_OWNER=$BASHPID
  for _ in $(seq 1 100); do
    n=$(tr -dc '0-9' <"$numfile")
    [ -n "$n" ] && break
    sleep 0.1
  done
  rm -f "$numfile"
  if [ -z "$n" ]; then
    echo "xvfb: the X server did not start (see $log)" >&2
    return 1
  fi
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    if xdpyinfo >/dev/null 2>&1; then rm -f "$log"; return 0; fi
    sleep 0.1
  done
  echo "xvfb: the X server on $DISPLAY did not start (see $log)" >&2
  return 1
}
stop_xvfb() {
  # Subshells (command substitutions) may run the EXIT trap too; only the starter stops it.
  [ "${XVFB_OWNER:-}" = "$BASHPID" ] || return 0
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  XVFB_PID=
}
