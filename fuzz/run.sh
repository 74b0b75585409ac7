#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a bounded time. Fails when a target crashes, leaks, hangs or trips a sanitizer; the
# input that did it is kept under <build>/artifacts/<target>/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]      SECONDS per target, default 60; targets default to all:
#                                          profile request mail query
#   FUZZ_JOBS=2 fuzz/run.sh 600            two targets at a time (default: one)
#   FUZZ_BUILD=/path fuzz/run.sh           build folder (default: build-fuzz beside fuzz/)
#
# Each target starts from its seeds in fuzz/corpus/<target>/ plus what earlier runs found, kept in
# <build>/corpus/<target>/ (the seeds in the repository are never written). The full output of a
# run is in <build>/logs/<target>.log; a summary line per target is printed at the end.
# Installs clang and its runtime libraries when missing (scripts/setup.sh --fuzz).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(profile request mail query token)
fi
build="${FUZZ_BUILD:-$here/../build-fuzz}"
jobs="${FUZZ_JOBS:-1}"

case "$seconds" in
  '' | *[!0-9]*) echo "run.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
for t in "${targets[@]}"; do
  case "$t" in
    profile | request | mail | query) ;;
    *) echo "run.sh: unknown target '$t' (profile, request, mail, query)" >&2; exit 2 ;;
  esac
done

"$here/../scripts/setup.sh" --fuzz >/dev/null
cxx="${CXX_FUZZ:-$(command -v clang++ || command -v clang++-14 || true)}"
if [ -z "$cxx" ]; then
  echo "run.sh: clang++ not found (apt-get install clang-14 libclang-rt-14-dev)" >&2
  exit 2
fi

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" -- --no-print-directory >/dev/null
build="$(cd "$build" && pwd)"

# The longest input tried per target: a mail may be larger than a query or a request.
max_len() {
  case "$1" in
    mail) echo 65536 ;;
    profile) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local t="$1"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t" log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  local started ended rc=0
  started=$(date +%s)
  "$build/${t}_fuzz" "$corpus" "$here/corpus/$t" \
    -dict="$here/dict/$t.dict" -max_len="$(max_len "$t")" -max_total_time="$seconds" \
    -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$log" 2>&1 || rc=$?
  ended=$(date +%s)
  local execs files bytes crashes
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  crashes=$(find "$artifacts" -type f | wc -l)
  printf '%-8s %6ss  execs %-12s corpus %5s files %9s bytes  artifacts %s  exit %s\n' \
    "$t" "$((ended - started))" "${execs:-?}" "$files" "$bytes" "$crashes" "$rc" >"$build/logs/$t.summary"
  echo "$rc" >"$build/logs/$t.rc"
}

for t in "${targets[@]}"; do
  rm -f "$build/logs/$t.rc" "$build/logs/$t.summary"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  echo "fuzzing $t for ${seconds}s (log: $build/logs/$t.log)"
  run_one "$t" &
done
wait

failed=0
for t in "${targets[@]}"; do
  cat "$build/logs/$t.summary" 2>/dev/null || echo "$t: no summary"
  if [ "$(cat "$build/logs/$t.rc" 2>/dev/null || echo 1)" != 0 ]; then
    failed=1
    echo "FAILED: $t (see $build/logs/$t.log and $build/artifacts/$t/)" >&2
  fi
done
exit "$failed"
