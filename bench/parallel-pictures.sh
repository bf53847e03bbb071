#!/bin/bash
# Pages of 30 and 60 small GIFs over HTTP and HTTPS from a server that waits 50 ms
# before each answer: wall time from start to the last picture drawn, this browser
# next to Dillo, in one run (parallel-pictures.py says how it is measured). Writes
# bench/results-pictures.md. About 3 minutes.
#   bench/parallel-pictures.sh
#   BUILD=dir        build tree to use (default build-speed; made if missing)
#   RUNS=n           measured runs per variant and browser (default 5)
#   SHOTS=1          keep a screenshot of every run (the directory is printed)
set -euo pipefail
B=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$B/.." && pwd)
BUILD=${BUILD:-$SRC/build-speed}

command -v dillo >/dev/null || apt-get install -y dillo
command -v Xvfb >/dev/null || apt-get install -y xvfb
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALVIRA_BENCH=ON -DTALVIRA_TESTS=OFF
fi
cmake --build "$BUILD" -j"$(nproc)" --target talvira talvira-https
extra=()
[ "${SHOTS:-0}" = 1 ] && extra+=(--shots)
python3 "$B/parallel-pictures.py" --talvira "$BUILD/app/talvira" --runs "${RUNS:-5}" \
  --out "$B/results-pictures.md" "${extra[@]}"
echo "wrote $B/results-pictures.md"
