#!/usr/bin/env bash
# Builds a libFuzzer target of the plug-in with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it.
#
#   scripts/fuzz.sh                  the state fuzzer for 60 seconds
#   scripts/fuzz.sh state 600        the state fuzzer for ten minutes
#   scripts/fuzz.sh page 300         the page event fuzzer for five minutes
#   scripts/fuzz.sh prefs 120        the shared preference file for two minutes
#   scripts/fuzz.sh state 60 -jobs=2 extra arguments go to libFuzzer
#   scripts/fuzz.sh state 0 crash-…  run single inputs (a found crash) instead of fuzzing
#
# The fuzz build compiles the framework once more, in a directory of its own:
# $MERROW_FUZZ_BUILD_DIR, else "fuzz" next to $MERROW_BUILD_DIR, else ./build-fuzz.
# If $MERROW_BUILD_DIR.lock exists (or $MERROW_BUILD_LOCK names a lock file),
# configuring and compiling hold that lock, so they never run alongside the main
# build. Inputs that find something go to <build dir>/artifacts; the growing
# corpus lives in <build dir>/corpus/<target>; the seeds in tests/fuzz/corpus.
# Environment: MERROW_FUZZ_CC / MERROW_FUZZ_CXX (clang-14 / clang++-14),
# MERROW_FUZZ_JOBS (compile jobs, 2).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$ROOT/scripts/lib.sh"

TARGET="${1:-state}"
RUN_SECONDS="${2:-60}"
shift $(( $# > 2 ? 2 : $# ))

case "$TARGET" in
  state) EXE_NAME=merrow_state_fuzzer ;;
  page) EXE_NAME=merrow_page_fuzzer ;;
  prefs) EXE_NAME=merrow_prefs_fuzzer ;;
  *) echo "fuzz.sh: unknown target '$TARGET' (known: state, page, prefs)" >&2; exit 2 ;;
esac
if ! [[ "$RUN_SECONDS" =~ ^[0-9]+$ ]]; then
  echo "fuzz.sh: the run time must be a whole number of seconds, not '$RUN_SECONDS'" >&2
  exit 2
fi

if [ -n "${MERROW_FUZZ_BUILD_DIR:-}" ]; then
  BUILD_DIR="$MERROW_FUZZ_BUILD_DIR"
elif [ -n "${MERROW_BUILD_DIR:-}" ]; then
  BUILD_DIR="$(dirname "$MERROW_BUILD_DIR")/fuzz"
else
  BUILD_DIR="$ROOT/build-fuzz"
fi

LOCK="$(build_lock "${MERROW_BUILD_DIR:-}")"

CC_BIN="${MERROW_FUZZ_CC:-clang-14}"
CXX_BIN="${MERROW_FUZZ_CXX:-clang++-14}"
for tool in "$CC_BIN" "$CXX_BIN"; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool not found (apt-get install clang-14)" >&2; exit 1; }
done

export CCACHE_BASEDIR="$ROOT"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"

# Until the top-level project adds tests/fuzz under MERROW_FUZZ itself, it is
# added from a project include.
PROJECT_INCLUDE=""
if ! grep -q "tests/fuzz" "$ROOT/CMakeLists.txt"; then
  PROJECT_INCLUDE="$ROOT/tests/fuzz/ProjectInclude.cmake"
fi

INCLUDE_ARG=()
[ -n "$PROJECT_INCLUDE" ] && INCLUDE_ARG=(-DCMAKE_PROJECT_INCLUDE="$PROJECT_INCLUDE")
locked env CC="$CC_BIN" CXX="$CXX_BIN" cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMERROW_FUZZ=ON \
  "${INCLUDE_ARG[@]}" >/dev/null
locked cmake --build "$BUILD_DIR" --target "$EXE_NAME" -j "${MERROW_FUZZ_JOBS:-2}"

EXE="$BUILD_DIR/tests/fuzz/$EXE_NAME"
SEEDS="$ROOT/tests/fuzz/corpus/$TARGET"
CORPUS="$BUILD_DIR/corpus/$TARGET"
ARTIFACTS="$BUILD_DIR/artifacts"
mkdir -p "$CORPUS" "$ARTIFACTS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ "$RUN_SECONDS" -eq 0 ]; then
  exec "$EXE" "$@"
fi

exec "$EXE" \
  -max_total_time="$RUN_SECONDS" \
  -max_len=32768 \
  -timeout=10 \
  -dict="$ROOT/tests/fuzz/$TARGET.dict" \
  -artifact_prefix="$ARTIFACTS/$TARGET-" \
  -print_final_stats=1 \
  "$@" "$CORPUS" "$SEEDS"
