#!/usr/bin/env bash
# Installs what the tests need, builds the plain, sanitizer and fuzz trees,
# and runs every test under a private Xvfb. Exit status 0 only when all pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/deps.sh"
"$top/scripts/build.sh" build -DTALVIRA_SANITIZE=OFF
"$top/scripts/build.sh" build-asan -DTALVIRA_SANITIZE=ON
CC=clang CXX=clang++ "$top/scripts/build.sh" build-fuzz -DTALVIRA_FUZZ=ON -DTALVIRA_TESTS=OFF \
  -DTALVIRA_FUZZ_SECONDS="${TALVIRA_FUZZ_SECONDS:-10}"
. "$top/scripts/xvfb.sh"
start_xvfb
trap stop_xvfb EXIT
status=0
jobs=$(nproc 2>/dev/null || echo 2)
for tree in build build-asan build-fuzz; do
  echo "test: running the tests of $tree on $DISPLAY"
  (cd "$top/$tree" && ctest --output-on-failure -j "$jobs") || status=1
done
if [ $status -eq 0 ]; then echo "test: all tests passed"; else echo "test: some tests FAILED" >&2; fi
exit $status
