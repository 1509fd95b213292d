#!/usr/bin/env bash
# Runs a command with some shared libraries hidden from it, the way a user's
# machine lacks them: in a private mount namespace, the system's library
# folder gets an overlay whose top layer holds whiteouts for those names.
# Nothing outside the command's namespace sees a change.
#
# Usage: hide_libraries.sh devlinks|webkit -- COMMAND [ARGS...]
#   devlinks  the unversioned names (libwebkit2gtk-4.1.so and the like) that
#             only the -dev packages install: a machine with the runtime
#             packages alone
#   webkit    every WebKitGTK library: a machine without WebKit
#
# Needs root (unshare, mount, mknod) and overlayfs; exits 77 (skipped)
# without them.
set -euo pipefail
mode="$1"
shift
[ "${1:-}" = "--" ] && shift

if [ -z "${MERROW_HIDE_INSIDE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "skipped: hiding libraries needs root and unshare"; exit 77
  fi
  exec env MERROW_HIDE_INSIDE=1 unshare --mount --propagation private "$0" "$mode" -- "$@"
fi

libdir="/usr/lib/$(gcc -print-multiarch 2>/dev/null || dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)"
case "$mode" in
  devlinks)
    names=(libwebkit2gtk-4.1.so libjavascriptcoregtk-4.1.so libsoup-3.0.so libgtk-3.so libglib-2.0.so
           libwebkit2gtk-4.0.so libjavascriptcoregtk-4.0.so libsoup-2.4.so) ;;
  webkit)
    names=()
    for f in "$libdir"/libwebkit2gtk-4.*; do names+=("$(basename "$f")"); done ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

layer=$(mktemp -d)
trap 'umount "$libdir" 2>/dev/null || true; rm -rf "$layer"' EXIT
for n in "${names[@]}"; do
  mknod "$layer/$n" c 0 0   # an overlay whiteout: the name does not exist above it
done
if ! mount -t overlay merrow-hide -o "lowerdir=$layer:$libdir" "$libdir" 2>/dev/null; then
  echo "skipped: overlayfs is not available here"; exit 77
fi
for n in "${names[@]}"; do
  if [ -e "$libdir/$n" ]; then echo "could not hide $libdir/$n"; exit 1; fi
done
echo "hidden in $libdir: ${names[*]}"
"$@"
