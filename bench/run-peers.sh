#!/bin/bash
# Measures this browser next to the peer programs (lynx, w3m, dillo, netsurf, gumbo,
# giflib) with the shared peer rig, and writes bench/RESULTS.md with the ratios of
# one run. Takes about 15 minutes; root is needed for the rig's package set-up and its
# network namespaces.
#   bench/run-peers.sh
#   BUILD=dir        build tree to use (default build-speed; made if missing)
#   RIG=dir          the peer rig (default /work/shared/peers-bench; only copied)
#   ONLY, RUNS_DUMP, RUNS_GUI, REPS, ROUNDS, SKIP_SETUP=1   passed to the rig
#   SKIP_GROWTH=1    leave out the growth and resize measurements
#   KEEP=1           keep the temporary copy of the rig (its path is printed)
set -euo pipefail
B=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$B/.." && pwd)
BUILD=${BUILD:-$SRC/build-speed}
RIG=${RIG:-/work/shared/peers-bench}

# 1. Our programs: the browser with its helpers, and the two throughput programs.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALVIRA_BENCH=ON -DTALVIRA_TESTS=OFF
fi
cmake --build "$BUILD" -j"$(nproc)" --target talvira talvira-utf8 talvira-https tokbench gifbench bench_text
PROG=$BUILD/app/talvira

# 2. A private copy of the rig; the original stays untouched.
WORK=$(mktemp -d /tmp/talvira-peers.XXXXXX)
cleanup() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
cp -r "$RIG" "$WORK/rig"
chmod -R u+w "$WORK/rig"

# 3. The batch mode needs an X server for its fonts: one Xvfb for all dump runs. The
# rig gives dump commands a fixed environment without DISPLAY, so the display goes
# on the command line (the rig expands $TALVIRA_DUMP_DISPLAY in the command).
for n in $(seq 120 199); do
  [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ] && break
done
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$WORK/xvfb-dump.log" 2>&1 &
XVFB_PID=$!
export TALVIRA_DUMP_DISPLAY=":$n"
for _ in $(seq 1 50); do
  xdpyinfo -display "$TALVIRA_DUMP_DISPLAY" >/dev/null 2>&1 && break
  sleep 0.1
done

# 4. Our subjects, added to the rig's own.
SUBJ=$WORK/subjects.tsv
{
  cat "$RIG/subjects.tsv"
  printf 'dump\ttalvira\t%s -display $TALVIRA_DUMP_DISPLAY -dump plain {file}\n' "$PROG"
  printf 'gui\ttalvira\t%s -geometry 1024x768 {url}\n' "$PROG"
  printf 'parse\ttalvira-tok\t%s\n' "$BUILD/bench/tokbench"
  printf 'gif\ttalvira-gif\t%s\n' "$BUILD/bench/gifbench"
} > "$SUBJ"

(cd "$WORK/rig" && SUBJECTS="$SUBJ" ./run-peers.sh)

# 5. Growth (layout and dump time against page size) and the resize of the large page.
if [ "${SKIP_GROWTH:-0}" != 1 ]; then
  DISPLAY=$TALVIRA_DUMP_DISPLAY python3 "$B/growth.py" --program "$PROG" \
    --layout-bench "$BUILD/bench/bench_text" --rig "$WORK/rig" --xvfb-pid "$XVFB_PID" --out "$WORK/rig/results/growth.json"
fi

python3 "$B/results.py" "$WORK/rig" > "$B/RESULTS.md"
cp "$WORK/rig/PEERS.md" "$B/results-peers.md"
# The raw figures of this run, so that results.py can be run on them again
# (python3 bench/results.py bench/results-raw).
rm -rf "$B/results-raw"
mkdir -p "$B/results-raw/results" "$B/results-raw/corpus"
cp "$WORK/rig/results/"*.tsv "$WORK/rig/results/machine.txt" "$B/results-raw/results/"
[ -f "$WORK/rig/results/growth.json" ] && cp "$WORK/rig/results/growth.json" "$B/results-raw/results/"
cp "$WORK/rig/corpus/pages.tsv" "$B/results-raw/corpus/"
echo "wrote $B/RESULTS.md, $B/results-peers.md and $B/results-raw/"
