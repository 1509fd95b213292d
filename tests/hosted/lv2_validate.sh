#!/usr/bin/env bash
# Validates the generated LV2 bundle: its Turtle files against the LV2 schemas,
# and that an LV2 host library lists the plug-in.
# Usage: lv2_validate.sh BUNDLE_DIR URI
set -euo pipefail
bundle="$1"
uri="$2"

ttls=("$bundle"/*.ttl)
[ -e "${ttls[0]}" ] || { echo "no Turtle files in $bundle"; exit 1; }

# The LV2 vocabularies and the RDF schemas they build on, as the lv2-dev
# package installs them (not the other plug-ins installed next to them).
schemas=()
while IFS= read -r f; do
  [ -f "$f" ] && schemas+=("$f")
done < <(dpkg -L lv2-dev 2>/dev/null | grep '\.ttl$')
[ ${#schemas[@]} -gt 0 ] || { echo "LV2 schemas not found (install lv2-dev)"; exit 1; }

out=$(sord_validate "${schemas[@]}" "${ttls[@]}" 2>&1) || { echo "$out"; exit 1; }
if echo "$out" | grep -qE '^error'; then
  echo "$out"; exit 1
fi
echo "sord_validate: ${#ttls[@]} files valid"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ln -s "$(cd "$bundle" && pwd)" "$tmp/$(basename "$bundle")"
info=$(LV2_PATH="$tmp" lv2info "$uri" 2>&1) || { echo "$info"; exit 1; }
echo "$info" | grep -q "Name:.*Merrow" || { echo "$info"; echo "lv2info does not list Merrow"; exit 1; }
echo "$info" | grep -q "$uri" || { echo "$info"; exit 1; }
echo "lv2info: lists $uri"

# The factory presets (presets.ttl, written from the preset table at build
# time) are listed with their names.
presets=$(echo "$info" | awk '/^\tPresets:/ { on = 1; next } on && /^\t  / { sub(/^\t */, ""); print; next } on { exit }')
echo "$presets" | grep -qx "Flat" || { echo "$info"; echo "lv2info lists no preset \"Flat\""; exit 1; }
echo "lv2info: $(echo "$presets" | wc -l) presets ($(echo "$presets" | paste -sd, - | sed 's/,/, /g'))"
