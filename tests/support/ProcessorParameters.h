#pragma once

// Reading and setting the processor's parameters in real units (dB, Hz,
// octave indices, switch states), as a host would through the normalised
// value, and counting the change gestures a host is told of.

#include "plugin/PluginProcessor.h"

#include <map>
#include <stdexcept>

namespace merrow::test
{
inline juce::RangedAudioParameter& parameter (MerrowProcessor& p, const juce::String& id)
{
    auto* param = p.getParameters().getParameter (id);
    if (param == nullptr)
        throw std::invalid_argument ("no parameter \"" + id.toStdString() + "\"");
    return *param;
}

inline void setReal (MerrowProcessor& p, const juce::String& id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

inline float real (MerrowProcessor& p, const juce::String& id)
{
    parameter (p, id);
    return p.getParameters().getRawParameterValue (id)->load();
}

// Counts change gestures per parameter index.
struct GestureCounter : juce::AudioProcessorListener
{
    std::map<int, int> begins, ends;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    int total() const
    {
        int n = 0;
        for (const auto& [index, count] : begins)
            n += count;
        return n;
    }
};
} // namespace merrow::test
