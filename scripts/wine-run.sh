#!/usr/bin/env bash
# Runs a Windows program under wine: ctest's emulator in the Windows build (CMAKE_CROSSCOMPILING_EMULATOR)
# and the runner of scripts/windows-test.sh.
#
#   scripts/wine-run.sh PROGRAM.exe [ARGUMENTS...]
#
# The wine prefix is kept outside the checkout and reused (its first start takes about 20 seconds,
# later ones a fraction of a second): $BL_WINEPREFIX, by default
# ${XDG_CACHE_HOME:-$HOME/.cache}/brisklane-windows/wineprefix. The program's exit code is this
# script's. TZ, when set, is the zone wine gives the program.
set -euo pipefail

export WINEPREFIX=${BL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/brisklane-windows/wineprefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET and no Gecko: wine would offer to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  echo "wine-run: making the wine prefix $WINEPREFIX (once, about 20 seconds)" >&2
  "$wine" wineboot --init >/dev/null 2>&1
  wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
  WINEPREFIX=$WINEPREFIX "$wineserver_bin" -w || true
fi

exec "$wine" "$@"
