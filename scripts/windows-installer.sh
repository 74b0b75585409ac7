#!/usr/bin/env bash
# The Windows installer, Brisklane-setup-<version>.exe, from a Windows build (make windows):
#
#   scripts/windows-installer.sh [BUILD]          default build-windows; writes BUILD/Brisklane-setup-<version>.exe
#
# Lays out what is installed in BUILD/installer-stage (program\, demo\, the sample configuration, the
# uninstaller's list of folders) and runs makensis on packaging/windows/Brisklane.nsi.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-windows}" && pwd)
test -f "$build/Brisklane.exe" || { echo "no $build/Brisklane.exe: make windows first" >&2; exit 1; }
command -v makensis >/dev/null || { echo "no makensis: make windows installs it (package nsis)" >&2; exit 1; }
version=$(sed -n 's/^project(Brisklane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

stage=$build/installer-stage
rm -rf "$stage"
mkdir -p "$stage/program" "$stage/demo"

# The program and what it loads: Qt, POCO, OpenSSL, the C++ runtime, Qt's plug-ins and qt.conf.
# sqlite3.dll is the stand-in station's alone; Vantorel.Dll and the archive provider are the
# station's, so they go only with the demo station.
cp "$build/Brisklane.exe" "$build/qt.conf" "$stage/program/"
for dll in "$build"/*.dll; do
  case $(basename "$dll") in
    sqlite3.dll | WinCCOLEDBProvider.1.dll | bl_*) ;;
    *) cp "$dll" "$stage/program/" ;;
  esac
done
for folder in platforms styles; do
  cp -r "$build/$folder" "$stage/program/"
done
cp "$build/station.exe" "$build/Vantorel.Dll" "$build/WinCCOLEDBProvider.1.dll" "$build/sqlite3.dll" "$stage/demo/"
cp "$root/packaging/windows/Brisklane.ini" "$stage/"

# The uninstaller removes the folders the installer made, by name; the configuration stays.
{
  for folder in platforms styles station-data; do
    printf 'RMDir /r "$INSTDIR\\%s"\n' "$folder"
  done
} > "$stage/uninstall-folders.nsh"

out=$build/Brisklane-setup-$version.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$out" "$root/packaging/windows/Brisklane.nsi"
echo "$out ($(du -k "$out" | cut -f1) KB)"
