#include "dsp/EndFilter.h"
#include "dsp/ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using fw::merrow::EndFilter;
using namespace merrow::test;

namespace
{

int rampSteps (double rate) { return (int) std::floor (rate * 0.03); }

EndFilter makeFilter (int type, double cutoff, bool on, double rate)
{
    EndFilter f;
    f.setTarget (cutoff, on);
    f.prepare (type, rate, rampSteps (rate));
    return f;
}

void runBlocks (EndFilter& f, std::vector<float>& x, int block = 256)
{
    for (int i = 0; i < (int) x.size(); i += block)
        f.process (x.data() + i, std::min (block, (int) x.size() - i));
}

// Magnitude of the bilinear (pre-warped) second-order Butterworth high-pass
// designed at fc, evaluated at f.
double analogHighPassDb (double f, double fc, double fs)
{
    const double q = 0.70710678;
    const double w = std::tan (kPi * f / fs) / std::tan (kPi * fc / fs);
    const double w2 = w * w;
    return 10.0 * std::log10 (w2 * w2 / ((1.0 - w2) * (1.0 - w2) + w2 / (q * q)));
}

// Squared-magnitude of the analog Butterworth low-pass at f, in dB.
double butterworthLowPassDb (double f, double fc)
{
    const double h = f / fc;
    return 10.0 * std::log10 (1.0 / (1.0 + h * h * h * h));
}

double measureDb (int type, double cutoff, double rate, double probeHz)
{
    const int settle = (int) std::max (0.3 * rate, probeHz > 0 ? 10.0 * rate / probeHz : 0.0);
    const int window = (int) std::max (0.2 * rate, probeHz > 0 ? 10.0 * rate / probeHz : 0.0);
    auto x = makeSine (probeHz, rate, settle + window, 0.5);
    auto f = makeFilter (type, cutoff, true, rate);
    runBlocks (f, x);
    return toDb (fitAmplitude (x, settle, window, probeHz, rate) / 0.5);
}

} // namespace

// Magnitudes measured on real tones through process(), and the same figures
// read from response(), against values worked out from the analog prototypes.
TEST (EndFilter, MagnitudesMatchTheAnalogPrototypes)
{
    const double hp = EndFilter::kHighPass, lp = EndFilter::kLowPass;
    const double halfPower = 10.0 * std::log10 (0.5);

    struct Case { double type, cutoff, rate, probe, expectedDb, tolerance; };
    const Case cases[] = {
        // High-pass 12 Hz at 44.1 kHz.
        { hp, 12.0, 44100.0, 12.0, halfPower, 0.005 },
        { hp, 12.0, 44100.0, 6.0, analogHighPassDb (6.0, 12.0, 44100.0), 0.01 },
        { hp, 12.0, 44100.0, 24.0, analogHighPassDb (24.0, 12.0, 44100.0), 0.005 },
        { hp, 12.0, 44100.0, 1000.0, 0.0, 0.005 },
        { hp, 100.0, 48000.0, 100.0, halfPower, 0.005 },
        { hp, 100.0, 48000.0, 50.0, analogHighPassDb (50.0, 100.0, 48000.0), 0.01 },
        // Low-pass 7.5 kHz at 176.4 kHz: matched at DC and at the cutoff,
        // close to the analog Butterworth an octave above.
        { lp, 7500.0, 176400.0, 0.0, 0.0, 0.001 },
        { lp, 7500.0, 176400.0, 7500.0, halfPower, 0.005 },
        { lp, 7500.0, 176400.0, 15000.0, butterworthLowPassDb (15000.0, 7500.0), 0.1 },
        // Low-pass without oversampling: 20 kHz and 40 kHz at 44.1 kHz.
        { lp, 20000.0, 44100.0, 20000.0, halfPower, 0.005 },
        { lp, 20000.0, 44100.0, 22050.0, -3.19, 0.01 },
        { lp, 40000.0, 44100.0, 22050.0, butterworthLowPassDb (22050.0, 40000.0), 0.005 },
        { lp, 40000.0, 44100.0, 0.0, 0.0, 0.001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.type == hp ? "HPF " : "LPF ") << c.cutoff << " Hz at "
                                         << c.rate << ", probe " << c.probe << " Hz");
        EXPECT_NEAR (measureDb ((int) c.type, c.cutoff, c.rate, c.probe), c.expectedDb, c.tolerance);

        const auto model = makeFilter ((int) c.type, c.cutoff, true, c.rate);
        EXPECT_NEAR (model.responseDb (c.probe), c.expectedDb, c.tolerance);
    }

    EXPECT_NEAR (analogHighPassDb (6.0, 12.0, 44100.0), -12.3, 0.05);
    EXPECT_NEAR (analogHighPassDb (24.0, 12.0, 44100.0), -0.26, 0.01);
    EXPECT_NEAR (butterworthLowPassDb (22050.0, 40000.0), -0.38, 0.01);
}

// The high-pass is designed no lower than 5 Hz and no higher than 0.47·fs;
// the low-pass has no limit and stays finite above Nyquist.
TEST (EndFilter, CutoffsBeyondTheDesignLimitsAreDesignedAtTheLimitsAndStayStable)
{
    const double halfPower = 10.0 * std::log10 (0.5);

    EXPECT_NEAR (makeFilter (EndFilter::kHighPass, 3.0, true, 44100.0).responseDb (5.0), halfPower, 1e-6);
    EXPECT_NEAR (makeFilter (EndFilter::kHighPass, 30000.0, true, 44100.0).responseDb (0.47 * 44100.0), halfPower, 1e-6);
    EXPECT_NEAR (makeFilter (EndFilter::kHighPass, 0.0, true, 44100.0).responseDb (5.0), halfPower, 1e-6);

    // The low-pass's OFF value lies above Nyquist at 44.1 kHz; its design
    // must still be a stable, unity-at-DC filter.
    const auto lp = makeFilter (EndFilter::kLowPass, 48000.0, true, 44100.0);
    EXPECT_NEAR (lp.responseDb (0.0), 0.0, 1e-9);
    EXPECT_LT (std::abs (lp.a2), 1.0);
    EXPECT_NEAR (lp.responseDb (22050.0), butterworthLowPassDb (22050.0, 48000.0), 1e-6);
}

// OFF costs nothing and touches nothing: samples pass bit for bit, states stay
// at zero, and non-finite input cannot reach the states.
TEST (EndFilter, OffPassesSamplesBitForBit)
{
    for (int type : { EndFilter::kHighPass, EndFilter::kLowPass })
    {
        auto f = makeFilter (type, type == EndFilter::kHighPass ? 10.0 : 48000.0, false, 48000.0);
        EXPECT_TRUE (f.idle);

        auto x = makeNoise (4096);
        x[100] = std::nanf ("");
        x[200] = 1e30f;
        const auto in = x;
        runBlocks (f, x, 100);
        f.process (x.data(), 0);
        f.process (x.data(), -5);

        EXPECT_EQ (0, std::memcmp (in.data(), x.data(), x.size() * sizeof (float)));
        EXPECT_EQ (f.s1, 0.0);
        EXPECT_EQ (f.s2, 0.0);
        EXPECT_TRUE (f.idle);
    }
}

// Switching in: the dry signal crossfades over 30 ms into exactly what a filter
// that had been on from the same moment produces, then stays identical to it.
TEST (EndFilter, SwitchingInCrossfadesIntoTheFilteredSignal)
{
    const double rate = 44100.0;
    const int len = rampSteps (rate);

    for (int type : { EndFilter::kHighPass, EndFilter::kLowPass })
    {
        SCOPED_TRACE (type);
        const double cutoff = type == EndFilter::kHighPass ? 80.0 : 8000.0;

        auto f = makeFilter (type, cutoff, false, rate);
        f.setTarget (cutoff, true);
        auto reference = makeFilter (type, cutoff, true, rate);

        const auto in = makeNoise (len * 3);
        auto x = in, y = in;
        runBlocks (f, x, 128);
        runBlocks (reference, y, 128);

        for (int i = 0; i < len; ++i)
        {
            const double m = (double) (i + 1) / len;
            ASSERT_NEAR (x[(size_t) i], in[(size_t) i] + m * (y[(size_t) i] - in[(size_t) i]), 1e-6) << i;
        }
        EXPECT_EQ (0, std::memcmp (x.data() + len, y.data() + len, (x.size() - (size_t) len) * sizeof (float)));
        EXPECT_FALSE (f.idle);
    }
}

// Switching out: the filtered signal crossfades back to dry over 30 ms; then
// the samples pass bit for bit and the states are cleared.
TEST (EndFilter, SwitchingOutCrossfadesToDryThenGoesIdle)
{
    const double rate = 48000.0;
    const int len = rampSteps (rate);

    auto f = makeFilter (EndFilter::kHighPass, 60.0, true, rate);
    auto warm = makeNoise (4096, 0.5f, 7u);
    runBlocks (f, warm);

    // Going OFF also moves the cutoff to the OFF value; the reference glides
    // the same way but stays in.
    auto reference = f;
    f.setTarget (10.0, false);
    reference.setTarget (10.0, true);

    const auto in = makeNoise (len * 3, 0.5f, 99u);
    auto x = in, y = in;
    runBlocks (f, x, 64);
    runBlocks (reference, y, 64);

    for (int i = 0; i < len; ++i)
    {
        const double m = 1.0 - (double) (i + 1) / len;
        ASSERT_NEAR (x[(size_t) i], in[(size_t) i] + m * (y[(size_t) i] - in[(size_t) i]), 1e-6) << i;
    }
    EXPECT_EQ (0, std::memcmp (x.data() + len, in.data() + len, (x.size() - (size_t) len) * sizeof (float)));
    EXPECT_TRUE (f.idle);
    EXPECT_EQ (f.s1, 0.0);
    EXPECT_EQ (f.s2, 0.0);
}

// The cutoff glides linearly in octaves over 30 ms, designed per 32 samples.
TEST (EndFilter, CutoffGlidesInOctaves)
{
    const double rate = 48000.0;
    const int len = rampSteps (rate);  // 1440 = 45 sub-blocks
    const double halfPower = 10.0 * std::log10 (0.5);

    auto f = makeFilter (EndFilter::kHighPass, 100.0, true, rate);
    f.setTarget (12.0, true);

    std::vector<float> x ((size_t) len, 0.1f);
    const int halfway = 22 * 32;
    f.process (x.data(), halfway);

    const double expectedLog2 = std::log2 (100.0) + (double) halfway / len * (std::log2 (12.0) - std::log2 (100.0));
    EXPECT_NEAR (f.responseDb (std::exp2 (expectedLog2)), halfPower, 1e-6);

    f.process (x.data() + halfway, len - halfway);
    EXPECT_FALSE (f.freqRamp.isRunning());
    EXPECT_NEAR (f.responseDb (12.0), halfPower, 1e-6);
}

// An OFF filter takes frequency moves at once; switched in later it starts
// at the new cutoff without gliding from the old one.
TEST (EndFilter, OffFilterTakesFrequencyMovesAtOnce)
{
    const double rate = 48000.0;
    const double halfPower = 10.0 * std::log10 (0.5);

    auto f = makeFilter (EndFilter::kLowPass, 48000.0, false, rate);
    f.setTarget (45000.0, false);
    std::vector<float> x (64, 0.25f);
    f.process (x.data(), 64);
    EXPECT_FALSE (f.freqRamp.isRunning());
    EXPECT_TRUE (f.redesignPending);

    f.setTarget (45000.0, true);  // same cutoff: no glide left to run
    f.process (x.data(), 32);
    EXPECT_FALSE (f.freqRamp.isRunning());
    EXPECT_FALSE (f.redesignPending);
    EXPECT_NEAR (f.responseDb (24000.0), butterworthLowPassDb (24000.0, 45000.0), 1e-9);

    // And for a cutoff below Nyquist, the half-power point is where it should be.
    auto g = makeFilter (EndFilter::kLowPass, 48000.0, false, rate);
    g.setTarget (9000.0, false);
    g.process (x.data(), 64);
    g.setTarget (9000.0, true);
    g.process (x.data(), 32);
    EXPECT_NEAR (g.responseDb (9000.0), halfPower, 1e-9);
}

// Re-rating (oversampling changed): ramps end at their targets, the design
// follows the new rate, the states carry over.
TEST (EndFilter, RerateSnapsRampsAndKeepsStates)
{
    const double halfPower = 10.0 * std::log10 (0.5);

    auto f = makeFilter (EndFilter::kLowPass, 20000.0, false, 44100.0);
    f.setTarget (20000.0, true);
    std::vector<float> x (200, 0.3f);
    f.process (x.data(), 200);
    ASSERT_TRUE (f.onRamp.isRunning());

    const double s1 = f.s1, s2 = f.s2;
    f.rerate (176400.0, rampSteps (176400.0));

    EXPECT_FALSE (f.onRamp.isRunning());
    EXPECT_EQ (f.onRamp.current, 1.0);
    EXPECT_EQ (f.onRamp.length, rampSteps (176400.0));
    EXPECT_EQ (f.s1, s1);
    EXPECT_EQ (f.s2, s2);
    EXPECT_NEAR (f.responseDb (20000.0), halfPower, 1e-9);
}
