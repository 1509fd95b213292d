#!/usr/bin/env bash
# Installs everything Merrow needs to build and test, and fetches the pinned
# JUCE source into a cache outside the checkout. Safe to run again: when all is
# in place it returns in about a second.
set -euo pipefail

JUCE_VERSION="8.0.6"
JUCE_DEB_VERSION="8.0.6+ds-2"
CACHE_DIR="${MERROW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/merrow}"
JUCE_DIR="$CACHE_DIR/juce-$JUCE_VERSION"

log() { printf '[bootstrap] %s\n' "$*"; }

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git dpkg-dev python3
  libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libfreetype-dev
  libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
  libxinerama-dev libxrandr-dev libxrender-dev libgl1-mesa-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libflac-dev libvorbis-dev libogg-dev
  lv2-dev lilv-utils sordi xvfb xauth x11-apps netpbm jalv jackd2 libjack-jackd2-dev
  x42-plugins lsp-plugins-lv2 calf-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  chromium
  debian-archive-keyring
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm usually come with the machine; fall back to Debian's.
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JUCE 8 from Debian's trixie source package, through a private apt setup that
# leaves the system's own sources alone.
if [ -f "$JUCE_DIR/.merrow-ok" ] && grep -qx "$JUCE_DEB_VERSION" "$JUCE_DIR/.merrow-ok"; then
  :
else
  log "fetching JUCE $JUCE_DEB_VERSION source into $CACHE_DIR"
  APTDIR="$CACHE_DIR/apt"
  rm -rf "$APTDIR" "$JUCE_DIR"
  mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/etc/preferences.d" "$APTDIR/etc/apt.conf.d" "$APTDIR/src"
  cat > "$APTDIR/etc/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
SRC
  APTOPTS=(-o "Dir::Etc::SourceList=$APTDIR/etc/sources.list"
           -o "Dir::Etc::SourceParts=-"
           -o "Dir::Etc::Parts=$APTDIR/etc/apt.conf.d"
           -o "Dir::Etc::PreferencesParts=$APTDIR/etc/preferences.d"
           -o "Dir::State::Lists=$APTDIR/lists"
           -o "Dir::Cache=$APTDIR/cache"
           -o "APT::Sandbox::User=root")
  apt-get "${APTOPTS[@]}" update -qq
  ( cd "$APTDIR/src" && apt-get "${APTOPTS[@]}" source --download-only "juce=$JUCE_DEB_VERSION" )
  dsc=$(ls "$APTDIR/src"/juce_*.dsc | head -n1)
  ( cd "$APTDIR/src" && dpkg-source -x "$dsc" "$JUCE_DIR.tmp" )
  mv "$JUCE_DIR.tmp" "$JUCE_DIR"
  rm -f "$CACHE_DIR"/juce_*.tar.* "$CACHE_DIR"/juce_*.dsc
  # Pin check: the tree must be the version we asked for.
  if ! grep -q "VERSION $JUCE_VERSION" "$JUCE_DIR/CMakeLists.txt"; then
    log "unexpected JUCE version in $JUCE_DIR"; exit 1
  fi
  echo "$JUCE_DEB_VERSION" > "$JUCE_DIR/.merrow-ok"
  rm -rf "$APTDIR"
fi

# The panel page's npm packages, from the committed lockfile.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -f "$ROOT/ui/page/package-lock.json" ]; then
  if [ ! -d "$ROOT/ui/page/node_modules" ] || [ "$ROOT/ui/page/package-lock.json" -nt "$ROOT/ui/page/node_modules/.package-lock.json" ]; then
    log "installing page packages"
    ( cd "$ROOT/ui/page" && npm ci --no-audit --no-fund --loglevel=error )
  fi
fi

echo "$JUCE_DIR"
