#!/usr/bin/env bash
# Checks a built package the way Debian's tools would:
#   - lintian reports no error and no warning (an override, shipped in the
#     package with its reason, is the only way to keep one);
#   - the desktop entry passes desktop-file-validate and the AppStream
#     metadata appstreamcli validate;
#   - the package has its copyright file, changelog, manual and manual pages.
#
# Usage: scripts/lint-package.sh PACKAGE.deb   (default: builds it with scripts/package.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "FAILED: $*"; exit 1; }

deb="${1:-}"
[ -n "$deb" ] || deb=$("$ROOT/scripts/package.sh" | tail -n 1)
[ -f "$deb" ] || fail "no package at $deb"
for tool in lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/bootstrap.sh installs it)"
done

echo "=== lintian $(basename "$deb")"
log=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$log" "$work"' EXIT
# Root is fine here: lintian only reads the package.
rc=0
lintian --fail-on error,warning --display-level '>=warning' --show-overrides "$deb" >"$log" 2>&1 || rc=$?
cat "$log"
errors=$(grep -c '^E: ' "$log" || true)
warnings=$(grep -c '^W: ' "$log" || true)
overridden=$(grep -c '^O: ' "$log" || true)
echo "lintian: $errors errors, $warnings warnings, $overridden overridden"
[ "$rc" -eq 0 ] && [ "$errors" -eq 0 ] && [ "$warnings" -eq 0 ] || fail "lintian"

echo "=== what the package holds"
dpkg-deb -x "$deb" "$work"
for f in usr/share/doc/merrow/copyright usr/share/doc/merrow/changelog.gz \
         "usr/share/doc/merrow/Merrow User Manual.pdf" \
         usr/share/man/man1/Merrow.1.gz usr/share/man/man1/merrow-render.1.gz \
         usr/share/applications/com.fenworth.merrow.desktop \
         usr/share/icons/hicolor/scalable/apps/com.fenworth.merrow.svg \
         usr/share/metainfo/com.fenworth.merrow.metainfo.xml \
         usr/lib/lv2/Merrow.lv2/presets.ttl; do
  [ -s "$work/$f" ] || fail "the package has no $f"
done
desktop-file-validate "$work/usr/share/applications/com.fenworth.merrow.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/usr/share/metainfo/com.fenworth.merrow.metainfo.xml" || fail "appstreamcli validate"
echo "package checks: passed ($(dpkg-deb --field "$deb" Installed-Size) KiB installed, $(du -k "$deb" | cut -f1) KiB package)"
