#!/usr/bin/env bash
# Configures and builds Merrow. Usage: scripts/build.sh [extra cmake --build args]
# Environment: MERROW_BUILD_DIR (default ./build), MERROW_BUILD_TYPE (Release).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${MERROW_BUILD_TYPE:-Release}"

export CCACHE_BASEDIR="$ROOT"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${MERROW_CMAKE_ARGS:-}
fi

# Building the LV2 manifest runs the plug-in, web view included: it needs an
# X display. Headless machines get a virtual one.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" cmake --build "$BUILD_DIR" -j "$(nproc)" "$@"
fi
exec cmake --build "$BUILD_DIR" -j "$(nproc)" "$@"
