#pragma once

// Where merrow-render finds the plug-in when no --plugin is given.

#include <juce_core/juce_core.h>

#include <vector>

namespace merrow::cli
{
// What the search depends on, gathered once so that it can be tested.
struct PluginLocatorInputs
{
    juce::String environmentPlugin;  // MERROW_PLUGIN; empty when unset
    juce::File executable;           // this program, symbolic links resolved
    juce::File home;                 // the user's home folder
    juce::File buildTool;            // where the build put this program...
    juce::File buildPlugin;          // ...and the plug-in it built beside it
    std::vector<juce::File> systemFolders;  // VST3 folders searched last

    // The running program's inputs: its environment, its own location, the
    // build paths compiled into it, /usr/local/lib/vst3 and /usr/lib/vst3.
    static PluginLocatorInputs current();
};

struct PluginSearch
{
    juce::File plugin;          // the plug-in to load; juce::File() when none was found
    juce::StringArray looked;   // every place considered, in order
    juce::String error;         // set when nothing was found
};

// The places to look, in order: MERROW_PLUGIN alone when it is set;
// otherwise the copy that belongs with this program (the build's plug-in when
// it runs from its build folder, <prefix>/lib/vst3 for <prefix>/bin, ~/.vst3
// for ~/.local/bin), then ~/.vst3, then the system folders. No place twice.
std::vector<juce::File> pluginCandidates (const PluginLocatorInputs& inputs);

// The first candidate that exists. MERROW_PLUGIN is taken as it is, existing
// or not, so that the loader's message names it.
PluginSearch locatePlugin (const PluginLocatorInputs& inputs);
} // namespace merrow::cli
