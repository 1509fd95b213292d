#!/usr/bin/env bash
# Removes what scripts/install.sh installed.
set -euo pipefail
DATA="${XDG_DATA_HOME:-$HOME/.local/share}"
for path in "$HOME/.vst3/Merrow.vst3" "$HOME/.lv2/Merrow.lv2" "$HOME/.local/bin/Merrow" "$HOME/.local/bin/merrow-render" \
            "$DATA/applications/com.fenworth.merrow.desktop" "$DATA/icons/hicolor/scalable/apps/com.fenworth.merrow.svg"; do
  if [ -e "$path" ]; then
    rm -rf "$path"
    echo "removed $path"
  fi
done
if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$DATA/applications" ]; then
  update-desktop-database -q "$DATA/applications" || true
fi
