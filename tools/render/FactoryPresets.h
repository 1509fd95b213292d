#pragma once

// --list-presets and --preset NAME: the plug-in's factory presets
// (plugin/Presets.h) on the command line. A preset is applied through the
// host like --set values, before --load-state and --set, so those adjust it.

#include "HostSession.h"

#include "plugin/Presets.h"

#include <iosfwd>
#include <optional>

namespace merrow::cli
{
// One line per preset: its name and what it changes from the defaults.
void listPresets (const Settings& settings, std::ostream& out);

// The preset called name (letter case ignored); nothing, with a one-line
// message naming the presets, when there is none.
std::optional<int> findPreset (const juce::String& name, juce::String& error);

// Sets every parameter the tool knows to the preset's value.
void applyPreset (HostSession& session, int preset);
} // namespace merrow::cli
