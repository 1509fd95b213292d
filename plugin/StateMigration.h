#pragma once

// The session state's format versions, and how a state saved in an older one
// is brought to the current one.

#include <juce_data_structures/juce_data_structures.h>

namespace merrow::state
{
// The format this plug-in saves ("stateVersion" on the root).
inline constexpr int kVersion = 3;

// Sets the value of the tree's first "PARAM" child with this id, or appends
// such a child if there is none.
void setInTree (juce::ValueTree& tree, const juce::String& id, float value);

// Brings a restored tree to the current format, by the version it was saved
// with (a tree without one is of the first format): second-format end filters
// are mapped onto today's ranges, with a line on the standard error stream for
// each working value that moves; the first format gets today's end filters
// (off), AUTO off and its display choice; children of parameters that no
// longer exist are dropped, whatever the version.
void bringToCurrentFormat (juce::ValueTree& tree);
} // namespace merrow::state
