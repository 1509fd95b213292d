#!/usr/bin/env bash
# The validation battery in one command.
#
#   scripts/validate.sh          the fast subset: builds the battery, runs the
#                                hosted battery (label "battery", the editor
#                                included) and the third-party hosts (jalv,
#                                Ardour)
#   scripts/validate.sh --full   everything: the whole rate x block x signal
#                                grid, every CTest test, the three fuzzers
#                                ($MERROW_FUZZ_SECONDS each, default 300) and
#                                the sanitizer builds (scripts/sanitize.sh)
#                                and the Debian package on a fresh Debian 12
#                                root (scripts/clean-root-test.sh; root and
#                                the apt mirror needed)
#
# Environment: MERROW_BUILD_DIR (default ./build), MERROW_BUILD_LOCK (a lock
# file held while compiling; <build dir>.lock when that exists).
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$ROOT/scripts/lib.sh"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"
FULL=0
[ "${1:-}" = "--full" ] && FULL=1

LOCK="$(build_lock "$BUILD_DIR")"
# The LV2 manifest step and the editor tests need an X display (with_display).

status=0
step() { echo; echo "=== $*"; }

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  "$ROOT/scripts/bootstrap.sh" >/dev/null
  locked cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi

if [ $FULL -eq 0 ]; then
  step "build the battery"
  locked with_display cmake --build "$BUILD_DIR" --target merrow_battery_tests merrow_battery_editor merrow-render -j 2 || exit 1
  step "hosted battery (fast subset) and the third-party hosts"
  with_display ctest --test-dir "$BUILD_DIR" --output-on-failure -L 'battery|thirdparty' || status=1
  exit $status
fi

export MERROW_BATTERY_FULL=1
step "build everything"
locked with_display cmake --build "$BUILD_DIR" -j 2 || exit 1
step "every test, the full battery grid included"
with_display ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 || status=1

seconds="${MERROW_FUZZ_SECONDS:-300}"
for target in state page prefs; do
  step "fuzz $target for $seconds s"
  MERROW_BUILD_DIR="$BUILD_DIR" MERROW_BUILD_LOCK="$LOCK" "$ROOT/scripts/fuzz.sh" "$target" "$seconds" || status=1
done

step "sanitizer builds"
"$ROOT/scripts/sanitize.sh" || status=1

step "the package on a fresh Debian root"
MERROW_BUILD_DIR="$BUILD_DIR" locked "$ROOT/scripts/package.sh" > "$BUILD_DIR/package.path" || status=1
if [ -s "$BUILD_DIR/package.path" ]; then
  "$ROOT/scripts/clean-root-test.sh" "$(tail -n 1 "$BUILD_DIR/package.path")"
  rc=$?
  if [ $rc -eq 77 ]; then echo "(skipped)"; elif [ $rc -ne 0 ]; then status=1; fi
fi

exit $status
