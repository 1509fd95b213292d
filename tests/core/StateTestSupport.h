#pragma once

// Helpers for the state tests: blocks built byte by byte from the documented
// layout (so the tests don't lean on the framework's own wrapper), a capture of
// standard error, and the checks that every restore must pass.

#include "plugin/PluginProcessor.h"
#include "support/ExpectedParameters.h"
#include "support/ProcessorParameters.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace merrow::statetest
{
// Magic "VC2!", the little-endian text length (or a forged one), the text, a zero byte.
inline std::string wrap (const std::string& text, std::optional<juce::uint32> storedLength = {})
{
    std::string block = "VC2!";
    const auto length = storedLength.value_or ((juce::uint32) text.size());
    for (int i = 0; i < 4; ++i)
        block.push_back ((char) ((length >> (8 * i)) & 0xff));
    block += text;
    block.push_back ('\0');
    return block;
}

struct Param
{
    std::string id, value;
};

inline std::string paramChildren (const std::vector<Param>& params)
{
    std::string s;
    for (const auto& p : params)
        s += "<PARAM id=\"" + p.id + "\" value=\"" + p.value + "\"/>";
    return s;
}

// A state text as the plug-in writes it. version 0 leaves stateVersion out.
inline std::string stateXml (int version, const std::vector<Param>& params, const std::string& extraChildren = {})
{
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS";
    if (version != 0)
        s += " stateVersion=\"" + std::to_string (version) + "\"";
    return s + ">" + paramChildren (params) + extraChildren + "</PARAMS>";
}

inline std::string stateBlock (int version, const std::vector<Param>& params, const std::string& extraChildren = {})
{
    return wrap (stateXml (version, params, extraChildren));
}

inline void restore (MerrowProcessor& p, const std::string& block)
{
    p.setStateInformation (block.data(), (int) block.size());
}

inline std::string save (MerrowProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

using merrow::test::real;
using merrow::test::setReal;

// Every parameter's value in real units, in registration order.
inline std::vector<float> allValues (MerrowProcessor& p)
{
    std::vector<float> v;
    for (const auto& e : merrow::test::kExpected)
        v.push_back (real (p, e.id));
    return v;
}

// Moves every parameter but the ASSIST trigger away from its default, so that a
// restore that resets anything shows.
inline void setAwayFromDefaults (MerrowProcessor& p)
{
    for (auto* param : static_cast<juce::AudioProcessor&> (p).getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        if (ranged->paramID == "assist_run")
            continue;
        ranged->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 0.8f : 0.2f);
    }
}

inline void expectEveryParameterInRange (MerrowProcessor& p, const std::string& context)
{
    for (auto* param : static_cast<juce::AudioProcessor&> (p).getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = ranged->getNormalisableRange();
        const float v = real (p, ranged->paramID);
        EXPECT_TRUE (std::isfinite (v)) << context << ": " << ranged->paramID;
        EXPECT_GE (v, range.start) << context << ": " << ranged->paramID;
        EXPECT_LE (v, range.end) << context << ": " << ranged->paramID;
        const float normalised = param->getValue();
        EXPECT_TRUE (normalised >= 0.0f && normalised <= 1.0f) << context << ": " << ranged->paramID;
    }
}

// Prepares the instance and runs a few blocks of a loud two-tone signal through
// it; every output sample must be finite.
inline void expectFiniteAudio (MerrowProcessor& p, const std::string& context)
{
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int t = 0;
    bool allFinite = true;

    for (int b = 0; b < 8; ++b)
    {
        for (int i = 0; i < blockSize; ++i, ++t)
        {
            const float x = 0.5f * std::sin (0.013f * (float) t) + 0.4f * std::sin (0.71f * (float) t);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, -x);
        }

        p.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                allFinite = allFinite && std::isfinite (buffer.getSample (c, i));
    }

    EXPECT_TRUE (allFinite) << context;
}

using merrow::test::StderrCapture;
} // namespace merrow::statetest
