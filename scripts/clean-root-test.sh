#!/usr/bin/env bash
# The package on a machine like a user's: a fresh Debian 12 root made with
# mmdebstrap from the apt mirror this machine uses, with no compiler, no -dev
# package and no clone of this repository. Inside it:
#   0. lintian, desktop-file-validate and appstreamcli find nothing in the
#      package (scripts/lint-package.sh);
#   1. apt installs the package, pulling in runtime packages only;
#   2. merrow-render renders a file without --plugin;
#   3. the Standalone draws its panel on a virtual display;
#   4. killed with SIGKILL, it leaves no helper process behind after 5 s;
#   5. apt purges the package, and nothing of it is left.
# The X server and the screenshot tools run on this machine; the programs
# under test run in the root (a private mount namespace and chroot, no tools
# added to the root).
#
# Usage: scripts/clean-root-test.sh [PACKAGE.deb]   (default: builds it with scripts/package.sh)
# Needs root. Exits 77 (skipped) when mmdebstrap is missing.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SCREENSHOT="$ROOT/tests/webview/standalone_screenshot.sh"
SUITE=bookworm
t0=$(date +%s)
phase_start=$t0
phase() {
  local now; now=$(date +%s)
  echo "--- $1 ($(( now - phase_start )) s)"
  phase_start=$now
}
fail() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
command -v mmdebstrap >/dev/null || { echo "skipped: mmdebstrap is not installed (apt-get install mmdebstrap)"; exit 77; }

deb="${1:-}"
if [ -z "$deb" ]; then
  deb=$("$ROOT/scripts/package.sh" | tail -n 1)
  phase "package built"
fi
[ -f "$deb" ] || fail "no package at $deb"
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"

echo "=== the package as Debian's tools see it"
"$ROOT/scripts/lint-package.sh" "$deb" || fail "the package checks"
phase "package checked"

# The mirror this machine's apt configuration uses (no host named here).
mirror=$("$ROOT/scripts/debian-mirror.sh") || mirror=""
[ -n "$mirror" ] || fail "no Debian mirror in /etc/apt"

work=$(mktemp -d /var/tmp/merrow-clean-root.XXXXXX)
root="$work/root"
cleanup() { rm -rf --one-file-system "$work"; }
trap cleanup EXIT

echo "=== a fresh $SUITE root from the configured mirror"
mmdebstrap --quiet --variant=apt --mode=root "$SUITE" "$root" "deb $mirror $SUITE main" \
  || fail "mmdebstrap could not make the root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
phase "root made"

# Runs a command in the root: a private mount namespace with /proc, /sys,
# /dev and the host's X socket folder, then chroot. No fork in between, so the
# command keeps this process's pid (the kill check relies on that).
cat > "$work/in-root" <<EOF
#!/bin/sh
exec unshare --mount --propagation private sh -c '
  mount -t proc proc "$root/proc" &&
  mount -t sysfs sys "$root/sys" &&
  mount --rbind /dev "$root/dev" &&
  { [ ! -d /tmp/.X11-unix ] || { mkdir -p "$root/tmp/.X11-unix" && mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"; }; } &&
  mkdir -p "$root/tmp/home" &&
  exec env HOME=/tmp/home chroot "$root" "\$@"' in-root "\$@"
EOF
chmod +x "$work/in-root"
in_root() { "$work/in-root" "$@"; }

echo "=== install the package with apt"
in_root dpkg-query -W -f '${Package}\n' | sort > "$work/before.txt"
cp "$deb" "$root/tmp/"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -qq update || fail "apt-get update"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -qq --no-install-recommends install "/tmp/$(basename "$deb")" \
  > "$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log"; fail "apt could not install the package"; }
in_root dpkg-query -W -f '${Package}\n' | sort > "$work/after.txt"
added=$(comm -13 "$work/before.txt" "$work/after.txt")
echo "apt added $(echo "$added" | wc -l) packages (merrow and its dependencies)"
dev=$(echo "$added" | grep -E -- '-dev$|^(gcc|g\+\+|cpp|clang|build-essential|make|cmake)(-[0-9.]+)?$' || true)
[ -z "$dev" ] || fail "installing the package pulled in build packages: $dev"
in_root dpkg -L merrow > "$work/files.txt"
phase "package installed"

echo "=== render a file without --plugin"
in_root sh -c 'cd /tmp && merrow-render --write-demo in.wav --demo-seconds 2 && merrow-render in.wav out.wav' \
  || fail "merrow-render could not render"
[ -s "$root/tmp/out.wav" ] || fail "merrow-render wrote no output"
phase "rendered"

echo "=== the Standalone draws its panel, and SIGKILL leaves no helper"
"$SCREENSHOT" --kill-check "$work/in-root" "$work/standalone.png" /usr/bin/Merrow \
  || fail "the Standalone check failed"
phase "Standalone checked"

echo "=== purge the package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get -y -qq purge merrow > "$work/purge.log" 2>&1 \
  || { cat "$work/purge.log"; fail "apt could not remove the package"; }
left=""
# Folders that other packages share (the menu, icon and manual page folders)
# may stay; files may not, nor folders of the package's own.
while read -r path; do
  case "$path" in /.|/usr|/usr/bin|/usr/lib|/usr/share|/usr/share/doc) continue ;; esac
  if [ -d "$root$path" ] && [ ! -L "$root$path" ]; then
    case "$(basename "$path")" in *[Mm]errow*) left="$left $path" ;; esac
  elif [ -e "$root$path" ] || [ -L "$root$path" ]; then
    left="$left $path"
  fi
done < "$work/files.txt"
[ -z "$left" ] || fail "left after purge:$left"
stray=$(cd "$root" && find . -xdev \( -path ./tmp -o -path ./proc -o -path ./sys -o -path ./dev \) -prune -o \
          \( -iname '*merrow*' -o -iname 'FENWORTH' \) -print)
[ -z "$stray" ] || fail "left after purge: $stray"
phase "purged, nothing left"

echo "=== clean root: passed in $(( $(date +%s) - t0 )) s; package $(du -k "$deb" | cut -f1) KiB"
echo "Depends: $(dpkg-deb --field "$deb" Depends)"
