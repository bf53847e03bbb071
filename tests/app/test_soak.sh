#!/bin/bash
# Short soak of the real browser: about a hundred pages (local and from nginx, with pictures, forms
# and dialogs), Back, Reload and Home, then Quit. Fails on a leak of the program (LeakSanitizer in
# an AddressSanitizer build, else valgrind memcheck on a shorter run) or on resident memory that
# grows from round to round. scripts/soak.sh runs the long version.
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
program=${TALVIRA_PROGRAM:-$build/app/talvira}
[ -x "$program" ] || { echo "FAIL: the browser $program was not built" >&2; exit 1; }
export TALVIRA_PROGRAM=$program
soak() { bash "$src/scripts/soak.sh" --build "$build" "$@"; }
if grep -aq __asan_init "$program"; then
    soak --tool asan --pages 120 --round 30
else
    soak --tool none --pages 90 --round 30
    if command -v valgrind >/dev/null; then
        soak --tool valgrind --pages 40 --round 40
    else
        echo "valgrind is not installed: no leak check of this build"
    fi
fi
