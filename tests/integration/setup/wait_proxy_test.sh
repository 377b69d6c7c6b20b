#!/usr/bin/env bash
# scripts/wait-proxy announces the proxy only once the engine itself listens
# on both loopback addresses, reports a port another program holds on either,
# and gives up or ends quietly.
# The "engine" here is a copy of the Python interpreter named Quelvane, so
# that it is told apart from other processes by its executable, as the real
# one is.
set -uo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
python=/usr/bin/python3
cp -L "$python" "$tmp/Quelvane"
fail=0

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# listen PROGRAM ADDRESS PORT DELAY [UID]: a process that listens after
# DELAY s (as user UID when given); ADDRESS "both" is 127.0.0.1 and ::1.
listen() {
  local as=()
  if [ -n "${5:-}" ]; then as=(setpriv --reuid="$5" --regid="$5" --clear-groups); fi
  PYTHONHOME=/usr "${as[@]}" "$1" -c 'import socket, sys, time
time.sleep(float(sys.argv[3]))
held = []
for a in (["127.0.0.1", "::1"] if sys.argv[1] == "both" else [sys.argv[1]]):
    s = socket.socket(socket.AF_INET6 if ":" in a else socket.AF_INET)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if a == "::1":
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((a, int(sys.argv[2])))
    s.listen()
    held.append(s)
time.sleep(600)' "$2" "$3" "$4" &
  pids+=($!)
  last=$!
}
# check NAME WANT_STATUS PATTERN PORT WATCH SECONDS; leaves the output in $out.
check() {
  local status
  out="$("$root/scripts/wait-proxy" "$4" "$tmp/Quelvane" "$5" "$6")"
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -Eq -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (want $2), output: ${out:-<none>}" >&2
    fail=1
  else
    echo "ok   $1"
  fi
}

# The engine binds after a second, started by another process (the watchdog).
port="$(free_port)"
sleep 600 & pids+=($!); watchdog=$!
listen "$tmp/Quelvane" both "$port" 1
check "engine binds late" 0 "^Quelvane's POP3 proxy listens on 127\.0\.0\.1:$port and \[::1\]:$port;" "$port" "$watchdog" 30

# The engine serves on, its program file replaced by a new layout of the
# installation (its link reads ".../Quelvane (deleted)"), while the watchdog
# started again has not taken its sockets yet: still this installation's
# engine, not another program.
port="$(free_port)"
sleep 600 & pids+=($!); watchdog=$!
listen "$tmp/Quelvane" both "$port" 0
sleep 0.5
rm "$tmp/Quelvane"
cp -L "$python" "$tmp/Quelvane"
check "engine's program file replaced" 0 "^Quelvane's POP3 proxy listens on 127\.0\.0\.1:$port and \[::1\]:$port;" "$port" "$watchdog" 30

# The engine on 127.0.0.1 alone does not serve a mail program set to
# "localhost" that takes ::1: not announced.
port="$(free_port)"
listen "$tmp/Quelvane" 127.0.0.1 "$port" 0
check "engine on 127.0.0.1 alone" 2 "not listening" "$port" "$last" 2

# Another program on ::1 alone keeps the proxy off both addresses; as root
# the other program is another user's, named with its user id.
port="$(free_port)"
listen "$python" ::1 "$port" 0 "$( [ "$(id -u)" = 0 ] && echo 65534 )"
listen "$tmp/Quelvane" 127.0.0.1 "$port" 0
engine=$last
sleep 0.5
if [ "$(id -u)" = 0 ]; then owner=", user id 65534"; else owner=""; fi
check "port taken on ::1" 1 "^Port $port is taken on \[::1\] by another program \(python3[.0-9]*, process [0-9]+$owner\): Quelvane's POP3 proxy is NOT listening, neither on 127\.0\.0\.1 nor on \[::1\]" \
  "$port" "$engine" 30

# Another program holds the port on each address that blocks the engine; the
# engine itself runs but cannot bind.
for address in 127.0.0.1 0.0.0.0 ::; do
  port="$(free_port)"
  listen "$python" "$address" "$port" 0
  listen "$tmp/Quelvane" 127.0.0.2 "$port" 600  # never gets there
  engine=$last
  sleep 0.5
  check "port taken on $address" 1 "^Port $port is taken on 127\.0\.0\.1 by another program \(python3[.0-9]*, process [0-9]+\).*NOT listening" \
    "$port" "$engine" 30
  for word in 'POP3.Port' '"Quelvane.cfg"' 'Accounts page'; do
    grep -qF -- "$word" <<<"$out" || { echo "FAIL port taken: no $word in: $out" >&2; fail=1; }
  done
done

# A listener on another address does not keep the engine off the loopback port.
port="$(free_port)"
listen "$python" 127.0.0.3 "$port" 0
listen "$tmp/Quelvane" both "$port" 1
check "other address only" 0 "listens on 127\.0\.0\.1:$port and \[::1\]:$port;" "$port" "$last" 30

# The watched process ends before anything listens: nothing is said.
port="$(free_port)"
sleep 1 & pids+=($!)
check "watched process ended" 3 "^$" "$port" "$!" 30

# Nothing listens in time.
port="$(free_port)"
check "nothing listens" 2 "not listening on 127\.0\.0\.1:$port and \[::1\]:$port after 2 seconds" "$port" "$$" 2

# What ss prints is read as it comes: a stand-in ss gives lines the real one
# seldom does (blank, cut short, very long, thousands of sockets, a socket
# shared by many processes, one whose owner this user may not see).
mkdir "$tmp/bin"
# When ss.next is there, the look after this one prints it.
printf '#!/bin/sh\ncat "%s"\n[ ! -f "%s" ] || mv "%s" "%s"\n' "$tmp/ss.out" "$tmp/ss.next" "$tmp/ss.next" "$tmp/ss.out" >"$tmp/bin/ss"
chmod +x "$tmp/bin/ss"
PYTHONHOME=/usr "$tmp/Quelvane" -c 'import time; time.sleep(600)' &
pids+=($!)
engine=$!
port=40110
# odd: lines on the port that name no listener keeping the engine off it.
odd() {
  local long
  long="$(head -c 100000 /dev/zero | tr '\0' x)"
  printf '\n\nLISTEN\nLISTEN 0\nLISTEN 0 128\n \t \n'
  echo "LISTEN 0 128 127.0.0.2:$port 0.0.0.0:* users:((\"$long"
  echo "LISTEN 0 128 $long:$port 0.0.0.0:* users:((\"python3\",pid=$$,fd=3))"
  echo "LISTEN 0 128 [::1]:$port [::]:* users:(((((((((((((((((((((("
  for i in $(seq 1 5000); do
    echo "LISTEN 0 128 127.0.0.3:$port 0.0.0.0:* users:((\"python3\",pid=$$,fd=$i))"
  done
}
odd >"$tmp/ss.out"
PATH="$tmp/bin:$PATH" check "odd ss lines only" 2 "not listening on 127\.0\.0\.1:$port and \[::1\]:$port after 1 seconds" \
  "$port" "$engine" 1
{
  odd
  printf 'LISTEN 0 128 [::ffff:127.0.0.1]:%s [::]:* users:(' "$port"
  for _ in $(seq 1 200); do printf '("python3",pid=%s,fd=3),' "$$"; done
  printf '("Quelvane",pid=%s,fd=3))\n' "$engine"
  printf 'LISTEN 0 128 [::1]:%s [::]:* users:(("Quelvane",pid=%s,fd=4)) v6only:1\n' "$port" "$engine"
} >"$tmp/ss.out"
PATH="$tmp/bin:$PATH" check "engine among many sharing a socket" 0 "^Quelvane's POP3 proxy listens on 127\.0\.0\.1:$port and \[::1\]:$port;" \
  "$port" "$engine" 30
# The engine binds between ss's look at the processes and its list of the
# sockets: one look shows its sockets without an owner, the next with it.
{
  printf 'LISTEN 0 128 127.0.0.1:%s 0.0.0.0:*\n' "$port"
  printf 'LISTEN 0 128 [::1]:%s [::]:* v6only:1\n' "$port"
} >"$tmp/ss.out"
{
  printf 'LISTEN 0 128 127.0.0.1:%s 0.0.0.0:* users:(("Quelvane",pid=%s,fd=3))\n' "$port" "$engine"
  printf 'LISTEN 0 128 [::1]:%s [::]:* users:(("Quelvane",pid=%s,fd=4)) v6only:1\n' "$port" "$engine"
} >"$tmp/ss.next"
PATH="$tmp/bin:$PATH" check "engine seen binding" 0 "^Quelvane's POP3 proxy listens on 127\.0\.0\.1:$port and \[::1\]:$port;" \
  "$port" "$engine" 30
{
  odd
  printf 'LISTEN 0 128 *:%s *:*\n' "$port"
} >"$tmp/ss.out"
PATH="$tmp/bin:$PATH" check "owner hidden" 1 "^Port $port is taken on 127\.0\.0\.1 by another program: Quelvane's POP3 proxy is NOT listening" \
  "$port" "$engine" 30
exit $fail
