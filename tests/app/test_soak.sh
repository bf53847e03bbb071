#!/bin/bash
# Short soak of the real browser: 120 pages (local and from nginx, with pictures and forms), Back,
# Reload and Home, then Quit; fails on a leak LeakSanitizer finds in an AddressSanitizer build or on
# resident memory that grows from round to round. scripts/soak.sh runs the long version.
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
[ -x "$program" ] || { echo "FAIL: the browser $program was not built" >&2; exit 1; }
tool=none
grep -aq __asan_init "$program" && tool=asan
TALVIRA_PROGRAM=$program exec bash "$src/scripts/soak.sh" --tool "$tool" --pages 120 --round 30 \
    --build "$build"
