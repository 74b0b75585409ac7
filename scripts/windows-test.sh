#!/usr/bin/env bash
# `make test-windows`: the Windows build's tests under wine64, with Xvfb for the window.
#
#   scripts/windows-test.sh [BUILD]    BUILD is the Windows build folder, build-windows by default
#
#  1. every unit and table test program of the build (ctest; each program runs under
#     scripts/wine-run.sh with its own zone), each test case counted as passed, failed or skipped
#     (a skip names its reason), from GoogleTest's XML reports;
#  2. the regional settings once more with Russian settings in the wine prefix;
#  3. the program itself (tests/windows/program_road.sh): the tag binding with the Windows
#     Vantorel.Dll, the mail road against dovecot and aiosmtpd on 127.0.0.1, the window on Xvfb
#     (its screen saved as BUILD/test-windows/window.png) and the end of the session.
# The wine prefix is kept outside the checkout and reused (scripts/wine-run.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-windows}" && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
run="$root/scripts/wine-run.sh"
results="$build/test-windows"
rm -rf "$results"
mkdir -p "$results/xml"
failed=0

# Some programs show windows (offscreen by default); wine itself wants a display all the same.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 150); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
export DISPLAY=:$(tr -dc '0-9' < "$display_file")

# The prefix is made before anything runs in parallel in it, on this run's screen: wine's desktop
# process keeps the screen it started on while the prefix is in use, and the window tests on the
# Windows platform plug-in draw there. One left from an earlier run is ended first.
WINEPREFIX=${BL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/brisklane-windows/wineprefix} \
  "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -k 2>/dev/null || true
"$run" cmd /c exit 0 >/dev/null 2>&1 || true

start=$SECONDS
echo "test-windows: the test programs under wine (ctest -j $jobs)"
# GoogleTest writes one XML report per program into the folder, named as Windows names it (wine
# maps / to drive Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }
GTEST_OUTPUT="xml:$(winpath "$results/xml")\\" ctest --test-dir "$build" -j "$jobs" --output-on-failure \
  >"$results/ctest.log" 2>&1 || failed=1
tail -n 4 "$results/ctest.log"

echo "test-windows: the regional settings again, with Russian ones in the wine prefix"
intl='HKCU\Control Panel\International'
for kv in "sDecimal=," "sThousand= " "sShortDate=dd.MM.yyyy" "sTimeFormat=H:mm:ss" "sTime=:" "sDate=."; do
  "$run" reg add "$intl" /v "${kv%%=*}" /d "${kv#*=}" /f >/dev/null 2>&1
done
TZ=Europe/Moscow BL_EXPECTED_BIAS=-180 GTEST_OUTPUT="xml:$(winpath "$results/xml/system_settings_russian.xml")" \
  "$run" "$build/tests/system_settings_tests.exe" >"$results/system_settings_russian.log" 2>&1 || failed=1
tail -n 1 "$results/system_settings_russian.log"
for kv in sDecimal sThousand sShortDate sTimeFormat sTime sDate; do
  "$run" reg delete "$intl" /v "$kv" /f >/dev/null 2>&1 || true
done

echo "test-windows: the program's own roads"
"$root/tests/windows/program_road.sh" "$build" "$results" || failed=1

echo "test-windows: the installer (installed silently, the same roads, uninstalled)"
if setup=$("$root/scripts/windows-installer.sh" "$build" | tail -1 | sed 's/ (.*//'); then
  "$root/tests/windows/program_road.sh" "$build" "$results/installed" "$setup" || failed=1
else
  echo "test-windows: FAILED  the installer could not be made"
  failed=1
fi

# The counts, and every skip with its reason.
/usr/bin/python3 - "$results/xml" <<'PY'
import glob, sys
import xml.etree.ElementTree as ET
passed = failed = skipped = 0
reasons = []
for path in sorted(glob.glob(sys.argv[1] + "/*.xml")):
    program = path.rsplit("/", 1)[-1][:-4]
    for case in ET.parse(path).iter("testcase"):
        name = case.get("classname") + "." + case.get("name")
        if case.find("failure") is not None:
            failed += 1
            print(f"test-windows: FAILED  {program}: {name}")
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            skipped += 1
            s = case.find("skipped")
            reasons.append(f"{program}: {name}: {(s.get('message') if s is not None else '') or ''}".strip())
        else:
            passed += 1
for r in reasons:
    print("test-windows: skipped " + " ".join(r.split()))
print(f"test-windows: test cases under wine: {passed} passed, {failed} failed, {skipped} skipped")
PY
echo "test-windows: $((SECONDS - start)) s"
exit $failed
