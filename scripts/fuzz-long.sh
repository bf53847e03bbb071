#!/usr/bin/env bash
# Runs every libFuzzer target for a chosen time, all at once, and reports which found a crash.
#
# Usage: scripts/fuzz-long.sh [SECONDS] [TARGET...]
#   SECONDS  how long each target runs (default 600)
#   TARGET   names such as "layout" or "gif" (default: every fuzz/*.cpp)
# Environment: FUZZ_BUILD (the clang fuzz tree, default build-fuzz, configured and
# built when needed), FUZZ_JOBS (targets run at the same time, default nproc),
# FUZZ_OUT (logs, corpora and crash inputs, default $FUZZ_BUILD/fuzz-long).
# Without DISPLAY a private Xvfb is started for the realised-widget target (widget).
# Exit status 0 only when no target crashed, leaked, hung or ran out of memory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
case $seconds in '' | *[!0-9]*) echo "fuzz-long: SECONDS must be a number" >&2; exit 2 ;; esac

build=${FUZZ_BUILD:-$top/build-fuzz}
case $build in /*) ;; *) build=$top/$build ;; esac
out=${FUZZ_OUT:-$build/fuzz-long}
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$top"/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DTALVIRA_FUZZ=ON -DTALVIRA_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" >/dev/null

if [ -z "${DISPLAY:-}" ]; then
  . "$top/scripts/xvfb.sh"
  start_xvfb 1024x768x24
  trap stop_xvfb EXIT
fi

export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp"
mkdir -p "$out"
echo "fuzz-long: ${#targets[@]} targets, ${seconds}s each, $jobs at a time; output in $out"

run_one() {
  local name=$1 dir="$out/$1"
  mkdir -p "$dir/corpus" "$dir/crashes"
  local start=$SECONDS status=0 options=()
  if [ -f "$top/fuzz/$name.options" ]; then read -r -a options <"$top/fuzz/$name.options"; fi
  "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    "${options[@]}" -artifact_prefix="$dir/crashes/" "$dir/corpus" "$top/fuzz/corpus/$name" \
    >"$dir/log.txt" 2>&1 || status=$?
  local runs
  runs=$(grep -o 'Done [0-9]* runs' "$dir/log.txt" | grep -o '[0-9]*' || echo "?")
  echo "$name status=$status seconds=$((SECONDS - start)) runs=$runs" >"$dir/result"
  cat "$dir/result"
}

# Waits on the runs by their ids: the Xvfb started above is a child as well.
pids=()
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then echo "fuzz-long: no target fuzz_$name" >&2; exit 2; fi
  while [ "$(jobs -rp | grep -cvx "${XVFB_PID:-none}")" -ge "$jobs" ]; do sleep 1; done
  run_one "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=0
for name in "${targets[@]}"; do
  if ! grep -q ' status=0 ' "$out/$name/result" 2>/dev/null; then
    failed=1
    echo "fuzz-long: $name FAILED; see $out/$name/log.txt and $out/$name/crashes/" >&2
  fi
done
[ $failed -eq 0 ] && echo "fuzz-long: no target failed"
exit $failed
