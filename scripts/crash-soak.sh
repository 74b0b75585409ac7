#!/usr/bin/env bash
# The long version of the crash test (make test runs a short one): the window is killed with SIGKILL
# at random moments of a busy run, many times over, and at the end nothing may be lost and a reply
# may have gone twice only where a run died while mailing it. Needs root (dovecot) and a build.
#
#   scripts/crash-soak.sh [BUILD] [KILLS] [MAILS] [SEED]      defaults: build 300 300 (seed from the clock)
#
# About 0.8 s per kill plus the final run; 300 kills take some four minutes. The seed is printed,
# so that a failing run can be repeated exactly.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
kills=${2:-300}
mails=${3:-300}
seed=${4:-$(( $(date +%s) % 1000000 ))}
test -x "$build/tests/crash_tests" || { echo "no $build/tests/crash_tests: build first (make)" >&2; exit 1; }

cd "$build"
# The test program sets its own zone, locale and platform and finds the build folder beside itself.
env BL_CRASH_KILLS="$kills" BL_CRASH_MAILS="$mails" BL_CRASH_SEED="$seed" \
    "$build/tests/crash_tests" --gtest_color=no
