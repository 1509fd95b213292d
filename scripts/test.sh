#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. Exits non-zero if any fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/bootstrap.sh" >/dev/null
"$ROOT/scripts/build.sh"

run() {
  if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    "$@"
  fi
}

status=0
run ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 ${MERROW_CTEST_ARGS:-} || status=1

# The panel page: its unit tests and its browser tests in headless Chromium.
if [ -f "$ROOT/ui/page/package.json" ]; then
  ( cd "$ROOT/ui/page" && npm test && npm run build && npm run test:browser ) || status=1
fi

# Short fuzzing runs of the state restore, the page event handler and the
# shared preference file (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
# Longer runs: scripts/fuzz.sh state 600, page 600, prefs 600.
if [ "${MERROW_SKIP_FUZZ:-0}" != 1 ]; then
  "$ROOT/scripts/fuzz.sh" state "${MERROW_FUZZ_SECONDS:-60}" || status=1
  "$ROOT/scripts/fuzz.sh" page "${MERROW_FUZZ_SECONDS:-30}" || status=1
  "$ROOT/scripts/fuzz.sh" prefs "${MERROW_FUZZ_SECONDS:-20}" || status=1
fi

exit $status
