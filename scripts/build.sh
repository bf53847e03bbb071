#!/usr/bin/env bash
# Configures and builds one build tree: build.sh <dir> [cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=$(nproc 2>/dev/null || echo 2)
echo "build: configuring $dir $*"
cmake -S "$top" -B "$top/$dir" "$@" >/dev/null
echo "build: building $dir with $jobs jobs"
cmake --build "$top/$dir" -j "$jobs"
