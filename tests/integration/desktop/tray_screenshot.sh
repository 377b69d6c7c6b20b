#!/bin/bash
# The watchdog under Xvfb with a tray host (icewm): its icon must land in the
# tray, and a screenshot of the screen is left in OUT for people to look at.
#   tray_screenshot.sh QV_WATCHDOG OUT_DIR
set -euo pipefail
watchdog=$1
out=$2
# Each program this test starts; a missing one is named with its package.
"$(dirname "$0")/../../../scripts/require-program" Xvfb xvfb-run xauth icewm import
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/run"
# An installation without an engine: the watchdog's first check comes after
# 5 s, so the picture is taken before any box.
mkdir "$work/inst"
cp "$watchdog" "$work/inst/QV_WatchDog"
printf '[HKEY_CURRENT_USER\\Software\\Quelvane]\r\n"AppPath"="%s"\r\n' "$work/inst" >"$work/HKCU.reg"
export QV_REGISTRY_FILE=$work/HKCU.reg XDG_RUNTIME_DIR=$work/run QT_QPA_PLATFORM=xcb HOME=$work
xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  icewm >"$0/icewm.err" 2>&1 &
  sleep 2
  "$0/inst/QV_WatchDog" 2>"$0/watchdog.err" &
  wd=$!
  sleep 3
  import -window root "$1/watchdog-tray.png"
  kill $wd 2>/dev/null || true
  wait $wd 2>/dev/null || true
' "$work" "$out"
if grep -q "no system tray" "$work/watchdog.err"; then
  echo "the watchdog found no tray under icewm:" >&2
  cat "$work/watchdog.err" >&2
  echo "icewm said:" >&2
  cat "$work/icewm.err" >&2
  exit 1
fi
test -s "$out/watchdog-tray.png"
echo "screenshot: $out/watchdog-tray.png"
