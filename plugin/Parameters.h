#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace merrow::params
{
// Band names, used verbatim inside identifiers and display names.
inline constexpr const char* kBandNames[4] = { "Low", "Mid1", "Mid2", "High" };

// Octave selector ranges and defaults per band.
inline constexpr int kOctMin[4] = { 0, 2, 4, 7 };
inline constexpr int kOctMax[4] = { 3, 6, 8, 10 };
inline constexpr int kOctDefault[4] = { 2, 4, 6, 9 };

// End-filter OFF positions, the edges of their working ranges, and where a
// value counts as in (halfway between the first working value and OFF).
inline constexpr float kHpfOff = 10.0f;
inline constexpr float kLpfOff = 48000.0f;
inline constexpr float kHpfMinHz = 12.0f;
inline constexpr float kHpfMaxHz = 100.0f;
inline constexpr float kLpfMinHz = 7500.0f;
inline constexpr float kLpfMaxHz = 40000.0f;
inline constexpr float kHpfOnThreshold = 11.5f;     // on when value >= this
inline constexpr float kLpfOnThreshold = 40000.5f;  // on when value <= this

inline constexpr int kNumParameters = 44;

juce::String deckPrefix (int deck);
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();
} // namespace merrow::params
