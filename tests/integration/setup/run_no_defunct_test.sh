#!/usr/bin/env bash
# scripts/run becomes the watchdog (it execs QV_WatchDog), which waits only
# for the engines it starts: the announcer of the proxy (scripts/wait-proxy)
# must not be left under it as a defunct process once it has ended. A copy of
# scripts/run runs in a folder of stand-ins: the set-up steps do nothing, the
# announcer ends at once, and the "watchdog" is a program that never waits
# for a child.
#   run_no_defunct_test.sh SOURCE_DIR
set -uo pipefail
src="$1"
work="$(mktemp -d)"
run_pid=""
cleanup() {
  if [ -n "$run_pid" ]; then kill "$run_pid" 2>/dev/null; wait "$run_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root/scripts" "$work/inst"
cp "$src/scripts/run" "$work/root/scripts/run"
for s in install-deps build install-layout first-model; do
  printf '#!/bin/sh\nexit 0\n' >"$work/root/scripts/$s"
done
printf '#!/bin/sh\necho "announced $1" >"%s/announced"\nexit 0\n' "$work" >"$work/root/scripts/wait-proxy"
printf '#!/bin/sh\necho 1110\n' >"$work/inst/qv_model"
printf '#!/bin/sh\nexec sleep 60\n' >"$work/inst/QV_WatchDog"
chmod +x "$work/root/scripts/"* "$work/inst/qv_model" "$work/inst/QV_WatchDog"

env -u DISPLAY -u WAYLAND_DISPLAY QV_INSTALL_DIR="$work/inst" "$work/root/scripts/run" >"$work/out" 2>&1 &
run_pid=$!
# The announcer has ended and the process is the watchdog.
for _ in $(seq 1 200); do
  if [ -f "$work/announced" ] && [ "$(cat "/proc/$run_pid/comm" 2>/dev/null)" = sleep ]; then break; fi
  sleep 0.1
done
fail=0
if [ "$(cat "$work/announced" 2>/dev/null)" != "announced 1110" ]; then
  echo "FAIL the announcer did not run with the port:" >&2
  cat "$work/out" >&2
  fail=1
fi
sleep 1  # time for an ended child to show as defunct
defunct="$(ps -o pid=,stat=,args= --ppid "$run_pid" | awk '$2 ~ /Z/')"
if [ -n "$defunct" ]; then
  echo "FAIL defunct processes under the watchdog (process $run_pid):" >&2
  echo "$defunct" >&2
  fail=1
fi
exit $fail
