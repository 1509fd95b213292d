#!/usr/bin/env bash
# Opens the Standalone (or a plug-in host with Merrow's editor) on a virtual
# display, takes a screenshot of the screen (kept as a test artifact) and
# checks that the panel was drawn.
#
# Usage: standalone_screenshot.sh [--kill-check] [--expect-notice] PROGRAM OUTPUT_PNG [ARGS...]
#   --kill-check     once the panel is drawn, kill PROGRAM with SIGKILL (as a
#                    crash does) and check that every process it started (the
#                    web view's helper and WebKit's processes) is gone within 5 s
#   --expect-notice  WebKit is not loadable: expect the editor's native notice
#                    (its line on standard error, text on the screen, no helper)
#
# The program runs with a private HOME and temporary folder, so nothing in the
# user's folders changes (the Standalone keeps its settings under ~/.config).
set -euo pipefail
kill_check=0
expect_notice=0
while [ $# -gt 0 ]; do
  case "$1" in
    --kill-check) kill_check=1; shift ;;
    --expect-notice) expect_notice=1; shift ;;
    *) break ;;
  esac
done
app="$1"
out="$2"
shift 2
for tool in Xvfb xwd xwdtopnm pnmtopng pnmcut ppmhist; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

tmp=$(mktemp -d)
app_pid=""
xvfb=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/home"
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME

# Xvfb picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "Xvfb did not start"; exit 1; }
display=":$(head -n 1 "$tmp/display")"

# Temporary files too (the web view's helper, which a killed program leaves).
mkdir -p "$tmp/tmp"
# Under a virtual display WebKit draws through software paths only.
TMPDIR="$tmp/tmp" DISPLAY="$display" WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  "$app" "$@" >"$tmp/app.out" 2>"$tmp/app.err" &
app_pid=$!

# Every live process below a pid (zombies count as gone).
descendants() {
  local parent="$1" pid
  for pid in $(ps -e -o pid=,ppid=,stat= | awk -v p="$parent" '$2 == p && $3 !~ /^Z/ { print $1 }'); do
    echo "$pid"
    descendants "$pid"
  done
}
alive() { [ -e "/proc/$1" ] && ! grep -q '^[^)]*) Z' "/proc/$1/stat" 2>/dev/null; }

mkdir -p "$(dirname "$out")"
drawn=0
colours=0
for attempt in $(seq 1 30); do
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || { echo "the program exited:"; cat "$tmp/app.err"; exit 1; }
  DISPLAY="$display" xwd -root -silent > "$tmp/screen.xwd" 2>/dev/null || continue
  xwdtopnm "$tmp/screen.xwd" > "$tmp/screen.pnm" 2>/dev/null || continue
  if [ $expect_notice -eq 1 ]; then
    # The notice: text on a plain background in the middle of the window.
    pnmcut -left 200 -top 350 -width 1000 -height 250 "$tmp/screen.pnm" > "$tmp/notice.pnm" 2>/dev/null || continue
    colours=$(ppmhist -noheader "$tmp/notice.pnm" 2>/dev/null | wc -l)
    if [ "$colours" -gt 8 ] && grep -q "libwebkit2gtk-4.1-0" "$tmp/app.err"; then drawn=1; break; fi
  else
    # The glass area of the panel: with the page drawn it holds many colours;
    # an empty or black web view holds one or two.
    pnmcut -left 200 -top 200 -width 900 -height 500 "$tmp/screen.pnm" > "$tmp/glass.pnm" 2>/dev/null || continue
    colours=$(ppmhist -noheader "$tmp/glass.pnm" 2>/dev/null | wc -l)
    if [ "$colours" -gt 40 ]; then drawn=1; break; fi
  fi
done
pnmtopng "$tmp/screen.pnm" > "$out" 2>/dev/null || true

if [ $drawn -eq 0 ]; then
  if [ $expect_notice -eq 1 ]; then
    echo "the notice was not shown within 30 s ($colours colours); screenshot: $out"
  else
    echo "the panel was not drawn within 30 s ($colours colours); screenshot: $out"
  fi
  sed 's/^/  program: /' "$tmp/app.err" | tail -n 20
  exit 1
fi

if [ $expect_notice -eq 1 ]; then
  helpers=$(descendants "$app_pid" | tr '\n' ' ')
  if [ -n "$helpers" ]; then
    echo "the notice is shown, but processes were started: $helpers"
    exit 1
  fi
  echo "the notice is shown ($colours colours, after ${attempt} s): $out"
  grep "libwebkit2gtk-4.1-0" "$tmp/app.err" | head -n 1
  exit 0
fi
echo "the panel is drawn ($colours colours in the glass after ${attempt} s): $out"

if [ $kill_check -eq 1 ]; then
  children=$(descendants "$app_pid" | tr '\n' ' ')
  if [ -z "$children" ]; then echo "no helper process found below $app_pid"; exit 1; fi
  echo "processes below the program: $(for p in $children; do printf '%s(%s) ' "$p" "$(cat /proc/$p/comm 2>/dev/null)"; done)"
  start=$(date +%s%N)
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  left="$children"
  for _ in $(seq 1 50); do
    left=""
    for p in $children; do alive "$p" && left="$left $p"; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ -n "$left" ]; then
    echo "after SIGKILL, still running 5 s later:"
    for p in $left; do echo "  $p $(tr '\0' ' ' < /proc/$p/cmdline 2>/dev/null | cut -c1-160)"; kill -KILL "$p" 2>/dev/null || true; done
    exit 1
  fi
  echo "after SIGKILL every helper process was gone within ${took} ms"
fi
exit 0
