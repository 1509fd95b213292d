#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. Exits non-zero if any fails.
#
# The parts: CTest, the page's unit tests, the page's browser tests, the plug-in
# validators (pluginval and the VST3 SDK's validator, where ../shared/validators
# exists next to the checkout, or $MERROW_VALIDATORS names them), and short runs
# of each fuzzer. Each part's output goes to the terminal and to a log in
# $BUILD_DIR/test-logs; the run ends with the tails of the failed parts' logs,
# one summary line per part (pass, fail or skipped, what failed, how long it
# took) and, last, "N passed, N failed" counting the parts.
#
# Environment: MERROW_BUILD_DIR (./build), MERROW_CTEST_ARGS (extra ctest
# arguments), MERROW_SKIP_FUZZ=1, MERROW_FUZZ_SECONDS, MERROW_VALIDATORS (the
# validators' folder), MERROW_SKIP_VALIDATORS=1.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$ROOT/scripts/lib.sh"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"

"$ROOT/scripts/bootstrap.sh" >/dev/null
"$ROOT/scripts/build.sh"

LOG_DIR="$BUILD_DIR/test-logs"
rm -rf "$LOG_DIR"
mkdir -p "$LOG_DIR"

# One row per part: name, result, detail, seconds, log.
part_names=() part_results=() part_details=() part_seconds=() part_logs=()
record() {
  part_names+=("$1") part_results+=("$2") part_details+=("$3") part_seconds+=("$4") part_logs+=("$5")
}

# part NAME LOG COMMAND...: runs the command with its output both shown and
# kept in LOG; records pass or fail and the time taken. The detail (what
# failed) comes from the function named in $failures_of, given the log.
failures_of=""
part() {
  local name="$1" log="$2"
  shift 2
  local start=$SECONDS rc=0
  echo "=== $name"
  "$@" > >(tee "$log") 2>&1 || rc=$?
  wait $! 2>/dev/null || true  # the tee
  local took=$((SECONDS - start)) detail=""
  if [ $rc -eq 0 ]; then
    record "$name" pass "" "$took" "$log"
  else
    if [ -n "$failures_of" ]; then
      detail="$("$failures_of" "$log" "$rc" | tr '\n' ' ' | sed 's/ *$//')" || true
    fi
    record "$name" fail "${detail:-exit $rc}" "$took" "$log"
  fi
  failures_of=""
}
skip() { record "$1" skipped "$2" 0 ""; echo "=== $1: skipped ($2)"; }

# --- CTest -------------------------------------------------------------------
ctest_failures() {
  local list="$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
  if [ -s "$list" ]; then
    echo "$(wc -l <"$list") failed:"
    cut -d: -f2- "$list"
  else
    echo "exit $2"
  fi
}
rm -f "$BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
failures_of=ctest_failures
# shellcheck disable=SC2086
part "CTest" "$LOG_DIR/ctest.log" with_display ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 ${MERROW_CTEST_ARGS:-}

# --- The panel page: its unit tests, and its browser tests in headless Chromium.
# Vitest lists a failed test as " FAIL  file > suite > name"; the browser
# runner as "FAIL name".
page_failures() { grep -E '^ *FAIL ' "$1" | sed -E 's/^ *FAIL +//' | sort -u | head -n 20; }
if [ -f "$ROOT/ui/page/package.json" ]; then
  failures_of=page_failures
  part "page unit" "$LOG_DIR/page-unit.log" bash -c 'cd "$1" && npm test' _ "$ROOT/ui/page"
  failures_of=page_failures
  part "browser" "$LOG_DIR/browser.log" bash -c 'cd "$1" && npm run build && npm run test:browser' _ "$ROOT/ui/page"
else
  skip "page unit" "no ui/page/package.json"
  skip "browser" "no ui/page/package.json"
fi

# --- The plug-in validators ---------------------------------------------------
# pluginval at its highest strictness on the VST3 and on the LV2 (editor tests
# included, under the virtual display), and the VST3 SDK's validator in its
# extensive mode. pluginval finds an LV2 by its URI in the standard LV2
# folders only, so it runs with a private home whose .lv2 holds just the
# built bundle: an installed copy is never the one tested. All three run with
# that private home, so nothing in the user's folders is read or written.
VALIDATORS="${MERROW_VALIDATORS:-$(dirname "$ROOT")/shared/validators}"
artefact() {
  local type="${MERROW_BUILD_TYPE:-Release}" found
  if [ -e "$BUILD_DIR/Merrow_artefacts/$type/$1" ]; then
    echo "$BUILD_DIR/Merrow_artefacts/$type/$1"
  else
    found=("$BUILD_DIR"/Merrow_artefacts/*/"$1")
    echo "${found[0]}"
  fi
}
pluginval_failures() {
  # pluginval: "!!! Test N failed: ..." and the test it was in
  { grep -E '^!!! ' "$1" | head -n 5; grep -E 'FAILED' "$1" | head -n 3; } | sed 's/  */ /g'
}
sdk_validator_failures() {
  # the SDK validator: "[Failed]" after a check's name, and lines with "!!!"
  grep -E '\[Failed\]|!!!|ERROR' "$1" | sed 's/  */ /g' | sort -u | head -n 10
}
if [ "${MERROW_SKIP_VALIDATORS:-0}" = 1 ]; then
  skip "pluginval VST3" "MERROW_SKIP_VALIDATORS=1"
  skip "pluginval LV2" "MERROW_SKIP_VALIDATORS=1"
  skip "SDK validator" "MERROW_SKIP_VALIDATORS=1"
elif [ ! -x "$VALIDATORS/bin/pluginval" ] || [ ! -x "$VALIDATORS/bin/validator" ]; then
  echo "Validators: no $VALIDATORS/bin/pluginval and validator here; pluginval and the VST3 SDK validator not run."
  skip "pluginval VST3" "no $VALIDATORS"
  skip "pluginval LV2" "no $VALIDATORS"
  skip "SDK validator" "no $VALIDATORS"
else
  VST3="$(artefact VST3/Merrow.vst3)"
  LV2="$(artefact LV2/Merrow.lv2)"
  vhome="$(mktemp -d)"
  mkdir -p "$vhome/.lv2"
  ln -s "$LV2" "$vhome/.lv2/Merrow.lv2"
  private=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME -u LV2_PATH HOME="$vhome")
  failures_of=pluginval_failures
  part "pluginval VST3" "$LOG_DIR/pluginval-vst3.log" \
    with_display "${private[@]}" "$VALIDATORS/bin/pluginval" --strictness-level 10 --timeout-ms 300000 --validate "$VST3"
  failures_of=pluginval_failures
  part "pluginval LV2" "$LOG_DIR/pluginval-lv2.log" \
    with_display "${private[@]}" "$VALIDATORS/bin/pluginval" --strictness-level 10 --timeout-ms 300000 --validate urn:fenworth:merrow
  failures_of=sdk_validator_failures
  part "SDK validator" "$LOG_DIR/sdk-validator.log" "${private[@]}" "$VALIDATORS/bin/validator" -e "$VST3"
  rm -rf "$vhome"
fi

# --- Short fuzzing runs of the state restore, the page event handler and the
# shared preference file (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
# Longer runs: scripts/fuzz.sh state 600, page 600, prefs 600.
fuzz_failures() {
  # libFuzzer: "==N==ERROR: ..." or "SUMMARY: ..." and where the input went
  { grep -E '==[0-9]+==ERROR|^SUMMARY:' "$1" | head -n 2
    grep -E 'Test unit written to' "$1" | sed -E 's/.*Test unit written to /input: /' | head -n 1; } |
    sed -E 's/^==[0-9]+==//'
}
if [ "${MERROW_SKIP_FUZZ:-0}" != 1 ]; then
  for target in "state:${MERROW_FUZZ_SECONDS:-60}" "page:${MERROW_FUZZ_SECONDS:-30}" "prefs:${MERROW_FUZZ_SECONDS:-20}"; do
    failures_of=fuzz_failures
    part "fuzz ${target%%:*}" "$LOG_DIR/fuzz-${target%%:*}.log" "$ROOT/scripts/fuzz.sh" "${target%%:*}" "${target#*:}"
  done
else
  for t in state page prefs; do skip "fuzz $t" "MERROW_SKIP_FUZZ=1"; done
fi

# --- Summary -------------------------------------------------------------------
passed=0 failed=0
for i in "${!part_names[@]}"; do
  if [ "${part_results[$i]}" = fail ]; then
    echo
    echo "=== ${part_names[$i]} failed; the last lines of ${part_logs[$i]}:"
    tail -n 40 "${part_logs[$i]}"
  fi
done
echo
echo "=== Summary (logs in $LOG_DIR)"
for i in "${!part_names[@]}"; do
  line="$(printf '%-16s %-7s %5ss' "${part_names[$i]}" "${part_results[$i]}" "${part_seconds[$i]}")"
  [ -n "${part_details[$i]}" ] && line="$line  ${part_details[$i]}"
  echo "$line"
  case "${part_results[$i]}" in
    pass) passed=$((passed + 1)) ;;
    fail) failed=$((failed + 1)) ;;
  esac
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
