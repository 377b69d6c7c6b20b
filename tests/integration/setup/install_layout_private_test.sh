#!/usr/bin/env bash
# scripts/install-layout makes the installation its user's alone: the folder
# 0700, an existing folder that others could read narrowed with everything
# in it, and nothing it writes readable by others, whatever the caller's
# umask. A build folder without programs keeps the test away from the
# user's registry file.
#   install_layout_private_test.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
umask 022
mkdir -p "$work/build" "$work/inst/MsgStore"
echo mail >"$work/inst/MsgStore/H1.eml"
chmod 0755 "$work/inst" "$work/inst/MsgStore"
chmod 0644 "$work/inst/MsgStore/H1.eml"
"$src/scripts/install-layout" "$work/build" "$work/inst" >/dev/null
fail=0
mode="$(stat -c %a "$work/inst")"
if [ "$mode" != 700 ]; then
  echo "installation folder has mode $mode, not 700" >&2
  fail=1
fi
open="$(find "$work/inst" -perm /077 -printf '%m %p\n')"
if [ -n "$open" ]; then
  echo "open to other users:" >&2
  echo "$open" >&2
  fail=1
fi
for f in Quelvane.cfg notify.wav docs/dropshelf.rtf MsgStore/H1.eml; do
  if [ ! -f "$work/inst/$f" ]; then
    echo "missing: $f" >&2
    fail=1
  fi
done

# A program file whose content did not change is left in place (a running
# engine keeps its own file); a changed one is replaced.
printf 'engine one' >"$work/build/Quelvane"
"$src/scripts/install-layout" "$work/build" "$work/inst" >/dev/null
touch -d 2001-01-01 "$work/inst/Quelvane"
before="$(stat -c '%i %Y' "$work/inst/Quelvane")"
"$src/scripts/install-layout" "$work/build" "$work/inst" >/dev/null
if [ "$(stat -c '%i %Y' "$work/inst/Quelvane")" != "$before" ]; then
  echo "an unchanged program file was replaced" >&2
  fail=1
fi
printf 'engine two' >"$work/build/Quelvane"
"$src/scripts/install-layout" "$work/build" "$work/inst" >/dev/null
if [ "$(cat "$work/inst/Quelvane")" != "engine two" ] || [ "$(stat -c %a "$work/inst/Quelvane")" != 700 ]; then
  echo "a changed program file was not installed as a program" >&2
  fail=1
fi
exit $fail
