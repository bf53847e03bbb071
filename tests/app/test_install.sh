#!/bin/bash
# Installs the browser as a Debian desktop expects it and checks the installed files: into a
# staging directory (DESTDIR) from this build tree, and from a build with the install layout into
# a real prefix, whose browser must then work from its installed data directory alone (an https
# page through the installed protocol file and helper).
set -euo pipefail
src=${TALVIRA_SOURCE_DIR:?}
build=${TALVIRA_BINARY_DIR:?}
tmp=$(mktemp -d /tmp/talvira-install-XXXXXX)
peer=
cleanup() {
    [ -n "$peer" ] && bash "$src/tests/peers/nginx_tls.sh" stop "$tmp/peer" || true
    [ -n "${XVFB_PID:-}" ] && stop_xvfb
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_files ROOT PREFIX: the files every installation has.
expect_files() {
    local root=$1 prefix=$2 f
    for f in bin/talvira bin/talvira-remote libexec/talvira/talvira-https \
             libexec/talvira/talvira-utf8; do
        [ -x "$root$prefix/$f" ] || fail "$prefix/$f is not installed as a program"
    done
    for f in home.html help.html convert mime.types mailcap protocol cacheinfo; do
        [ -s "$root$prefix/share/talvira/$f" ] || fail "$prefix/share/talvira/$f is missing"
    done
    [ -e "$root$prefix/share/talvira/protocol.in" ] && fail "the protocol template is installed"
    [ -s "$root$prefix/share/man/man1/talvira.1" ] || fail "the manual page is missing"
    [ -s "$root$prefix/share/applications/talvira.desktop" ] || fail "the desktop entry is missing"
    grep -qx "Exec=talvira %u" "$root$prefix/share/applications/talvira.desktop" ||
        fail "the desktop entry does not start talvira with a URL"
    # The installed protocol file offers the installed helper, not the build tree's (in a
    # comment: the browser speaks HTTPS itself).
    grep -qx "# https $prefix/libexec/talvira/talvira-https" "$root$prefix/share/talvira/protocol" ||
        fail "the installed protocol file does not name $prefix/libexec/talvira/talvira-https"
    man -l "$root$prefix/share/man/man1/talvira.1" 2>&1 | grep -q "REMOTE CONTROL" ||
        fail "the manual page does not format"
}

# 1. This build tree, staged with DESTDIR under the prefix it was configured with (the
#    protocol file names its helper by that prefix).
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR="$tmp/stage" cmake --install "$build" >/dev/null
expect_files "$tmp/stage" "$configured"
echo "ok: staged installation of the build tree"

# 2. A build with the install layout, installed into a real prefix.
prefix=$tmp/prefix
cmake -S "$src" -B "$tmp/build" -DTALVIRA_INSTALL_LAYOUT=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DTALVIRA_TESTS=OFF -DTALVIRA_SANITIZE=OFF >/dev/null
grep -q "TALVIRA_DATA_DIR \"$prefix/share/talvira\"" "$tmp/build/generated/talvira_config.h" ||
    fail "the install layout does not point the data directory at $prefix/share/talvira"
grep -q "TALVIRA_BIN_DIR \"$prefix/libexec/talvira\"" "$tmp/build/generated/talvira_config.h" ||
    fail "the install layout does not point the program directory at $prefix/libexec/talvira"
cmake --build "$tmp/build" -j "$(nproc)" >"$tmp/build.log" 2>&1 || { tail -20 "$tmp/build.log"; fail "build"; }
cmake --install "$tmp/build" >/dev/null
expect_files "" "$prefix"
strings "$prefix/bin/talvira" | grep -q "$src/data" && fail "the installed browser names the source tree's data"
strings "$prefix/bin/talvira" | grep -q "$tmp/build/data" && fail "the installed browser names the build tree's data"
rm -rf "$tmp/build"

# The installed browser fetches an https page with nothing but its installed files.
if [ -z "${DISPLAY:-}" ]; then
    . "$src/scripts/xvfb.sh"
    start_xvfb
fi
port=$(bash "$src/tests/peers/nginx_tls.sh" start "$tmp/peer") || fail "nginx with TLS did not start"
peer=yes
mkdir -p "$tmp/home"
out=$(cd "$tmp" && HOME=$tmp/home TALVIRA_CA_FILE=$tmp/peer/pki/ca.pem \
      timeout 60 "$prefix/bin/talvira" -dump plain -charset utf-8 "https://127.0.0.1:$port/utf8.html" 2>"$tmp/err") ||
    { cat "$tmp/err" >&2; fail "the installed browser could not show an https page"; }
# The page is UTF-8 and so is the dump asked for.
printf '%s\n' "$out" | grep -q '“Quoted” – naïve…' ||
    { printf '%s\n' "$out" >&2; fail "the https page did not come out converted"; }
echo "ok: installed browser with the install layout"
