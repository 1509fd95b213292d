#!/usr/bin/env bash
# Regenerates docs/performance.md: builds the plug-in and the two performance
# programs, then measures Merrow side by side with peer equalisers hosted
# through LV2 and with the bare oversampler (merrow_peers), and each stage of
# the audio path on the core library (merrow_stages). Peers that are not
# installed are skipped and named in the output.
#
#   scripts/perf.sh [ROUNDS]      (default 9 interleaved rounds)
#
# MERROW_BUILD_DIR picks the build directory (default: build/ in the checkout).
# When a lock file MERROW_BUILD_LOCK is given, builds queue on it.
# MERROW_PERF_NO_BUILD=1 runs the programs already built (in MERROW_PERF_BIN,
# default $BUILD_DIR/tools/perf). MERROW_PERF_BEFORE_VST3=path/Merrow.vst3
# times an earlier build's Off, Off with AUTO off and 4x in the same rounds
# (rows "before: ..."), and MERROW_PERF_BEFORE_STAGES=path/merrow_stages runs
# an earlier build's stage program right after the current one (its tables
# follow, marked as the earlier build's).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"
ROUNDS="${1:-9}"
OUT="$ROOT/docs/performance.md"

. "$ROOT/scripts/lib.sh"
LOCK="${MERROW_BUILD_LOCK:-}"
build() {
  locked with_display cmake --build "$BUILD_DIR" --target "$@" -j2
}

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  "$ROOT/scripts/bootstrap.sh" >/dev/null
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
if [ "${MERROW_PERF_NO_BUILD:-0}" != 1 ]; then
  build Merrow_VST3 merrow_peers merrow_stages
fi
BIN="${MERROW_PERF_BIN:-$BUILD_DIR/tools/perf}"

PEERS="$(mktemp)"; STAGES="$(mktemp)"; STAGES_BEFORE="$(mktemp)"
trap 'rm -f "$PEERS" "$STAGES" "$STAGES_BEFORE"' EXIT
LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"
BEFORE=()
if [ -n "${MERROW_PERF_BEFORE_VST3:-}" ]; then BEFORE=(--before-vst3 "$MERROW_PERF_BEFORE_VST3"); fi
with_display "$BIN/merrow_peers" --rounds "$ROUNDS" "${BEFORE[@]}" --markdown "$PEERS" >/dev/null
with_display "$BIN/merrow_stages" --rounds "$ROUNDS" --markdown "$STAGES" >/dev/null
if [ -n "${MERROW_PERF_BEFORE_STAGES:-}" ]; then
  with_display "$MERROW_PERF_BEFORE_STAGES" --rounds "$ROUNDS" --markdown "$STAGES_BEFORE" >/dev/null
fi
LOAD_AFTER="$(cut -d' ' -f1-3 /proc/loadavg)"

# The hand-written part of the page stays; the measured sections are replaced.
python3 - "$OUT" "$PEERS" "$STAGES" "$LOAD_BEFORE" "$LOAD_AFTER" "$STAGES_BEFORE" <<'PY'
import sys, re, datetime, platform, subprocess
out, peers, stages, lb, la, stagesBefore = sys.argv[1:7]
cpu = ""
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip(); break
except OSError:
    pass
measured = ("<!-- measured:begin (scripts/perf.sh writes this section) -->\n"
            f"Measured {datetime.datetime.utcnow():%Y-%m-%d %H:%M} UTC on {cpu or platform.machine()}, "
            f"load average {lb} before and {la} after.\n\n"
            "### Side by side (hosted, blocks of 512 and of 64, 48 kHz)\n\n" + open(peers).read() +
            "\n### Per stage (core library)\n\n" + open(stages).read() +
            (("\n### Per stage, the earlier build (same run, just after)\n\n" + open(stagesBefore).read())
             if open(stagesBefore).read().strip() else "") +
            "<!-- measured:end -->")
try:
    text = open(out).read()
except FileNotFoundError:
    text = "# Performance\n\n<!-- measured:begin --><!-- measured:end -->\n"
text = re.sub(r"<!-- measured:begin.*?<!-- measured:end -->", lambda m: measured, text, flags=re.S)
open(out, "w").write(text)
PY
echo "wrote $OUT"
