#!/usr/bin/env bash
# Configures and builds Merrow. Usage: scripts/build.sh [extra cmake --build args]
# Environment: MERROW_BUILD_DIR (default ./build), MERROW_BUILD_TYPE (Release).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=scripts/lib.sh
. "$ROOT/scripts/lib.sh"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE="${MERROW_BUILD_TYPE:-Release}"

export CCACHE_BASEDIR="$ROOT"
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${MERROW_CMAKE_ARGS:-}
fi

# Building the LV2 manifest runs the plug-in, web view included: it needs an
# X display. Headless machines get a virtual one.
with_display cmake --build "$BUILD_DIR" -j "$(nproc)" "$@"
