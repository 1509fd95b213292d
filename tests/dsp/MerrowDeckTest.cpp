// The four-band deck and its ramps.

#include "dsp/MerrowDeck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

using fw::merrow::LinearRamp;
using fw::merrow::MerrowDeck;

namespace
{
constexpr double kPi = 3.141592653589793;

// Bilinear shelves prewarped at the corner, evaluated at f:
// (s + r w)/(s + w/r) for the low shelf, A (s + w/r)/(s + r w) for the high.
double digitalShelfDb (bool low, double g, double fc, double fs, double f)
{
    const double w = 2 * kPi * fc;
    const double A = std::pow (10.0, g / 20.0), r = std::sqrt (A);
    // s = K (1 - z^-1)/(1 + z^-1) with K = w / tan(w / 2fs)
    const double K = w / std::tan (w / (2 * fs));
    const std::complex<double> z1 = std::polar (1.0, -2 * kPi * f / fs);
    const std::complex<double> s = K * (1.0 - z1) / (1.0 + z1);
    const auto h = low ? (s + r * w) / (s + w / r) : A * (s + w / r) / (s + r * w);
    return 20.0 * std::log10 (std::abs (h));
}

double digitalLowShelfDb (double g, double fc, double fs, double f) { return digitalShelfDb (true, g, fc, fs, f); }

std::vector<float> noise (int n, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v) x = dist (rng);
    return v;
}

MerrowDeck preparedDeck (double fs, std::array<double, 4> freqs, std::array<double, 4> gains)
{
    MerrowDeck d;
    d.setTargets (freqs, gains);
    d.prepare (fs, (int) std::floor (fs * 0.03));
    return d;
}

// Gain of a steady sine through the deck, measured after the transient.
double measuredGainDb (MerrowDeck deck, double fs, double f)
{
    const int settle = (int) (fs * 0.5), measure = (int) (fs * 0.5);
    std::vector<float> x ((size_t) (settle + measure));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (0.25 * std::sin (2 * kPi * f * (double) i / fs));
    std::vector<float> y = x;
    deck.process (y.data(), (int) y.size());
    double px = 0, py = 0;
    for (int i = settle; i < settle + measure; ++i)
    {
        px += (double) x[(size_t) i] * x[(size_t) i];
        py += (double) y[(size_t) i] * y[(size_t) i];
    }
    return 10.0 * std::log10 (py / px);
}
} // namespace

TEST (LinearRamp, RetargetRestartsFullLengthFromCurrentValue)
{
    LinearRamp<double> r;
    r.reset (10);
    r.retarget (1.0);
    for (int i = 0; i < 5; ++i) r.next();
    EXPECT_NEAR (r.current, 0.5, 1e-12);
    r.retarget (0.0);  // fresh full-length ramp back from 0.5
    EXPECT_EQ (r.remaining, 10);
    EXPECT_NEAR (r.step, -0.05, 1e-12);
    r.skip (100);
    EXPECT_EQ (r.current, 0.0);
    EXPECT_FALSE (r.isRunning());
}

TEST (LinearRamp, ZeroLengthJumpsAndNextReturnsTargetWhenIdle)
{
    LinearRamp<float> r;
    r.retarget (3.0f);
    EXPECT_EQ (r.current, 3.0f);
    EXPECT_EQ (r.next(), 3.0f);
    EXPECT_FALSE (r.isRunning());

    r.reset (4);
    r.retarget (3.0f + 1e-7f);  // within float epsilon of the target: ignored
    EXPECT_FALSE (r.isRunning());
    r.retarget (std::nanf (""));
    EXPECT_TRUE (r.isRunning());  // NaN is never "equal"
}

TEST (LinearRamp, LastStepLandsExactlyOnTarget)
{
    LinearRamp<double> r;
    r.reset (3);
    r.retarget (0.1);
    r.next();
    r.next();
    EXPECT_EQ (r.next(), 0.1);
}

TEST (MerrowDeck, AllGainsZeroPassesInputBitForBit)
{
    const auto in = noise (10000);
    for (double fs : { 44100.0, 48000.0, 192000.0 })
    {
        auto deck = preparedDeck (fs, { 32.7, 523.25, 2093.0, 16744.0 }, { 0, 0, 0, 0 });
        auto out = in;
        deck.process (out.data(), (int) out.size());
        EXPECT_EQ (0, std::memcmp (in.data(), out.data(), in.size() * sizeof (float))) << fs;
        for (bool a : deck.active) EXPECT_FALSE (a);
    }
}

TEST (MerrowDeck, ActivationThresholdIsOneThousandthOfADecibel)
{
    struct Case { double gain; bool active; };
    for (auto c : { Case { 0.0009, false }, Case { -0.0009, false }, Case { 0.001, true }, Case { -0.001, true } })
    {
        auto deck = preparedDeck (48000, { 100, 500, 2000, 8000 }, { c.gain, c.gain, c.gain, c.gain });
        for (bool a : deck.active) EXPECT_EQ (a, c.active) << c.gain;
    }
}

TEST (MerrowDeck, SteadyStateResponseMatchesTheAnalogShapes)
{
    // Measured with real sines through process(), compared with the bilinear
    // shelf and the peaking bell written out here.
    struct Case { int band; double gain, fc, fs, f, expectedDb, tol; };
    const Case cases[] = {
        // low shelf +12 at 32.70 Hz / 176.4 kHz: ~+10.7 at 10 Hz, +1.4 at 100 Hz, 0.02 at 1 kHz
        { 0, 12, 32.70, 176400, 10, digitalLowShelfDb (12, 32.70, 176400, 10), 0.02 },
        { 0, 12, 32.70, 176400, 100, digitalLowShelfDb (12, 32.70, 176400, 100), 0.02 },
        { 0, 12, 32.70, 176400, 1000, digitalLowShelfDb (12, 32.70, 176400, 1000), 0.02 },
        { 0, 12, 32.70, 176400, 32.70, 6.0, 0.02 },
        { 0, -12, 130.81, 48000, 130.81, -6.0, 0.02 },
        // high shelf: half gain at the corner, full gain towards the top
        { 3, 12, 2093.0, 192000, 2093.0, 6.0, 0.02 },
        { 3, -12, 1000.0, 192000, 40000.0, digitalShelfDb (false, -12, 1000.0, 192000, 40000.0), 0.02 },
        { 3, 12, 1000.0, 192000, 40000.0, 11.9, 0.1 },  // close to the full gain towards the top
        // bells: +6 at the centre, ~+2.6 an octave away, ~+0.7 two octaves away
        { 1, 6, 1000, 96000, 1000, 6.0, 0.02 },
        { 1, 6, 1000, 96000, 2000, 2.6, 0.1 },
        { 2, 6, 1000, 96000, 500, 2.6, 0.1 },
        { 2, 6, 1000, 96000, 4000, 0.7, 0.1 },
        { 1, -12, 523.25, 44100, 523.25, -12.0, 0.02 },
    };

    for (const auto& c : cases)
    {
        std::array<double, 4> freqs { 100, 1000, 1000, 5000 }, gains { 0, 0, 0, 0 };
        freqs[(size_t) c.band] = c.fc;
        gains[(size_t) c.band] = c.gain;
        auto deck = preparedDeck (c.fs, freqs, gains);
        EXPECT_NEAR (measuredGainDb (deck, c.fs, c.f), c.expectedDb, c.tol)
            << "band " << c.band << " gain " << c.gain << " fc " << c.fc << " fs " << c.fs << " f " << c.f;
        EXPECT_NEAR (deck.responseDb (c.f), c.expectedDb, c.tol);
    }
}

TEST (MerrowDeck, DesignFrequencyIsLimitedToFiveHzAndPointFourSevenFs)
{
    struct Case { double asked, fs, designed; };
    for (auto c : { Case { 3.0, 48000, 5.0 }, Case { 0.0, 48000, 5.0 }, Case { 33488.0, 44100, 0.47 * 44100 } })
    {
        auto asked = preparedDeck (c.fs, { 100, c.asked, 1000, 5000 }, { 0, 6, 0, 0 });
        auto reference = preparedDeck (c.fs, { 100, c.designed, 1000, 5000 }, { 0, 6, 0, 0 });
        // The reference goes through log2/exp2 too, so allow a rounding hair.
        EXPECT_NEAR (asked.sections[1].b0, reference.sections[1].b0, 1e-9) << c.asked;
        EXPECT_NEAR (asked.sections[1].a1, reference.sections[1].a1, 1e-9) << c.asked;
    }
}

TEST (MerrowDeck, BellsBeyondTheDesignLimitsPeakAtTheLimits)
{
    // Heard through the deck: a bell asked below 5 Hz peaks at 5 Hz, one
    // asked above 0.47 fs peaks there (20727 Hz at 44.1 kHz), at its full gain.
    struct Case { double asked, fs, heardAt; };
    for (auto c : { Case { 3.0, 48000, 5.0 }, Case { 33488.0, 44100, 20727.0 } })
    {
        const auto deck = preparedDeck (c.fs, { 100, c.asked, 1000, 5000 }, { 0, 6, 0, 0 });
        EXPECT_NEAR (measuredGainDb (deck, c.fs, c.heardAt), 6.0, 0.05) << c.asked << " Hz at " << c.fs;
        EXPECT_LT (measuredGainDb (deck, c.fs, c.heardAt * 0.7), 5.5) << c.asked << " Hz at " << c.fs;
    }
}

TEST (MerrowDeck, GainRampTakesThirtyMillisecondsAndRedesignsOnlyWhileRunning)
{
    const double fs = 176400;
    auto deck = preparedDeck (fs, { 100, 1000, 2000, 5000 }, { 0, 0, 0, 0 });
    deck.setTargets ({ 100, 1000, 2000, 5000 }, { 0, 6, 0, 0 });
    EXPECT_EQ (deck.gainRamps[1].remaining, 5292);

    std::vector<float> buf (5292, 0.0f);
    deck.process (buf.data(), 5280);  // 165 sub-blocks of 32
    EXPECT_TRUE (deck.anyRampRunning());
    const auto midSection = deck.sections[1];
    deck.process (buf.data(), 12);
    EXPECT_FALSE (deck.anyRampRunning());
    EXPECT_EQ (deck.gainRamps[1].current, 6.0);
    EXPECT_NE (deck.sections[1].b0, midSection.b0);

    const auto settled = deck.sections[1];
    deck.process (buf.data(), 64);
    EXPECT_EQ (deck.sections[1].b0, settled.b0);
}

TEST (MerrowDeck, ZeroOrNegativeFrequencyTargetsOneHertz)
{
    MerrowDeck d;
    d.setTargets ({ 0.0, -5.0, 1.0, 2.0 }, { 1, 1, 1, 1 });
    EXPECT_EQ (d.freqRamps[0].target, 0.0);
    EXPECT_EQ (d.freqRamps[1].target, 0.0);
    EXPECT_EQ (d.freqRamps[3].target, 1.0);
}
