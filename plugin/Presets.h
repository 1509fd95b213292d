#pragma once

// The factory presets: named starting points that every format shows (the
// VST3 program list, the LV2 bundle's presets, merrow-render --preset). This
// table is the only place they are defined.
//
// A preset is a full state: every parameter takes the preset's value, or its
// default where the preset names none, so choosing one never depends on what
// was set before. All of them have AUTO and LINK on; the ASSIST trigger stays
// off. Presets add no parameter and change nothing in the saved state.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace merrow::presets
{
// One parameter value in the parameter's real units (dB, Hz, octave number,
// choice index, 0/1 for switches).
struct Setting
{
    juce::String id;
    float value = 0.0f;
};

struct Preset
{
    juce::String name;
    std::vector<Setting> settings;  // what differs from the defaults
};

// The presets in program order.
const std::vector<Preset>& factory();

// The index of the preset called name (letter case ignored), or -1.
int find (const juce::String& name);

// The real value a preset gives a parameter: its own setting, else the
// parameter's default.
float valueFor (const Preset& preset, const juce::RangedAudioParameter& parameter);

// Sets every parameter of the tree to the preset's value, each change inside
// a host gesture, so hosts record it and an open editor follows.
void apply (const Preset& preset, juce::AudioProcessorValueTreeState& tree);
} // namespace merrow::presets
