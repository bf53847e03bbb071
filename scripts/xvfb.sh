# Sourced: start_xvfb starts an Xvfb on a free display and exports DISPLAY;
# stop_xvfb ends it. Optional first argument: the screen, as WxHxD.
start_xvfb() {
  local screen=${1:-1280x1024x24} n
  for n in $(seq 91 150); do
    if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then break; fi
  done
  Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset >/tmp/xvfb-$n.log 2>&1 &
  XVFB_PID=$!
  XVFB_OWNER=$BASHPID
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    if xdpyinfo >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "xvfb: the X server on $DISPLAY did not start" >&2
  return 1
}
stop_xvfb() {
  # Subshells (command substitutions) may run the EXIT trap too; only the starter stops it.
  [ "${XVFB_OWNER:-}" = "$BASHPID" ] || return 0
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  XVFB_PID=
}
