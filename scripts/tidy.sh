#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the product code: every source file of the
# modules as the build compiles it, read from the build's compile_commands.json, and our headers
# they include. Fails on any finding.
#
#   scripts/tidy.sh [BUILD]      BUILD: a configured build folder, default build
#   TIDY_JOBS=N scripts/tidy.sh  files checked at once, default the number of processors
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build}" && pwd)"
jobs="${TIDY_JOBS:-$(nproc 2>/dev/null || echo 2)}"
runner=run-clang-tidy-14
command -v "$runner" >/dev/null || { echo "tidy: $runner missing (scripts/setup.sh)" >&2; exit 2; }
test -f "$build/compile_commands.json" || { echo "tidy: no $build/compile_commands.json: configure first (make configure)" >&2; exit 2; }

# The product modules' own files only: not the tests, not files generated into the build folder.
modules='base|shell|tags|spool|net|signin|mail|report|station'
files="^$(printf '%s' "$top" | sed 's/[][\.*^$+?(){}|/]/\\&/g')/($modules)/[^/]+\.cpp\$"

# The build compiles with gcc; its warning options that clang does not know are not findings.
extra=(-extra-arg=-Wno-unknown-warning-option)
# The Windows build (cross-built with MinGW-w64): the files only it compiles (*Win.cpp; the rest
# are checked in the Linux build), read as for Windows, with MinGW's own C++ and Windows headers.
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-w64' "$build/CMakeCache.txt" 2>/dev/null; then
  files="${files%\\.cpp\$}Win\\.cpp\$"
  gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  extra+=(-extra-arg=--target=x86_64-w64-mingw32)
  for dir in "$gcc_dir/include/c++" "$gcc_dir/include/c++/x86_64-w64-mingw32" "$gcc_dir/include/c++/backward" \
    /usr/x86_64-w64-mingw32/include; do
    extra+=("-extra-arg=-isystem$dir")
  done
fi
log="$build/tidy.log"
database=$build
if [ ${#extra[@]} -gt 1 ]; then
  # gcc's options for MinGW that clang does not take at all, left out of a copy of the database.
  database=$build/tidy-database
  mkdir -p "$database"
  sed 's/ -fno-keep-inline-dllexport//g' "$build/compile_commands.json" >"$database/compile_commands.json"
fi
status=0
"$runner" -clang-tidy-binary clang-tidy-14 -p "$database" -j "$jobs" -quiet \
  "${extra[@]}" "$files" >"$log" 2>&1 || status=$?
checked=$(grep -c '^clang-tidy-14 ' "$log" || true)
if [ "$status" -ne 0 ]; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(warning|error):' | sort -u >&2 || true
  echo "tidy: findings above; the whole output is in $log" >&2
  exit 1
fi
if [ "$checked" -eq 0 ]; then
  echo "tidy: no product file found in $build/compile_commands.json" >&2
  exit 1
fi
echo "tidy: no findings in $checked files"
