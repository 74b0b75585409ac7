#!/usr/bin/env bash
# Runs Brisklane on a demo station from the build folder: creates the station (with a few tags),
# writes a configuration beside the program, starts the program (on the screen when there is one,
# otherwise under Xvfb) and prints the event log as it grows. Ctrl-C stops what it started.
set -euo pipefail

build=${1:-build}
build=$(cd "$build" && pwd)
station_dir="$build/station-data"
ini="$build/Brisklane.ini"
log="$build/brisklane-events.log"

"$build/station" demo "$station_dir"

# The configuration is the demo's own: regenerated each time, so edits go in a copy elsewhere.
{
  printf '; Written by scripts/demo.sh for the demo station.\r\n'
  printf '[pop3]\r\nAddress=127.0.0.1\r\nPort=11110\r\n'
  printf '[smtp]\r\nAddress=127.0.0.1\r\nPort=11025\r\n'
  printf '[UserName]\r\nLogin=station\r\nServer=demo.local\r\n'
  printf '[Password]\r\nValue=demopass\r\n'
  printf '[From_Name]\r\nValue=operator@demo.local\r\n'
  printf '[Subject]\r\nValue=request\r\n'
  printf '[CheckTime]\r\nValue=1\r\n'
  printf '[TAGS]\r\nCount=4\r\n'
  printf 'Tag_1=Pump1_Fault\r\nMessage_1=101\r\n'
  printf 'Tag_2=Tank_Level_Alarm\r\nMessage_2=102\r\n'
  printf 'Tag_3=Motor2_Overheat\r\nMessage_3=103\r\n'
  # The fourth tag has a Cyrillic name; the file is code page 1251 like every file the program reads.
  printf 'Tag_4=%s\r\nMessage_4=104\r\n' "$(printf 'Насос3_Авария' | iconv -f UTF-8 -t CP1251)"
  printf '[SaveDirectory]\r\nExternal=0\r\nSubDir=\\requests\\\r\n'
  printf '[EventLog]\r\nFile=brisklane-events.log\r\n'
} > "$ini"
: > "$log"

pids=()
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo
  echo "demo: stopped"
}
trap cleanup INT TERM EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=:$((90 + RANDOM % 9))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  sleep 1
  echo "demo: no screen here; the window runs on the virtual display $display"
fi

# The library finds the station in the folder station-data beside the program.
"$build/Brisklane" &
program=$!
pids+=("$program")

cat <<TXT
demo: Brisklane runs on the demo station $station_dir
demo: the spool is $build/requests, the configuration $ini
demo: change a tag from another terminal, e.g.
        $build/station set-tag $station_dir Pump1_Fault 1
demo: Ctrl-C stops the demo. Event log:
TXT
# The log file is code page 1251 with CR LF; shown line by line as it grows.
tail -n +1 -f "$log" > >(while IFS= read -r line; do printf '%s\n' "${line%$'\r'}" | iconv -f CP1251 -t UTF-8; done) &
pids+=($!)
wait "$program" 2>/dev/null || true
