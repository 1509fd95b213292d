// Loads the built VST3 the way a DAW does and checks what the host sees.

#include "tools/host/HostSupport.h"

#include "support/ExpectedParameters.h"

#include <gtest/gtest.h>

namespace
{
// EXPECT rather than ASSERT lets a null plug-in be returned with the loader's error text attached;
// each caller then ASSERTs, so only that test stops.
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::String error;
    auto plugin = merrow::host::loadPlugin (juce::File (MERROW_VST3_PATH), 48000.0, 512, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Builds a layout with one input bus and one output bus, for checkBusesLayoutSupported.
juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}
} // namespace

TEST (HostedVst3, NameAndParametersAsTheHostSeesThem)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Merrow");

    // The 44 of the plug-in, in order; the VST3 wrapper adds its host bypass
    // switch and its program selector after them.
    auto& params = plugin->getParameters();
    ASSERT_GE (params.size(), 44);
    ASSERT_LE (params.size(), 46);
    // Any entry past the first 44 must be one of the wrapper's two names; names are read with a
    // 100-character limit.
    for (int i = 44; i < params.size(); ++i)
        EXPECT_TRUE (params[i]->getName (100) == "Bypass" || params[i]->getName (100) == "Program") << params[i]->getName (100);
    for (int i = 0; i < 44; ++i)
    {
        // kExpected must list the parameters in the host's order, and SCOPED_TRACE tags every
        // failure with the parameter's id.
        const auto& e = merrow::test::kExpected[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (params[i]->getName (100), juce::String (e.name));
        EXPECT_EQ (params[i]->getCurrentValueAsText(), juce::String (e.defaultText));
        EXPECT_EQ (params[i]->getLabel(), juce::String (e.label));
        EXPECT_TRUE (params[i]->isAutomatable());
        // A freshly loaded instance must sit exactly at its defaults.
        EXPECT_EQ (params[i]->getDefaultValue(), params[i]->getValue());
    }
}

// The host's program list (the SDK validator's program scan): every program
// has a name.
TEST (HostedVst3, EveryProgramHasAName)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    ASSERT_GE (plugin->getNumPrograms(), 1);
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_FALSE (plugin->getProgramName (i).trim().isEmpty()) << "program " << i;
}

TEST (HostedVst3, AcceptsMonoAndStereoOnly)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    using S = juce::AudioChannelSet;
    // ok is the answer the plug-in must give: matching mono or stereo buses only, so mono into
    // stereo and 5.1 are refused.
    struct Case { S in, out; bool ok; };
    const Case cases[] = {
        { S::stereo(), S::stereo(), true },
        { S::mono(), S::mono(), true },
        { S::mono(), S::stereo(), false },
        { S::create5point1(), S::create5point1(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout (c.in, c.out)), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (HostedVst3, StateSavedByOneInstanceLoadsIntoAnother)
{
    auto a = loadVst3();
    auto b = loadVst3();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    auto& pa = a->getParameters();
    // The fixed seed makes every run set the same values.
    juce::Random rng (99);
    for (int i = 0; i < 44; ++i)
    {
        // This parameter is left at its value in both instances.
        if (juce::String (merrow::test::kExpected[i].id) == "assist_run")
            continue;
        const int steps = pa[i]->getNumSteps();
        float v = rng.nextFloat();
        // A stepped parameter gets k/(steps-1); with 4 steps that is 0, 1/3, 2/3 or 1, so the
        // value lands exactly on a step. The largest int step count marks a continuous parameter,
        // which keeps its random value.
        if (steps > 1 && steps < 0x7fffffff)
            v = (float) rng.nextInt (steps) / (float) (steps - 1);
        pa[i]->setValueNotifyingHost (v);
    }

    juce::MemoryBlock state;
    a->getStateInformation (state);
    // State of 8 bytes or less fails the test.
    ASSERT_GT (state.getSize(), 8u);
    b->setStateInformation (state.getData(), (int) state.getSize());

    auto& pb = b->getParameters();
    // Comparing display text covers both stepped choices and rounded continuous values.
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ (pb[i]->getCurrentValueAsText(), pa[i]->getCurrentValueAsText()) << merrow::test::kExpected[i].id;
}

TEST (HostedVst3, ProcessesAudio)
{
    auto plugin = loadVst3();
    ASSERT_NE (plugin, nullptr);
    // Prepares again with the same rate and block size before the first block.
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    // The left channel is a sine and the right a constant 0.5, so each channel carries different
    // content.
    for (int i = 0; i < 512; ++i)
        buffer.setSample (0, i, std::sin (i * 0.1f)), buffer.setSample (1, i, 0.5f);
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    // Checks only that every output sample is finite, not its level.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    plugin->releaseResources();
}
