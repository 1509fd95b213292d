#include "Parameters.h"

#include <cmath>

namespace merrow::params
{
namespace
{
using Range = juce::NormalisableRange<float>;

Range endFilterRange (bool isHighPass)
{
    if (isHighPass)
    {
        return Range (kHpfOff, kHpfMaxHz,
            [] (float, float, float p)
            {
                if (p < 0.04f)
                    return kHpfOff;
                p = std::min (p, 1.0f);
                return (float) (kHpfMinHz * std::pow ((double) kHpfMaxHz / kHpfMinHz, (p - 0.04) / 0.96));
            },
            [] (float, float, float f)
            {
                if (f < kHpfOnThreshold)
                    return 0.0f;
                f = std::max (f, kHpfMinHz);
                const double p = 0.04 + 0.96 * std::log (f / (double) kHpfMinHz) / std::log ((double) kHpfMaxHz / kHpfMinHz);
                return (float) juce::jlimit (0.04, 1.0, p);
            },
            [] (float, float, float f)
            {
                if (f < kHpfOnThreshold)
                    return kHpfOff;
                return juce::jlimit (kHpfMinHz, kHpfMaxHz, std::round (f));
            });
    }

    return Range (kLpfMinHz, kLpfOff,
        [] (float, float, float p)
        {
            if (p > 0.96f)
                return kLpfOff;
            p = std::max (p, 0.0f);
            return (float) (kLpfMinHz * std::pow ((double) kLpfMaxHz / kLpfMinHz, p / 0.96));
        },
        [] (float, float, float f)
        {
            if (f > kLpfOnThreshold)
                return 1.0f;
            f = std::max (f, kLpfMinHz);
            const double p = 0.96 * std::log (f / (double) kLpfMinHz) / std::log ((double) kLpfMaxHz / kLpfMinHz);
            return (float) juce::jlimit (0.0, 0.96, p);
        },
        [] (float, float, float f)
        {
            if (f > kLpfOnThreshold)
                return kLpfOff;
            return juce::jlimit (kLpfMinHz, kLpfMaxHz, std::round (f));
        });
}

juce::AudioParameterFloatAttributes endFilterText (bool isHighPass)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("Hz")
        .withStringFromValueFunction ([isHighPass] (float v, int)
        {
            const bool off = isHighPass ? v < kHpfOnThreshold : v > kLpfOnThreshold;
            if (off)
                return juce::String ("OFF");
            return juce::String ((juce::int64) std::round ((double) v));
        })
        .withValueFromStringFunction ([isHighPass] (const juce::String& text)
        {
            const auto t = text.trim();
            if (t.equalsIgnoreCase ("OFF"))
                return isHighPass ? kHpfOff : kLpfOff;
            return t.getFloatValue();
        });
}

juce::ParameterID pid (const juce::String& id, int hint) { return juce::ParameterID { id, hint }; }

// An octave takes a few whole values. The framework's integer parameter does
// not call itself discrete, so hosts would offer a continuous control (VST3
// step count 0, no LV2 scale points); this one does.
struct OctaveParameter final : juce::AudioParameterInt
{
    using juce::AudioParameterInt::AudioParameterInt;
    bool isDiscrete() const override { return true; }
};

} // namespace

juce::String deckPrefix (int deck) { return deck == 0 ? "l" : "r"; }

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto dbAttributes = juce::AudioParameterFloatAttributes().withLabel ("dB");
    const Range gainRange (-12.0f, 12.0f, 0.01f);

    for (int deck = 0; deck < 2; ++deck)
    {
        const auto prefix = deckPrefix (deck);
        const auto display = juce::String (deck == 0 ? "L " : "R ");

        for (int band = 0; band < 4; ++band)
        {
            const juce::String name (kBandNames[band]);
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                pid (prefix + name + "Gain", 0), display + name + " Gain", gainRange, 0.0f, dbAttributes));
            layout.add (std::make_unique<OctaveParameter> (
                pid (prefix + name + "Oct", 0), display + name + " Octave",
                kOctMin[band], kOctMax[band], kOctDefault[band]));
            layout.add (std::make_unique<juce::AudioParameterBool> (
                pid (prefix + name + "On", 0), display + name + " On", true));
        }

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            pid (prefix + "Trim", 0), display + "Output", gainRange, 0.0f, dbAttributes));
    }

    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("mode", 0), "Mode", juce::StringArray { "L/R", "M/S" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("link", 0), "Link", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("osLive", 0), "Oversampling (Live)", juce::StringArray { "Off", "2x", "4x", "8x", "16x" }, 2));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("osRender", 0), "Oversampling (Render)",
        juce::StringArray { "Off", "2x", "4x", "8x", "16x", "32x", "64x", "128x" }, 4));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("osGlobal", 0), "Oversampling Global", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("tuneOn", 0), "Tune", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("tuneKey", 0), "Key",
        juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("pitch", 0), "Pitch", juce::StringArray { "440", "432" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("response", 0), "Analyser Averaging", juce::StringArray { "MOM", "SHORT", "INT" }, 1));

    for (int deck = 0; deck < 2; ++deck)
    {
        const auto prefix = deckPrefix (deck);
        const auto display = juce::String (deck == 0 ? "L " : "R ");
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            pid (prefix + "HpfFreq", 2), display + "HPF", endFilterRange (true), kHpfOff, endFilterText (true)));
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            pid (prefix + "LpfFreq", 2), display + "LPF", endFilterRange (false), kLpfOff, endFilterText (false)));
    }

    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("auto_output", 2), "Output Auto", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("an_display", 2), "Analyser Display", juce::StringArray { "BAR", "CURVE" }, 1));
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        pid ("assist_intensity", 2), "ASSIST Intensity", juce::StringArray { "MILD", "MODERATE", "AGGRESSIVE" }, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("assist_run", 2), "ASSIST Run", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (pid ("eqPhase", 4), "EQ Phase Trace", false));

    return layout;
}

} // namespace merrow::params
