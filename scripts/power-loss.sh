#!/usr/bin/env bash
# The long version of the power-loss explorer (make test runs a short one: 3 request mails, every
# state checked, 3 of them started again). A busy run is recorded with strace, every disk state a
# power cut may leave is built from the record and checked, and here every state (or as many as
# RUNS) is also started again until idle and checked. Needs root (dovecot), strace and a build.
#
#   scripts/power-loss.sh [BUILD] [MAILS] [RUNS]      defaults: build 8 100000 (every state)
#
# About half a second per state started again.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
mails=${2:-8}
runs=${3:-100000}
test -x "$build/tests/power_loss_tests" || { echo "no $build/tests/power_loss_tests: build first (make)" >&2; exit 1; }

cd "$build"
env BL_POWER_MAILS="$mails" BL_POWER_RUNS="$runs" "$build/tests/power_loss_tests" --gtest_color=no
