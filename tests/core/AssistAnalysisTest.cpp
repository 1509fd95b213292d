// ASSIST maths without the processor: the band ladder read from a scope,
// the shelf averages and their bisection, the log lines, and the listening
// engine driven with a clock the test controls.

#include "analysis/SpectrumScope.h"
#include "assist/AssistAnalysis.h"
#include "assist/AssistEngine.h"
#include "assist/SpectrumBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using fw::SpectrumBands;
using Levels = std::array<float, SpectrumBands::kBands>;
namespace A = fw::merrow::Assist;

// Fills the scope's mean power with a shape: power(f) per bin, bin 0 left at 0.
void fillScope (fw::SpectrumScope& scope, double rate, const std::function<double (double)>& power)
{
    scope.prepare (rate);
    const double binHz = scope.sampleRate / scope.size;
    for (int k = 1; k < scope.bins; ++k)
        scope.output[(size_t) k] = (float) power (k * binHz);
}

double pinkPower (double f) { return 1.0e-3 / f; }

Levels read (const fw::SpectrumScope& scope, bool resolveTones = true)
{
    Levels levels {};
    SpectrumBands().readLadder (scope, levels, resolveTones);
    return levels;
}

Levels flatLevels (double low, double mid, double high)
{
    Levels l {};
    for (int k = 0; k < SpectrumBands::kBands; ++k)
        l[(size_t) k] = (float) (k <= SpectrumBands::kLowLast ? low : k <= SpectrumBands::kMidLast ? mid : k <= SpectrumBands::kHighLast ? high : 0.0);
    return l;
}
} // namespace

TEST (AssistLadder, CentresRunFromTwentySixAndAHalfHertzToEighteenSevenHundredInThirdOctaves)
{
    const SpectrumBands bands;
    EXPECT_FLOAT_EQ (bands.centre (0), 26.5f);
    EXPECT_NEAR (bands.centre (1), 32.74, 0.01);
    EXPECT_NEAR (bands.centre (2), 40.46, 0.01);
    EXPECT_NEAR (bands.centre (9), 177.9, 0.05);
    EXPECT_NEAR (bands.centre (10), 219.9, 0.05);
    EXPECT_NEAR (bands.centre (20), 1824.1, 0.1);
    EXPECT_NEAR (bands.centre (21), 2253.9, 0.1);
    EXPECT_NEAR (bands.centre (30), 15133.92, 0.05);
    EXPECT_FLOAT_EQ (bands.centre (31), 18700.0f);

    // The regions' edges sit where the region rules put them.
    EXPECT_LT (bands.centre (SpectrumBands::kLowLast), 200.0f);
    EXPECT_GE (bands.centre (SpectrumBands::kMidFirst), 200.0f);
    EXPECT_LT (bands.centre (SpectrumBands::kMidLast), 2000.0f);
    EXPECT_GE (bands.centre (SpectrumBands::kHighFirst), 2000.0f);
    EXPECT_LE (bands.centre (SpectrumBands::kHighLast) * 1.122462f, 20000.0f);
    EXPECT_GT (bands.centre (31) * 1.122462f, 20000.0f);
}

TEST (AssistLadder, PinkReadsFlatAndWhiteRisesThreeDecibelsPerOctaveAtEveryRate)
{
    // At 44.1 to 192 kHz (frames of 32768 to 131072 points) a pink mean power
    // spectrum reads the same level in every band, and white rises by
    // 3.0103 dB per octave: the reading is against pink, whatever the rate.
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        fw::SpectrumScope scope;

        fillScope (scope, rate, pinkPower);
        const auto pink = read (scope);
        for (int k = 0; k < SpectrumBands::kBands; ++k)
            EXPECT_NEAR (pink[(size_t) k], pink[10], 0.1) << "band " << k;

        fillScope (scope, rate, [] (double) { return 1.0e-6; });
        const auto white = read (scope);
        const SpectrumBands bands;
        for (int k = 1; k < SpectrumBands::kBands; ++k)
        {
            const double expected = 3.0103 * std::log2 (bands.centre (k) / bands.centre (10));
            EXPECT_NEAR (white[(size_t) k] - white[10], expected, 0.1) << "band " << k;
        }
    }
}

TEST (AssistLadder, LevelsAreCalibratedToPinkAndFloored)
{
    fw::SpectrumScope scope;

    // Ten decibels more power reads ten decibels higher, in every band.
    fillScope (scope, 48000.0, pinkPower);
    const auto base = read (scope);
    fillScope (scope, 48000.0, [] (double f) { return 10.0 * pinkPower (f); });
    const auto louder = read (scope);
    for (int k = 0; k < SpectrumBands::kBands; ++k)
        EXPECT_NEAR (louder[(size_t) k] - base[(size_t) k], 10.0, 0.01);

    // An empty scope (nothing heard) reads the floor, not minus infinity.
    scope.prepare (48000.0);
    for (float level : read (scope))
        EXPECT_FLOAT_EQ (level, -96.0f);
}

TEST (AssistLadder, ATonePokingOutOfPinkReadsAboveTheMeanOnlyWhenTonesAreResolved)
{
    // A pure tone on a pink floor, up where one grid point spans many bins:
    // with tones resolved the points around it read the tone's peak rather
    // than the power averaged over the point, which lifts its band. Read
    // plainly, the same band reads the mean. Far from the tone the two agree.
    fw::SpectrumScope scope;
    fillScope (scope, 48000.0, pinkPower);
    const SpectrumBands bands;
    const int band = 28;
    const double binHz = scope.sampleRate / scope.size;
    const int toneBin = (int) std::lround (bands.centre (band) / binHz);
    scope.output[(size_t) toneBin] = 1.0e4f * (float) pinkPower (bands.centre (band));

    const auto resolved = read (scope, true);
    const auto plain = read (scope, false);
    EXPECT_GT (resolved[band], plain[band] + 0.05);
    EXPECT_NEAR (resolved[3], plain[3], 0.01);
    EXPECT_NEAR (resolved[12], plain[12], 0.01);
}

TEST (AssistShelf, AverageIsZeroAtZeroGainAndGrowsWithGain)
{
    const SpectrumBands bands;
    for (bool low : { true, false })
    {
        SCOPED_TRACE (low ? "low" : "high");
        const double fc = low ? 130.8 : 4186.0;
        EXPECT_EQ (A::shelfAverageDb (bands, low, fc, 0.0, 192000.0), 0.0);

        double previous = -1.0e9;
        for (double g = -12.0; g <= 12.0; g += 1.5)
        {
            const double avg = A::shelfAverageDb (bands, low, fc, g, 192000.0);
            EXPECT_GT (avg, previous);
            EXPECT_LT (std::abs (avg), std::abs (g) + 1e-9);  // a shelf never overshoots its gain
            previous = avg;
        }
    }

    // A shelf far outside its region barely touches it.
    EXPECT_LT (std::abs (A::shelfAverageDb (bands, true, 25.0, 12.0, 48000.0)), 6.0);
    EXPECT_GT (std::abs (A::shelfAverageDb (bands, true, 400.0, 12.0, 48000.0)), 11.0);
}

TEST (AssistShelf, SuggestedGainsMakeTheRegionChangeEachIntensityAsksFor)
{
    const SpectrumBands bands;
    const double lowHz = 130.8, highHz = 4186.0, rate = 96000.0;

    struct Case
    {
        const char* name;
        double lows, highs;
        int intensity;
        double lowTarget, highTarget;  // region change the shelves must make
    };
    const Case cases[] = {
        { "flat", 0.0, 0.0, 1, 0.0, 0.0 },
        { "mild lows +6", 6.0, 0.0, 0, -2.0, 0.0 },
        { "moderate lows +3 highs -3", 3.0, -3.0, 1, -2.0, 2.0 },
        { "aggressive highs -2", 0.0, -2.0, 2, 0.0, 2.0 },
        { "aggressive lows -1.5", -1.5, 0.0, 2, 1.5, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AssistOutcome out;
        A::analyseLevels (bands, flatLevels (c.lows - 7.0, -7.0, c.highs - 7.0), { c.intensity, lowHz, highHz, rate }, out);

        EXPECT_NEAR (out.lowsVsMidsDb, c.lows, 1e-5);
        EXPECT_NEAR (out.highsVsMidsDb, c.highs, 1e-5);

        // The suggested gain is the one whose own region average is the
        // target (not the target itself), to the bisection's precision.
        EXPECT_NEAR (A::shelfAverageDb (bands, true, lowHz, out.lowShelfRawDb, rate), c.lowTarget, 1e-6);
        EXPECT_NEAR (A::shelfAverageDb (bands, false, highHz, out.highShelfRawDb, rate), c.highTarget, 1e-6);
        EXPECT_FALSE (out.lowClamped);
        EXPECT_FALSE (out.highClamped);
        EXPECT_FLOAT_EQ (out.lowShelfDb, out.lowShelfRawDb);
        EXPECT_FLOAT_EQ (out.highShelfDb, out.highShelfRawDb);
        if (c.lowTarget != 0.0)
            EXPECT_GT (std::abs (out.lowShelfRawDb), std::abs (c.lowTarget) + 0.05);
        else
            EXPECT_EQ (out.lowShelfRawDb, 0.0f);
        if (c.highTarget == 0.0)
            EXPECT_EQ (out.highShelfRawDb, 0.0f);
    }
}

TEST (AssistShelf, FlatReadingBisectsToZeroWithinATenBillionth)
{
    const SpectrumBands bands;
    EXPECT_LT (std::abs (A::solveShelfGain (bands, true, 130.8, 0.0, 48000.0)), 1e-10);
    EXPECT_LT (std::abs (A::solveShelfGain (bands, false, 16744.0, 0.0, 48000.0)), 1e-10);
}

TEST (AssistShelf, ClampsAtFourDecibelsAndReportsTheRawGain)
{
    const SpectrumBands bands;

    // AGGRESSIVE with the highs 10 dB under the mids wants more than +4 dB.
    AssistOutcome out;
    A::analyseLevels (bands, flatLevels (0.0, 0.0, -10.0), { 2, 130.8, 4186.0, 48000.0 }, out);
    EXPECT_FLOAT_EQ (out.highShelfDb, 4.0f);
    EXPECT_TRUE (out.highClamped);
    EXPECT_GT (out.highShelfRawDb, 10.0f);
    EXPECT_FALSE (out.lowClamped);

    // Out of reach of ±12 dB altogether: exactly ±12 raw.
    A::analyseLevels (bands, flatLevels (30.0, 0.0, -30.0), { 2, 130.8, 4186.0, 48000.0 }, out);
    EXPECT_EQ (out.lowShelfRawDb, -12.0f);
    EXPECT_EQ (out.highShelfRawDb, 12.0f);
    EXPECT_FLOAT_EQ (out.lowShelfDb, -4.0f);
    EXPECT_TRUE (out.lowClamped);
    EXPECT_TRUE (out.highClamped);

    // Just past 4 dB but within 4.005: held to 4, not reported as clamped.
    const double justOver = A::shelfAverageDb (bands, true, 130.8, -4.004, 48000.0);
    A::analyseLevels (bands, flatLevels (-justOver, 0.0, 0.0), { 2, 130.8, 4186.0, 48000.0 }, out);
    EXPECT_NEAR (out.lowShelfRawDb, -4.004, 1e-5);
    EXPECT_FLOAT_EQ (out.lowShelfDb, -4.0f);
    EXPECT_FALSE (out.lowClamped);
}

TEST (AssistLog, EveryOutcomeLogsItsOwnLine)
{
    AssistOutcome ok;
    ok.ok = true;
    ok.reason = 0;
    ok.lowsVsMidsDb = 5.126f;
    ok.highsVsMidsDb = -10.0f;
    ok.lowShelfDb = -2.345f;
    ok.highShelfDb = 4.0f;
    ok.highClamped = true;

    AssistOutcome tiny = ok;
    tiny.lowsVsMidsDb = -0.001f;
    tiny.highsVsMidsDb = 0.004f;
    tiny.lowShelfDb = -0.0f;
    tiny.highShelfDb = -4.0f;
    tiny.lowClamped = true;
    tiny.highClamped = false;

    auto failure = [] (int reason) { AssistOutcome o; o.reason = reason; return o; };

    struct Case { AssistOutcome outcome; const char* line; };
    const Case cases[] = {
        { ok, "FENWORTH ASSIST [Merrow1]: LOWS 5.13 dB, HIGHS -10.00 dB vs MIDS -> low shelf -2.35, high shelf 4.00 (clamped)\n" },
        { tiny, "FENWORTH ASSIST [Merrow1]: LOWS 0.00 dB, HIGHS 0.00 dB vs MIDS -> low shelf 0.00 (clamped), high shelf -4.00\n" },
        { failure (1), "FENWORTH ASSIST [Merrow1]: no answer (no signal (below -50 dBFS))\n" },
        { failure (2), "FENWORTH ASSIST [Merrow1]: no answer (input clipping during the capture)\n" },
        { failure (3), "FENWORTH ASSIST [Merrow1]: no answer (timed out waiting for audio)\n" },
        { failure (7), "FENWORTH ASSIST [Merrow1]: no answer (timed out waiting for audio)\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (A::outcomeLine (c.outcome), c.line);
}

// --- The listening engine on its own ---------------------------------------

namespace
{
struct Engine
{
    fw::AssistEngine e;
    std::vector<float> left, right;

    explicit Engine (double rate = 1000.0) { e.prepare (rate); }

    void feed (int samples, float level = 0.1f)
    {
        left.assign ((size_t) samples, level);
        right.assign ((size_t) samples, -level);
        const float* ch[] = { left.data(), right.data() };
        e.capture (ch, 2, samples);
    }
};

fw::AssistEngine::Analysis succeed (int* calls = nullptr)
{
    return [calls] (const fw::AssistEngine::Capture&) { if (calls) ++*calls; return fw::AssistEngine::Result { 0 }; };
}
} // namespace

TEST (AssistEngine, ListeningLengthsFollowTheTempo)
{
    struct Case { double bpm, minS, maxS; };
    const Case cases[] = {
        { 0.0, 10, 16 }, { 1.0, 10, 16 }, { 60.0, 12, 16 }, { 120.0, 12, 16 }, { 160.0, 12, 16 },
        { 240.0, 8, 16 }, { 320.0, 6, 12 }, { 480.0, 4, 8 }, { 1000.0, 4, 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        fw::AssistEngine e;
        e.prepare (48000.0);
        e.start (0.0, c.bpm);
        EXPECT_DOUBLE_EQ (e.minSeconds, c.minS);
        EXPECT_DOUBLE_EQ (e.maxSeconds, c.maxS);
        EXPECT_TRUE (e.capturing.load());
        EXPECT_EQ (e.state, 1);
    }
}

TEST (AssistEngine, CaptureMixesToMonoAndStopsWhenFull)
{
    Engine t (1.0);  // 14 samples of capacity, allocated when ASSIST first listens
    ASSERT_EQ (t.e.capacity(), 0);
    t.e.start (0.0, 0.0);
    ASSERT_EQ (t.e.capacity(), 14);
    const auto& mono = t.e.live.load()->mono;
    const auto& meanSquare = t.e.live.load()->meanSquare;

    std::vector<float> a { 0.5f, -0.25f, 0.0f }, b { 0.1f, 0.25f, -0.6f };
    const float* ch[] = { a.data(), b.data() };
    t.e.capture (ch, 2, 3);
    EXPECT_EQ (t.e.captured.load(), 3);
    EXPECT_FLOAT_EQ (mono[0], 0.3f);
    EXPECT_FLOAT_EQ (mono[1], 0.0f);
    EXPECT_FLOAT_EQ (meanSquare[2], 0.18f);
    EXPECT_FLOAT_EQ (t.e.peak.load(), 0.6f);

    // Mono bus: channel 0 alone.
    t.e.capture (ch, 1, 3);
    EXPECT_FLOAT_EQ (mono[3], 0.5f);
    EXPECT_FLOAT_EQ (meanSquare[4], 0.0625f);

    t.feed (100);
    EXPECT_EQ (t.e.captured.load(), 14);

    // Nothing is taken while not capturing.
    t.e.cancel();
    t.e.start (0.0, 0.0);
    t.e.capturing = false;
    t.feed (5);
    EXPECT_EQ (t.e.captured.load(), 0);
}

TEST (AssistEngine, BuffersComeWithTheFirstRunAndFollowTheRateOnlyWhenARunStarts)
{
    // prepareToPlay (and the output guard's restart on the audio thread)
    // allocates nothing; a run allocates 14 s at the prepared rate if the
    // buffers it finds are of another size, and a capture under way before
    // a new rate keeps writing the buffers it had.
    fw::AssistEngine e;
    e.prepare (48000.0);
    EXPECT_EQ (e.capacity(), 0);
    EXPECT_EQ (e.live.load(), nullptr);

    std::vector<float> x (64, 0.5f);
    const float* ch[] = { x.data(), x.data() };
    e.capturing = true;  // even a capture flag without a run writes nowhere
    e.capture (ch, 2, 64);
    EXPECT_EQ (e.captured.load(), 0);

    e.start (0.0, 0.0);
    EXPECT_EQ (e.capacity(), 672000);
    const auto* first = e.live.load();

    e.prepare (96000.0);                 // a new rate: nothing yet
    EXPECT_EQ (e.live.load(), first);
    EXPECT_FALSE (e.capturing.load());
    e.start (0.0, 0.0);
    EXPECT_EQ (e.capacity(), 1344000);
    EXPECT_NE (e.live.load(), first);

    const auto* second = e.live.load();
    e.prepare (96000.0);                 // the same rate: the same buffers
    e.start (0.0, 0.0);
    EXPECT_EQ (e.live.load(), second);
    e.capture (ch, 2, 64);
    EXPECT_EQ (e.captured.load(), 64);
}

TEST (AssistEngine, EachCaptureEndsInItsOutcomeOrKeepsListening)
{
    // Rate 1000 Hz, no tempo: analysed once 10 000 samples are in; gives up
    // at 16 s. The clock is the test's.
    struct Case
    {
        const char* name;
        int samples;
        float level;
        bool playing;
        double pollAtMs;
        int expected;  // -1: still listening
    };
    const Case cases[] = {
        { "full and audible", 10000, 0.1f, true, 10000.0, 0 },
        { "full at once, before the minimum time", 10000, 0.1f, true, 50.0, 0 },
        { "not yet full", 9999, 0.1f, true, 15999.0, -1 },
        { "partial after the limit", 5000, 0.1f, true, 16000.0, 0 },
        { "under a second, playing", 999, 0.1f, true, 16000.0, 1 },
        { "under a second, stopped", 999, 0.1f, false, 16000.0, 3 },
        { "nothing at all, stopped", 0, 0.1f, false, 16000.0, 3 },
        { "quiet", 10000, 0.003f, true, 10000.0, 1 },      // -50.5 dBFS
        { "just audible", 10000, 0.0032f, true, 10000.0, 0 }, // -49.9 dBFS
        { "full scale", 10000, 0.999f, true, 10000.0, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Engine t;
        t.e.start (0.0, 0.0);
        t.feed (c.samples, c.level);
        int calls = 0;
        const auto result = t.e.poll (c.pollAtMs, c.playing, succeed (&calls));
        if (c.expected < 0)
        {
            EXPECT_FALSE (result.has_value());
            EXPECT_TRUE (t.e.isListening());
            EXPECT_TRUE (t.e.capturing.load());
            continue;
        }
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (*result, c.expected);
        EXPECT_EQ (calls, c.expected == 0 ? 1 : 0);
        EXPECT_FALSE (t.e.isListening());
        EXPECT_FALSE (t.e.capturing.load());
        EXPECT_FALSE (t.e.poll (c.pollAtMs + 100.0, c.playing, succeed()).has_value());  // idle now
    }
}

TEST (AssistEngine, OneClippedSampleInAQuietCaptureRefuses)
{
    Engine t;
    t.e.start (0.0, 0.0);
    t.feed (5000, 0.001f);
    std::vector<float> spike { -1.0f }, other { 0.0f };
    const float* ch[] = { other.data(), spike.data() };
    t.e.capture (ch, 2, 1);
    t.feed (5000, 0.001f);
    EXPECT_EQ (t.e.poll (10000.0, true, succeed()), std::optional<int> (2));
}

TEST (AssistEngine, AnalysisSeesTheCapturedProgramme)
{
    Engine t;
    t.e.start (0.0, 0.0);
    t.feed (12000, 0.25f);
    fw::AssistEngine::Capture seen;
    const auto result = t.e.poll (12000.0, true, [&] (const fw::AssistEngine::Capture& c)
    {
        seen = c;
        return fw::AssistEngine::Result { 0 };
    });
    ASSERT_EQ (result, std::optional<int> (0));
    EXPECT_EQ (seen.count, 12000);
    EXPECT_DOUBLE_EQ (seen.sampleRate, 1000.0);
    ASSERT_NE (seen.mono, nullptr);
    EXPECT_FLOAT_EQ (seen.mono[11999], 0.0f);            // (0.25 + -0.25) / 2
    EXPECT_FLOAT_EQ (seen.meanSquare[11999], 0.0625f);
}

TEST (AssistEngine, AReadThatARepreparationOverlapsIsDiscarded)
{
    // The output guard can re-prepare on the audio thread while the tick
    // reads the capture. Simulated here by a re-preparation from inside the
    // analysis: the read is thrown away, the run keeps listening, and, the
    // capture now being empty, it ends at the limit like any starved run.
    for (double newRate : { 1000.0, 2000.0 })  // same size, and a reallocation
    {
        SCOPED_TRACE (newRate);
        Engine t;
        t.e.start (0.0, 0.0);
        t.feed (10000);
        const auto result = t.e.poll (10000.0, true, [&] (const fw::AssistEngine::Capture& c)
        {
            t.e.prepare (newRate);
            volatile float touch = c.mono[c.count - 1];  // still valid memory
            (void) touch;
            return fw::AssistEngine::Result { 0 };
        });
        EXPECT_FALSE (result.has_value());
        EXPECT_TRUE (t.e.isListening());
        EXPECT_EQ (t.e.captured.load(), 0);

        EXPECT_FALSE (t.e.poll (15900.0, true, succeed()).has_value());
        EXPECT_EQ (t.e.poll (16000.0, true, succeed()), std::optional<int> (1));
    }

    // A reset that is still under way when the tick looks: nothing is read.
    Engine t;
    t.e.start (0.0, 0.0);
    t.feed (10000);
    t.e.beginReset();
    int calls = 0;
    EXPECT_FALSE (t.e.poll (10000.0, true, succeed (&calls)).has_value());
    EXPECT_EQ (calls, 0);
    t.e.endReset();
    EXPECT_EQ (t.e.poll (10100.0, true, succeed (&calls)), std::optional<int> (0));
}

TEST (AssistEngine, ARestartWhileTheAudioThreadCapturesStartsFromNothing)
{
    // A run has heard 8192 samples; the audio thread starts a third block of
    // 4096 and the message thread restarts the run meanwhile. Once that block
    // is done, the restarted run has heard at most 4096 samples: polled then,
    // it must still be listening (10 s minimum at 1000 Hz), not finish on the
    // count or the peak the block carried over from the old run. The test
    // hands the audio thread its blocks one by one; it catches the overlap
    // in a few per cent of its rounds.
    constexpr int kRounds = 1000;
    constexpr int kBlock = 4096;

    fw::AssistEngine e;
    e.prepare (1000.0);  // 14 000 samples of capacity
    std::atomic<bool> done { false };
    std::atomic<long> blocks { 0 }, permitted { 0 };

    std::thread audio ([&]
    {
        std::vector<float> left ((size_t) kBlock, 0.1f), right ((size_t) kBlock, -0.1f);
        const float* ch[] = { left.data(), right.data() };
        while (! done.load (std::memory_order_acquire))
        {
            if (blocks.load (std::memory_order_acquire) >= permitted.load (std::memory_order_acquire))
                continue;
            e.capture (ch, 2, kBlock);
            blocks.fetch_add (1, std::memory_order_release);
        }
    });

    auto finishBlocks = [&]
    {
        while (blocks.load (std::memory_order_acquire) < permitted.load (std::memory_order_acquire))
            std::this_thread::yield();
    };

    int finishedEarly = 0;
    for (int i = 0; i < kRounds; ++i)
    {
        e.start (0.0, 0.0);
        permitted += 2;
        finishBlocks();

        permitted += 1;
        e.start (1000.0, 0.0);
        finishBlocks();

        if (e.poll (1100.0, true, succeed()).has_value())
            ++finishedEarly;
        e.cancel();
    }

    done = true;
    audio.join();
    EXPECT_EQ (finishedEarly, 0) << "of " << kRounds << " restarts";
}

TEST (AssistLadder, ReadingTheScopeWhileAHostRepreparesItAtOtherRatesTouchesOnlyLiveMemory)
{
    // A host may re-prepare at another rate from a thread of its own while
    // the service tick reads the scope. The reading is thrown away later (the
    // engine's reset window); until then it must read memory that is still
    // there. Meaningful under AddressSanitizer; a plain build may crash.
    A::Settings settings;
    AssistOutcome out;
    for (int round = 0; round < 40; ++round)
    {
        auto scope = std::make_unique<fw::SpectrumScope>();
        fillScope (*scope, 48000.0, pinkPower);
        std::atomic<bool> reading { false }, done { false };

        std::thread host ([&]
        {
            while (! reading.load (std::memory_order_acquire))
                std::this_thread::yield();
            scope->prepare (192000.0);
            scope->prepare (48000.0);
            scope->prepare (192000.0);
            done = true;
        });

        reading = true;
        while (! done.load (std::memory_order_acquire))
            A::analyseScope (*scope, settings, out);
        host.join();
    }
    SUCCEED();
}

TEST (AssistShelf, AveragesAgreeWithFiguresWorkedOutApart)
{
    // Mean dB change over the region's bands, nine points per band, worked
    // out from the shelf and ladder formulas outside this code.
    struct Case { bool low; double fc, gainDb, rate, expected; };
    const Case cases[] = {
        { true, 130.8, -4.0, 48000.0, -2.8996 },
        { false, 4186.0, 4.0, 48000.0, 2.5381 },
        { true, 130.8, 12.0, 48000.0, 8.5611 },
    };
    const SpectrumBands bands;
    for (const auto& c : cases)
        EXPECT_NEAR (A::shelfAverageDb (bands, c.low, c.fc, c.gainDb, c.rate), c.expected, 5.0e-5)
            << (c.low ? "low " : "high ") << c.fc << " Hz " << c.gainDb << " dB";
}
