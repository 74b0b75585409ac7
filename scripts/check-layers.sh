#!/usr/bin/env bash
# Checks the direction of includes between the folders, which the build alone does not hold (every
# target may see the whole tree). Prints each offending line and fails.
#
#   shell/     the window and start-up: only shell/ and the tests, benchmarks and fuzz targets that
#              drive it include it; no module does.
#   station/   the stand-in for the outside station: only station/ itself, tests/, bench/ and fuzz/
#              include it, besides the files in STATION_ALLOWED below.
#   spool/     knows no mail and no report.
#   signin/    the OAuth 2.0 sign-in, below the mail sessions and the window: it includes neither
#              mail/ nor shell/, nor the spool, tags or reports.
#   net/       connections to servers, below the sign-in and the mail sessions: only base/.
#   base/      shared by every module, owned by none: it includes no other module.
set -euo pipefail

cd "$(dirname "$0")/.."

# Product files still allowed to include station/, each until it no longer needs to. None is left:
# the program loads the stand-in's libraries at run time and includes none of their headers.
STATION_ALLOWED=()

found=0
# Prints the include lines of `file` that name one of the folders in the pattern `targets`.
offending() {
  local file=$1 targets=$2
  grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($targets)/" "$file" | sed "s|^|$file:|" || true
}

report() {
  local rule=$1 lines=$2
  if [ -n "$lines" ]; then
    echo "check-layers: $rule" >&2
    printf '%s\n' "$lines" | sed 's/^/  /' >&2
    found=1
  fi
}

while read -r file; do
  top=${file%%/*}
  case "$top" in
    shell | tests | bench | fuzz) ;;
    *) report "only shell/, tests/, bench/ and fuzz/ include shell/" "$(offending "$file" shell)" ;;
  esac
  case "$top" in
    station | tests | bench | fuzz) ;;
    *)
      allowed=0
      for a in "${STATION_ALLOWED[@]}"; do [ "$file" = "$a" ] && allowed=1; done
      if [ $allowed -eq 0 ]; then
        report "only station/, tests/, bench/ and fuzz/ include station/" "$(offending "$file" station)"
      fi
      ;;
  esac
  if [ "$top" = spool ]; then
    report "spool/ includes no mail/ and no report/" "$(offending "$file" 'mail|report')"
  fi
  if [ "$top" = signin ]; then
    report "signin/ includes only base/, net/ and itself" "$(offending "$file" 'shell|tags|spool|mail|report')"
  fi
  if [ "$top" = net ]; then
    report "net/ includes only base/ and itself" "$(offending "$file" 'shell|tags|spool|signin|mail|report')"
  fi
  if [ "$top" = base ]; then
    report "base/ includes no other module" "$(offending "$file" 'shell|tags|spool|net|signin|mail|report|station')"
  fi
done < <(scripts/source-files.sh)

if [ $found -ne 0 ]; then
  exit 1
fi
echo "check-layers: includes point the right way"
