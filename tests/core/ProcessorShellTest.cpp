// The processor's fixed answers, its bus rule, LINK mirroring and the ASSIST trigger.

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
void setReal (MerrowProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getParameters().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float real (MerrowProcessor& p, const juce::String& id)
{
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
    int total() const { int n = 0; for (auto& [k, v] : begins) n += v; return n; }
};

juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    if (! in.isDisabled()) l.inputBuses.add (in);
    if (! out.isDisabled()) l.outputBuses.add (out);
    return l;
}

const char* const kDeckSuffixes[] = { "LowGain", "LowOct", "LowOn", "Mid1Gain", "Mid1Oct", "Mid1On", "Mid2Gain",
                                      "Mid2Oct", "Mid2On", "HighGain", "HighOct", "HighOn", "Trim", "HpfFreq", "LpfFreq" };
} // namespace

TEST (ProcessorShell, FixedAnswersAndPrograms)
{
    MerrowProcessor p;
    EXPECT_EQ (p.getName(), "Merrow");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    p.setCurrentProgram (3);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorShell, BusLayoutRule)
{
    MerrowProcessor p;
    using S = juce::AudioChannelSet;
    struct Case { S in, out; bool ok; };
    const Case cases[] = {
        { S::mono(), S::mono(), true },
        { S::stereo(), S::stereo(), true },
        { S::mono(), S::stereo(), false },
        { S::stereo(), S::mono(), false },
        { S::create5point1(), S::create5point1(), false },
        { S::disabled(), S::stereo(), false },
        { S::stereo(), S::disabled(), false },
        { S::quadraphonic(), S::quadraphonic(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (layout (c.in, c.out)), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST (ProcessorShell, DestroyedBeforeTheMessageLoopRunsLeavesNoTimer)
{
    for (int i = 0; i < 5; ++i)
        delete new MerrowProcessor();
    // The deferred timer starts now run against dead tokens and must do nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    MerrowProcessor alive;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (alive.isTimerRunning());
}

TEST (ProcessorShell, UnlinkCopiesDeckZeroOntoDeckOneOnTheNextTick)
{
    for (float newLink : { 0.0f, 1.0f })
    {
        MerrowProcessor p;
        setReal (p, "link", 1.0f - newLink);
        p.tick();  // adopt the starting state

        setReal (p, "lLowGain", 4.5f);
        setReal (p, "lMid1Oct", 6.0f);
        setReal (p, "lHighOn", 0.0f);
        setReal (p, "lTrim", -2.0f);
        setReal (p, "lHpfFreq", 40.0f);
        setReal (p, "lLpfFreq", 12000.0f);
        setReal (p, "rMid2Gain", 7.0f);

        GestureCounter gestures;
        p.addListener (&gestures);
        setReal (p, "link", newLink);
        EXPECT_EQ (real (p, "rLowGain"), 0.0f);  // nothing until the tick
        p.tick();
        p.removeListener (&gestures);

        for (auto* suffix : kDeckSuffixes)
            EXPECT_EQ (real (p, juce::String ("r") + suffix), real (p, juce::String ("l") + suffix)) << suffix;

        // Only the seven parameters that differed were touched, each in one gesture.
        EXPECT_EQ (gestures.total(), 7);
        for (auto& [index, count] : gestures.begins)
            EXPECT_EQ (gestures.ends[index], count);
        EXPECT_EQ (p.getRememberedLink(), (int) newLink);
    }
}

TEST (ProcessorShell, RestoreThatChangesLinkMirrorsNothing)
{
    MerrowProcessor source;
    setReal (source, "link", 0.0f);
    setReal (source, "lLowGain", 3.0f);
    setReal (source, "rLowGain", -5.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    MerrowProcessor p;  // LINK on, remembered 1
    p.tick();
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (p.getRememberedLink(), -1);
    p.tick();
    EXPECT_EQ (real (p, "rLowGain"), -5.0f);
    EXPECT_EQ (p.getRememberedLink(), 0);

    setReal (p, "link", 1.0f);  // a later change mirrors as usual
    p.tick();
    EXPECT_EQ (real (p, "rLowGain"), 3.0f);
}

TEST (ProcessorShell, AssistTriggerSetsTheRequestFlagOnlyWhenOn)
{
    MerrowProcessor p;
    EXPECT_FALSE (p.isRunRequested());
    setReal (p, "assist_run", 0.0f);
    EXPECT_FALSE (p.isRunRequested());
    p.parameterChanged ("assist_run", 0.4f);
    EXPECT_FALSE (p.isRunRequested());
    p.parameterChanged ("lLowGain", 1.0f);
    EXPECT_FALSE (p.isRunRequested());
    setReal (p, "assist_run", 1.0f);
    EXPECT_TRUE (p.isRunRequested());
}

TEST (ProcessorShell, NeutralDecksPassAudioBitForBit)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        MerrowProcessor p;
        setReal (p, "osLive", 0.0f);
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> in (2, 4096);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                in.setSample (c, i, d (rng));

        juce::AudioBuffer<float> out (in);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < out.getNumSamples(); pos += 512)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, 512);
            p.processBlock (view, midi);
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (0, std::memcmp (in.getReadPointer (c), out.getReadPointer (c), sizeof (float) * 4096)) << rate;
    }
}
