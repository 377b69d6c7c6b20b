#!/usr/bin/env bash
# What scripts/run says before it becomes the watchdog. A copy of
# scripts/run runs in a folder of stand-ins (the set-up steps leave marks and
# do nothing else; the announcer leaves a mark with its port):
#   - POP3.Port as the engine does not take it (a blank before "=", a value
#     that is no number): the proxy has no port, the line and the file are
#     named, and no port is announced;
#   - this installation's watchdog runs already (its program file replaced
#     by a later layout, or not): said with its process and its port, status
#     1, and nothing laid out or started.
#   run_start_test.sh SOURCE_DIR QV_MODEL
set -uo pipefail
src="$1"
qv_model="$2"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
python=/usr/bin/python3
fail=0

mkdir -p "$work/root/scripts" "$work/inst"
cp "$src/scripts/run" "$work/root/scripts/run"
for s in install-deps build install-layout first-model; do
  printf '#!/bin/sh\necho %s >>"%s/steps"\nexit 0\n' "$s" "$work" >"$work/root/scripts/$s"
done
printf '#!/bin/sh\necho "announced $1" >>"%s/steps"\nexit 0\n' "$work" >"$work/root/scripts/wait-proxy"
printf '#!/bin/sh\necho watchdog >>"%s/steps"\nexit 0\n' "$work" >"$work/inst/QV_WatchDog"
chmod +x "$work/root/scripts/"* "$work/inst/QV_WatchDog"
cp "$qv_model" "$work/inst/qv_model"
printf '[Words]\n' >"$work/inst/Quelvane.dat"
printf '[Filter]\n' >"$work/inst/filter.cfg"

# run: scripts/run without a display; leaves its output in $out, its status
# in $status and the steps it took in $steps.
run() {
  : >"$work/steps"
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY QV_INSTALL_DIR="$work/inst" "$work/root/scripts/run" </dev/null 2>&1)"
  status=$?
  steps="$(tr '\n' ' ' <"$work/steps" 2>/dev/null)"
}
expect() {  # expect NAME CONDITION...
  local name="$1"
  shift
  if ! "$@"; then
    echo "FAIL $name: status $status, steps: ${steps:-none}, output: $out" >&2
    fail=1
  fi
}
has() { grep -qF -- "$1" <<<"$out"; }
hasnt() { ! grep -qF -- "$1" <<<"$out"; }

for line in 'POP3.Port = 15121' 'POP3.Port= 15122'; do
  printf '[Advanced]\nPOP3.Enable=yes\n%s\n' "$line" >"$work/inst/Quelvane.cfg"
  run
  expect "$line: the watchdog starts" test "$status" = 0 -a "$steps" = "install-deps build install-layout first-model watchdog "
  expect "$line: no port" has "Quelvane's POP3 proxy has no port: POP3.Port is not "
  expect "$line: the line named" has "\"$line\" ($work/inst/Quelvane.cfg line 3)"
  expect "$line: the file named" has "[Advanced] of \"$work/inst/Quelvane.cfg\""
  expect "$line: no port named" hasnt "1110"
done
printf '[Advanced]\nPOP3.Enable=yes\nPOP3.Port=15123\n' >"$work/inst/Quelvane.cfg"
run
# The announcer runs beside the watchdog: either may leave its mark first,
# and the announcer's may come after scripts/run has ended.
for _ in $(seq 1 100); do
  grep -q announced "$work/steps" && break
  sleep 0.1
done
steps="$(tr '\n' ' ' <"$work/steps")"
expect "a port: announced" test "$status" = 0 -a "$(tr ' ' '\n' <<<"${steps//announced /announced-}" | sort | tr '\n' ' ')" = \
  " announced-15123 build first-model install-deps install-layout watchdog "
expect "a port: nothing said of it" hasnt "no port"

# This installation's watchdog (a copy of the interpreter, told apart by its
# program file as the real one is) holds the port; its engine runs too.
port="$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cp "$work/inst/QV_WatchDog" "$work/stand-in-watchdog"
cp -L "$python" "$work/inst/QV_WatchDog"
cp -L "$python" "$work/inst/Quelvane"
PYTHONHOME=/usr "$work/inst/QV_WatchDog" -c 'import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
time.sleep(600)' "$port" &
watchdog=$!
pids+=($watchdog)
PYTHONHOME=/usr "$work/inst/Quelvane" -c 'import time; time.sleep(600)' &
engine=$!
pids+=($engine)
for _ in $(seq 1 100); do
  ss -Hltn "sport = :$port" | grep -q . && break
  sleep 0.1
done
for layout in "as it was" "replaced"; do
  if [ "$layout" = replaced ]; then
    rm "$work/inst/QV_WatchDog" "$work/inst/Quelvane"
    cp "$work/stand-in-watchdog" "$work/inst/QV_WatchDog"
    cp -L "$python" "$work/inst/Quelvane"
  fi
  run
  expect "running, program files $layout: status 1" test "$status" = 1
  expect "running, program files $layout: nothing done" test -z "$steps"
  expect "running, program files $layout: said" \
    has "Quelvane already runs from $work/inst: its watchdog is process $watchdog, its engine process $engine; the POP3 proxy listens on 127.0.0.1:$port."
  expect "running, program files $layout: how to stop" has "SIGTERM to process $watchdog"
done
exit $fail
