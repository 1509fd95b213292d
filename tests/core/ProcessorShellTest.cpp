// The processor's fixed answers, its bus rule, LINK mirroring and the ASSIST trigger.

#include "plugin/PluginProcessor.h"
#include "support/ProcessorParameters.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>
#include <random>

namespace
{
using merrow::test::real;
using merrow::test::setReal;

using merrow::test::GestureCounter;

// Builds a layout that simply has no bus on a side whose set is disabled, so the disabled cases
// below test a missing bus rather than a present-but-disabled one.
juce::AudioProcessor::BusesLayout layout (juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout l;
    if (! in.isDisabled()) l.inputBuses.add (in);
    if (! out.isDisabled()) l.outputBuses.add (out);
    return l;
}

// The per-deck parameter names without their "l" or "r" prefix; deck 0 is "l" and deck 1 is "r",
// so "l" + suffix and "r" + suffix name the same control on the two decks.
const char* const kDeckSuffixes[] = { "LowGain", "LowOct", "LowOn", "Mid1Gain", "Mid1Oct", "Mid1On", "Mid2Gain",
                                      "Mid2Oct", "Mid2On", "HighGain", "HighOct", "HighOn", "Trim", "HpfFreq", "LpfFreq" };
} // namespace

// Checks the answers the processor gives the host regardless of state: its name, zero tail, no
// MIDI in or out, an editor, and one input and one output bus that are named and stereo by
// default.
TEST (ProcessorShell, ReportsItsNameBusesAndNoMidiOrTail)
{
    MerrowProcessor p;
    EXPECT_EQ (p.getName(), "Merrow");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

// The programs are the factory presets: each sets every parameter (a full
// state, AUTO and LINK on), tells the host about every change and about the
// program change, and a session saved afterwards restores exactly.
TEST (ProcessorShell, ProgramsAreTheFactoryPresets)
{
    MerrowProcessor p;
    const auto& presets = merrow::presets::factory();
    ASSERT_EQ (p.getNumPrograms(), (int) presets.size());
    EXPECT_GE (p.getNumPrograms(), 8);
    for (int i = 0; i < p.getNumPrograms(); ++i)
        EXPECT_EQ (p.getProgramName (i), presets[(size_t) i].name);
    // Indexes on either side of the valid range answer with an empty name.
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (p.getNumPrograms()), "");
    EXPECT_EQ (p.getCurrentProgram(), 0);

    // Counts only change notifications that carry the programChanged flag, so one
    // setCurrentProgram call must produce exactly one.
    struct ProgramWatch : GestureCounter
    {
        int programChanges = 0;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { programChanges += d.programChanged ? 1 : 0; }
    };

    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        SCOPED_TRACE (presets[(size_t) i].name.toStdString());
        // Whatever was set before is replaced.
        for (auto* param : p.juce::AudioProcessor::getParameters())
            param->setValueNotifyingHost (0.37f);
        // Created after the 0.37 writes, so only what the program switch itself sends is counted.
        ProgramWatch watch;
        p.addListener (&watch);
        p.setCurrentProgram (i);
        p.removeListener (&watch);

        EXPECT_EQ (p.getCurrentProgram(), i);
        EXPECT_EQ (watch.programChanges, 1);
        // Every parameter was moved to 0.37 first, so loading any preset has to send at least one
        // change; the begin and end records must then match.
        EXPECT_GT (watch.total(), 0);
        EXPECT_EQ (watch.begins, watch.ends);
        EXPECT_EQ (real (p, "link"), 1.0f);
        EXPECT_EQ (real (p, "auto_output"), 1.0f);
        // assist_run is a trigger: a preset leaves it off, and the loop below skips it.
        EXPECT_EQ (real (p, "assist_run"), 0.0f);
        for (auto* param : p.juce::AudioProcessor::getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            ASSERT_NE (ranged, nullptr);
            // The expected value is the preset value sent through convertTo0to1 and back, so it is
            // compared after the parameter's own range snapping, not as the raw preset number.
            if (ranged->getParameterID() != "assist_run")
                EXPECT_EQ (real (p, ranged->getParameterID()), ranged->convertFrom0to1 (ranged->convertTo0to1 (merrow::presets::valueFor (presets[(size_t) i], *ranged))))
                    << ranged->getParameterID();
        }

        // A session saved now restores every value in another instance.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        MerrowProcessor restored;
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        for (auto* param : p.juce::AudioProcessor::getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            EXPECT_EQ (real (restored, ranged->getParameterID()), real (p, ranged->getParameterID())) << ranged->getParameterID();
        }
    }

    // A program number out of range changes nothing.
    const auto before = real (p, "lHighGain");
    // Both indices are outside the range and are ignored, so the current program stays at the last
    // one loaded in the loop. With 8 programs, 8 and -1 leave it at 7.
    p.setCurrentProgram (p.getNumPrograms());
    p.setCurrentProgram (-1);
    EXPECT_EQ (p.getCurrentProgram(), p.getNumPrograms() - 1);
    EXPECT_EQ (real (p, "lHighGain"), before);
    // Factory program names cannot be renamed.
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getProgramName (0), presets[0].name);
}

TEST (ProcessorShell, OnlyMonoToMonoAndStereoToStereoLayoutsAreSupported)
{
    MerrowProcessor p;
    using S = juce::AudioChannelSet;
    // Each case pairs an input set with an output set and states whether the processor must accept
    // that pair.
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

// Five instances are created and deleted at once, before any message loop has run.
TEST (ProcessorShell, DestroyedBeforeTheMessageLoopRunsLeavesNoTimer)
{
    for (int i = 0; i < 5; ++i)
        delete new MerrowProcessor();
    // The deferred timer starts now run against dead tokens and must do nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    // A surviving instance shows that the deferred start does take effect once the loop turns.
    MerrowProcessor alive;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (alive.isTimerRunning());
}

TEST (ProcessorShell, UnlinkCopiesDeckZeroOntoDeckOneOnTheNextTick)
{
    // Both directions are checked: turning LINK off (0) and turning it on (1). Either change
    // copies deck 0 onto deck 1 at the next tick.
    for (float newLink : { 0.0f, 1.0f })
    {
        MerrowProcessor p;
        // Start in the opposite state so the later write is a real toggle.
        setReal (p, "link", 1.0f - newLink);
        p.tick();  // adopt the starting state

        // Six deck-0 values and one deck-1 value are moved, so seven deck-1 parameters are
        // expected to differ from deck 0 when the copy runs.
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
        // For each parameter index, the number of gestures begun must equal the number ended.
        for (auto& [index, count] : gestures.begins)
            EXPECT_EQ (gestures.ends[index], count);
        // The remembered LINK is the value the last tick adopted, as an int.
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
    // A restore sets the remembered LINK to -1. The next tick then adopts the restored LINK-off
    // state without treating it as a toggle, so deck 1 keeps -5 instead of receiving deck 0's 3.
    EXPECT_EQ (p.getRememberedLink(), -1);
    p.tick();
    EXPECT_EQ (real (p, "rLowGain"), -5.0f);
    EXPECT_EQ (p.getRememberedLink(), 0);

    setReal (p, "link", 1.0f);  // a later change mirrors as usual
    p.tick();
    // Now deck 1 receives deck 0's 3.
    EXPECT_EQ (real (p, "rLowGain"), 3.0f);
}

TEST (ProcessorShell, AssistTriggerSetsTheRequestFlagOnlyWhenOn)
{
    MerrowProcessor p;
    EXPECT_FALSE (p.isRunRequested());
    setReal (p, "assist_run", 0.0f);
    EXPECT_FALSE (p.isRunRequested());
    // A direct call for assist_run at 0.4, and one for another ID at 1.0, both leave the flag
    // clear. Only assist_run set to 1 raises it.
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
        // osLive is set before prepareToPlay so the audio path is built for that value.
        setReal (p, "osLive", 0.0f);
        p.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> in (2, 4096);
        // A fixed seed makes the input the same on every run.
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                in.setSample (c, i, d (rng));

        juce::AudioBuffer<float> out (in);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < out.getNumSamples(); pos += 512)
        {
            // The view aliases out's channel pointers at offset pos, so each processBlock writes
            // straight into out; 4096 / 512 gives eight consecutive blocks.
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, 512);
            p.processBlock (view, midi);
        }
        // Exact byte equality: any gain, filter or rounding change would fail.
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (0, std::memcmp (in.getReadPointer (c), out.getReadPointer (c), sizeof (float) * 4096)) << rate;
    }
}

TEST (ProcessorShell, RestoreOnAHostThreadWhileTheServiceTicksKeepsTheSecondDeck)
{
    // A host (the LV2 wrapper) restores on a thread of its own while the
    // message loop runs the service tick. Every LINK-off session must come
    // back exact on deck 1, whichever moment the tick lands in.
    constexpr int kRestores = 1000;

    // A LINK-on session, restored before each LINK-off one so that every restore is a real change
    // of LINK.
    MerrowProcessor linkedSource;
    setReal (linkedSource, "link", 1.0f);
    juce::MemoryBlock linked;
    linkedSource.getStateInformation (linked);

    // Each session's state block plus the deck-1 values it must restore to.
    struct Session { juce::MemoryBlock block; float rLow, rTrim, rHpf; };
    std::vector<Session> sessions ((size_t) kRestores);
    {
        MerrowProcessor source;
        setReal (source, "link", 0.0f);
        for (int i = 0; i < kRestores; ++i)
        {
            auto& s = sessions[(size_t) i];
            // Worked example for i = 25: rLow = 2 * 0.5 + 0.5 = 1.5, rTrim = -3 - 1 = -4, rHpf =
            // 20 + 25 = 45. Deck 0 gets -1.5, 0 and 10, so a mirror onto deck 1 would be visible.
            s.rLow = (float) (i % 23) * 0.5f + 0.5f;
            s.rTrim = -(float) (i % 11) - 1.0f;
            s.rHpf = (float) (20 + i % 60);
            setReal (source, "lLowGain", -s.rLow);
            setReal (source, "rLowGain", s.rLow);
            setReal (source, "lTrim", 0.0f);
            setReal (source, "rTrim", s.rTrim);
            setReal (source, "lHpfFreq", 10.0f);
            setReal (source, "rHpfFreq", s.rHpf);
            // The expected values are read back after setting, so they are the parameters' snapped
            // values and not the raw numbers.
            s.rLow = real (source, "rLowGain");
            s.rTrim = real (source, "rTrim");
            s.rHpf = real (source, "rHpfFreq");
            source.getStateInformation (s.block);
        }
    }

    MerrowProcessor p;
    std::atomic<int> ticks { 0 };
    std::atomic<bool> done { false };
    std::atomic<int> lost { 0 };
    std::atomic<int> firstLost { -1 };

    std::thread host ([&]
    {
        // Spins until the message thread has completed n more ticks than it had at the moment of
        // the call.
        auto waitTicks = [&] (int n)
        {
            const int target = ticks.load() + n;
            while (ticks.load() < target)
                std::this_thread::yield();
        };

        for (int i = 0; i < kRestores; ++i)
        {
            p.setStateInformation (linked.getData(), (int) linked.getSize());
            // Two ticks guarantee that at least one whole tick runs after the restore has
            // returned.
            waitTicks (2);
            const auto& s = sessions[(size_t) i];
            p.setStateInformation (s.block.getData(), (int) s.block.getSize());
            waitTicks (2);
            if (real (p, "rLowGain") != s.rLow || real (p, "rTrim") != s.rTrim || real (p, "rHpfFreq") != s.rHpf)
            {
                int none = -1;
                // Only the first failing index is kept; later failures lose the exchange and only
                // raise the count.
                firstLost.compare_exchange_strong (none, i);
                ++lost;
            }
        }
        done = true;
    });

    // The message thread: bursts of ticks, with the loop turning in between.
    auto* mm = juce::MessageManager::getInstance();
    while (! done.load())
    {
        // done is checked inside the burst too, so the loop stops ticking soon after the host
        // thread finishes.
        for (int k = 0; k < 50 && ! done.load(); ++k)
        {
            p.tick();
            ++ticks;
        }
        // A zero timeout turns the loop once, letting queued messages and timers run between
        // bursts.
        mm->runDispatchLoopUntil (0);
    }
    host.join();

    EXPECT_EQ (lost.load(), 0) << "first lost at restore " << firstLost.load();
}

TEST (ProcessorShell, LinkToggleWithMatchingDecksSendsNoGesture)
{
    // End-filter values whose snapped and unsnapped readings differ in the
    // last bits: toggling LINK with both decks equal must leave the host's
    // automation alone.
    struct Case { const char* suffix; float value; };
    const Case cases[] = {
        { "HpfFreq", 38.0f }, { "HpfFreq", 39.0f }, { "HpfFreq", 45.0f }, { "HpfFreq", 46.0f }, { "HpfFreq", 48.0f },
        { "LpfFreq", 21000.0f }, { "LpfFreq", 23000.0f }, { "LpfFreq", 17321.0f },
        { "LowGain", 3.3f }, { "Trim", -7.1f },
    };

    for (const auto& c : cases)
    {
        for (float newLink : { 0.0f, 1.0f })
        {
            MerrowProcessor p;
            // Both decks are given the same value while LINK is in its starting state, and a tick
            // adopts that state before listening begins.
            setReal (p, "link", 1.0f - newLink);
            setReal (p, juce::String ("l") + c.suffix, c.value);
            setReal (p, juce::String ("r") + c.suffix, c.value);
            p.tick();
            // Precondition: the two decks must read back identically, or the toggle would have
            // something to copy.
            ASSERT_EQ (real (p, juce::String ("l") + c.suffix), real (p, juce::String ("r") + c.suffix));

            GestureCounter gestures;
            p.addListener (&gestures);
            setReal (p, "link", newLink);
            p.tick();
            p.removeListener (&gestures);

            EXPECT_EQ (gestures.total(), 0) << c.suffix << " " << c.value << " LINK -> " << newLink;
        }
    }
}

TEST (ProcessorShell, BlocksBeforeAnyPrepareLeaveTheAudioAlone)
{
    // Hosts may run a block before preparing; nothing is built yet.
    for (float osLive : { 0.0f, 1.0f, 2.0f, 4.0f })
    {
        MerrowProcessor p;
        setReal (p, "osLive", osLive);
        // A non-neutral gain, so any processing at all would change the samples.
        setReal (p, "lLowGain", 6.0f);
        juce::AudioBuffer<float> buffer (2, 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i + (float) c));
        const juce::AudioBuffer<float> before (buffer);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (0, std::memcmp (before.getReadPointer (c), buffer.getReadPointer (c), sizeof (float) * 256)) << osLive;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Defined under address or thread sanitizer, detected through the GCC macros or through clang's
 // __has_feature.
 #define MERROW_TEST_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define MERROW_TEST_SANITIZED 1
 #endif
#endif

TEST (ProcessorShell, AHugeAnnouncedBlockCostsWhatTheLongestSliceCosts)
{
    // Blocks are processed in slices of at most 2048 samples, so the audio
    // path is sized for that, whatever a host announces.
   #ifdef MERROW_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer owns the heap; its figures are not the program's";
   #else
    // mallinfo2 is glibc's: uordblks counts bytes in use from the heap arenas and hblkhd counts
    // bytes in mmapped blocks; their sum is the heap in use.
    auto heapInUse = [] { const auto m = mallinfo2(); return (double) m.uordblks + (double) m.hblkhd; };

    auto prepared = [] (int block)
    {
        auto p = std::make_unique<MerrowProcessor>();
        setReal (*p, "osLive", 4.0f);
        setReal (*p, "lLowGain", 5.0f);
        setReal (*p, "rHighGain", -4.0f);
        p->prepareToPlay (48000.0, block);
        return p;
    };

    const double before = heapInUse();
    auto slice = prepared (2048);
    const double sliceCost = heapInUse() - before;
    auto huge = prepared (65536);
    // Both the baseline and the first instance's cost are subtracted, leaving only what the
    // 65536-sample instance added.
    const double hugeCost = heapInUse() - before - sliceCost;
    // The larger announcement may cost at most about 1 MB (1.0e6 bytes) more than the 2048-sample
    // one.
    EXPECT_LT (hugeCost, sliceCost + 1.0e6) << "2048: " << sliceCost / 1048576.0 << " MiB, 65536: " << hugeCost / 1048576.0 << " MiB";

    // And the same audio comes out of both.
    juce::AudioBuffer<float> a (2, 65536);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            a.setSample (c, i, 0.3f * std::sin (0.013f * (float) i * (float) (c + 1)));
    juce::AudioBuffer<float> b (a);
    juce::MidiBuffer midi;
    // Each processes the whole 65536-sample buffer in one call, even though one was prepared for
    // 2048; identical output shows that the announced size does not change the sound.
    slice->processBlock (a, midi);
    huge->processBlock (b, midi);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * 65536)) << c;
   #endif
}
