// The validation battery for the built plug-in binaries (VST3 and LV2), loaded
// the way a host loads them: lifecycles, a sweep of rates x block sizes x
// signals, automation, parameter texts, state, re-preparation, threads, and
// real-time safety of the audio thread through the hosted plug-in.

#include "BatterySupport.h"

#include "support/RealtimeChecks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace merrow::battery;

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point t)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
}

bool fullGrid()
{
    const char* v = std::getenv ("MERROW_BATTERY_FULL");
    return v != nullptr && std::string (v) == "1";
}

int channelsOf (juce::AudioPluginInstance& p)
{
    return std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
}

// Processes `samples` samples of a signal in blocks from `nextBlock`, checking
// every output block.
template <typename NextBlock>
void run (juce::AudioPluginInstance& p, double rate, int maxBlock, Signal s, int64_t samples,
          NextBlock nextBlock, OutputCheck& check, const std::string& where, std::mt19937& rng)
{
    juce::AudioBuffer<float> buffer (channelsOf (p), maxBlock);
    juce::MidiBuffer midi;
    int64_t pos = 0;
    while (pos < samples)
    {
        const int n = std::min<int> (nextBlock(), maxBlock);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        fill (view, n, s, pos, rate, rng);
        p.processBlock (view, midi);
        check.scan (view, n, p.getTotalNumOutputChannels(), where + " at sample " + std::to_string (pos));
        pos += n;
        if (! check.ok())
            return;
    }
}

class Battery : public ::testing::TestWithParam<Format>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> open (double rate = 48000.0, int block = 512)
    {
        auto p = load (GetParam(), rate, block);
        return p;
    }
};

std::string formatName (const ::testing::TestParamInfo<Format>& info) { return info.param.name; }
} // namespace

//==============================================================================
// Lifecycles

TEST_P (Battery, OpensColdThenWarm)
{
    const auto t0 = Clock::now();
    auto cold = open();
    const double coldMs = msSince (t0);
    ASSERT_NE (cold, nullptr);
    EXPECT_EQ (cold->getName(), "Merrow");
    cold.reset();

    const auto t1 = Clock::now();
    auto warm = open();
    const double warmMs = msSince (t1);
    ASSERT_NE (warm, nullptr);
    EXPECT_EQ (warm->getName(), "Merrow");
    RecordProperty ("cold_open_ms", (int) coldMs);
    RecordProperty ("warm_open_ms", (int) warmMs);
    std::cout << GetParam().name << " cold open " << coldMs << " ms, warm open " << warmMs << " ms\n";
}

TEST_P (Battery, CreatesAndDestroysFiftyTimes)
{
    std::mt19937 rng (5);
    for (int i = 0; i < 50; ++i)
    {
        auto p = open();
        ASSERT_NE (p, nullptr) << "round " << i;
        // Every few rounds the instance also plays, gets its timers started,
        // and is destroyed with them running; the others die before the
        // message loop ever turns (the deferred timer start must not fire into
        // a dead instance).
        if (i % 5 == 0)
        {
            p->prepareToPlay (48000.0, 256);
            OutputCheck check;
            run (*p, 48000.0, 256, Signal::noise, 1024, [] { return 256; }, check, "round " + std::to_string (i), rng);
            EXPECT_TRUE (check.ok()) << check.firstProblem;
            pump (i % 10 == 0 ? 150 : 0);
            p->releaseResources();
        }
    }
    pump (250);  // deferred calls of destroyed instances run here
}

TEST_P (Battery, FourInstancesCreatedAtOnceFromSeveralThreads)
{
    constexpr int kThreads = 4;
    std::unique_ptr<juce::AudioPluginInstance> made[kThreads];
    juce::String errors[kThreads];
    std::atomic<int> done { 0 };
    std::vector<std::thread> threads;
    const auto path = juce::File (GetParam().path);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back ([&, t] {
            made[t] = merrow::host::loadPlugin (path, 48000.0, 512, errors[t]);
            done.fetch_add (1);
        });

    // Creation is handed to the message thread by the framework: keep it turning.
    const auto start = Clock::now();
    while (done.load() < kThreads && msSince (start) < 60000.0)
        pump (10);
    for (auto& t : threads)
        t.join();

    std::mt19937 rng (9);
    for (int t = 0; t < kThreads; ++t)
    {
        ASSERT_NE (made[t], nullptr) << errors[t];
        made[t]->prepareToPlay (48000.0, 512);
        OutputCheck check;
        run (*made[t], 48000.0, 512, Signal::noise, 4096, [] { return 512; }, check, "instance " + std::to_string (t), rng);
        EXPECT_TRUE (check.ok()) << check.firstProblem;
    }
}

//==============================================================================
// The sweep: rates x blocks x signals

namespace
{
constexpr double kRates[] = { 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000, 11025, 50000 };
constexpr int kBlocks[] = { 1, 2, 17, 64, 512, 4096, 8192, 0 };  // 0: random sizes up to the prepared maximum

struct SweepCase
{
    double rate;
    int block;
    Signal signal;
};

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> cases;
    int k = 0;
    for (double rate : kRates)
        for (int block : kBlocks)
        {
            for (Signal s : kSignals)
                // The CI subset: every rate with every block size once, on a
                // rotating signal, so every signal meets every rate.
                if (fullGrid() || (k % 5) == (int) s)
                    cases.push_back ({ rate, block, s });
            ++k;
        }
    return cases;
}
} // namespace

TEST_P (Battery, SweepOfRatesBlocksAndSignalsStaysFiniteBoundedAndFreeOfDenormals)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    busySettings (*p);

    std::mt19937 rng (17);
    int casesRun = 0;
    for (const auto& c : sweepCases())
    {
        const int prepared = c.block == 0 ? 4096 : c.block;
        const std::string where = std::string (GetParam().name) + " " + std::to_string ((int) c.rate) + " Hz, block "
                                  + (c.block == 0 ? std::string ("random") : std::to_string (c.block)) + ", "
                                  + signalName (c.signal);
        SCOPED_TRACE (where);
        p->prepareToPlay (c.rate, prepared);

        // A quarter of a second, but at least a few blocks (and not more than
        // 50000 calls for the one-sample blocks at the high rates).
        const int64_t samples = std::max<int64_t> ((int64_t) (c.rate * 0.25) / (c.block == 1 ? 2 : 1), 3 * (int64_t) prepared);
        std::uniform_int_distribution<int> sizes (1, prepared);
        OutputCheck check;
        check.bound = 16.0;  // the busy settings lift no band by more than 5 dB
        run (*p, c.rate, prepared, c.signal, samples,
             [&] { return c.block == 0 ? sizes (rng) : c.block; }, check, where, rng);
        ASSERT_TRUE (check.ok()) << check.firstProblem;
        // Silence may carry the previous case's tail: a host that prepares
        // with unchanged settings need not restart the plug-in (the clean
        // start is checked on its own below).
        if (c.signal == Signal::noise || c.signal == Signal::square)
            EXPECT_GT (check.peak, 0.01f) << "signal in, nothing out";
        ++casesRun;
    }
    RecordProperty ("cases", casesRun);
    std::cout << GetParam().name << ": " << casesRun << " sweep cases\n";
    p->releaseResources();
}

//==============================================================================
// Automation, texts, state, re-preparation

TEST_P (Battery, RandomAutomationEvery32SamplesWhileProcessing)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto p = open (rate, 512);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (rate, 512);
        std::mt19937 rng (23);
        OutputCheck check;  // the bound is the output guard's own limit
        juce::AudioBuffer<float> buffer (channelsOf (*p), 32);
        juce::MidiBuffer midi;
        const int blocks = (int) (rate * 2.0) / 32;
        for (int b = 0; b < blocks && check.ok(); ++b)
        {
            // The oversampling selectors change only now and then: each change
            // of factor is a real rebuild of the path's latency.
            randomise (*p, rng, b % 64 == 0);
            fill (buffer, 32, b % 200 < 100 ? Signal::noise : Signal::square, (int64_t) b * 32, rate, rng);
            p->processBlock (buffer, midi);
            check.scan (buffer, 32, p->getTotalNumOutputChannels(), "block " + std::to_string (b));
        }
        EXPECT_TRUE (check.ok()) << rate << " Hz: " << check.firstProblem;
        EXPECT_GT (check.peak, 0.0f);
    }
}

TEST_P (Battery, EveryParameterTextRoundTrips)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    auto& params = p->getParameters();
    ASSERT_GE (params.size(), kOwnParameters);
    merrow::host::ParameterTable table;
    int checked = 0;
    for (int i = 0; i < kOwnParameters; ++i)
    {
        auto* param = params[i];
        SCOPED_TRACE (table.idAt (i).toStdString());
        const int steps = param->getNumSteps();
        const bool discrete = steps > 1 && steps < 1000;
        const int points = discrete ? steps : 41;
        for (int k = 0; k < points; ++k)
        {
            const float v = (float) k / (float) (points - 1);
            const auto text = param->getText (v, 1024);
            ASSERT_TRUE (text.isNotEmpty()) << "value " << v;
            // The framework's LV2 host reads a text back only as a number.
            if (std::string (GetParam().name) == "LV2" && text.retainCharacters ("0123456789.-+").length() == 0)
                continue;
            const float back = param->getValueForText (text);
            ASSERT_TRUE (back >= 0.0f && back <= 1.0f) << text << " -> " << back;
            EXPECT_EQ (param->getText (back, 1024), text) << "value " << v << " -> \"" << text << "\" -> " << back;
            if (discrete)
                EXPECT_NEAR (back, v, 0.5f / (float) (steps - 1)) << text;
            ++checked;
        }
    }
    std::cout << GetParam().name << ": " << checked << " text round trips\n";
}

TEST_P (Battery, StateSavedRandomisedAndRestoredExactly)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    std::mt19937 rng (31);
    // An LV2 plug-in tells its host about restored values from its next run:
    // the host sees a restore once a block has been processed.
    auto settle = [&] {
        juce::AudioBuffer<float> b (channelsOf (*p), 256);
        b.clear();
        juce::MidiBuffer midi;
        p->processBlock (b, midi);
        pump (20);
    };
    auto& params = p->getParameters();
    merrow::host::ParameterTable table;
    for (int round = 0; round < 5; ++round)
    {
        // A random session, as the plug-in holds it: the values a host sets
        // are kept at the plug-in's own resolution, so one save and restore
        // settles them first.
        randomise (*p, rng);
        settle();
        juce::MemoryBlock first;
        p->getStateInformation (first);
        p->setStateInformation (first.getData(), (int) first.getSize());
        settle();

        std::vector<float> saved;
        for (int i = 0; i < kOwnParameters; ++i)
            saved.push_back (params[i]->getValue());
        juce::MemoryBlock state;
        p->getStateInformation (state);
        ASSERT_GT (state.getSize(), 8u);

        randomise (*p, rng);
        settle();
        p->setStateInformation (state.getData(), (int) state.getSize());
        settle();
        // The framework's LV2 host keeps its own copy of the values, which a
        // restore does not fully refresh; there the saved bytes are the test.
        if (std::string (GetParam().name) == "VST3")
            for (int i = 0; i < kOwnParameters; ++i)
                EXPECT_EQ (params[i]->getValue(), saved[(size_t) i]) << "round " << round << " " << table.idAt (i);

        juce::MemoryBlock again;
        p->getStateInformation (again);
        EXPECT_EQ (again, state) << "round " << round << ": the restored state saves differently";
    }
}

TEST_P (Battery, SilenceAfterRePreparationIsSilent)
{
    // prepareToPlay clears every filter: what played before must not ring on
    // (with a new block size, so that the host really prepares again).
    auto p = open();
    ASSERT_NE (p, nullptr);
    busySettings (*p);
    std::mt19937 rng (43);
    p->prepareToPlay (48000.0, 512);
    OutputCheck loud;
    run (*p, 48000.0, 512, Signal::square, 48000, [] { return 512; }, loud, "square", rng);
    ASSERT_GT (loud.peak, 0.5f);

    p->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> b (channelsOf (*p), 256);
    juce::MidiBuffer midi;
    std::string peaks;
    float loudest = 0.0f;
    int firstSound = -1;
    for (int block = 0; block < 400; ++block)  // two seconds
    {
        b.clear();
        p->processBlock (b, midi);
        const float peak = b.getMagnitude (0, 256);
        loudest = std::max (loudest, peak);
        if (peak > 0.0f && firstSound < 0)
            firstSound = block;
        if (peak > 0.0f && peaks.size() < 300)
            peaks += std::to_string (block) + ":" + std::to_string (peak) + " ";
    }
    EXPECT_EQ (loudest, 0.0f) << "sound from silence after re-preparation, first in block " << firstSound << ": " << peaks;
}

TEST_P (Battery, RePreparesAtNewRatesWithoutRelease)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    busySettings (*p);
    std::mt19937 rng (41);
    struct Step { double rate; int block; };
    for (const Step s : { Step { 48000, 512 }, Step { 96000, 1024 }, Step { 44100, 64 }, Step { 192000, 4096 }, Step { 22050, 17 }, Step { 48000, 512 } })
    {
        p->prepareToPlay (s.rate, s.block);  // no releaseResources in between
        OutputCheck check;
        check.bound = 16.0;
        run (*p, s.rate, s.block, Signal::noise, (int64_t) (s.rate * 0.2), [&] { return s.block; }, check,
             std::to_string ((int) s.rate) + " Hz", rng);
        EXPECT_TRUE (check.ok()) << check.firstProblem;
        EXPECT_GT (check.peak, 0.05f) << s.rate << " Hz: output died after re-preparation";
    }
}

//==============================================================================
// Threads

TEST_P (Battery, MessageThreadChangesParametersWhileAudioProcesses)
{
    auto p = open();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    OutputCheck check;
    std::thread audio ([&] {
        std::mt19937 rng (3);
        juce::AudioBuffer<float> buffer (channelsOf (*p), 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            fill (buffer, 256, Signal::noise, 0, 48000.0, rng);
            p->processBlock (buffer, midi);
            check.scan (buffer, 256, p->getTotalNumOutputChannels(), "block " + std::to_string (blocks.load()));
            blocks.fetch_add (1);
        }
    });

    std::mt19937 rng (4);
    const auto start = Clock::now();
    int rounds = 0;
    while (msSince (start) < 1500.0)
    {
        randomise (*p, rng, rounds % 10 == 0);
        p->updateHostDisplay();
        juce::MemoryBlock state;
        if (rounds % 7 == 0)
            p->getStateInformation (state);
        pump (5);  // the service timer and deferred notifications
        ++rounds;
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (check.ok()) << check.firstProblem;
    EXPECT_GT (blocks.load(), 10);
    EXPECT_GT (rounds, 10);
}

//==============================================================================
// Real-time safety through the hosted plug-in

namespace
{
struct Watched
{
    merrow::test::RealtimeCounts counts;
    long blocks = 0;
};

// The framework's plug-in wrappers take an uncontended lock of their own
// around each block (the VST3 host and client, four a block; the LV2 ones,
// one), so through a host the watch allows those and nothing more: no
// allocation, no sleep, no file call and no lock beyond the wrappers'
// per-block count. The processor itself takes none
// (tests/core/RealtimeSafetyTest.cpp).
#if MERROW_NO_REALTIME_WATCH
#define MERROW_NEEDS_REALTIME_WATCH() GTEST_SKIP() << "built with a sanitizer: no real-time watch"
#else
#define MERROW_NEEDS_REALTIME_WATCH() (void) 0
#endif

constexpr long kWrapperLocksPerBlock = 4;
constexpr long kWrapperLockSlack = 32;  // the LV2 wrappers' first blocks

#define EXPECT_REALTIME_CLEAN(w, what) \
    do \
    { \
        EXPECT_EQ ((w).counts.sleeps, 0) << what; \
        EXPECT_EQ ((w).counts.files, 0) << what; \
        EXPECT_LE ((w).counts.locks, kWrapperLocksPerBlock * (w).blocks + kWrapperLockSlack) << what; \
        EXPECT_EQ ((w).counts.allocations, 0) << what; \
        std::cout << GetParam().name << ": " << what << "\n"; \
    } while (false)


// Processes on a fresh thread, watched from its very first processBlock.
Watched processWatched (juce::AudioPluginInstance& p, int blocks, int blockSize, std::atomic<bool>* keepGoing = nullptr)
{
    Watched w;
    std::thread audio ([&] {
        std::mt19937 rng (7);
        juce::AudioBuffer<float> buffer (channelsOf (p), blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blockSize; ++b)
            (void) rng();
        merrow::test::ScopedRealtimeWatch watch;
        for (int b = 0; b < blocks || (keepGoing != nullptr && keepGoing->load()); ++b)
        {
            // Filling is the host's work: keep it out of the watch's count by
            // not allocating there (fill allocates nothing).
            fill (buffer, blockSize, Signal::noise, (int64_t) b * blockSize, 48000.0, rng);
            p.processBlock (buffer, midi);
            ++w.blocks;
        }
        w.counts = watch.counts();
    });
    audio.join();
    return w;
}

std::string describe (const merrow::test::RealtimeCounts& c)
{
    return "allocations " + std::to_string (c.allocations) + ", locks " + std::to_string (c.locks) + ", sleeps "
           + std::to_string (c.sleeps) + ", file calls " + std::to_string (c.files);
}
} // namespace

TEST_P (Battery, AudioThreadIsRealtimeSafeFromTheFirstBlock)
{
    MERROW_NEEDS_REALTIME_WATCH();
    for (int os : { 0, 2, 4 })
    {
        auto p = open();
        ASSERT_NE (p, nullptr);
        busySettings (*p);
        setReal (*p, "osLive", (float) os);
        p->prepareToPlay (48000.0, 512);
        const auto w = processWatched (*p, 200, 512);
        EXPECT_REALTIME_CLEAN (w, "oversampling index " << os << ": " << describe (w.counts) << " over " << w.blocks << " blocks");
    }
}

TEST_P (Battery, AudioThreadIsRealtimeSafeWhileAnotherInstancePublishesGlobal)
{
    MERROW_NEEDS_REALTIME_WATCH();
    auto listener = open();
    auto publisher = open();
    ASSERT_NE (listener, nullptr);
    ASSERT_NE (publisher, nullptr);
    setReal (*listener, "osGlobal", 1.0f);
    setReal (*publisher, "osGlobal", 1.0f);
    pump (150);
    listener->prepareToPlay (48000.0, 256);

    std::atomic<bool> keepGoing { true };
    Watched w;
    std::thread audio ([&] { w = processWatched (*listener, 0, 256, &keepGoing); });

    // The publisher walks through the live factors; with GLOBAL on, the
    // listener follows on its audio thread.
    const auto start = Clock::now();
    int step = 0;
    while (msSince (start) < 2500.0)
    {
        setReal (*publisher, "osLive", (float) (step++ % 5));
        pump (120);  // service ticks of both instances carry the choice over
    }
    keepGoing = false;
    audio.join();
    EXPECT_GT (w.blocks, 10);
    EXPECT_REALTIME_CLEAN (w, describe (w.counts) << " over " << w.blocks << " blocks");
}

TEST_P (Battery, AudioThreadIsRealtimeSafeWhileAssistCaptures)
{
    MERROW_NEEDS_REALTIME_WATCH();
    auto p = open();
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 512);
    setReal (*p, "assist_run", 1.0f);  // the host raises the trigger
    pump (350);                        // the service tick starts the run

    std::atomic<bool> keepGoing { true };
    Watched w;
    std::thread audio ([&] { w = processWatched (*p, 0, 512, &keepGoing); });
    const auto start = Clock::now();
    while (msSince (start) < 1500.0)
        pump (50);  // ticks keep checking the capture meanwhile
    keepGoing = false;
    audio.join();
    EXPECT_GT (w.blocks, 10);
    EXPECT_REALTIME_CLEAN (w, describe (w.counts) << " over " << w.blocks << " blocks");

    // The trigger is momentary: the tick put it back. (The framework's LV2
    // host keeps its own copy of the value, which does not follow.)
    const int i = indexOf (*p, "assist_run");
    ASSERT_GE (i, 0);
    if (std::string (GetParam().name) == "VST3")
        EXPECT_LT (p->getParameters()[i]->getValue(), 0.5f);
}

INSTANTIATE_TEST_SUITE_P (Hosted, Battery, ::testing::ValuesIn (formats()), formatName);
