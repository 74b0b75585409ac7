#!/usr/bin/env bash
# `make windows`: the Windows build, cross-built here with MinGW-w64.
#
#   scripts/windows-build.sh [BUILD]    BUILD is the build folder, build-windows by default
#
# First the third-party libraries (scripts/windows-deps.sh: built once from Debian's source packages
# into a cache outside the checkout, 45 to 90 minutes on 2 cores the first time), then Brisklane.exe,
# the stand-in station (Vantorel.Dll, station.exe) and the test programs, each beside the libraries
# and Qt plug-ins it needs (cmake/WindowsRuntime.cmake).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-windows}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

"$root/scripts/windows-deps.sh"
deps=$("$root/scripts/windows-deps.sh" --path)

# Configured once per set of libraries; a new set (a new cache key) configures afresh.
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -qx "BL_WINDOWS_DEPS:PATH=$deps" "$build/CMakeCache.txt"; then
  rm -f "$build/CMakeCache.txt"
  # -O2 as the Linux build has it: at -O3 g++ 12 warns falsely in the standard library's string code
  # (-Wrestrict), and warnings are errors.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DBL_WINDOWS_DEPS:PATH="$deps" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
fi
start=$SECONDS
cmake --build "$build" -j "$jobs"
echo "windows: built in $((SECONDS - start)) s: $build/Brisklane.exe, $build/Vantorel.Dll, $build/station.exe"
