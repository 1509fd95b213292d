#!/usr/bin/env bash
# Builds "Merrow User Manual.pdf" from the HTML manual in docs/manual with a
# headless Chromium (no TeX needed).
#
#   scripts/make-manual.sh [output.pdf]
#
# Default output: resources/Merrow User Manual.pdf (the copy embedded in the
# plug-in).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SOURCE="$ROOT/docs/manual/manual.html"
OUTPUT="${1:-$ROOT/resources/Merrow User Manual.pdf}"

browser=""
for candidate in chromium chromium-browser google-chrome; do
  if command -v "$candidate" >/dev/null 2>&1; then browser="$candidate"; break; fi
done
if [ -z "$browser" ]; then
  echo "make-manual: no Chromium found (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi

workdir="$(mktemp -d)"
trap 'rm -rf "$workdir"' EXIT

# A profile of its own, so a running browser or its settings play no part.
# The sandbox needs user namespaces, which containers and root lack.
"$browser" --headless=new --no-sandbox --disable-gpu --disable-extensions \
  --user-data-dir="$workdir/profile" --no-pdf-header-footer \
  --print-to-pdf="$workdir/manual.pdf" "file://$SOURCE" >"$workdir/log" 2>&1 || {
  cat "$workdir/log" >&2
  exit 1
}

if ! head -c 5 "$workdir/manual.pdf" | grep -q '%PDF-'; then
  echo "make-manual: Chromium did not produce a PDF" >&2
  cat "$workdir/log" >&2
  exit 1
fi

mkdir -p "$(dirname "$OUTPUT")"
mv "$workdir/manual.pdf" "$OUTPUT"
echo "$OUTPUT ($(wc -c <"$OUTPUT") bytes)"
