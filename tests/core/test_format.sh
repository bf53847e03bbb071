#!/usr/bin/env bash
# Every C++ source and header of the tree follows the project's .clang-format.
# A change that does not fails here; `clang-format -i FILE` mends it.
set -euo pipefail
cd "$TALVIRA_SOURCE_DIR"
fmt=$(command -v clang-format-14 || command -v clang-format) || { echo "clang-format missing" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard '*.cpp' '*.h')
else
  mapfile -t files < <(find app core helpers retrieval html image data charref tests bench fuzz \
    \( -name '*.cpp' -o -name '*.h' \) -not -path '*/fixtures/*')
fi
"$fmt" --dry-run -Werror "${files[@]}"
echo "format: ${#files[@]} files follow .clang-format"
