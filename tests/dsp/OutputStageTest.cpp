#include "dsp/OutputStage.h"
#include "dsp/ToneFit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

using fw::merrow::OutputStage;
using namespace merrow::test;

namespace
{

constexpr double kRate = 44100.0;

struct Stereo
{
    std::vector<float> l, r;
    int size() const { return (int) l.size(); }
};

// A stereo pair whose power per sample pair is constant: A·cos and A·sin.
Stereo constantPower (int count, float amplitude = 0.25f)
{
    Stereo s { std::vector<float> ((size_t) count), std::vector<float> ((size_t) count) };
    for (int n = 0; n < count; ++n)
    {
        const double ph = 2.0 * kPi * 1000.0 * n / kRate;
        s.l[(size_t) n] = (float) (amplitude * std::cos (ph));
        s.r[(size_t) n] = (float) (amplitude * std::sin (ph));
    }
    return s;
}

Stereo noisePair (int count, std::uint32_t seed = 1u)
{
    return { makeNoise (count, 0.5f, seed), makeNoise (count, 0.5f, seed + 1000u) };
}

// Runs the stage the way the processing chain does, block by block: record
// the input, let `eq` produce the equalised block from it, apply, meter.
// Returns what leaves the stage.
template <typename Eq>
Stereo runChain (OutputStage& stage, const Stereo& in, int block, int latency, bool autoOn, Eq&& eq,
                 std::vector<double>* gainsPerBlock = nullptr)
{
    Stereo out = in;
    for (int start = 0; start < in.size(); start += block)
    {
        const int n = std::min (block, in.size() - start);
        const float* inChans[] = { in.l.data() + start, in.r.data() + start };
        stage.recordInput (inChans, 2, n);

        for (int i = 0; i < n; ++i)
        {
            out.l[(size_t) (start + i)] = eq (in.l, start + i);
            out.r[(size_t) (start + i)] = eq (in.r, start + i);
        }

        float* outChans[] = { out.l.data() + start, out.r.data() + start };
        stage.apply (outChans, 2, n, latency, autoOn);
        stage.meter (outChans, 2, n);
        if (gainsPerBlock != nullptr)
            gainsPerBlock->push_back (stage.matchGain);
    }
    return out;
}

auto scaledBy (float k)
{
    return [k] (const std::vector<float>& x, int n) { return x[(size_t) n] * k; };
}

auto delayedBy (int d)
{
    return [d] (const std::vector<float>& x, int n) { return n >= d ? x[(size_t) (n - d)] : 0.0f; };
}

void prepare (OutputStage& stage, bool autoOn, float trim0 = 0.0f, float trim1 = 0.0f)
{
    stage.reset (kRate, autoOn);
    stage.resetTrim (0, kRate, trim0);
    stage.resetTrim (1, kRate, trim1);
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

double rmsDb (const std::vector<float>& x, int start)
{
    double sum = 0.0;
    for (size_t i = (size_t) start; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (x.size() - (size_t) start));
}

} // namespace

TEST (OutputStage, TrimGain)
{
    struct Case { float db; double gain; double tolerance; };
    const Case cases[] = {
        { 0.0f, 1.0, 0.0 }, { -0.0004f, 1.0, 0.0 }, { 0.0009f, 1.0, 0.0 }, { -0.0009f, 1.0, 0.0 },
        { 0.001f, std::pow (10.0, 0.00005), 1e-6 }, { 6.0f, std::pow (10.0, 0.3), 1e-6 },
        { 12.0f, std::pow (10.0, 0.6), 1e-6 }, { -12.0f, std::pow (10.0, -0.6), 1e-6 },
    };

    for (const auto& c : cases)
    {
        if (c.tolerance == 0.0)
            EXPECT_EQ (OutputStage::trimGain (c.db), (float) c.gain) << c.db;
        else
            EXPECT_NEAR (OutputStage::trimGain (c.db) / c.gain, 1.0, c.tolerance) << c.db;
    }
    EXPECT_NE (OutputStage::trimGain (0.001f), 1.0f);
    EXPECT_NEAR (OutputStage::trimGain (12.0f), 3.981f, 0.0005f);
}

// AUTO on with a transparent equaliser: both averages see the same power, the
// match gain is exactly 1, and the stage passes the signal bit for bit.
TEST (OutputStage, TransparentChainIsBitExact)
{
    for (int block : { 1, 64, 441, 4096 })
    {
        SCOPED_TRACE (block);
        OutputStage stage;
        prepare (stage, true);
        const auto in = noisePair (3 * 44100);
        const auto out = runChain (stage, in, block, 0, true, delayedBy (0));

        EXPECT_TRUE (sameBits (out.l, in.l));
        EXPECT_TRUE (sameBits (out.r, in.r));
        EXPECT_EQ (stage.matchGain, 1.0);
        EXPECT_EQ (stage.inputAverage, stage.outputAverage);
    }
}

// A broadband +6 dB boost after a stretch at unity: the match gain follows
// the ratio of the two one-second averages towards 0.5, and the level that
// leaves the stage returns to the input's.
TEST (OutputStage, AutoCancelsABoostWithTheOneSecondAverages)
{
    OutputStage stage;
    prepare (stage, true);
    const int flat = 44100;
    const float amplitude = 0.25f;
    const double P = (double) amplitude * amplitude;
    const double d = std::exp (-1.0 / kRate);

    const auto first = constantPower (flat, amplitude);
    runChain (stage, first, 512, 0, true, delayedBy (0));
    ASSERT_EQ (stage.matchGain, 1.0);
    const double start = P * (1.0 - std::pow (d, flat));

    // Two is +6.02 dB in amplitude, four times the power.
    const auto boosted = constantPower (8 * 44100, amplitude);
    std::vector<double> gains;
    const auto out = runChain (stage, boosted, 441, 0, true, scaledBy (2.0f), &gains);

    for (double seconds : { 0.1, 0.5, 1.0, 2.0, 4.0, 8.0 })
    {
        const int j = (int) std::lround (seconds * kRate);
        const double in = P - (P - start) * std::pow (d, j);
        const double o = 4.0 * P - (4.0 * P - start) * std::pow (d, j);
        EXPECT_NEAR (gains[(size_t) (j / 441 - 1)], std::sqrt (in / o), 2e-5) << seconds;
    }
    EXPECT_NEAR (stage.matchGain, 0.5, 1e-4);
    EXPECT_NEAR (rmsDb (out.l, 7 * 44100) - rmsDb (boosted.l, 7 * 44100), 0.0, 0.01);
}

// The match gain is limited to ±12 dB.
TEST (OutputStage, MatchGainClampsAtTwelveDecibels)
{
    struct Case { float eqGain; double clamped; };
    const Case cases[] = { { 8.0f, OutputStage::kMinMatchGain }, { 0.125f, OutputStage::kMaxMatchGain } };

    for (const auto& c : cases)
    {
        OutputStage stage;
        prepare (stage, true);
        const auto in = constantPower (2 * 44100);
        const auto out = runChain (stage, in, 512, 0, true, scaledBy (c.eqGain));
        EXPECT_EQ (stage.matchGain, c.clamped);
        EXPECT_NEAR (std::abs (out.l.back()) / std::abs (in.l.back() * c.eqGain), c.clamped, 1e-6);
    }
    EXPECT_NEAR (OutputStage::kMinMatchGain, std::pow (10.0, -0.6), 1e-15);
    EXPECT_NEAR (OutputStage::kMaxMatchGain, std::pow (10.0, 0.6), 1e-15);
}

// Silence on either side leaves the match gain where it was, never dividing
// by zero.
TEST (OutputStage, SilenceHoldsTheMatchGain)
{
    struct Case { const char* name; bool converge; float inLevel, outScale; int seconds; double expected; };
    const Case cases[] = {
        { "silent input from the start", false, 0.0f, 1.0f, 2, 1.0 },
        { "silent output from the start", false, 0.25f, 0.0f, 2, 1.0 },
        // Long enough for the averages to fall below the silence threshold.
        { "both silent after matching a boost", true, 0.0f, 0.0f, 30, 0.5 },
        { "input silent after matching a boost", true, 0.0f, 2.0f, 30, OutputStage::kMinMatchGain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OutputStage stage;
        prepare (stage, true);
        if (c.converge)
            runChain (stage, constantPower (5 * 44100), 512, 0, true, scaledBy (2.0f));

        // Input silent: the equaliser output is fed from a separate signal.
        const auto loud = constantPower (c.seconds * 44100);
        Stereo in = loud;
        if (c.inLevel == 0.0f)
        {
            std::fill (in.l.begin(), in.l.end(), 0.0f);
            std::fill (in.r.begin(), in.r.end(), 0.0f);
        }
        const float k = c.outScale;
        runChain (stage, in, 4096, 0, true, [&] (const std::vector<float>& x, int n) {
            return (&x == &in.l ? loud.l : loud.r)[(size_t) n] * k;
        });

        EXPECT_TRUE (std::isfinite (stage.matchGain));
        EXPECT_NEAR (stage.matchGain, c.expected, 2e-4);
    }
}

// A match gain within 0.00001 of 1 is exactly 1, and then the stage is
// transparent again.
TEST (OutputStage, NearUnityGainSnapsToOne)
{
    struct Case { float eqGain; bool snapped; };
    const Case cases[] = { { 1.000005f, true }, { 0.999995f, true }, { 1.0001f, false } };

    for (const auto& c : cases)
    {
        OutputStage stage;
        prepare (stage, true);
        const auto in = constantPower (3 * 44100);
        const auto out = runChain (stage, in, 512, 0, true, scaledBy (c.eqGain));

        EXPECT_EQ (stage.matchGain == 1.0, c.snapped) << c.eqGain;
        if (c.snapped)
            EXPECT_EQ (out.l.back(), in.l.back() * c.eqGain);
    }
}

// With oversampling the reference is read L samples back, so a delayed but
// otherwise unchanged signal matches exactly, as long as block + L fits the
// 4096-entry ring.
TEST (OutputStage, ReferenceIsAlignedForTheLatency)
{
    struct Case { int block, delay, latency; bool exact; };
    const Case cases[] = {
        { 512, 0, 0, true }, { 512, 100, 100, true }, { 1, 4095, 4095, true }, { 256, 3840, 3840, true },
        { 3996, 100, 100, true }, { 4096, 0, 0, true },
        { 512, 100, 0, false },       // misaligned
        { 4000, 200, 200, false },    // block + L beyond the ring: older entries are gone
        { 10000, 0, 0, false },       // a block longer than the ring overwrites its own entries
        { 512, 100, 5000, false },    // latency limited to 4095
    };

    // Bursts, so that a misalignment shows in the averages.
    auto in = noisePair (4 * 44100, 42u);
    for (int n = 0; n < in.size(); ++n)
        if ((n / 3000) % 2 == 1)
            in.l[(size_t) n] = in.r[(size_t) n] = 0.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.block << ", delay " << c.delay << ", L " << c.latency);
        OutputStage stage;
        prepare (stage, true);
        std::vector<double> gains;
        const auto out = runChain (stage, in, c.block, c.latency, true, delayedBy (c.delay), &gains);

        const bool allUnity = std::all_of (gains.begin(), gains.end(), [] (double g) { return g == 1.0; });
        EXPECT_EQ (allUnity, c.exact);
        if (c.exact)
            for (int n = 0; n < in.size(); ++n)
                ASSERT_EQ (out.l[(size_t) n], delayedBy (c.delay) (in.l, n)) << n;
    }
}

// Turning AUTO off glides the applied gain back to 1 in 50 ms while the match
// gain keeps tracking; turning it on again glides it back in.
TEST (OutputStage, AutoSwitchGlidesOverFiftyMilliseconds)
{
    OutputStage stage;
    prepare (stage, true);
    const auto warm = constantPower (6 * 44100);
    runChain (stage, warm, 441, 0, true, scaledBy (2.0f));
    ASSERT_NEAR (stage.matchGain, 0.5, 0.002);
    ASSERT_EQ (stage.autoMix, 1.0);

    const int glide = 2205;  // 50 ms at 44.1 kHz
    const auto in = constantPower (glide * 2);
    const auto out = runChain (stage, in, 441, 0, false, scaledBy (2.0f));
    EXPECT_EQ (stage.autoMix, 0.0);
    EXPECT_NEAR (stage.matchGain, 0.5, 0.002);

    const int half = glide / 2;
    const double applied = out.l[(size_t) half] / (2.0 * in.l[(size_t) half]);
    EXPECT_NEAR (applied, 1.0 + (stage.matchGain - 1.0) * (1.0 - (half + 1) / (double) glide), 1e-3);
    for (int n = glide + 1; n < in.size(); ++n)
        ASSERT_EQ (out.l[(size_t) n], in.l[(size_t) n] * 2.0f) << n;

    runChain (stage, constantPower (glide), 441, 0, true, scaledBy (2.0f));
    EXPECT_EQ (stage.autoMix, 1.0);

    // A stage prepared with AUTO off starts with no gain applied.
    OutputStage off;
    prepare (off, false);
    const auto offOut = runChain (off, in, 441, 0, false, scaledBy (2.0f));
    EXPECT_EQ (off.autoMix, 0.0);
    EXPECT_EQ (offOut.r.back(), in.r.back() * 2.0f);
}

// Trims: snapped at preparation, then 20 ms linear glides; deck 0's trim
// scales channel 0 and deck 1's channel 1; a mono buffer leaves trim 1 alone.
TEST (OutputStage, TrimsGlideAndActPerChannel)
{
    OutputStage stage;
    prepare (stage, false, 6.0f, -6.0f);
    const float up = OutputStage::trimGain (6.0f), down = OutputStage::trimGain (-6.0f);
    const int len = 882;
    EXPECT_EQ (stage.trims[0].length, len);

    const auto in = noisePair (4 * len);
    stage.setTrimTarget (0, 0.0f);
    stage.setTrimTarget (1, -6.0f);
    const auto out = runChain (stage, in, 128, 0, false, delayedBy (0));

    EXPECT_EQ (out.l[0], (float) ((double) in.l[0] * (double) (up + (1.0f - up) / len)));
    for (int n = 0; n < in.size(); ++n)
        ASSERT_EQ (out.r[(size_t) n], (float) ((double) in.r[(size_t) n] * (double) down)) << n;
    const int mid = len / 2 - 1;
    EXPECT_NEAR (out.l[(size_t) mid] / in.l[(size_t) mid], (up + 1.0f) / 2.0f, 1e-3);
    EXPECT_TRUE (sameBits (std::vector<float> (out.l.begin() + len, out.l.end()),
                           std::vector<float> (in.l.begin() + len, in.l.end())));

    stage.setTrimTarget (1, 0.0f);
    auto mono = makeNoise (len * 2);
    float* chans[] = { mono.data() };
    stage.apply (chans, 1, len * 2, 0, false);
    EXPECT_TRUE (stage.trims[1].isRunning());
    EXPECT_EQ (stage.trims[1].remaining, len);
}

// Peak meters: raised to the block's largest magnitude, never lowered by a
// quieter block, taken by exchange with 0; a mono buffer feeds both.
TEST (OutputStage, PeakMeters)
{
    OutputStage stage;
    std::vector<float> l = { 0.1f, -0.3f, 0.2f }, r = { -0.7f, 0.5f, 0.0f };
    float* stereo[] = { l.data(), r.data() };
    stage.meter (stereo, 2, 3);

    std::vector<float> quiet = { 0.05f, -0.05f, 0.0f };
    float* quietPair[] = { quiet.data(), quiet.data() };
    stage.meter (quietPair, 2, 3);

    EXPECT_EQ (stage.takePeak (0), 0.3f);
    EXPECT_EQ (stage.takePeak (1), 0.7f);
    EXPECT_EQ (stage.takePeak (0), 0.0f);

    std::vector<float> m = { 0.0f, -0.9f };
    float* mono[] = { m.data() };
    stage.meter (mono, 1, 2);
    EXPECT_EQ (stage.takePeak (0), 0.9f);
    EXPECT_EQ (stage.takePeak (1), 0.9f);

    stage.meter (mono, 1, 0);
    EXPECT_EQ (stage.takePeak (1), 0.0f);
}

// A reader exchanging the meter while the audio thread raises it never loses
// the largest value.
TEST (OutputStage, PeakSurvivesConcurrentReading)
{
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> done { false };
    float largestRead = 0.0f;

    std::thread reader ([&] {
        while (! done.load())
            largestRead = std::max (largestRead, peak.exchange (0.0f));
    });

    float largestRaised = 0.0f;
    std::uint32_t seed = 9u;
    for (int i = 0; i < 200000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float v = (float) (seed >> 8) / 16777216.0f;
        largestRaised = std::max (largestRaised, v);
        OutputStage::raisePeak (peak, v);
    }
    done.store (true);
    reader.join();
    largestRead = std::max (largestRead, peak.exchange (0.0f));

    EXPECT_EQ (largestRead, largestRaised);
}
