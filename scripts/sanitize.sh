#!/usr/bin/env bash
# Builds the tests with clang and a sanitizer in build directories of their own
# and runs the unit tests and the hosted battery there.
#
#   scripts/sanitize.sh          AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer
#   scripts/sanitize.sh asan     only the first
#   scripts/sanitize.sh tsan     only the second
#   scripts/sanitize.sh --help   this text, and the build directories and the
#                                lock file a run would use
#
# Each build compiles the framework again (20 minutes and more on two cores).
# The two are built one after the other, never at once; when $MERROW_BUILD_LOCK
# names a lock file (or <build dir>.lock exists, the build dir being
# $MERROW_BUILD_DIR, default ./build) configuring and compiling hold it.
# Build directories: $MERROW_ASAN_BUILD_DIR and $MERROW_TSAN_BUILD_DIR; by
# default "asan" and "tsan" next to $MERROW_BUILD_DIR when that is set, else
# ./build-asan and ./build-tsan.
# The real-time watch interposes the malloc family, which a sanitizer owns: in
# these builds the battery leaves it out (its real-time tests skip) and the
# core's real-time tests are not built. The editor battery runs too, under
# Xvfb when there is no display. ThreadSanitizer reads its suppressions, each
# explained, from tests/support/tsan.supp. Its lock-order (deadlock) detector
# is off: the framework's MessageManager::Lock leaves a mutex locked on the
# message thread at every plug-in instance (see tsan.supp), and after 64 of them
# the detector's table overflows and the runtime aborts. The editor battery is
# left out of the ThreadSanitizer run: the web view's helper process, built
# with the sanitizer too, runs GTK, WebKit, Pango and fontconfig, whose own
# threads synchronise in code that is not instrumented, so TSan reports their
# internals (fontconfig's start-up thread first) and stops the helper. The
# editor's controller is covered all the same: its tests are in the core
# suite, which runs here, and the TSan run keeps the message-thread stress of
# the hosted battery. LeakSanitizer is off: it cannot stop
# the threads in this container (it needs ptrace) and crashes at exit.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$ROOT/scripts/lib.sh"
WHICH="${1:-all}"

default_dir() {
  if [ -n "${MERROW_BUILD_DIR:-}" ]; then
    echo "$(dirname "${MERROW_BUILD_DIR%/}")/$1"
  else
    echo "$ROOT/build-$1"
  fi
}
LOCK="$(build_lock "${MERROW_BUILD_DIR:-$ROOT/build}")"
ASAN_DIR="${MERROW_ASAN_BUILD_DIR:-$(default_dir asan)}"
TSAN_DIR="${MERROW_TSAN_BUILD_DIR:-$(default_dir tsan)}"

case "$WHICH" in
  all | asan | tsan) ;;
  -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
    echo
    echo "AddressSanitizer build: $ASAN_DIR"
    echo "ThreadSanitizer build:  $TSAN_DIR"
    echo "lock file:              ${LOCK:-(none)}"
    exit 0 ;;
  *) echo "sanitize.sh: unknown argument '$WHICH' (all, asan, tsan or --help)" >&2; exit 2 ;;
esac

for tool in clang-14 clang++-14; do
  command -v "$tool" >/dev/null || { echo "sanitize.sh: $tool not found (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 1; }
done
export CCACHE_BASEDIR="$ROOT"

# The plug-ins are shared modules linked with no undefined symbols allowed.
# AddressSanitizer: its runtime is linked as a shared library into them and
# into the programs that load them (one runtime per process), found through the
# rpath. ThreadSanitizer: clang 14's shared runtime crashes at start-up here, so
# the programs carry the static runtime and the modules are linked allowing the
# sanitizer's symbols to stay undefined (CMake does that for the plug-in
# targets when it sees -fsanitize=thread); the loading program provides them.
RUNTIME_DIR="$(dirname "$(clang-14 -print-file-name=libclang_rt.asan-x86_64.so)")"

TARGETS=(merrow_dsp_tests merrow_core_tests merrow_battery_tests merrow_battery_editor)

run_one() {
  local name="$1" flags="$2" dir="$3" options_var="$4" options="$5" link="${6:-}" exclude="${7:-^$}"
  echo "== $name in $dir"
  locked env CC=clang-14 CXX=clang++-14 cmake -S "$ROOT" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags $link" -DCMAKE_SHARED_LINKER_FLAGS="$flags $link" \
    -DCMAKE_MODULE_LINKER_FLAGS="$flags $link" >/dev/null || return 1
  # The build runs sanitized programs too: the LV2 manifest helper, which makes
  # an editor. It runs without a display, as in any plain build, so that editor
  # starts no web view: under ThreadSanitizer the web view's helper runs GTK,
  # WebKit and fontconfig uninstrumented, and TSan stops it on their internals
  # (the manifest is the same either way).
  export "$options_var=$options"
  locked env -u DISPLAY -u WAYLAND_DISPLAY cmake --build "$dir" --target "${TARGETS[@]}" -j 2 || return 1
  # The editor tests need an X display.
  with_display ctest --test-dir "$dir" --output-on-failure --no-tests=error \
    -L 'unit|battery' -E "$exclude" -j 1 || return 1
}

status=0
if [ "$WHICH" = all ] || [ "$WHICH" = asan ]; then
  run_one "AddressSanitizer + UndefinedBehaviorSanitizer" \
    "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g" \
    "$ASAN_DIR" ASAN_OPTIONS "detect_leaks=0:abort_on_error=1" \
    "-shared-libsan -Wl,-rpath,$RUNTIME_DIR" || status=1
fi
if [ "$WHICH" = all ] || [ "$WHICH" = tsan ]; then
  run_one "ThreadSanitizer" "-fsanitize=thread -fno-omit-frame-pointer -g" \
    "$TSAN_DIR" TSAN_OPTIONS "halt_on_error=1:detect_deadlocks=0:suppressions=$ROOT/tests/support/tsan.supp" \
    "" "merrow_battery_editor" || status=1
fi
exit $status
