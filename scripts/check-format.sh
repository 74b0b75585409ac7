#!/usr/bin/env bash
# Checks that every C++ source and header of the project is laid out as the committed .clang-format
# says. Changes nothing: prints the files that differ, with clang-format's account of where, and fails.
#
#   scripts/check-format.sh            all files (build folders excluded)
#   scripts/check-format.sh FILE...    only these (paths from the top folder)
#
# The version is pinned: another clang-format lays out the same file differently.
set -euo pipefail

cd "$(dirname "$0")/.."
tool=clang-format-14
command -v "$tool" >/dev/null || { echo "check-format: $tool missing (scripts/setup.sh)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(scripts/source-files.sh)
fi

bad=()
for f in "${files[@]}"; do
  if ! "$tool" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done

if [ ${#bad[@]} -eq 0 ]; then
  echo "check-format: ${#files[@]} files laid out as .clang-format says"
  exit 0
fi
for f in "${bad[@]}"; do
  # The first places where each one differs (the rest follow when the file is laid out again).
  "$tool" --style=file --dry-run "$f" 2>&1 | head -n 6 || true
done
echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (clang-format-14 -i FILE lays one out):" >&2
printf '  %s\n' "${bad[@]}" >&2
exit 1
