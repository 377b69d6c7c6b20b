#!/usr/bin/env bash
# scripts/install-layout over settings files that the user wrote before the
# first start: every line the user wrote stays as written, the keys the file
# lacks come from the installed defaults, and the engine's reading (through
# qv_model, as scripts/first-model and scripts/run read them) finds both the
# user's values and the defaults. A later layout changes nothing. A build
# folder without programs keeps the test away from the user's registry file.
#   install_layout_user_settings_test.sh SOURCE_DIR QV_MODEL
set -uo pipefail
src="$1"
qv_model="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail=0
mkdir -p "$work/build"

setting() {  # setting DIR KEY
  "$qv_model" --root "$1" setting "$2" 2>/dev/null
}

expect() {  # expect NAME ACTUAL EXPECTED
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: \"$2\", expected \"$3\"" >&2
    fail=1
  fi
}

# layout NAME USER_TEXT: an installation whose Quelvane.cfg the user wrote.
layout() {
  mkdir -p "$work/$1"
  printf '%b' "$2" >"$work/$1/Quelvane.cfg"
  cp "$work/$1/Quelvane.cfg" "$work/$1.user"
  if ! "$src/scripts/install-layout" "$work/build" "$work/$1" >/dev/null; then
    echo "FAIL $1: install-layout failed" >&2
    fail=1
  fi
  # Every line the user wrote stays, in its order, byte for byte with its
  # line end (a last line without one gets one); every line added is a line
  # of the defaults or an empty line.
  if ! python3 - "$work/$1.user" "$work/$1/Quelvane.cfg" "$src/scripts/defaults/Quelvane.cfg" <<'PY'; then
import re, sys
def lines(path):
    return [m for m in re.findall(rb"[^\r\n]*(?:\r\n|\r|\n|$)", open(path, "rb").read()) if m]
user, result, defaults = lines(sys.argv[1]), lines(sys.argv[2]), lines(sys.argv[3])
known = {d.rstrip(b"\r\n") for d in defaults}
i = 0
for line in result:
    want = user[i] if i < len(user) else None
    last = i == len(user) - 1 and not want.endswith((b"\r", b"\n"))
    if want is not None and (line == want or (last and line.rstrip(b"\r\n") == want)):
        i += 1
    elif line.rstrip(b"\r\n") not in known and line.strip():
        sys.exit(f"added line {line!r} is no line of the defaults")
if i != len(user):
    sys.exit(f"the user's line {user[i]!r} was changed or lost")
PY
    echo "FAIL $1: the user's lines were changed:" >&2
    cat -A "$work/$1/Quelvane.cfg" | head -n 40 >&2
    fail=1
  fi
}

# The README's way to choose the port before the first start.
layout port '[Advanced]\nPOP3.Port=12120\n'
expect "port: POP3.Port" "$(setting "$work/port" POP3.Port)" 12120
expect "port: Arrays.Location" "$(setting "$work/port" Arrays.Location)" Quelvane.bao
expect "port: POP3.Enable" "$(setting "$work/port" POP3.Enable)" yes
expect "port: one POP3.Port line" "$(grep -ci '^POP3.Port' "$work/port/Quelvane.cfg")" 1
# Keys go into their own sections, as the administrator reads them.
expect "port: [System] section" \
  "$(awk '/^\[/{s=$0} /^Arrays.Location=/{print s}' "$work/port/Quelvane.cfg")" "[System]"
expect "port: [Advanced] section" \
  "$(awk '/^\[/{s=$0} /^IMAP.Frequency=/{print s}' "$work/port/Quelvane.cfg")" "[Advanced]"
for key in $(grep -o '^[A-Za-z.]*=' "$src/scripts/defaults/Quelvane.cfg" | tr -d =); do
  expect "port: $key once" "$(grep -ci "^$key=" "$work/port/Quelvane.cfg")" 1
done
cp "$work/port/Quelvane.cfg" "$work/port.first"
"$src/scripts/install-layout" "$work/build" "$work/port" >/dev/null
if ! cmp -s "$work/port.first" "$work/port/Quelvane.cfg"; then
  echo "FAIL port: a second layout changed the file" >&2
  fail=1
fi
expect "port: mode" "$(stat -c %a "$work/port/Quelvane.cfg")" 600
# A folder laid out before keeps its settings as they are: a key its user
# took out (RetrainBAO.Time, which switches the daily retrain off) is not
# put back by the next layout.
grep -v '^RetrainBAO.Time=' "$work/port/Quelvane.cfg" >"$work/port.edited"
cp "$work/port.edited" "$work/port/Quelvane.cfg"
"$src/scripts/install-layout" "$work/build" "$work/port" >/dev/null
if ! cmp -s "$work/port.edited" "$work/port/Quelvane.cfg"; then
  echo "FAIL port: a later layout changed a folder laid out before" >&2
  fail=1
fi

# CR LF lines, a section named in other case, a key in other case and with
# blanks, no line end at the end: the user's keys are not added twice.
layout crlf '[system]\r\narrays.location = my.bao\r\nUser.TimeZone=PST\r\n\r\n[Advanced]\r\nPOP3.Port=2110'
expect "crlf: POP3.Port" "$(setting "$work/crlf" POP3.Port)" 2110
expect "crlf: User.TimeZone" "$(setting "$work/crlf" User.TimeZone)" PST
expect "crlf: RetrainBAO.Time" "$(setting "$work/crlf" RetrainBAO.Time)" 02:00
expect "crlf: no second Arrays.Location" "$(grep -ci '^arrays.location' "$work/crlf/Quelvane.cfg")" 1
expect "crlf: no bare LF" "$(tr -d '\r' <"$work/crlf/Quelvane.cfg" | wc -c)" \
  "$(( $(wc -c <"$work/crlf/Quelvane.cfg") - $(wc -l <"$work/crlf/Quelvane.cfg") ))"
expect "crlf: [System] keys in [system]" \
  "$(awk '/^\[/{s=$0} /^RetrainBAO.Time=/{print s}' "$work/crlf/Quelvane.cfg" | tr -d '\r')" "[system]"

# A file that begins with a UTF-8 byte-order mark (as some editors save it):
# the mark stays, and the keys the file lacks go into its one [Advanced]
# section, none added a second time.
layout bom '\xef\xbb\xbf[Advanced]\nPOP3.Port=12120\n'
expect "bom: mark kept" "$(head -c 3 "$work/bom/Quelvane.cfg" | od -An -tx1 | tr -d ' ')" efbbbf
expect "bom: one [Advanced]" "$(grep -c '\[Advanced\]' "$work/bom/Quelvane.cfg")" 1
expect "bom: one POP3.Enable" "$(grep -ci '^POP3.Enable=' "$work/bom/Quelvane.cfg")" 1
expect "bom: POP3.Port" "$(setting "$work/bom" POP3.Port)" 12120
expect "bom: IMAP.Frequency in [Advanced]" \
  "$(awk '/\[/{s=$0} /^IMAP.Frequency=/{print s}' "$work/bom/Quelvane.cfg" | tail -c 11)" "[Advanced]"

# Mixed line ends, the first line ending in a lone CR: a line added after a
# line that ends in LF ends in LF too, so that the empty line that follows
# stays an empty line of its own (a lone CR before it would make one CR LF
# of the two). The checks above see every line the user wrote kept.
layout lonecr '[System]\rUser.TimeZone=PST\n\n[Advanced]\nPOP3.Port=2110\n'
expect "lonecr: User.TimeZone" "$(setting "$work/lonecr" User.TimeZone)" PST
expect "lonecr: RetrainBAO.Time" "$(setting "$work/lonecr" RetrainBAO.Time)" 02:00
expect "lonecr: POP3.Port" "$(setting "$work/lonecr" POP3.Port)" 2110
expect "lonecr: no CR LF" "$(grep -c $'\r$' "$work/lonecr/Quelvane.cfg")" 0
exit $fail
