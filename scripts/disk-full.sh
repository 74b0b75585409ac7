#!/usr/bin/env bash
# The long version of the disk-full explorer (make test runs a short one: one request mail and a tag
# change, ENOSPC once at every point, EIO at every 4th, a full disk for 12 calls from every 6th).
# A layer preloaded under the crash harness makes the Nth write, create, mkdir, rename, unlink or
# forcing call on the spool or the event-log file fail; every run goes on until idle and is checked.
# Here, with MAILS request mails: ENOSPC once, EIO once and a full disk for 12 calls at every point;
# then a disk that stays full from every point until space is back, a second later. Needs root
# (dovecot) and a build.
#
#   scripts/disk-full.sh [BUILD] [MAILS]      defaults: build 3
#
# About 1 to 2 s a run (3 mails), 2 to 3 s with a disk full until space is back.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
mails=${2:-3}
test -x "$build/tests/disk_full_tests" || { echo "no $build/tests/disk_full_tests: build first (make)" >&2; exit 1; }

cd "$build"
failed=0
echo "== every point: ENOSPC once, EIO once, ENOSPC for 12 calls"
env BL_DISK_MAILS="$mails" BL_DISK_EIO_EVERY=1 BL_DISK_FULL_EVERY=1 BL_DISK_FULL_FOR=12 \
  "$build/tests/disk_full_tests" --gtest_color=no || failed=1
echo "== every point: a disk full until space is back"
env BL_DISK_MAILS="$mails" BL_DISK_ONCE=0 BL_DISK_EIO_EVERY=0 BL_DISK_FULL_EVERY=1 BL_DISK_FULL_FOR=0 \
  "$build/tests/disk_full_tests" --gtest_color=no --gtest_filter='DiskFull.*' || failed=1
exit $failed
