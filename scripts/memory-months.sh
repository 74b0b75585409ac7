#!/usr/bin/env bash
# Memory over months of station time: the program's window (build/bench/months_harness, built as
# the program is: the tag library, the archive stand-in, the configuration beside it, the error
# handling of a program without a screen) runs for weeks of station time against real dovecot and
# aiosmtpd and the stand-in station, with a request mail every few station-minutes, tag changes,
# and the window's event log full (10,000 lines) for nearly all of it. The resident size (VmRSS)
# and the heap in use (mallinfo2) are sampled through the run; the script prints them as a table
# and the slope over the part after the log filled up (KB per station-day), with the part of the
# heap SQLite holds (sqlite3_memory_used) and the rest apart.
#
#   scripts/memory-months.sh [--short | --heap | --heap-from F] [--days D] [--mail-minutes M] [BUILD]
#
#   (no mode)   the long run: 40 station-days, a request mail every 8 station-minutes, a tag
#               change every 37, the three mail and report timers every station-minute. About 45
#               minutes on a quiet two-core machine (a station-day takes longer as the never
#               emptied mailbox grows).
#   --short     the same over 2 station-days, for trying it (about five minutes).
#   --heap      two runs under heaptrack, of 3 and 6 station-days (the log is full after about 13
#               station-hours), each ended with the window and everything it holds still alive
#               (--exit-holding-heap), so that what heaptrack calls leaked is what the program
#               held at that moment, by the place it was allocated; prints both profiles (the
#               sites holding most, the peak, the most frequent allocators) and their difference:
#               a site that grows from the first point to the second keeps growing. About 25
#               minutes on a quiet machine, 45 on a busy one.
#   --heap-from F  one run of D station-days (2F by default) at full speed to station-day F, where
#               heaptrack is attached to the running harness (heaptrack -p); from there to the end
#               it records, and the run ends with everything still held. What it lists as held is
#               what was allocated after day F and is still held at day D: the log box's lines
#               (all of them replaced since day F) and whatever grows. Far cheaper than --heap for
#               late points: only the second half runs under the profiler.
#
# The clock: a simulated one (bl::FixedClock) that the harness moves on between the handlers, not
# a sped-up real clock (libfaketime). A faked clock speeds up every time-out with it: at the 1,000
# times or so a month in half an hour needs, a mail server's 60-second time-out becomes 60 ms and
# a busy machine turns into connection failures, and station time would run on while a scan of a
# day's mail takes real seconds, so the schedule of mails and ticks would stretch with the load.
# On the simulated clock station time stands still while a handler works and jumps to the next
# thing due when it returns: the station schedule is exact on a quiet or a busy machine, and the
# run costs only the work. The handlers run through the window's own timers' signals (the timers
# themselves never fire), inside the real message loop.
#
# Needs root (dovecot reads mail as nobody and is started as root), a build with
# bench/months_harness, Vantorel.Dll and station (`make`), dovecot and python3-aiosmtpd
# (scripts/setup.sh), and for --heap heaptrack, which the script installs with apt-get when it is
# missing. The work folder is a temporary one (BL_MONTHS_DIR to choose another; it is removed at
# the end unless BL_MONTHS_KEEP=1).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
servers="$here/mail-servers"
python=/usr/bin/python3
mode=long
days=
mail_minutes=8
heap_from=
attach_day=
answered=0
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --short) mode=short ;;
    --heap) mode=heap ;;
    --heap-from) mode=heap-from; heap_from=$2; shift ;;
    --days) days=$2; shift ;;
    --mail-minutes) mail_minutes=$2; shift ;;
    --answered) answered=$2; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
harness="$build/bench/months_harness"
for f in "$harness" "$build/Vantorel.Dll" "$build/station"; do
  test -x "$f" || test -f "$f" || { echo "memory-months: no $f: build first (make)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "memory-months: needs root (dovecot)" >&2; exit 1; }
if [ "$mode" != long ] && [ "$mode" != short ] && ! command -v heaptrack >/dev/null; then
  echo "memory-months: installing heaptrack"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends heaptrack >/dev/null
fi

work=${BL_MONTHS_DIR:-$(mktemp -d /tmp/memory-months.XXXXXX)}
mkdir -p "$work"
chmod 755 "$work"
password=months-pw
smtp_pid=
dovecot_dir=
cleanup() {
  [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null || true
  [ -n "$dovecot_dir" ] && "$python" "$servers/dovecot.py" stop "$dovecot_dir" >/dev/null 2>&1 || true
  smtp_pid=
  dovecot_dir=
}
finish() {
  cleanup
  if [ "${BL_MONTHS_KEEP:-0}" = 1 ]; then echo "memory-months: work folder kept: $work"; else rm -rf "$work"; fi
}
trap finish EXIT

# A fresh station, mailboxes, spool and configuration in $1; runs the harness there for $2
# station-days with the rest of the arguments, its sample lines into $1/samples.
run_once() {
  local dir=$1 run_days=$2
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir/program"
  chmod 755 "$dir"
  local program="$dir/program" station_dir="$dir/program/station-data"
  cp "$build/Vantorel.Dll" "$program/"
  "$build/station" init "$station_dir" >/dev/null
  for tag in Months_1 Months_2 Months_3 Months_4; do "$build/station" set-tag "$station_dir" "$tag" 0; done
  # A value a minute for the whole run and a day before it: every tag request finds an hour of
  # values (the clock starts at 01.01.2024 00:00 Moscow time, 31.12.2023 21:00 UTC).
  local minutes=$(( (${run_days%.*} + 3) * 1440 ))
  "$build/station" generate-tag-log "$station_dir" Months_Level --from "2023-12-30 21:00:00.000" \
    --count "$minutes" --step-ms 60000 >/dev/null

  dovecot_dir="$dir/mail"
  local ports pop3s_port smtp_port
  ports=$(BL_POP3_PASSWORD=$password BL_DOVECOT_REUSE_PROCESSES=1 "$python" "$servers/dovecot.py" start "$dovecot_dir")
  pop3s_port=$(printf '%s\n' "$ports" | tr ' ' '\n' | sed -n 's/^pop3s=//p')
  read -r smtp_port smtp_pid < <(BL_SMTP_PASSWORD=$password "$python" "$servers/smtp_server.py" start \
    "$dovecot_dir" starttls "$dovecot_dir/home/u40/Maildir" nobody)

  # The configuration (code page 1251, CR LF; all ASCII here): POP3 over TLS, SMTP with STARTTLS
  # and AUTH LOGIN, both checked against the servers' own CA; the sender check on. No event-log
  # file: the file costs disk, not memory, and the window's log box is what keeps lines in memory.
  {
    printf '[pop3]\r\nAddress=localhost\r\nPort=%s\r\nSecurity=tls\r\nCAFile=%s\r\n' "$pop3s_port" "$dovecot_dir/ca.pem"
    printf '[smtp]\r\nAddress=localhost\r\nPort=%s\r\nSecurity=starttls\r\nCAFile=%s\r\n' "$smtp_port" "$dovecot_dir/ca.pem"
    printf '[UserName]\r\nLogin=u01\r\nServer=plant.local\r\n[Password]\r\nValue=%s\r\n' "$password"
    printf '[From_Name]\r\nValue=operator@plant.local\r\nTrustedAuthServId=mx.plant.local\r\n'
    printf '[Subject]\r\nValue=request\r\n'
    printf '[CheckTime]\r\nValue=1\r\n[SaveDirectory]\r\nExternal=0\r\n'
    printf '[TAGS]\r\nCount=4\r\n'
    for i in 1 2 3 4; do printf 'Tag_%s=Months_%s\r\nMessage_%s=%s\r\n' $i $i $i $((200 + i)); done
    printf '[Report]\r\nChart=1\r\n'
  } > "$program/Brisklane.ini"

  mkdir -m 700 "$dir/runtime"
  # The requests of the months before, answered: Sent folders one every 8 minutes back from the
  # start, as a station that has run that long leaves them.
  if [ "$answered" -gt 0 ]; then
    "$python" - "$program/requests" "$answered" <<'PY'
import datetime, os, sys
spool, count = sys.argv[1], int(sys.argv[2])
os.makedirs(spool, exist_ok=True)
start = datetime.datetime(2024, 1, 1)
for i in range(1, count + 1):
    folder = os.path.join(spool, (start - datetime.timedelta(minutes=8 * i)).strftime("2__%Y_%m_%d__%H_%M_%S"))
    os.mkdir(folder)
    for name, text in (("request.txt", b"tlg\r\nMonths_Level\r\n"), ("report.txt", b"answered before the run\r\n")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text)
PY
  fi

  local status=0 attacher=
  env TZ=Europe/Moscow LANG=ru_RU.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$dir/runtime" \
    STATION_DIR="$station_dir" "${launcher[@]}" "$harness" "$program" "$dovecot_dir/home/u01/Maildir" \
    --days "$run_days" --mail-minutes "$mail_minutes" "$@" > "$dir/samples" 2> "$dir/harness.err" &
  local running=$!
  if [ -n "$attach_day" ]; then
    attach_when "$dir/samples" "$attach_day" "$running" &
    attacher=$!
  fi
  wait "$running" || status=$?
  # heaptrack, once attached, writes its record until the harness has ended.
  [ -z "$attacher" ] || wait "$attacher" || true
  replies=$(find "$dovecot_dir/home/u40/Maildir/new" "$dovecot_dir/home/u40/Maildir/cur" -type f | wc -l)
  cleanup
  if [ $status -ne 0 ]; then
    echo "memory-months: the harness ended with $status:" >&2
    tail -n 20 "$dir/harness.err" >&2
    return 1
  fi
}

# The samples of $1 as a table (every sample of a short run; of a long one, each whole station-day,
# the sample where the log filled and the last); the resident size and the heap in use at the
# start, when the log filled and at the end; their slopes by least squares over the samples from
# the one where the log filled, and from a station-day later (the allocator's arenas settle in
# the first hours: freed blocks of the filling log are taken up again by the turnover of lines).
report() {
  awk -v replies="$2" -v answered="${3:-0}" '
    function field(name,   i, kv) {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
      return ""
    }
    function slope(from, values,   i, m, sx, sy, sxx, sxy, d) {
      m = sx = sy = sxx = sxy = 0
      for (i = from; i <= n; i++) { m++; sx += day[i]; sy += values[i]; sxx += day[i] * day[i]; sxy += day[i] * values[i] }
      d = m * sxx - sx * sx
      return m >= 2 && d > 0 ? (m * sxy - sx * sy) / d : 0
    }
    function slopes(from, what) {
      printf "slope from %s (day %.2f, %d samples): RSS %+.1f KB per station-day, heap in use %+.1f KB per station-day, of it SQLite %+.1f, the rest %+.1f\n",
        what, day[from], n - from + 1, slope(from, rss), slope(from, heap), slope(from, lite), slope(from, rest)
    }
    /^sample / {
      n++
      day[n] = field("day"); rss[n] = field("rss_kb"); heap[n] = field("heap_kb"); arena[n] = field("arena_kb")
      lite[n] = field("sqlite_kb") + 0; rest[n] = heap[n] - lite[n]
      box[n] = field("log_box"); total[n] = field("log_total"); requests[n] = field("requests")
      forged[n] = field("forged"); others[n] = field("others")
      tags[n] = field("tag_changes"); sent[n] = field("sent") - answered; causes[n] = field("causes"); real[n] = field("real_s")
      cpu[n] = field("cpu_s")
      waiting[n] = field("pending") + field("reported")
      if ($0 ~ / log_full/ && !full) full = n
    }
    END {
      if (n == 0) { print "no samples"; exit 1 }
      printf "%8s %9s %9s %9s %9s %7s %10s %8s %6s %7s %6s %6s %7s %7s\n", "day", "RSS KB", "heap KB", "arena KB",
        "SQLite KB", "log box", "logged", "requests", "tags", "sent", "queue", "causes", "real s", "cpu s"
      for (i = 1; i <= n; i++) {
        if (day[n] > 3 && i != full && i != n && day[i] != int(day[i])) continue
        printf "%8.2f %9d %9d %9d %9d %7d %10d %8d %6d %7d %6d %6d %7.0f %7.0f%s\n", day[i], rss[i], heap[i], arena[i],
          lite[i], box[i], total[i], requests[i], tags[i], sent[i], waiting[i], causes[i], real[i], cpu[i],
          (i == full ? "  <- log full" : "")
      }
      if (!full) { print "the event log never filled"; exit 1 }
      printf "\nstation time %.1f days (%.0f s real, %.0f s processor): %d request mails (and %d forged, %d from others), %d tag changes, %d requests sent, %d replies delivered, %d causes logged\n",
        day[n], real[n], cpu[n], requests[n], forged[n], others[n], tags[n], sent[n], replies, causes[n]
      printf "RSS: %d KB at the start, %d KB when the log filled (day %.2f), %d KB at the end\n", rss[1], rss[full], day[full], rss[n]
      printf "heap in use: %d KB at the start, %d KB when the log filled, %d KB at the end\n", heap[1], heap[full], heap[n]
      printf "of it SQLite (page caches, schemas, statements of all connections): %d KB at the start, %d KB when the log filled, %d KB at the end\n", lite[1], lite[full], lite[n]
      slopes(full, "the log filled")
      for (later = full; later < n && day[later] < day[full] + 1; later++) {}
      if (later < n) slopes(later, "a station-day later")
    }
  ' "$1"
}

# heaptrack_print's lists shortened: each site with its allocation function, and under it each of
# its backtraces with only the first three frames of our own code (functions in this source tree).
compact() {
  awk -v root="$(cd "$here/.." && pwd)" '
    /^[A-Z][A-Z ]+$/ { print; next }
    /^[^ ].* from$/ { flush(); print; getline; sub(/^ +/, ""); print "    in " $0; next }
    /^[^ ].* from:$/ { flush(); head = $0; sub(/ from:$/, "", head); ours = ""; n = 0; inside = 1; next }
    /^  and / { flush(); print "  " $0; next }
    inside && /^    [^ ]/ { fn = $0; sub(/^ +/, "", fn); next }
    inside && /^      at / {
      at = $0; sub(/^ +at /, "", at)
      if (index(at, root "/") == 1 && n < 3) { at = substr(at, length(root) + 2); ours = ours (n ? " <- " : "") fn " (" at ")"; n++ }
      next
    }
    function flush() { if (inside) print "  " head ": " (ours == "" ? "(no frame of ours)" : ours); inside = 0 }
    END { flush() }
  ' "$1"
}

# The heaptrack record of the run of $1 station-days.
trace_of() { ls "$work"/heap-"$1".* | head -n 1; }

# What the run of $1 station-days held at its end, its peak and its most frequent allocators ($2
# names the record in the titles when it is not simply that run's).
heap_lists() {
  local d=$1 what=${2:-station-day $1}
  heaptrack_print -f "$(trace_of "$d")" --print-peaks 0 --print-allocators 0 --print-temporary 0 \
    --print-leaks 1 -n 12 -s 3 > "$work/held-$d.txt"
  heaptrack_print -f "$(trace_of "$d")" --print-peaks 1 --print-allocators 1 --print-temporary 0 \
    --print-leaks 0 -n 5 -s 2 > "$work/peaks-$d.txt"
  echo
  echo "== held at the end of $what (heaptrack_print --print-leaks; the largest sites) =="
  compact "$work/held-$d.txt"
  grep -E '^(total memory leaked|peak heap memory|peak RSS)' "$work/peaks-$d.txt" "$work/held-$d.txt" | sed 's/^[^:]*://' | sort -u
  echo
  echo "== the most frequent allocators and the peak, $what =="
  compact "$work/peaks-$d.txt"
  echo
}

# Attaches heaptrack to the harness (pid $3) once its samples ($1) reach station-day $2; heaptrack
# stays until the harness ends, writing its record to $work/heap-from-$2.*.
attach_when() {
  local samples=$1 day=$2 pid=$3
  while kill -0 "$pid" 2>/dev/null; do
    if awk -v d="$day" '/^sample / { split($2, kv, "="); if (kv[2] + 0 >= d) found = 1 } END { exit !found }' "$samples"; then
      echo "memory-months: station-day $day reached: heaptrack attached to the harness" >&2
      heaptrack -o "$work/heap-from-$day" -p "$pid" > "$work/heaptrack-attach.log" 2>&1 ||
        echo "memory-months: heaptrack could not attach (see $work/heaptrack-attach.log)" >&2
      return
    fi
    sleep 2
  done
}

# What the run of $2 station-days held at its end less what the run of $1 held at its end, by site:
# a site that keeps growing shows here with what it gained.
heap_growth() {
  heaptrack_print -f "$(trace_of "$2")" -d "$(trace_of "$1")" --print-peaks 0 --print-allocators 0 \
    --print-temporary 0 --print-leaks 1 -n 15 -s 3 > "$work/held-diff.txt"
  echo "== held at the end of station-day $2 less held at the end of station-day $1 (heaptrack_print --diff) =="
  compact "$work/held-diff.txt"
  grep -E '^total memory leaked' "$work/held-diff.txt" || true
}

launcher=()
case "$mode" in
  long | short)
    [ -n "$days" ] || days=$([ "$mode" = short ] && echo 2 || echo 40)
    echo "memory-months: $days station-days, a mail every $mail_minutes station-minutes, $answered requests answered before (work folder $work)"
    run_once "$work/run" "$days" --sample-minutes 360
    report "$work/run/samples" "$replies" "$answered"
    ;;
  heap)
    first=${days:-3}
    second=$(awk -v d="$first" 'BEGIN { print d * 2 }')
    for d in "$first" "$second"; do
      echo "memory-months: heaptrack, $d station-days, a mail every $mail_minutes station-minutes"
      launcher=(heaptrack -o "$work/heap-$d")
      run_once "$work/run-$d" "$d" --sample-minutes 720 --exit-holding-heap
      report "$work/run-$d/samples" "$replies" "$answered"
      heap_lists "$d"
    done
    heap_growth "$first" "$second"
    ;;
  heap-from)
    [ -n "$days" ] || days=$(awk -v d="$heap_from" 'BEGIN { print d * 2 }')
    echo "memory-months: $days station-days, heaptrack from station-day $heap_from, a mail every $mail_minutes station-minutes"
    attach_day=$heap_from
    run_once "$work/run" "$days" --sample-minutes 360 --exit-holding-heap
    report "$work/run/samples" "$replies" "$answered" || true
    heap_lists "from-$heap_from" "station-day $days, of what was allocated after station-day $heap_from"
    ;;
esac
