#!/usr/bin/env bash
# The "installation" target, which scripts/run builds, makes the programs
# and libraries of an installation and no test program or test library.
#   installation_target_test.sh NINJA BUILD_DIR
set -euo pipefail
ninja="$1"
build="$2"
commands="$("$ninja" -C "$build" -t commands installation)"
fail=0
for out in Quelvane qv_model libqvext.so; do
  if ! grep -Eq -- "-o ([^ ]*/)?$out( |$)" <<<"$commands"; then
    echo "installation does not build $out" >&2
    fail=1
  fi
done
# Test programs and libraries: GoogleTest links, *_test programs, fakes.
tests="$(grep -E -- "-lgtest|libgtest|-o [^ ]*_test( |$)|fake" <<<"$commands" || true)"
if [ -n "$tests" ]; then
  echo "installation builds tests:" >&2
  echo "$tests" | head -n 5 >&2
  fail=1
fi
# scripts/run builds that target and nothing more.
root="$(cd "$(dirname "$0")/../../.." && pwd)"
if ! grep -Eq '^[^#]*scripts/build" normal installation$' "$root/scripts/run"; then
  echo "scripts/run does not build the installation target alone" >&2
  fail=1
fi
exit $fail
