#!/usr/bin/env bash
# Removes what scripts/install.sh installed.
set -euo pipefail
for path in "$HOME/.vst3/Merrow.vst3" "$HOME/.lv2/Merrow.lv2" "$HOME/.local/bin/Merrow" "$HOME/.local/bin/merrow-render"; do
  if [ -e "$path" ]; then
    rm -rf "$path"
    echo "removed $path"
  fi
done
