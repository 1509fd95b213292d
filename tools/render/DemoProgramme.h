#pragma once

// The built-in demonstration programme: a short, mix-like stereo signal made
// by the tool itself (drums, bass, chords, a lead, an arpeggio, a noise bed), so that
// renders and ASSIST can be tried without an audio file.

#include <juce_audio_basics/juce_audio_basics.h>

namespace merrow::cli
{
// seconds of programme at rate, stereo, peaking at about -3 dBFS. The same
// arguments always give the same samples.
juce::AudioBuffer<float> makeDemoProgramme (double rate, double seconds);
} // namespace merrow::cli
