#!/usr/bin/env bash
# Opens the Standalone with its panel on a virtual display, takes a screenshot
# of the window (kept as a test artifact) and checks that the panel was drawn.
# Usage: standalone_screenshot.sh STANDALONE_BINARY OUTPUT_PNG
set -euo pipefail
app="$1"
out="$2"
for tool in Xvfb xwd xwdtopnm pnmtopng pnmcut ppmhist; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

display=":$(( 90 + RANDOM % 400 ))"
Xvfb "$display" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $app_pid $xvfb 2>/dev/null || true' EXIT
sleep 1

# Under a virtual display WebKit draws through software paths only.
DISPLAY="$display" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  "$app" >/dev/null 2>&1 &
app_pid=$!

mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d)
for attempt in $(seq 1 30); do
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || { echo "the Standalone exited"; exit 1; }
  DISPLAY="$display" xwd -root -silent > "$tmp/screen.xwd" 2>/dev/null || continue
  xwdtopnm "$tmp/screen.xwd" > "$tmp/screen.pnm" 2>/dev/null || continue
  # The glass area of the panel: with the page drawn it holds many colours;
  # an empty or black web view holds one or two.
  pnmcut -left 200 -top 200 -width 900 -height 500 "$tmp/screen.pnm" > "$tmp/glass.pnm" 2>/dev/null || continue
  colours=$(ppmhist -noheader "$tmp/glass.pnm" 2>/dev/null | wc -l)
  if [ "$colours" -gt 40 ]; then
    pnmtopng "$tmp/screen.pnm" > "$out"
    echo "the panel is drawn ($colours colours in the glass after ${attempt} s): $out"
    rm -rf "$tmp"
    exit 0
  fi
done
pnmtopng "$tmp/screen.pnm" > "$out" 2>/dev/null || true
echo "the panel was not drawn within 30 s ($colours colours); screenshot: $out"
rm -rf "$tmp"
exit 1
