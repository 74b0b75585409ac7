#!/usr/bin/env bash
# Builds, once, the third-party libraries the Windows build of Brisklane needs, from Debian's own
# source packages (nothing is fetched from anywhere but the Debian archive already configured):
#
#   qt/       Qt 6 Core, Gui, Widgets with the windows and offscreen platform plug-ins
#   openssl/  OpenSSL 3.0 (POCO's TLS; Debian has no TLS library for MinGW)
#   poco/     POCO Foundation, Net, Util, Crypto, NetSSL_OpenSSL
#   sqlite/   SQLite as a DLL, from its amalgamation
#   gtest/    GoogleTest, from Debian's googletest sources, for the test programs
#
# They go to a cache folder outside the checkout, one subfolder per key (a short hash of the
# build section below and of cmake/mingw-w64.cmake): any change of a version or a flag builds a new
# set beside the old one. The set is complete when its stamp file exists; the stamp is written last.
#
#   scripts/windows-deps.sh           installs missing packages, builds the set if it is not complete,
#                                     prints its folder as the last line
#   scripts/windows-deps.sh --path    prints the folder of the set (complete or not), builds nothing
#   scripts/windows-deps.sh --ready   exits 0 when the set is complete, 1 when not; builds nothing
#
# BL_WINDOWS_CACHE   the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/brisklane-windows)
# BL_WINDOWS_WORK    where sources are unpacked and built (default ${TMPDIR:-/tmp}/brisklane-windows-work)
# An interrupted build resumes at the stage it stopped in.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$root/cmake/mingw-w64.cmake
cache_root=${BL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brisklane-windows}
work_root=${BL_WINDOWS_WORK:-${TMPDIR:-/tmp}/brisklane-windows-work}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The key: everything between the two section marks, and the toolchain file.
key=$( (sed -n '/^# >>> build section/,/^# <<< build section/p' "${BASH_SOURCE[0]}"; cat "$toolchain") |
  sha256sum | cut -c1-12)
prefix=$cache_root/$key
work=$work_root/$key
stamp=$prefix/.complete

if [ "${1:-}" = "--path" ]; then
  echo "$prefix"
  exit 0
fi

if [ "${1:-}" = "--ready" ]; then
  test -f "$stamp"
  exit
fi

log() { echo "windows-deps: $*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local packages=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    wine64 nsis ninja-build xvfb xauth fonts-dejavu-core
    dpkg-dev cmake perl tcl make qt6-base-dev-tools googletest
    # Qt's cross build and ours find the host's Qt through its CMake files (Qt6HostInfo,
    # Qt6CoreTools, Qt6WidgetsTools), which are in qt6-base-dev, not in the tools package.
    qt6-base-dev
  )
  local missing=() p
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
    as_root apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# The set is there: only the packages the Windows build and its tests use (the compilers, wine,
# NSIS, Xvfb) are made sure of.
if [ -f "$stamp" ]; then
  install_packages
  echo "windows-deps: third-party libraries ready in $prefix"
  echo "$prefix"
  exit 0
fi

# `apt-get source` needs a deb-src entry. When there is none, one is added for each Debian archive
# already configured for binaries (same address, suites and components).
ensure_deb_src() {
  if grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local added=/etc/apt/sources.list.d/brisklane-deb-src.sources tmp
  tmp=$(mktemp)
  # deb822 files: copy each stanza of Types: deb whose address is a Debian archive.
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f" >>"$tmp"
  done
  # one-line files: a deb-src line beside each deb line of a Debian archive.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^[[:space:]]*deb[[:space:]].*debian' "$f" | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' |
      awk '{ print "Types: deb-src"; print "URIs: " $2; print "Suites: " $3; $1 = $2 = $3 = "";
             sub(/^ +/, ""); print "Components: " $0; print "" }' >>"$tmp" || true
  done
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    echo "windows-deps: no Debian archive found in /etc/apt to add a deb-src entry for" >&2
    exit 1
  fi
  log "adding $added (deb-src for the configured Debian archive)"
  as_root install -m 644 "$tmp" "$added"
  rm -f "$tmp"
  as_root apt-get -o DPkg::Lock::Timeout=900 update -qq
}

# Runs one stage unless its mark says it is done; prints its time.
stage_count=0
stage() {
  local name=$1 title=$2
  stage_count=$((stage_count + 1))
  if [ -f "$work/.done-$name" ]; then
    log "[$stage_count/$stage_total] $title: done earlier"
    return
  fi
  log "[$stage_count/$stage_total] $title ..."
  local start=$SECONDS
  "stage_$name"
  touch "$work/.done-$name"
  local took=$((SECONDS - start))
  log "[$stage_count/$stage_total] $title: done in $((took / 60))m$((took % 60))s"
  echo "$name $took" >>"$work/times"
}

# >>> build section (its text is part of the cache key)
qt_upstream=6.4.2
poco_upstream=1.11.0
sqlite_upstream=3.40.1
openssl_upstream=3.0.
stage_total=7

# Fetches `package` at the newest version the archive serves whose upstream version starts with
# `upstream` (the newest listed may not be served: each is tried in turn), into src/.
fetch_source() {
  local package=$1 upstream=$2 v
  for v in $(apt-cache showsrc "$package" | awk '/^Version:/ { print $2 }' | sort -rV | uniq); do
    case "${v#*:}" in "$upstream"*) ;; *) continue ;; esac
    if (cd "$work/src" && apt-get source -qq "$package=$v" >/dev/null 2>&1); then
      echo "$package $v" >>"$work/versions"
      return
    fi
  done
  echo "windows-deps: the archive serves no source of $package $upstream" >&2
  exit 1
}

stage_sources() {
  rm -rf "$work/src" "$work/versions"
  mkdir -p "$work/src"
  fetch_source qt6-base "$qt_upstream"
  fetch_source poco "$poco_upstream"
  fetch_source sqlite3 "$sqlite_upstream"
  fetch_source openssl "$openssl_upstream"
  cat "$work/versions"
}

src_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

stage_qt() {
  local src build=$work/qt-build
  src=$(src_dir qtbase-everywhere-src)
  [ -n "$src" ] || src=$(src_dir qt6-base)
  rm -rf "$prefix/qt"
  mkdir -p "$build"
  # Only what the program uses: Core, Gui, Widgets, the windows and offscreen plug-ins, PNG.
  # tabletevent: Debian's source lacks the Windows tablet headers. directwrite3: with direct2d off
  # the windows plug-in does not link without turning it off too.
  (cd "$build" && "$src/configure" -prefix "$prefix/qt" -release -shared \
    -qt-host-path /usr -xplatform win32-g++ -nomake tests -nomake examples \
    -no-opengl -no-dbus -no-icu -no-zstd -no-libjpeg -qt-zlib -qt-pcre -qt-libpng -qt-freetype \
    -qt-harfbuzz -qt-doubleconversion -no-feature-sql -no-feature-network -no-feature-xml \
    -no-feature-concurrent -no-feature-testlib -no-feature-printsupport -no-feature-vulkan \
    -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3 \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >"$work/qt-configure.log" 2>&1 ||
    { tail -n 40 "$work/qt-configure.log"; exit 1; }
  nice -n 5 cmake --build "$build" --parallel "$jobs"
  cmake --install "$build" >/dev/null
}

stage_openssl() {
  local src
  src=$(src_dir openssl)
  rm -rf "$prefix/openssl"
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$prefix/openssl" --libdir=lib no-tests shared >/dev/null &&
    make -s -j "$jobs" build_libs >/dev/null && make -s install_dev >/dev/null)
}

# MinGW's Windows headers are all lower case; some POCO sources name them with Windows' capitals.
lowercase_windows_includes() {
  local dir=$1 header lower
  for header in $(grep -rhoE '#include <[A-Za-z0-9_]*[A-Z][A-Za-z0-9_]*\.h>' "$dir" |
    sed -E 's/#include <(.*)>/\1/' | sort -u); do
    lower=${header,,}
    if [ ! -e "/usr/share/mingw-w64/include/$header" ] && [ -e "/usr/share/mingw-w64/include/$lower" ]; then
      grep -rlF "<$header>" "$dir" | xargs sed -i "s|<$header>|<$lower>|g"
    fi
  done
}

stage_poco() {
  local src build=$work/poco-build
  src=$(src_dir poco)
  rm -rf "$prefix/poco" "$build"
  lowercase_windows_includes "$src"
  # <wincrypt.h> (through the includes above it) defines TIMESTAMP_REQUEST, a name in the ICMP enum.
  grep -q 'undef TIMESTAMP_REQUEST' "$src/Net/include/Poco/Net/ICMPv4PacketImpl.h" ||
    sed -i '/#include <cstddef>/a #ifdef TIMESTAMP_REQUEST\n#undef TIMESTAMP_REQUEST\n#endif' \
      "$src/Net/include/Poco/Net/ICMPv4PacketImpl.h"
  # Windows' libraries named as MSVC names them (Crypt32.lib): MinGW links them by plain name.
  grep -rlE '\b(Crypt32|crypt32|ws2_32|iphlpapi|Iphlpapi)\.lib\b' "$src" --include=CMakeLists.txt --include='*.cmake' |
    xargs -r sed -i -E 's/\b(Crypt32|crypt32|ws2_32|iphlpapi|Iphlpapi)\.lib\b/\L\1/g'
  # Util's package file asks for XML and JSON even when Util is built without them.
  sed -i -E '/find_dependency\(Poco(XML|JSON)\)/d' "$src/Util/cmake/PocoUtilConfig.cmake"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBL_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix/poco" -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_MC_COMPILER=/usr/bin/x86_64-w64-mingw32-windmc -DOPENSSL_ROOT_DIR="$prefix/openssl" \
    -DENABLE_FOUNDATION=ON -DENABLE_NET=ON -DENABLE_UTIL=ON -DENABLE_CRYPTO=ON -DENABLE_NETSSL=ON \
    -DENABLE_NETSSL_WIN=OFF -DENABLE_XML=OFF -DENABLE_JSON=OFF -DENABLE_MONGODB=OFF -DENABLE_REDIS=OFF \
    -DENABLE_PDF=OFF -DENABLE_DATA=OFF -DENABLE_DATA_SQLITE=OFF -DENABLE_DATA_MYSQL=OFF \
    -DENABLE_DATA_POSTGRESQL=OFF -DENABLE_DATA_ODBC=OFF -DENABLE_SEVENZIP=OFF -DENABLE_ZIP=OFF \
    -DENABLE_APACHECONNECTOR=OFF -DENABLE_CPPPARSER=OFF -DENABLE_ENCODINGS=OFF \
    -DENABLE_ENCODINGS_COMPILER=OFF -DENABLE_PAGECOMPILER=OFF -DENABLE_PAGECOMPILER_FILE2PAGE=OFF \
    -DENABLE_POCODOC=OFF -DENABLE_JWT=OFF -DENABLE_ACTIVERECORD=OFF -DENABLE_ACTIVERECORD_COMPILER=OFF \
    -DENABLE_TESTS=OFF >"$work/poco-configure.log" 2>&1 ||
    { tail -n 40 "$work/poco-configure.log"; exit 1; }
  cmake --build "$build" --parallel "$jobs"
  cmake --install "$build" >/dev/null
}

# The amalgamation (one sqlite3.c) made from the source tree, built as sqlite3.dll.
stage_sqlite() {
  local src build=$work/sqlite-build cc=x86_64-w64-mingw32-gcc-posix
  src=$(src_dir sqlite3)
  rm -rf "$prefix/sqlite" "$build"
  mkdir -p "$build" "$prefix/sqlite/include" "$prefix/sqlite/lib" "$prefix/sqlite/bin"
  (cd "$build" && "$src/configure" >/dev/null && make -s sqlite3.c >/dev/null)
  "$cc" -O2 -shared -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
    -o "$prefix/sqlite/bin/sqlite3.dll" "$build/sqlite3.c" \
    -Wl,--out-implib,"$prefix/sqlite/lib/libsqlite3.dll.a"
  cp "$build/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/sqlite/include/" 2>/dev/null ||
    cp "$build/sqlite3.h" "$prefix/sqlite/include/"
}

stage_gtest() {
  local build=$work/gtest-build
  rm -rf "$prefix/gtest" "$build"
  cmake -S /usr/src/googletest -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix/gtest" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$build" --parallel "$jobs" >/dev/null
  cmake --install "$build" >/dev/null
  dpkg-query -W -f='googletest ${Version}\n' googletest >>"$work/versions"
}
# <<< build section

install_packages
ensure_deb_src
mkdir -p "$work" "$prefix"
log "building the third-party libraries for Windows into $prefix"
log "the first build takes 45 minutes on 2 idle cores, up to 90 on a busy machine (Qt is most of it); later runs reuse it"
total_start=$SECONDS
stage sources "Debian source packages (qt6-base, poco, sqlite3, openssl)"
stage qt "Qt $qt_upstream (Core, Gui, Widgets; under nice)"
stage openssl "OpenSSL ${openssl_upstream}x"
stage poco "POCO $poco_upstream (Foundation, Net, Util, Crypto, NetSSL_OpenSSL)"
stage sqlite "SQLite $sqlite_upstream (amalgamation, as a DLL)"
stage gtest "GoogleTest"
stage_count=$((stage_count + 1))
cp "$work/versions" "$prefix/VERSIONS"
cp "$work/times" "$prefix/BUILD-TIMES"
took=$((SECONDS - total_start))
log "[$stage_count/$stage_total] all built in $((took / 60))m$((took % 60))s (this run)"
# The stamp, written last and at once: the set is complete only when it exists.
echo "$key" >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
echo "$prefix"
