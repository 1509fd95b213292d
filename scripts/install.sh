#!/usr/bin/env bash
# Sets everything up, builds Merrow, installs it into your plug-in folders and
# renders a short demonstration signal through the installed plug-in.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"

echo "== Setting up (packages and the JUCE framework; this may take a few minutes the first time)"
"$ROOT/scripts/bootstrap.sh" >/dev/null

echo "== Building"
"$ROOT/scripts/build.sh" --target Merrow_VST3 Merrow_LV2 Merrow_Standalone merrow-render

ART="$BUILD_DIR/Merrow_artefacts/${MERROW_BUILD_TYPE:-Release}"
VST3_DIR="$HOME/.vst3"
LV2_DIR="$HOME/.lv2"
BIN_DIR="$HOME/.local/bin"
mkdir -p "$VST3_DIR" "$LV2_DIR" "$BIN_DIR"

echo "== Installing"
rm -rf "$VST3_DIR/Merrow.vst3" "$LV2_DIR/Merrow.lv2"
cp -R "$ART/VST3/Merrow.vst3" "$VST3_DIR/"
cp -R "$ART/LV2/Merrow.lv2" "$LV2_DIR/"
install -m 755 "$ART/Standalone/Merrow" "$BIN_DIR/Merrow"
install -m 755 "$BUILD_DIR/tools/merrow-render" "$BIN_DIR/merrow-render"
# The Standalone's menu entry and icon, as the package installs them; the entry
# starts the program by its full path, which need not be on PATH.
APPS_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
ICON_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"
mkdir -p "$APPS_DIR" "$ICON_DIR"
exec_path="$BIN_DIR/Merrow"
for c in '\' '"' '`' '$'; do exec_path="${exec_path//"$c"/\\$c}"; done  # quoted as the entry format asks
exec_path="${exec_path//%/%%}"
while IFS= read -r line; do
  if [ "$line" = "Exec=Merrow" ]; then printf 'Exec="%s"\n' "$exec_path"; else printf '%s\n' "$line"; fi
done < "$ROOT/resources/linux/com.fenworth.merrow.desktop" > "$APPS_DIR/.com.fenworth.merrow.desktop.tmp"
mv "$APPS_DIR/.com.fenworth.merrow.desktop.tmp" "$APPS_DIR/com.fenworth.merrow.desktop"
install -m 644 "$ROOT/resources/linux/com.fenworth.merrow.svg" "$ICON_DIR/com.fenworth.merrow.svg"
if command -v update-desktop-database >/dev/null 2>&1; then update-desktop-database -q "$APPS_DIR" || true; fi
echo "   VST3:       $VST3_DIR/Merrow.vst3"
echo "   LV2:        $LV2_DIR/Merrow.lv2"
echo "   Standalone: $BIN_DIR/Merrow"
echo "   Renderer:   $BIN_DIR/merrow-render"
echo "   Menu entry: $APPS_DIR/com.fenworth.merrow.desktop"

OUT_DIR="${MERROW_OUTPUT_DIR:-$PWD/merrow-demo}"
mkdir -p "$OUT_DIR"
RENDER=("$BIN_DIR/merrow-render" --plugin "$VST3_DIR/Merrow.vst3")

echo "== Writing a short demonstration mix"
"${RENDER[@]}" --write-demo "$OUT_DIR/demo-input.wav"

echo "== Running ASSIST on it and rendering it through the installed VST3"
"${RENDER[@]}" --assist --save-state "$OUT_DIR/demo-settings.state" \
  "$OUT_DIR/demo-input.wav" "$OUT_DIR/demo-output.wav"

echo "== Plotting the EQ curve ASSIST chose"
"${RENDER[@]}" --load-state "$OUT_DIR/demo-settings.state" --plot "$OUT_DIR/demo-curve.svg"

cat <<DONE
== Done.
   Demonstration mix:      $OUT_DIR/demo-input.wav
   Processed by Merrow:    $OUT_DIR/demo-output.wav
   ASSIST's settings:      $OUT_DIR/demo-settings.state  (reuse with --load-state)
   EQ curve and phase:     $OUT_DIR/demo-curve.svg
   Plug-ins:               $VST3_DIR/Merrow.vst3, $LV2_DIR/Merrow.lv2
   Standalone and tool:    $BIN_DIR/Merrow, $BIN_DIR/merrow-render
DONE
