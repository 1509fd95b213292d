#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace merrow::host
{
// Loads the first plug-in found in a VST3 bundle or an LV2 bundle folder, the
// way a DAW would. Returns null and fills error when it can't.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error);
} // namespace merrow::host

namespace merrow::host
{
// The plug-in's own parameter set, in the order the host sees it: used to
// find a parameter's index by identifier and to read values in real units.
class ParameterTable
{
public:
    ParameterTable();
    ~ParameterTable();

    int size() const;
    int indexOf (const juce::String& id) const;  // -1 when unknown
    juce::String idAt (int index) const;
    juce::RangedAudioParameter& at (int index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace merrow::host
