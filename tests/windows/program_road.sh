#!/usr/bin/env bash
# The Windows program's own roads under wine, run by scripts/windows-test.sh (make test-windows):
#   - the tag binding: Brisklane.exe loads the Windows Vantorel.Dll beside it and connects to the
#     stand-in station (station.exe demo in station-data beside the program);
#   - the mail road: dovecot (POP3) and aiosmtpd (SMTP) on 127.0.0.1, started as scripts/demo.sh
#     starts them; two request mails (tlg, alg) in the station's mailbox are fetched, filed,
#     answered and mailed back to the correspondent's mailbox;
#   - the window: shown on Xvfb with Qt's windows platform plug-in; the screen is saved as
#     OUT/window.png while the program runs;
#   - the end of the session (wineboot --end-session): the program ends as when its window is
#     closed, logs the request to stop and disconnects from the station.
#
#   tests/windows/program_road.sh BUILD OUT [INSTALLER]
#
# With INSTALLER (Brisklane-setup-<version>.exe) the program is not taken from the build: the
# installer puts it, with the demo station, into Program Files silently (/S /DEMO), the same roads
# run on the installed program, and at the end the silent uninstaller must remove the program and
# leave the configuration and the spool.
#
# Prints one line per check and exits non-zero when one fails. Needs root (dovecot).
set -euo pipefail

build=$(cd "$1" && pwd)
out=$2
installer=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
servers="$root/scripts/mail-servers"
run="$root/scripts/wine-run.sh"
python=/usr/bin/python3
password=roadpass
work=$(mktemp -d /tmp/bl-windows-road.XXXXXX)
# dovecot reads its users and mail as its own users: the folder must let them through.
chmod 755 "$work"
prog="$work/program"
mail_dir="$work/mail"
failed=0
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
road_prefix=
pids=()
smtp_pid=
dovecot_up=

cleanup() {
  # wine's processes first, while their screen is still there: ended by their screen going, they
  # would print "X connection to :N broken".
  [ -n "$road_prefix" ] && WINEPREFIX=$road_prefix "$wineserver" -k 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$smtp_pid" ] && kill "$smtp_pid" 2>/dev/null || true
  [ -n "$dovecot_up" ] && "$python" "$servers/dovecot.py" stop "$mail_dir" >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A step outside `check` that fails ends the run (set -e): say which, not only that it ended.
trap 'echo "program-road: FAILED  (line $LINENO) $BASH_COMMAND"' ERR

check() {
  local what=$1
  shift
  if "$@"; then
    echo "program-road: ok      $what"
  else
    echo "program-road: FAILED  $what"
    failed=1
  fi
}

# A screen of its own, whose picture Xvfb keeps in a file (-fbdir).
xvfb_number="$work/xvfb.display"
: > "$xvfb_number"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -fbdir "$work" 3>"$xvfb_number" 2>"$work/xvfb.err" &
pids+=($!)
for _ in $(seq 150); do
  [ -s "$xvfb_number" ] && break
  sleep 0.1
done
export DISPLAY=:$(tr -dc '0-9' < "$xvfb_number")

# A wine prefix of its own, every wine process of it ended first: wine's desktop process lives as
# long as its prefix is in use and keeps the screen it started on, and the program's window must
# go to this run's screen.
# BL_ROAD_WINEPREFIX names another one (a second checkout's run must not end this one's wine).
road_prefix=${BL_ROAD_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/brisklane-windows/wineprefix-road}
export BL_WINEPREFIX=$road_prefix
WINEPREFIX=$BL_WINEPREFIX "$wineserver" -k 2>/dev/null || true

if [ -n "$installer" ]; then
  # A fresh Program Files for each run: the installer must do everything itself.
  rm -rf "$BL_WINEPREFIX/drive_c/Program Files/Brisklane"
  check "the installer installs silently with the demo station (/S /DEMO)" "$run" "$installer" /S /DEMO
  prog="$BL_WINEPREFIX/drive_c/Program Files/Brisklane"
  check "the installed folder holds the program, its sample configuration and the demo station" \
    test -f "$prog/Brisklane.exe" -a -f "$prog/Brisklane.ini" -a -f "$prog/Vantorel.Dll" -a -d "$prog/station-data"
  check "the Start menu has the program" \
    test -f "$BL_WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brisklane/Brisklane.lnk"
else
  # The program's folder: the build's program, library, tool and runtime (hard links), and nothing
  # else of the build.
  mkdir -p "$prog"
  for entry in "$build"/*.dll "$build"/*.Dll "$build"/Brisklane.exe "$build"/station.exe "$build"/qt.conf \
    "$build"/platforms "$build"/styles "$build"/lib; do
    [ -e "$entry" ] && cp -al "$entry" "$prog/"
  done

  "$run" "$prog/station.exe" demo "$prog/station-data" >/dev/null
  # The stand-in archive provider, registered with COM for its ProgID as the station's own is.
  # Named with its drive, as Windows names it (wine maps / to Z:): regsvr32 looks for the
  # libraries the provider needs (Qt, the C++ runtime) in the provider's folder only for a fully
  # qualified name, and with a bare /tmp/... fails to load it (exit code 3).
  if [ -f "$prog/WinCCOLEDBProvider.1.dll" ]; then
    provider="Z:${prog//\//\\}\\WinCCOLEDBProvider.1.dll"
    check "the stand-in archive provider is registered (regsvr32 $provider)" \
      "$run" regsvr32 /s "$provider"
  fi
fi
export BL_POP3_PASSWORD=$password
ports=$("$python" "$servers/dovecot.py" start "$mail_dir")
dovecot_up=1
pop3_port=$(printf '%s\n' "$ports" | tr ' ' '\n' | sed -n 's/^pop3=//p')
read -r smtp_port smtp_pid < <("$python" "$servers/smtp_server.py" start "$mail_dir" noauth \
  "$mail_dir/home/u40/Maildir" nobody)

stamp() { date -d "$1" '+%d.%m.%Y %H:%M'; }
mail_date() { date -R -d "$1"; }
cat > "$mail_dir/requests.json" <<JSON
[
 {"maildir": "$mail_dir/home/u01/Maildir", "from": "Operator <operator@demo.local>", "subject": "request",
  "date": "$(mail_date '-3 min')", "kind": "plain",
  "body": "tlg\nTank1_Level\n$(stamp '-30 min')\n$(stamp 'now')\n"},
 {"maildir": "$mail_dir/home/u01/Maildir", "from": "Operator <operator@demo.local>", "subject": "request",
  "date": "$(mail_date '-2 min')", "kind": "alt-1251-b64",
  "body": "alg\nRus\n$(stamp '-2 hours')\n$(stamp 'now')\n"}
]
JSON
"$python" "$servers/make_mail.py" "$mail_dir/requests.json"

{
  printf '; Written by tests/windows/program_road.sh.\r\n'
  printf '[pop3]\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$pop3_port"
  printf '[smtp]\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$smtp_port"
  printf '[UserName]\r\nLogin=u01\r\nServer=demo.local\r\n'
  printf '[Password]\r\nValue=%s\r\n' "$password"
  printf '[From_Name]\r\nValue=operator@demo.local\r\n'
  printf '[Subject]\r\nValue=request\r\n'
  printf '[CheckTime]\r\nValue=1\r\n'
  printf '[TAGS]\r\nCount=2\r\n'
  printf 'Tag_1=Pump1_Fault\r\nMessage_1=101\r\n'
  printf 'Tag_2=%s\r\nMessage_2=104\r\n' "$(printf 'Насос3_Авария' | iconv -f UTF-8 -t CP1251)"
  printf '[SaveDirectory]\r\nExternal=0\r\nSubDir=\\requests\\\r\n'
  printf '[EventLog]\r\nFile=brisklane-events.log\r\n'
  printf '[Report]\r\nChart=1\r\n'
} > "$prog/Brisklane.ini"

# A minute of the program is two seconds here: the mail and report ticks come quickly.
BL_MINUTE_MS=2000 "$run" "$prog/Brisklane.exe" >"$work/program.out" 2>&1 &
program=$!
pids+=("$program")

replies() { find "$mail_dir/home/u40/Maildir/new" -type f 2>/dev/null | wc -l; }
for _ in $(seq 600); do
  [ "$(replies)" -ge 2 ] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.5
done
events() { iconv -f CP1251 -t UTF-8 "$prog/brisklane-events.log" 2>/dev/null | tr -d '\r'; }
clients() { "$run" "$prog/station.exe" clients "$prog/station-data" | tr -d '\r'; }

check "the program runs (Brisklane.exe under wine, windows platform on $DISPLAY)" kill -0 "$program"
check "Vantorel.Dll beside the program is bound and connected (station clients: 1)" test "$(clients)" = 1
sent() { find "$prog/requests" -mindepth 1 -maxdepth 1 -name '2*' 2>/dev/null | wc -l; }
check "two requests filed, reported and sent (spool folders in state Sent: $(sent))" test "$(sent)" -ge 2
check "two replies mailed to the correspondent (u40/Maildir/new: $(replies))" test "$(replies)" -ge 2

# The screen while the program runs.
sleep 1
"$python" "$root/tests/windows/xwd2png.py" "$work/Xvfb_screen0" "$out/window.png" &&
  echo "program-road: screen saved as $out/window.png"

# The session ends: the program is asked, and ends as when its window is closed.
"$run" wineboot --end-session >/dev/null 2>&1 || true
# The session's end kills the program once it has answered, as Windows does; bash's own notice of
# that ("Killed") is no failure and goes nowhere.
for _ in $(seq 300); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done 2>/dev/null
check "the end of the session ends the program" bash -c "! kill -0 $program 2>/dev/null"
check "the event log says why it stopped" bash -c "iconv -f CP1251 -t UTF-8 '$prog/brisklane-events.log' | grep -q ': Остановка по сигналу WM_'"
check "the station was disconnected (station clients: 0)" test "$(clients)" = 0

cp "$prog/brisklane-events.log" "$out/brisklane-events.log" 2>/dev/null || true
"$python" "$servers/show_replies.py" "$mail_dir/home/u40/Maildir" "$out/replies" >"$out/replies.txt" 2>&1 &
show=$!
sleep 3
kill "$show" 2>/dev/null || true
cp -r "$prog/requests" "$out/requests" 2>/dev/null || true

if [ -n "$installer" ]; then
  # The uninstaller runs from a copy of itself and returns at once: wait until it has ended, with
  # every other process of the prefix (it deletes the programs first and the libraries after).
  "$run" "$prog/Uninstall.exe" /S || true
  WINEPREFIX=$road_prefix timeout 60 "$wineserver" -w || true
  check "the silent uninstaller removes the program and the demo station" \
    test ! -e "$prog/Brisklane.exe" -a ! -e "$prog/Qt6Core.dll" -a ! -e "$prog/station-data"
  check "and leaves the configuration and the spool ($(sent) requests in state Sent)" \
    test -f "$prog/Brisklane.ini" -a "$(sent)" -ge 2
fi
exit $failed
