#pragma once

#include <juce_core/juce_core.h>

namespace fw::os
{

// The choice labels of osLive ("Off" .. "16x") and osRender ("Off" .. "128x"),
// indexed by oversampling index.
extern const char* const kChoiceLabels[8];

// The label of an index, limited to 0..7: 0 "Off", 1 "2x", .. 7 "128x".
juce::String labelForIndex (int index);

// A choice label as the page names it: "Off" stays "Off"; any other label is
// cut before its last "x" (either case) and followed by the multiplication
// sign, so "2x" becomes "2×" and "128x" "128×". A label without an "x" is
// returned unchanged.
juce::String indexToToken (const juce::String& label);

// A page token as an index: the token's ASCII digits read as one decimal
// number n, then floor(log2 n) for n >= 1 and 0 otherwise. "Off" and "1×"
// give 0, "2×" 1, "3×" 1, "128×" 7, "256×" 8. The result is not limited;
// every consumer limits it to its own range.
int tokenToIndex (const juce::String& token);

} // namespace fw::os
