#pragma once

// State files: the plug-in's own state block, exactly the bytes a DAW stores
// in its session (the parameter tree as XML with root "PARAMS", wrapped in
// the framework's binary XML block "VC2!"). The VST3 host wraps that block in
// its own container; these helpers convert between the two.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace merrow::cli
{
// True when bytes are a plug-in state block whose XML root is PARAMS.
bool isPluginStateBlock (const juce::MemoryBlock& bytes);

// The plug-in's own block out of the VST3 host's state (the component chunk,
// without the framework's private trailer). Nothing when it isn't there.
std::optional<juce::MemoryBlock> pluginBlockFromVst3HostState (const juce::MemoryBlock& hostState);

// The VST3 host's state carrying a plug-in block as its component chunk.
juce::MemoryBlock vst3HostStateFromPluginBlock (const juce::MemoryBlock& pluginBlock);

// Reads a state file for loading into a VST3-hosted instance: a plug-in
// block, or a host state saved by another JUCE-based VST3 host. Returns the
// host state, or nothing with error filled.
std::optional<juce::MemoryBlock> readStateFileForVst3 (const juce::File& file, juce::String& error);
} // namespace merrow::cli
