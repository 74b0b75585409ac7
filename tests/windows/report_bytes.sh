#!/usr/bin/env bash
# The reports of the Windows program under wine against the Linux program's, byte for byte, for the
# same requests and the same archive:
#   - one demo station (the Linux station tool's `demo`), copied beside both programs;
#   - the same requests filed into both spools before the programs start: tag values (half an hour
#     and six hours), an alarm view, one message number, a tag the archive lacks, a period without
#     alarms, a view the catalog lacks (the provider's refusal) and a tag name with an apostrophe;
#   - both programs run without a window, in Moscow's zone with Russian regional settings, until
#     every request is reported; the mail servers they name are not there (nothing is sent).
# Linux reaches the archive through WinCCOLEDBProvider.1.so, Windows through the OLE DB provider
# WinCCOLEDBProvider.1.dll, registered with regsvr32 from the program's folder.
#
#   tests/windows/report_bytes.sh LINUX_BUILD WINDOWS_BUILD OUT
#
# Prints one line per request and the cause lines of both event logs; exits non-zero when a report
# or a cause line differs or a program does not report everything. OUT keeps both spools and logs.
set -euo pipefail

linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
mkdir -p "$3"
out=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
run="$root/scripts/wine-run.sh"
work=$(mktemp -d /tmp/bl-report-bytes.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

lin="$work/linux"
win="$work/windows"
mkdir -p "$lin" "$win"
for f in Brisklane Vantorel.Dll WinCCOLEDBProvider.1.so; do cp -al "$linux_build/$f" "$lin/"; done
for entry in "$windows_build"/*.dll "$windows_build"/*.Dll "$windows_build"/Brisklane.exe "$windows_build"/qt.conf \
  "$windows_build"/platforms "$windows_build"/styles "$windows_build"/lib; do
  [ -e "$entry" ] && cp -al "$entry" "$win/"
done

"$linux_build/station" demo "$work/station-data" >/dev/null
export TZ=Europe/Moscow LC_ALL=ru_RU.UTF-8 BL_MINUTE_MS=500
stamp() { date -d "$1" '+%d.%m.%Y %H:%M'; }
declare -A requests=(
  [0__2011_07_15__08_00_01]="tlg\r\nTank1_Level\r\n$(stamp '-30 min')\r\n$(stamp 'now')"
  [0__2011_07_15__08_00_02]="alg\r\nRus\r\n$(stamp '-6 hours')\r\n$(stamp 'now')"
  [0__2011_07_15__08_00_03]="AlarmTag\r\nRus\r\n$(stamp '-6 hours')\r\n$(stamp 'now')\r\n101"
  [0__2011_07_15__08_00_04]="tlg\r\nNoSuchTag\r\n$(stamp '-30 min')\r\n$(stamp 'now')"
  [0__2011_07_15__08_00_05]="alg\r\nRus\r\n01.01.2001 00:00\r\n01.01.2001 01:00"
  [0__2011_07_15__08_00_06]="alg\r\nXyz\r\n$(stamp '-6 hours')\r\n$(stamp 'now')"
  [0__2011_07_15__08_00_07]="tlg\r\nTank1'Level\r\n$(stamp '-30 min')\r\n$(stamp 'now')"
  [0__2011_07_15__08_00_08]="TLG\r\nTank1_Level\r\n$(stamp '-6 hours')\r\n$(stamp 'now')"
)
for program in "$lin" "$win"; do
  cp -r "$work/station-data" "$program/station-data"
  for name in "${!requests[@]}"; do
    mkdir -p "$program/requests/$name"
    printf '%b\r\n' "${requests[$name]}" | iconv -f UTF-8 -t CP1251 > "$program/requests/$name/request.txt"
  done
  {
    printf '; Written by tests/windows/report_bytes.sh: no mail server answers on port 9.\r\n'
    printf '[pop3]\r\nAddress=127.0.0.1\r\nPort=9\r\n[smtp]\r\nAddress=127.0.0.1\r\nPort=9\r\n'
    printf '[UserName]\r\nLogin=u01\r\nServer=demo.local\r\n[Password]\r\nValue=x\r\n'
    printf '[From_Name]\r\nValue=operator@demo.local\r\n[Subject]\r\nValue=request\r\n'
    printf '[CheckTime]\r\nValue=1\r\n[TAGS]\r\nCount=0\r\n'
    printf '[SaveDirectory]\r\nExternal=0\r\nSubDir=\\requests\\\r\n'
    printf '[EventLog]\r\nFile=brisklane-events.log\r\n'
  } > "$program/Brisklane.ini"
done

pending() { find "$1/requests" -mindepth 1 -maxdepth 1 -name '0*' | wc -l; }
# Runs a program until its spool holds nothing pending (at most two minutes), then stops it.
until_reported() {
  local folder=$1
  shift
  "$@" >"$folder/program.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 1200); do
    [ "$(pending "$folder")" -eq 0 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

until_reported "$lin" "$lin/Brisklane" --no-window
# regsvr32 takes a Windows path: wine shows the Linux root as drive Z:.
"$run" regsvr32 /s "Z:${win//\//\\}\\WinCCOLEDBProvider.1.dll"
until_reported "$win" "$run" "$win/Brisklane.exe" --no-window

failed=0
for name in $(printf '%s\n' "${!requests[@]}" | sort); do
  reported=1${name:1}
  a="$lin/requests/$reported/report.txt"
  b="$win/requests/$reported/report.txt"
  kind=$(printf '%b' "${requests[$name]}" | head -n 2 | tr '\r\n' '  ')
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    echo "report-bytes: FAILED  $kind: not reported (linux: $([ -f "$a" ] && echo yes || echo no), windows: $([ -f "$b" ] && echo yes || echo no))"
    failed=1
  elif cmp -s "$a" "$b"; then
    echo "report-bytes: same    $kind: $(wc -c < "$a") bytes, $(wc -l < "$a") lines"
  else
    echo "report-bytes: DIFFER  $kind: $(cmp "$a" "$b" | head -n 1)"
    failed=1
  fi
done
# The cause lines after the failed-request lines (the mail servers' absence has causes of its own).
causes() {
  iconv -f CP1251 -t UTF-8 "$1/brisklane-events.log" | tr -d '\r' |
    awk '/либо некорректный запрос$/ { keep = 1; next } keep && /: Причина: / { sub(/^.*: Причина: /, ""); print } { keep = 0 }'
}
causes "$lin" > "$work/linux.causes"
causes "$win" > "$work/windows.causes"
if cmp -s "$work/linux.causes" "$work/windows.causes"; then
  echo "report-bytes: same    cause lines of the reports ($(wc -l < "$work/linux.causes")):"
  sed 's/^/report-bytes:           /' "$work/linux.causes"
else
  echo "report-bytes: DIFFER  cause lines of the reports:"
  diff "$work/linux.causes" "$work/windows.causes" | sed 's/^/report-bytes:   /' || true
  failed=1
fi
rm -rf "$out/linux" "$out/windows"
mkdir -p "$out/linux" "$out/windows"
for program in linux windows; do
  cp -r "$work/$program/requests" "$work/$program/brisklane-events.log" "$work/$program/program.out" "$out/$program/" \
    2>/dev/null || true
done
exit $failed
