#!/usr/bin/env bash
# Builds the Debian package in one command: the plug-ins, the Standalone,
# merrow-render and the manual pages, then `cpack -G DEB`. Prints the package's path.
# Environment: MERROW_BUILD_DIR (default ./build), MERROW_PACKAGE_DIR
# (default $MERROW_BUILD_DIR/package).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"
OUT_DIR="${MERROW_PACKAGE_DIR:-$BUILD_DIR/package}"

"$ROOT/scripts/bootstrap.sh" >/dev/null
"$ROOT/scripts/build.sh" --target Merrow_VST3 Merrow_LV2 Merrow_Standalone merrow-render merrow_package_files >&2

mkdir -p "$OUT_DIR"
# The build type the build folder was configured with decides the artefacts.
( cd "$OUT_DIR" && cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$OUT_DIR" >&2 )
deb=$(ls -t "$OUT_DIR"/merrow_*.deb | head -n 1)
dpkg-deb --field "$deb" Package Version Architecture Depends Installed-Size >&2
echo "$deb"
