#!/usr/bin/env bash
# Runs Brisklane on a demo station with local mail servers, from the build folder:
#   - a station with tags and archive data (build/station-data);
#   - dovecot (POP3) and an SMTP server (aiosmtpd) on free ports of 127.0.0.1: the station reads
#     the mailbox of user u01, and the SMTP server delivers every reply to the correspondent's
#     mailbox (user u40);
#   - three request mails in the station's mailbox, one of each kind (tlg, alg, alarmtag);
#   - the configuration beside the program (CheckTime 1, the event-log file on, a trend chart with
#     every tag report);
#   - the program, on the screen when there is one, otherwise under Xvfb.
# It prints the event log and each reply mail as they come. Ctrl-C stops everything it started.
set -euo pipefail

build=${1:-build}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
servers="$here/mail-servers"
station_dir="$build/station-data"
ini="$build/Brisklane.ini"
log="$build/brisklane-events.log"
mail_dir="$build/demo-mail"
python=/usr/bin/python3
password=demopass

# dovecot reads mail as the user nobody and must be started as root.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo --preserve-env=BL_POP3_PASSWORD)

pids=()
smtp_pid=
dovecot_up=
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$smtp_pid" ] && "${as_root[@]}" kill "$smtp_pid" 2>/dev/null || true
  [ -n "$dovecot_up" ] && "${as_root[@]}" "$python" "$servers/dovecot.py" stop "$mail_dir" >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  echo
  echo "demo: stopped"
}
trap cleanup INT TERM EXIT

"$build/station" demo "$station_dir" >/dev/null
rm -rf "$build/requests"

# Mail servers.
rm -rf "$mail_dir"
export BL_POP3_PASSWORD=$password
ports=$("${as_root[@]}" "$python" "$servers/dovecot.py" start "$mail_dir")
dovecot_up=1
pop3_port=$(printf '%s\n' "$ports" | tr ' ' '\n' | sed -n 's/^pop3=//p')
read -r smtp_port smtp_pid < <("${as_root[@]}" "$python" "$servers/smtp_server.py" start "$mail_dir" noauth \
  "$mail_dir/home/u40/Maildir" nobody)

# Three request mails from the correspondent, dated a few minutes apart (one folder per Date).
stamp() { date -d "$1" '+%d.%m.%Y %H:%M'; }
mail_date() { date -R -d "$1"; }
cat > "$mail_dir/requests.json" <<JSON
[
 {"maildir": "$mail_dir/home/u01/Maildir", "from": "Operator <operator@demo.local>", "subject": "request",
  "date": "$(mail_date '-3 min')", "kind": "plain",
  "body": "tlg\nTank1_Level\n$(stamp '-30 min')\n$(stamp 'now')\n"},
 {"maildir": "$mail_dir/home/u01/Maildir", "from": "Operator <operator@demo.local>", "subject": "request",
  "date": "$(mail_date '-2 min')", "kind": "alt-1251-b64",
  "body": "alg\nRus\n$(stamp '-2 hours')\n$(stamp 'now')\n"},
 {"maildir": "$mail_dir/home/u01/Maildir", "from": "Operator <operator@demo.local>", "subject": "request",
  "date": "$(mail_date '-1 min')", "kind": "qp-utf8",
  "body": "AlarmTag\nRus\n$(stamp '-6 hours')\n$(stamp 'now')\n101\n"}
]
JSON
"${as_root[@]}" "$python" "$servers/make_mail.py" "$mail_dir/requests.json"

# The configuration is the demo's own: written anew each time (code page 1251, CR LF).
{
  printf '; Written by scripts/demo.sh for the demo station and its local mail servers.\r\n'
  printf '[pop3]\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$pop3_port"
  printf '[smtp]\r\nAddress=127.0.0.1\r\nPort=%s\r\n' "$smtp_port"
  printf '[UserName]\r\nLogin=u01\r\nServer=demo.local\r\n'
  printf '[Password]\r\nValue=%s\r\n' "$password"
  printf '[From_Name]\r\nValue=operator@demo.local\r\n'
  printf '[Subject]\r\nValue=request\r\n'
  printf '[CheckTime]\r\nValue=1\r\n'
  printf '[TAGS]\r\nCount=4\r\n'
  printf 'Tag_1=Pump1_Fault\r\nMessage_1=101\r\n'
  printf 'Tag_2=Tank_Level_Alarm\r\nMessage_2=102\r\n'
  printf 'Tag_3=Motor2_Overheat\r\nMessage_3=103\r\n'
  printf 'Tag_4=%s\r\nMessage_4=104\r\n' "$(printf 'Насос3_Авария' | iconv -f UTF-8 -t CP1251)"
  printf '[SaveDirectory]\r\nExternal=0\r\nSubDir=\\requests\\\r\n'
  printf '[EventLog]\r\nFile=brisklane-events.log\r\n'
  printf '[Report]\r\nChart=1\r\n'
} > "$ini"
: > "$log"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display itself and writes its number once it accepts clients: never
  # someone else's screen, and no guessing how long it takes to start.
  xvfb_number="$build/demo-xvfb.display"
  xvfb_err="$build/demo-xvfb.err"
  : > "$xvfb_number"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$xvfb_number" 2>"$xvfb_err" &
  pids+=($!)
  for _ in $(seq 150); do
    [ -s "$xvfb_number" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$xvfb_number" ]; then
    echo "demo: the virtual display did not start:" >&2
    cat "$xvfb_err" >&2
    exit 1
  fi
  export DISPLAY=:$(tr -dc '0-9' < "$xvfb_number")
  echo "demo: no screen here; the window runs on the virtual display $DISPLAY"
fi

# The library finds the station in the folder station-data beside the program.
"$build/Brisklane" &
program=$!
pids+=("$program")

cat <<TXT
demo: Brisklane runs on the demo station $station_dir
demo: POP3 on 127.0.0.1:$pop3_port (the station's mailbox u01 holds three request mails),
demo: SMTP on 127.0.0.1:$smtp_port (replies go to the correspondent's mailbox u40, shown below)
demo: the spool is $build/requests; a report tick and a mail tick come every minute,
demo: so the three replies arrive within about four minutes; the tlg reply carries chart.png,
demo: which is saved into $build/demo-replies.
demo: to see an alarm mail, change a tag from another terminal, e.g.
        $build/station set-tag $station_dir Pump1_Fault 1
demo: Ctrl-C stops everything. Event log and replies:
TXT
# The log file is code page 1251 with CR LF; shown line by line as it grows.
tail -n +1 -f "$log" > >(while IFS= read -r line; do printf '%s\n' "${line%$'\r'}" | iconv -f CP1251 -t UTF-8; done) &
pids+=($!)
rm -rf "$build/demo-replies"
"$python" "$servers/show_replies.py" "$mail_dir/home/u40/Maildir" "$build/demo-replies" &
pids+=($!)
wait "$program" 2>/dev/null || true
