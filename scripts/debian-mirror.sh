#!/usr/bin/env bash
# Prints the Debian archive mirror this machine's apt is configured with (the
# first "…/debian" URI in /etc/apt/sources.list.d/*.sources or in the one-line
# lists), so that scripts fetch from the same place as apt without naming any
# host themselves. MERROW_DEBIAN_MIRROR overrides it.
set -euo pipefail
if [ -n "${MERROW_DEBIAN_MIRROR:-}" ]; then echo "$MERROW_DEBIAN_MIRROR"; exit 0; fi
shopt -s nullglob
uri=""
for f in /etc/apt/sources.list.d/*.sources; do
  uri=$(awk 'tolower($1)=="uris:" { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' "$f")
  [ -n "$uri" ] && break
done
if [ -z "$uri" ]; then
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '$1=="deb" || $1=="deb-src" { for (i = 2; i <= NF; i++) { if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; continue } if ($i ~ /\/debian\/?$/) { print $i; exit } break } }' "$f")
    [ -n "$uri" ] && break
  done
fi
if [ -z "$uri" ]; then
  echo "no Debian mirror found in apt's sources; set MERROW_DEBIAN_MIRROR" >&2
  exit 1
fi
echo "${uri%/}"
