#!/usr/bin/env bash
# Prints the project's C++ sources and headers, one a line, relative to the top folder: tracked and
# new files alike, build folders left out (.gitignore). Outside a git work tree: every such file
# below the top folder but build folders. Used by check-format.sh and check-layers.sh.
set -euo pipefail

cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u |
    while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done
else
  find . \( -name build -o -name 'build-*' -o -name .git \) -prune -o \
         -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort
fi
