#!/usr/bin/env bash
# scripts/first-model finds the model the engine will look for: the settings
# are read as the engine reads them (keys without case, values trimmed).
#   test_first_model.sh FIRST_MODEL QV_MODEL
set -uo pipefail
script="$1"
qv_model="$2"
failures=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# install DIR SETTINGS: an installation folder with qv_model and Quelvane.cfg.
install_dir() {
  mkdir -p "$1"
  install -m 0755 "$qv_model" "$1/qv_model"
  printf '%b' "$2" > "$1/Quelvane.cfg"
  printf '[Words]\nFrequent.Words=\n' > "$1/Quelvane.dat"
  printf '[Filter]\n' > "$1/filter.cfg"
}

check() {  # check NAME EXPECTED_STATUS EXPECTED_TEXT DIR
  local out status
  out="$(QV_CORPUS_CACHE="$work/no-cache" "$script" "$4" 2>&1)"
  status=$?
  if [ "$status" -ne "$2" ] || [[ "$out" != *"$3"* ]]; then
    echo "FAIL $1: status $status, output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

# A model named with a trailing blank and a lower-case key is found, and a
# retrained model is never replaced by the corpus model.
install_dir "$work/a" '[System]\r\narrays.location=Quelvane.bao \r\n'
echo "retrained" > "$work/a/Quelvane.bao"
check "lower-case key, trailing blank" 0 "$work/a/Quelvane.bao exists; nothing to do." "$work/a"
[ "$(cat "$work/a/Quelvane.bao")" = "retrained" ] || { echo "FAIL the model was replaced"; failures=$((failures + 1)); }

# The first match over the three files wins, as in the engine.
install_dir "$work/b" '[System]\nArrays.Location="model.bao"\n'
printf '[Words]\nArrays.Location=other.bao\n' > "$work/b/Quelvane.dat"
echo "model" > "$work/b/model.bao"
check "quoted value, first file first" 0 "$work/b/model.bao exists; nothing to do." "$work/b"

# No setting at all: a plain refusal.
install_dir "$work/c" '[System]\nPOP3.Port=1110\n'
check "unset" 1 "Arrays.Location is not set" "$work/c"

exit $((failures > 0))
