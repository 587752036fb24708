#!/usr/bin/env bash
# check_format.sh [ROOT] - fails when a C or C++ source of the project differs
# from what clang-format makes of it with the checked-in .clang-format.
#
# The version is pinned (clang-format-14, Debian's package of that name, which
# scripts/setup installs): other versions lay some lines out differently.
# Generated parser tables (*.tab.cpp, *.tab.h) are left out. With --fix the
# files are formatted in place instead.
set -euo pipefail
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
root=${1:-$(dirname "$0")/..}
cd "$root"
fmt=$(command -v clang-format-14 || true)
if [ -z "$fmt" ]; then
  echo "check_format: clang-format-14 not found (scripts/setup installs it)" >&2
  exit 2
fi
# The tracked sources, or every source below the folders when this is no
# git checkout.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' | grep -vE '\.tab\.(cpp|h)$')
else
  mapfile -t files < <(find include source tests bench fuzz programs examples -type f \
    \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) ! -name '*.tab.cpp' ! -name '*.tab.h' | sort)
fi
if [ "$fix" = 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$fmt" -i --style=file
  exit 0
fi
# Many files to each clang-format, several at once: --dry-run --Werror names
# every line that differs as "FILE:LINE:COL: error: ...".
jobs=$(nproc 2>/dev/null || echo 2)
out=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 40 -P "$jobs" "$fmt" --style=file --dry-run --Werror 2>&1 >/dev/null || true)
mapfile -t bad < <(printf '%s\n' "$out" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ "${#bad[@]}" -ne 0 ]; then
  for f in "${bad[@]}"; do
    echo "check_format: $f differs from clang-format's layout (tools/check_format.sh --fix)"
  done
  echo "check_format: ${#bad[@]} file(s) differ"
  exit 1
fi
if [ -n "$out" ]; then
  # clang-format failed otherwise (a file it cannot read, say).
  printf '%s\n' "$out" >&2
  exit 1
fi
