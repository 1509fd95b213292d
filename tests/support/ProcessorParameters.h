#pragma once

// Reading and setting the processor's parameters in real units (dB, Hz,
// octave indices, switch states), as a host would through the normalised
// value.

#include "plugin/PluginProcessor.h"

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
} // namespace merrow::test
