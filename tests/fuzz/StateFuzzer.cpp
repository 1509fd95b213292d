// libFuzzer target for the session state. Whatever bytes the host hands to
// setStateInformation, afterwards every parameter is finite and in its range,
// no ASSIST run has been asked for, the state saves into a block that restores
// to the same values in another instance, and one block of audio comes out
// finite. Anything else aborts with a message (and AddressSanitizer and
// UndefinedBehaviorSanitizer catch the rest).
//
// Two instances live for the whole run; each input first restores a fixed
// present-format state, so that what an input restores doesn't depend on the
// inputs before it. The audio path is prepared once (preparing builds every
// oversampler, which would take most of the time of an input), so its filters
// carry on from input to input.

#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

namespace
{
[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "\nstate fuzzer: %s\n", what.c_str());
    std::fflush (stderr);
    std::abort();
}

juce::Array<juce::AudioProcessorParameter*> parametersOf (MerrowProcessor& p)
{
    return static_cast<juce::AudioProcessor&> (p).getParameters();
}

std::string saveState (MerrowProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

void restoreState (MerrowProcessor& p, const std::string& block)
{
    p.setStateInformation (block.data(), (int) block.size());
}

constexpr int kBlockSize = 64;

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    MerrowProcessor subject, mirror;
    std::string baseline, other;

    Fixture()
    {
        // The baseline moves every parameter off its default; the other state
        // moves them the other way.
        for (auto* param : parametersOf (subject))
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            if (ranged->paramID == "assist_run")
                continue;
            ranged->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 0.7f : 0.3f);
            dynamic_cast<juce::RangedAudioParameter*> (parametersOf (mirror)[param->getParameterIndex()])
                ->setValueNotifyingHost (ranged->getDefaultValue() < 0.5f ? 0.4f : 0.1f);
        }

        baseline = saveState (subject);
        other = saveState (mirror);
        subject.prepareToPlay (48000.0, kBlockSize);
    }
};

Fixture& fixture()
{
    // Never destroyed: the framework's singletons outlive every input.
    static auto* f = new Fixture();
    return *f;
}

void checkParameters (MerrowProcessor& p, const char* when)
{
    for (auto* param : parametersOf (p))
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = ranged->getNormalisableRange();
        const float value = p.getParameters().getRawParameterValue (ranged->paramID)->load();
        const float normalised = param->getValue();

        if (! std::isfinite (value) || value < range.start || value > range.end
            || ! (normalised >= 0.0f && normalised <= 1.0f))
            fail (std::string (when) + ": " + ranged->paramID.toStdString() + " = " + std::to_string (value)
                  + " (normalised " + std::to_string (normalised) + ")");
    }
}

void checkSameValues (MerrowProcessor& a, MerrowProcessor& b)
{
    const auto pa = parametersOf (a);

    for (int i = 0; i < pa.size(); ++i)
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*> (pa[i])->paramID;
        const float va = a.getParameters().getRawParameterValue (id)->load();
        const float vb = b.getParameters().getRawParameterValue (id)->load();

        if (std::abs (va - vb) > 1.0e-5f * std::max (1.0f, std::abs (va)))
            fail ("the saved state restores " + id.toStdString() + " as " + std::to_string (vb) + ", not "
                  + std::to_string (va));
    }
}

void checkAudio (MerrowProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, kBlockSize);
    for (int i = 0; i < kBlockSize; ++i)
    {
        const float x = 0.8f * std::sin (0.37f * (float) i);
        buffer.setSample (0, i, x);
        buffer.setSample (1, i, 0.5f * x);
    }

    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < kBlockSize; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                fail ("the instance produced a non-finite sample after the restore");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    // The restore's migration messages would drown the fuzzer's own output.
    std::cerr.rdbuf (nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& f = fixture();

    restoreState (f.subject, f.baseline);
    if (f.subject.getRememberedLink() != -1)
        fail ("the baseline state was refused");

    f.subject.setStateInformation (data, (int) size);
    checkParameters (f.subject, "after the restore");
    if (f.subject.isRunRequested())
        fail ("the restore asked for an ASSIST run");

    const auto saved = saveState (f.subject);
    restoreState (f.mirror, f.other);
    restoreState (f.mirror, saved);
    checkSameValues (f.subject, f.mirror);

    checkAudio (f.subject);
    return 0;
}
