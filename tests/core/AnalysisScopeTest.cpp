// The ASSIST scope: frame sizes per rate, the long-term mean spectrum, and
// the arm / reset flags.

#include "support/AnalysisRig.h"

#include "analysis/SpectrumScope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using fw::ScopeFlags;
using fw::SpectrumScope;

TEST (AnalysisScope, FrameSizeFollowsTheRate)
{
    struct Case { double rate; int order; };
    const std::vector<Case> cases {
        { 44100.0, 15 }, { 48000.0, 15 }, { 88200.0, 16 }, { 96000.0, 16 },
        { 176400.0, 17 }, { 192000.0, 17 }, { 8000.0, 13 }, { 1536.0, 10 },
        { 1.0e6, 18 }, { 0.0, 15 }, { -44100.0, 15 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (SpectrumScope::orderForRate (c.rate), c.order) << c.rate << " Hz";
}

TEST (AnalysisScope, PrepareSizesEverythingForTheRate)
{
    SpectrumScope scope;
    EXPECT_EQ (scope.sampleRate, 48000.0);
    EXPECT_EQ (scope.size, 32768);

    for (double rate : { 44100.0, 192000.0 })
    {
        scope.prepare (rate);
        const int n = rate < 100000.0 ? 32768 : 131072;
        EXPECT_EQ (scope.size, n);
        EXPECT_EQ (scope.bins, n / 2);
        EXPECT_EQ (scope.hop, n / 4);
        EXPECT_EQ ((int) scope.output.size(), n / 2);
        EXPECT_EQ ((int) scope.ringA.size(), n);
        EXPECT_EQ ((int) scope.fftA.size(), 2 * n);
        // Periodic Hann: 0 at the start, 1 at the centre, sum N/2.
        EXPECT_EQ (scope.window[0], 0.0f);
        EXPECT_FLOAT_EQ (scope.window[(size_t) n / 2], 1.0f);
        EXPECT_NEAR (scope.windowGain, 4.0 / n, 1.0e-6 * 4.0 / n);
    }
}

// The mean power the scope should hold in bin k, worked out directly: every
// hop, the N newest samples (zeros before the start) under the Hann window,
// one DFT bin per channel in double precision.
double referenceMean (const std::vector<float>& a, const std::vector<float>& b, int n, int k)
{
    const int hop = n / 4;
    const double gain = 4.0 / n;
    double mean = 0.0;
    int frames = 0;
    for (int end = hop; end <= (int) a.size(); end += hop)
    {
        std::complex<double> sa, sb;
        for (int i = 0; i < n; ++i)
        {
            const int s = end - n + i;
            if (s < 0)
                continue;
            const double w = 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * i / n));
            const auto e = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) k * i / n);
            sa += w * (double) a[(size_t) s] * e;
            sb += w * (double) b[(size_t) s] * e;
        }
        const double p = (std::norm (gain * sa) + std::norm (gain * sb)) / 2.0;
        ++frames;
        mean += (p - mean) / frames;
    }
    return mean;
}

TEST (AnalysisScope, HoldsTheMeanPowerOfEveryFrameAveragedOverBothChannels)
{
    for (double rate : { 44100.0, 192000.0 })
    {
        SpectrumScope scope;
        ScopeFlags flags;
        scope.prepare (rate);
        const int n = scope.size;

        // Channel A: a tone in bin 300 plus noise; channel B: a quieter tone
        // in bin 1000. Seven hops, so the mean includes the first frames,
        // which still see the zeroed history.
        const int samples = 7 * scope.hop + 123;
        std::vector<float> a ((size_t) samples), b ((size_t) samples);
        const auto noise = merrow::test::shapedNoise (18, rate, 0.0, 0.05, 11);
        for (int i = 0; i < samples; ++i)
        {
            const double t = (double) i / n;
            a[(size_t) i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 300.0 * t))
                          + noise[(size_t) i % noise.size()];
            b[(size_t) i] = (float) (0.1 * std::cos (2.0 * juce::MathConstants<double>::pi * 1000.0 * t));
        }

        flags.armWithReset();
        for (int pos = 0; pos < samples; pos += 1000)
        {
            const int num = std::min (1000, samples - pos);
            scope.process (flags, rate, a.data() + pos, b.data() + pos, num);
        }

        EXPECT_EQ (scope.frameCount, 7) << rate;
        EXPECT_EQ (scope.output[0], 0.0f) << "bin 0 is never written";
        for (int k : { 300, 301, 1000, 5000 })
        {
            const double expected = referenceMean (a, b, n, k);
            EXPECT_NEAR (scope.output[(size_t) k], expected, 2.0e-3 * expected + 1.0e-12)
                << "bin " << k << " at " << rate << " Hz";
        }
        // A steady tone of amplitude A in one channel only reads A²/2 once
        // the history is full; the zero-padded first frames pull the mean
        // below that.
        EXPECT_LT (scope.output[300], 0.125f);
        EXPECT_GT (scope.output[300], 0.125f * 0.6f);
    }
}

TEST (AnalysisScope, FlagsArmResetAndKeepTheMeanWhileDisarmed)
{
    constexpr double rate = 48000.0;
    SpectrumScope scope;
    ScopeFlags flags;
    scope.prepare (rate);
    const auto noise = merrow::test::shapedNoise (16, rate, 0.0, 0.1, 2);
    auto run = [&] (int blocks) {
        for (int i = 0; i < blocks; ++i)
            scope.process (flags, rate, noise.data() + (i % 100) * 512, noise.data() + (i % 100) * 512, 512);
    };

    // Not armed: nothing is heard.
    run (100);
    EXPECT_EQ (scope.frameCount, 0);

    flags.armWithReset();
    run (100);  // 51200 samples: 6 hops of 8192
    EXPECT_FALSE (flags.scopeResetRequested.load());
    EXPECT_EQ (scope.frameCount, 6);
    const std::vector<float> heard = scope.output;

    // Disarmed: the mean stays for the reader, however long the audio runs.
    flags.disarm();
    run (100);
    EXPECT_EQ (scope.frameCount, 6);
    EXPECT_EQ (scope.output, heard);

    // A reset request is honoured on the next block even when disarmed, at
    // the host rate given to that block.
    flags.scopeResetRequested.store (true);
    scope.process (flags, 96000.0, noise.data(), noise.data(), 512);
    EXPECT_EQ (scope.frameCount, 0);
    EXPECT_EQ (scope.size, 65536);
    EXPECT_EQ (scope.sampleRate, 96000.0);
    EXPECT_TRUE (std::all_of (scope.output.begin(), scope.output.end(), [] (float v) { return v == 0.0f; }));
}

TEST (AnalysisScope, SameChannelTwiceReadsThatChannelsPower)
{
    // A mono bus (or M/S) feeds channel 0 twice: a bin-centred tone of
    // amplitude 0.5 settles at 0.25.
    constexpr double rate = 48000.0;
    SpectrumScope scope;
    ScopeFlags flags;
    scope.prepare (rate);
    const int n = scope.size;
    std::vector<float> x ((size_t) n * 3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 2000.0 * (double) i / n));

    scope.feed (x.data(), x.data(), n);  // fill the history
    scope.prepare (rate);                // restart the mean, history cleared too
    flags.scopeArmed.store (true);
    scope.process (flags, rate, x.data(), x.data(), (int) x.size());
    // Frames 4 onward see a full history; the first three are ramps.
    ASSERT_EQ (scope.frameCount, 12);
    EXPECT_GT (scope.output[2000], 0.25f * 0.75f);
    EXPECT_LT (scope.output[2000], 0.25f);
}
} // namespace
