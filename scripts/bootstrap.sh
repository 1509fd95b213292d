#!/usr/bin/env bash
# Installs everything Merrow needs to build and test, and fetches the pinned
# JUCE source into a cache outside the checkout. Safe to run again: when all is
# in place it returns in about a second.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The pinned JUCE: the version of Debian's source package, in
# cmake/juce-version, which CMake reads too; the release is the part before "+".
JUCE_DEB_VERSION="$(grep -v '^#' "$ROOT/cmake/juce-version" | head -n 1)"
JUCE_VERSION="${JUCE_DEB_VERSION%%+*}"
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
  libwebkit2gtk-4.1-dev libgtk-3-dev libflac-dev libvorbis-dev libogg-dev libebur128-dev
  lv2-dev lilv-utils sordi xvfb xauth x11-apps x11-utils xsettingsd netpbm jalv jackd2 libjack-jackd2-dev
  x42-plugins lsp-plugins-lv2 calf-plugins ardour
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev
  clang-14 libclang-rt-14-dev
  chromium patch mmdebstrap locales parallel
  help2man pandoc lintian desktop-file-utils appstream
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
# leaves the system's own sources alone. The unpacked source is kept as it came
# ($PRISTINE); the tree the build uses ($JUCE_DIR) is a copy of it with the
# patches under patches/juce applied in name order. Each patch says in its
# header why it is carried. The stamp records the package version and the
# patch set, so a changed patch set rebuilds the tree from the pristine copy.
PATCH_DIR="$ROOT/patches/juce"
PRISTINE="$JUCE_DIR.orig"
shopt -s nullglob
PATCHES=("$PATCH_DIR"/*.patch)
shopt -u nullglob
patch_set_id() {
  { echo "$JUCE_DEB_VERSION"; for p in "${PATCHES[@]}"; do basename "$p"; sha256sum < "$p"; done; } | sha256sum | cut -c1-16
}
STAMP="$JUCE_DEB_VERSION $(patch_set_id)"

# A cache made before patches were carried holds the pristine tree itself.
if [ -f "$JUCE_DIR/.merrow-ok" ] && [ ! -d "$PRISTINE" ] && grep -qx "$JUCE_DEB_VERSION" "$JUCE_DIR/.merrow-ok"; then
  mv "$JUCE_DIR/.merrow-ok" "$JUCE_DIR/.merrow-pristine"
  mv "$JUCE_DIR" "$PRISTINE"
fi

if [ -f "$JUCE_DIR/.merrow-ok" ] && [ "$(cat "$JUCE_DIR/.merrow-ok")" = "$STAMP" ]; then
  :
else
  if [ ! -f "$PRISTINE/.merrow-pristine" ] || ! grep -qx "$JUCE_DEB_VERSION" "$PRISTINE/.merrow-pristine"; then
    log "fetching JUCE $JUCE_DEB_VERSION source into $CACHE_DIR"
    APTDIR="$CACHE_DIR/apt"
    rm -rf "$APTDIR" "$PRISTINE" "$PRISTINE.tmp"
    mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/etc/preferences.d" "$APTDIR/etc/apt.conf.d" "$APTDIR/src"
    MIRROR="$("$ROOT/scripts/debian-mirror.sh")"
    cat > "$APTDIR/etc/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $MIRROR trixie main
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
    ( cd "$APTDIR/src" && dpkg-source -x "$dsc" "$PRISTINE.tmp" )
    # Pin check: the tree must be the version we asked for.
    if ! grep -q "VERSION $JUCE_VERSION" "$PRISTINE.tmp/CMakeLists.txt"; then
      log "unexpected JUCE version in $PRISTINE.tmp"; exit 1
    fi
    echo "$JUCE_DEB_VERSION" > "$PRISTINE.tmp/.merrow-pristine"
    mv "$PRISTINE.tmp" "$PRISTINE"
    rm -rf "$APTDIR"
  fi

  log "preparing $JUCE_DIR (${#PATCHES[@]} patch(es) from patches/juce)"
  rm -rf "$JUCE_DIR.tmp"
  cp -a "$PRISTINE" "$JUCE_DIR.tmp"
  rm -f "$JUCE_DIR.tmp/.merrow-pristine"
  for p in "${PATCHES[@]}"; do
    if ! patch -d "$JUCE_DIR.tmp" -p1 --forward --batch --silent --no-backup-if-mismatch < "$p"; then
      log "patch $(basename "$p") does not apply to JUCE $JUCE_DEB_VERSION"; exit 1
    fi
    # Applied means applied whole: reversing it must succeed cleanly.
    if ! patch -d "$JUCE_DIR.tmp" -p1 -R --dry-run --batch --silent < "$p" >/dev/null; then
      log "patch $(basename "$p") did not apply cleanly"; exit 1
    fi
  done
  # Keep modification times of untouched files, so that compiler caches stay
  # valid; only patched files differ from the pristine copy.
  if [ -d "$JUCE_DIR" ]; then rm -rf "$JUCE_DIR"; fi
  echo "$STAMP" > "$JUCE_DIR.tmp/.merrow-ok"
  mv "$JUCE_DIR.tmp" "$JUCE_DIR"
fi

# A decimal-comma locale for the tests that check that numbers written into
# scripts and files do not follow the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  log "making the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || log "could not make de_DE.UTF-8 (the locale tests will skip)"
fi

# The panel page's npm packages, from the committed lockfile.
if [ -f "$ROOT/ui/page/package-lock.json" ]; then
  if [ ! -d "$ROOT/ui/page/node_modules" ] || [ "$ROOT/ui/page/package-lock.json" -nt "$ROOT/ui/page/node_modules/.package-lock.json" ]; then
    log "installing page packages"
    ( cd "$ROOT/ui/page" && npm ci --no-audit --no-fund --loglevel=error )
  fi
fi

echo "$JUCE_DIR"
