#!/usr/bin/env bash
# Runs the built LV2 in a third-party host: jalv (console) on a JACK server
# with the dummy backend, headless. A small JACK client plays a tone into the
# plug-in and measures its output while controls are changed through jalv's
# console. Passes when jalv survives, the output is alive and finite, and jalv
# knew every control sent. The server's xruns are printed for information
# only: on the dummy backend they count how busy the machine was as much as
# anything the plug-in did (the real-time checks are the battery's allocation
# and lock counts; speed is measured by the benchmarks).
# Usage: jalv_test.sh BUNDLE_DIR URI [SECONDS]
# Exits 77 (skipped) when jalv, jackd or a C compiler with the JACK headers is missing.
set -uo pipefail
bundle="$1"
uri="$2"
seconds="${3:-${MERROW_JALV_SECONDS:-30}}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

for tool in jalv jackd jack_lsp jack_connect cc; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool not installed (scripts/bootstrap.sh installs jalv and jackd2)"; exit 77; }
done
[ -d "$bundle" ] || { echo "no LV2 bundle at $bundle"; exit 1; }

# JACK keeps its registry of servers in /dev/shm. It has a few slots, and a
# server killed outright keeps its slot until one of the same name starts
# again, so leftovers (or a user's own servers) can fill it: "Too many servers
# already active". Where it can (root, or a user namespace) the test runs in a
# /dev/shm of its own.
if [ -z "${MERROW_JALV_OWN_SHM:-}" ] && command -v unshare >/dev/null 2>&1; then
  export MERROW_JALV_OWN_SHM=1
  as_root=()
  [ "$(id -u)" = 0 ] || as_root=(--map-root-user)
  if unshare --mount "${as_root[@]}" sh -c 'mount -t tmpfs -o mode=1777 merrow-shm /dev/shm' 2>/dev/null; then
    exec unshare --mount "${as_root[@]}" bash -c 'mount -t tmpfs -o mode=1777 merrow-shm /dev/shm && exec "$0" "$@"' \
      "${BASH_SOURCE[0]}" "$@"
  fi
fi

work="$(mktemp -d)"
# A private home: nothing in the user's folders is read or written.
mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
# One name, so a leftover of it is reclaimed when it starts; not the client's
# name (jalv crashes on a server named as itself).
server="merrow_test_jack"
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1
export LV2_PATH="$(dirname "$bundle")"
jackd_pid="" jalv_pid="" probe_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $probe_pid $jalv_pid $jackd_pid; do
    kill "$pid" 2>/dev/null || true
  done
  # jackd must get to unregister its server name: JACK's registry of servers
  # has a few slots, and names of servers killed outright stay in them.
  for _ in $(seq 50); do
    alive=0
    for pid in $probe_pid $jalv_pid $jackd_pid; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in $probe_pid $jalv_pid $jackd_pid; do
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/jack_probe" "$here/jack_probe.c" -ljack -lm 2>"$work/cc.log" || {
  echo "SKIP: cannot build the JACK probe (libjack-jackd2-dev missing?)"; cat "$work/cc.log"; exit 77; }

jackd -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 50); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.2
done
jack_lsp >/dev/null 2>&1 || { echo "FAIL: jackd did not start"; cat "$work/jackd.log"; exit 1; }

# jalv reads console commands from a pipe we keep open.
mkfifo "$work/console"
jalv -n merrow_jalv -x "$uri" <"$work/console" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/console"
for _ in $(seq 100); do
  jack_lsp 2>/dev/null | grep -q '^merrow_jalv:' && break
  kill -0 "$jalv_pid" 2>/dev/null || break
  sleep 0.2
done
jack_lsp 2>/dev/null | grep -q '^merrow_jalv:' || { echo "FAIL: jalv did not come up"; cat "$work/jalv.log"; exit 1; }

# jalv's console sets control ports by symbol: the plug-in's parameters (a
# gain and the first deck's trim here) and the host's switch "enabled"
# (bypass). "freeWheeling" is left alone: telling the plug-in it renders
# offline (render oversampling, 16x by default) while JACK still runs in real
# time would measure this machine's speed, not the plug-in's behaviour.
echo "controls" >&3
sleep 1

"$work/jack_probe" "$seconds" >"$work/probe.log" 2>&1 &
probe_pid=$!
for _ in $(seq 50); do grep -q ready "$work/probe.log" && break; sleep 0.1; done

ports=$(jack_lsp merrow_jalv)
ins=$(grep -i 'in' <<<"$ports" | grep -vi 'out' | head -2)
outs=$(grep -i 'out' <<<"$ports" | head -2)
echo "jalv ports:"; echo "$ports"
for p in $ins; do jack_connect merrow_probe:tone "$p"; done
n=1
for p in $outs; do jack_connect "$p" "merrow_probe:in_$n"; n=$((n + 1)); done

# Change controls through the console while it runs.
start=$(date +%s)
i=0
while [ $(( $(date +%s) - start )) -lt "$seconds" ]; do
  kill -0 "$jalv_pid" 2>/dev/null || break
  case $((i % 8)) in
    0) echo "enabled = 0" >&3 ;;
    1) echo "enabled = 1" >&3 ;;
    2) echo "lLowGain = 6" >&3 ;;
    3) echo "lTrim = -6" >&3 ;;
    4) echo "controls" >&3 ;;
    5) echo "lLowGain = 0" >&3 ;;
    6) echo "lTrim = 0" >&3 ;;
    7) echo "monitors" >&3 ;;
  esac
  i=$((i + 1))
  sleep 0.25
done
wait "$probe_pid"
probe_pid=""

status=0
echo "--- probe"; cat "$work/probe.log"
line=$(grep 'frames=' "$work/probe.log")
if ! kill -0 "$jalv_pid" 2>/dev/null; then
  echo "FAIL: jalv exited during the run"; status=1
fi
read -r frames rms1 rms2 nonfinite xruns < <(sed -E 's/.*frames=([0-9]+) rms1=([0-9.]+) rms2=([0-9.]+).*nonfinite=([0-9]+) xruns=([0-9]+).*/\1 \2 \3 \4 \5/' <<<"$line")
[ -n "${frames:-}" ] || { echo "FAIL: no measurement"; status=1; }
if [ -n "${frames:-}" ]; then
  awk -v r="$rms1" 'BEGIN { exit !(r > 0.02) }' || { echo "FAIL: output 1 is not alive (rms $rms1)"; status=1; }
  awk -v r="$rms2" 'BEGIN { exit !(r > 0.02) }' || { echo "FAIL: output 2 is not alive (rms $rms2)"; status=1; }
  [ "$nonfinite" -eq 0 ] || { echo "FAIL: $nonfinite non-finite samples"; status=1; }
  echo "xruns (information, not checked): $xruns in ${seconds} s"
  errors=$(grep -c 'error: no control' "$work/jalv.log")
  [ "$errors" -eq 0 ] || { echo "FAIL: jalv knew $errors of the controls sent by no name"; status=1; }
fi
echo "--- jalv (last lines)"; tail -n 15 "$work/jalv.log"
echo "console commands sent: $i"
if [ $status -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $status
