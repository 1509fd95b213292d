#!/usr/bin/env bash
# Sets everything up, builds Merrow, installs it into your plug-in folders and
# renders a short demonstration signal through the installed plug-in.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${MERROW_BUILD_DIR:-$ROOT/build}"

echo "== Setting up (packages and the JUCE framework; this may take a few minutes the first time)"
"$ROOT/scripts/bootstrap.sh" >/dev/null

echo "== Building"
"$ROOT/scripts/build.sh" Merrow_VST3 Merrow_LV2 Merrow_Standalone merrow-render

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
install -m 755 "$BUILD_DIR/merrow-render" "$BIN_DIR/merrow-render"
echo "   VST3:       $VST3_DIR/Merrow.vst3"
echo "   LV2:        $LV2_DIR/Merrow.lv2"
echo "   Standalone: $BIN_DIR/Merrow"
echo "   Renderer:   $BIN_DIR/merrow-render"

OUT_DIR="${MERROW_OUTPUT_DIR:-$PWD/merrow-demo}"
mkdir -p "$OUT_DIR"
echo "== Rendering a demonstration signal through the installed VST3"
"$BIN_DIR/merrow-render" --plugin "$VST3_DIR/Merrow.vst3" \
  --set lLowGain=3 --set lHighGain=2 --set lHpfFreq=30 \
  --demo "$OUT_DIR/merrow-demo.wav"
echo "== Done. Your processed file: $OUT_DIR/merrow-demo.wav"
