#!/usr/bin/env bash
# Installs the Debian 12 packages Brisklane needs to build, test and run its demo.
# Safe to run again: only missing packages are installed. Uses sudo only when not root.
#
#   scripts/setup.sh          what `make`, `make test`, `make demo` and `make package` need
#                             (clang-format and clang-tidy pinned at 14, the version the checks of
#                             `make test` are set for; dpkg-dev and lintian for the package)
#   scripts/setup.sh --fuzz   also clang and its sanitizer runtimes, for fuzz/run.sh
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  qt6-base-dev libgl-dev
  libpoco-dev libssl-dev
  libsqlite3-dev sqlite3
  googletest libgtest-dev
  xvfb xauth
  fonts-dejavu-core
  dovecot-core dovecot-pop3d python3-aiosmtpd openssl
  strace
  clang-format-14 clang-tidy-14
  dpkg-dev lintian
)

if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another install may hold dpkg's lock (the Windows libraries' script, an unattended upgrade):
# wait for it rather than fail.
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
