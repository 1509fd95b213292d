// After prepareToPlay, processBlock allocates nothing, takes no lock and
// never sleeps or touches a file, at every oversampling factor and across
// factor switches.

#include "plugin/PluginProcessor.h"
#include "support/BusySettings.h"
#include "support/ProcessorParameters.h"

#include "support/RealtimeChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
using merrow::test::setReal;

void fill (juce::AudioBuffer<float>& b, std::mt19937& rng)
{
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, d (rng));
}

// Every band, both end filters, M/S, unlinked: every stage of the path runs.
void busySettings (MerrowProcessor& p)
{
    for (const auto& [id, value] : merrow::test::kBusySettings)
        setReal (p, id, value);
}

merrow::test::RealtimeCounts processWatched (MerrowProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    merrow::test::ScopedRealtimeWatch watch;
    p.processBlock (b, midi);
    return watch.counts();
}
} // namespace

TEST (RealtimeSafety, ProcessBlockIsCleanAtEveryFactor)
{
    for (bool offline : { false, true })
    {
        for (int index = 0; index <= (offline ? 7 : 4); ++index)
        {
            MerrowProcessor p;
            busySettings (p);
            setReal (p, offline ? "osRender" : "osLive", (float) index);
            p.setNonRealtime (offline);
            p.getSpectrumTap().enabled.store (true);  // as with the editor open
            p.getProbe().setOn (! offline);
            p.startAssist();
            p.prepareToPlay (48000, 512);

            std::mt19937 rng (1);
            juce::AudioBuffer<float> b (2, 512);
            for (int block = 0; block < 40; ++block)
            {
                fill (b, rng);
                if (block == 20)
                    setReal (p, "lMid1Gain", -6.0f);  // ramps and redesigns while watched
                const auto c = processWatched (p, b);
                ASSERT_TRUE (c.clean()) << (offline ? "render " : "live ") << index << " block " << block
                                        << ": allocations " << c.allocations << ", locks " << c.locks
                                        << ", sleeps " << c.sleeps << ", file calls " << c.files;
            }
        }
    }
}

TEST (RealtimeSafety, RecoveringFromBrokenInputAllocatesNothing)
{
    // An upstream plug-in sends a NaN in every block: each block is silenced
    // and the path restarted, on the audio thread, for as long as it lasts.
    MerrowProcessor p;
    busySettings (p);
    setReal (p, "osLive", 2.0f);
    p.getSpectrumTap().enabled.store (true);
    p.startAssist();
    p.prepareToPlay (48000, 512);

    std::mt19937 rng (5);
    juce::AudioBuffer<float> b (2, 512);
    merrow::test::RealtimeCounts total;
    for (int block = 0; block < 100; ++block)
    {
        fill (b, rng);
        b.setSample (block % 2, (block * 37) % 512, std::numeric_limits<float>::quiet_NaN());
        const auto c = processWatched (p, b);
        total.allocations += c.allocations;
        total.locks += c.locks;
        total.sleeps += c.sleeps;
        total.files += c.files;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (b.getSample (ch, i))) << "block " << block;
    }
    EXPECT_TRUE (total.clean()) << "allocations " << total.allocations << ", locks " << total.locks
                                << ", sleeps " << total.sleeps << ", file calls " << total.files;
}

TEST (RealtimeSafety, FactorAndLiveRenderSwitchesAllocateNothing)
{
    MerrowProcessor p;
    busySettings (p);
    p.prepareToPlay (44100, 256);
    std::mt19937 rng (2);
    juce::AudioBuffer<float> b (2, 256);

    // Each switch is followed by a quiet block: only the switch block may
    // report the new latency to the host, which the framework does under its
    // listener lock; nothing may allocate, ever.
    const struct { const char* id; float value; bool offline; } switches[] = {
        { "osLive", 4, false }, { "osLive", 0, false }, { "osLive", 1, false },
        { "osRender", 7, true }, { "osRender", 5, true }, { "osLive", 3, false }, { "osRender", 0, true },
    };
    for (const auto& s : switches)
    {
        setReal (p, s.id, s.value);
        p.setNonRealtime (s.offline);
        fill (b, rng);
        const auto atSwitch = processWatched (p, b);
        EXPECT_EQ (atSwitch.allocations, 0) << s.id << " " << s.value;
        EXPECT_LE (atSwitch.locks, 1) << s.id << " " << s.value;
        EXPECT_EQ (atSwitch.sleeps, 0);
        EXPECT_EQ (atSwitch.files, 0);
        EXPECT_EQ (p.getFactorIndex(), (int) s.value);

        fill (b, rng);
        const auto after = processWatched (p, b);
        EXPECT_TRUE (after.clean()) << s.id << " " << s.value << ": allocations " << after.allocations
                                    << ", locks " << after.locks;
    }
}

TEST (RealtimeSafety, AHostRaisingAssistFromTheAudioThreadAllocatesNothing)
{
    // The first change of a parameter that has a listener, made on the audio
    // thread (the LV2 wrapper sends every value on its first run).
    MerrowProcessor p;
    p.prepareToPlay (48000, 512);
    auto* run = p.getParameters().getParameter ("assist_run");
    ASSERT_NE (run, nullptr);

    merrow::test::RealtimeCounts c;
    std::thread audio ([&] {
        merrow::test::ScopedRealtimeWatch watch;
        run->setValueNotifyingHost (1.0f);
        c = watch.counts();
    });
    audio.join();
    // The framework notifies a parameter's listeners under locks of its own,
    // uncontended here: the parameter's listener lock, and the processor's,
    // taken for each read of the processor's listener list (its length, then
    // each listener). Nothing else may happen.
    EXPECT_EQ (c.allocations, 0);
    EXPECT_LE (c.locks, 3);
    EXPECT_EQ (c.sleeps, 0);
    EXPECT_EQ (c.files, 0);
}

TEST (RealtimeSafety, TheWatchSeesAllocationsLocksAndFileCalls)
{
    // The instrument itself: a watched allocation, lock and file read count.
    const auto path = juce::File::createTempFile ("watch").getFullPathName().toStdString();
    if (FILE* f = std::fopen (path.c_str(), "w"))
    {
        std::fputs ("x", f);
        std::fclose (f);
    }

    merrow::test::ScopedRealtimeWatch watch;
    auto* v = new std::vector<int> (100);
    std::mutex m;
    m.lock();
    m.unlock();
    char byte = 0;
    const int fd = ::open (path.c_str(), O_RDONLY);
    const auto got = fd >= 0 ? ::read (fd, &byte, 1) : -1;
    if (fd >= 0)
        ::close (fd);
    const auto c = watch.counts();
    delete v;
    std::remove (path.c_str());

    EXPECT_EQ (got, 1);
    EXPECT_GE (c.allocations, 1);
    EXPECT_GE (c.locks, 1);
    EXPECT_GE (c.files, 3);
}
