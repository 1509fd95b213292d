// The whole audio path through the processor, measured with real audio and
// compared with the analytic response of the filter designs.
//
// The response table measures each setting twice, with the equaliser set and
// with every band at 0 dB and both end filters OFF, and compares the
// difference with the analytic curve. That takes out the framework
// oversampler's own passband gain (a few hundredths of a dB at high factors,
// checked on its own below) and leaves the equaliser under test.
//
// Tolerance: 0.01 dB. What remains between measurement and formula is float
// rounding between the bands (about 1e-6 relative), the oversampler's
// passband ripple as it multiplies the equaliser (well under 0.001 dB below
// 0.4 times the host rate), and the tone measurement itself (tones on exact
// bins of the window, < 0.0001 dB). 0.01 dB is far below anything audible and
// far above those, so a design slip (prewarp, Q, rate, band order, ladder)
// fails.

#include "plugin/PluginProcessor.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <initializer_list>
#include <limits>
#include <vector>
#include <cstring>
#include <random>
#include <utility>

namespace
{
constexpr double kPi = 3.141592653589793;
using cd = std::complex<double>;

using merrow::test::setReal;

// --- Analytic designs, written out from the formulas -----------------------
double ladderBaseHz (int key, bool pitch432)
{
    double r = (pitch432 ? 432.0 : 440.0) * std::pow (2.0, ((key + 3) % 12) / 12.0);
    while (r > 41.0) r /= 2.0;
    while (r <= 20.5) r *= 2.0;
    return r;
}

double bandHz (double base, int octave) { return (double) (float) (base * std::pow (2.0, octave)); }

cd z1At (double f, double fs) { return std::polar (1.0, -2 * kPi * f / fs); }

cd biquad (double b0, double b1, double b2, double a1, double a2, cd z1)
{
    return (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1);
}

double limitedW (double f, double fs) { return f < 5 ? 2 * kPi * 5 : 2 * kPi * std::min (f, 0.47 * fs); }

// First-order shelves: the bilinear transform of (s + r w)/(s + w/r) (low)
// or A (s + w/r)/(s + r w) (high), prewarped at the corner.
cd shelfResponse (int band, double g, double fc, double fs, double f)
{
    const double w = limitedW (fc, fs);
    const cd z1 = z1At (f, fs);
    const double A = std::pow (10.0, g / 20), r = std::sqrt (A), K = w / std::tan (w / (2 * fs));
    const cd s = K * (1.0 - z1) / (1.0 + z1);
    return band == 0 ? (s + r * w) / (s + w / r) : A * (s + w / r) / (s + r * w);
}

cd bellNormalised (double g, double fc, double fs, double f)
{
    const double A = std::pow (10.0, g / 40), w0 = limitedW (fc, fs) / fs, Q = 0.7680121853088484;
    const double alpha = std::sin (w0) / (2 * Q), c = std::cos (w0), a0 = 1 + alpha / A;
    return biquad ((1 + alpha * A) / a0, -2 * c / a0, (1 - alpha * A) / a0, -2 * c / a0, (1 - alpha / A) / a0, z1At (f, fs));
}

cd highPassResponse (double fc, double fs, double f)
{
    const double w0 = limitedW (fc, fs) / fs, alpha = std::sin (w0) / std::sqrt (2.0), c = std::cos (w0), a0 = 1 + alpha;
    return biquad ((1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0, z1At (f, fs));
}

// Butterworth low-pass: impulse-invariant poles, zeros matching the analog
// magnitude at DC and at the cutoff (or at Nyquist when the cutoff is above it).
cd lowPassResponse (double fc, double fs, double f)
{
    const double w0 = 2 * kPi * fc / fs;
    const double r = std::exp (-w0 / std::sqrt (2.0));
    const double a1 = -2 * r * std::cos (w0 / std::sqrt (2.0)), a2 = r * r;
    const double A0 = std::pow (1 + a1 + a2, 2), A1 = std::pow (1 - a1 + a2, 2), A2 = -4 * a2;
    const double wm = std::min (w0, kPi);
    const double p1 = std::pow (std::sin (wm / 2), 2), p0 = 1 - p1, p2 = 4 * p0 * p1;
    const double G = 1 / (1 + std::pow (wm / w0, 4));
    const double R = G * (A0 * p0 + A1 * p1 + A2 * p2);
    const double B1 = std::max ((R - A0 * p0) / p1, 0.0);
    const double b0 = (std::sqrt (A0) + std::sqrt (B1)) / 2, b1 = std::sqrt (A0) - b0;
    return biquad (b0, b1, 0, a1, a2, z1At (f, fs));
}

struct Setting
{
    const char* label;
    double rate;
    int os;  // live factor index
    std::array<float, 4> gains { 0, 0, 0, 0 };
    std::array<int, 4> octaves { 2, 4, 6, 9 };
    int key = 0;
    bool pitch432 = false;
    float hpf = 10, lpf = 48000;
};

double analyticDb (const Setting& s, double f)
{
    const double base = ladderBaseHz (s.key, s.pitch432);
    const double osRate = s.rate * (1 << s.os);
    cd h = 1.0;
    for (int b = 0; b < 4; ++b)
    {
        const double fc = bandHz (base, s.octaves[(size_t) b]);
        if (std::abs (s.gains[(size_t) b]) < 0.001f)
            continue;
        h *= (b == 1 || b == 2) ? bellNormalised (s.gains[(size_t) b], fc, osRate, f)
                                : shelfResponse (b, s.gains[(size_t) b], fc, osRate, f);
    }
    if (s.hpf >= 11.5f) h *= highPassResponse (s.hpf, s.rate, f);
    if (s.lpf <= 40000.5f) h *= lowPassResponse (s.lpf, osRate, f);
    return 20 * std::log10 (std::abs (h));
}

// Runs a sum of tones through the processor and returns each tone's gain in dB.
std::vector<double> measureDb (MerrowProcessor& p, double rate, const std::vector<double>& freqs)
{
    const int window = (int) rate / 2;  // tones on multiples of 2 Hz are orthogonal over 0.5 s
    const int settle = (int) rate / 2;
    const int total = settle + window, block = 512;
    const double amp = 0.4 / (double) freqs.size();

    juce::AudioBuffer<float> in (2, total), out (2, total);
    for (int i = 0; i < total; ++i)
    {
        double v = 0;
        for (double f : freqs)
            v += amp * std::sin (2 * kPi * f * i / rate);
        in.setSample (0, i, (float) v);
        in.setSample (1, i, (float) v);
    }
    out.makeCopyOf (in);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, std::min (block, total - pos));
        p.processBlock (view, midi);
    }

    const int latency = p.getLatencySamples();
    std::vector<double> result;
    for (double f : freqs)
    {
        cd x = 0, y = 0;
        for (int i = total - window; i < total; ++i)
        {
            const cd e = std::polar (1.0, -2 * kPi * f * i / rate);
            x += (double) in.getSample (0, i - latency) * e;
            y += (double) out.getSample (0, i) * e;
        }
        result.push_back (20 * std::log10 (std::abs (y) / std::abs (x)));
    }
    return result;
}

void apply (MerrowProcessor& p, const Setting& s)
{
    static const char* bands[] = { "Low", "Mid1", "Mid2", "High" };
    for (int b = 0; b < 4; ++b)
    {
        setReal (p, juce::String ("l") + bands[b] + "Gain", s.gains[(size_t) b]);
        setReal (p, juce::String ("l") + bands[b] + "Oct", (float) s.octaves[(size_t) b]);
    }
    setReal (p, "tuneKey", (float) s.key);
    setReal (p, "pitch", s.pitch432 ? 1.0f : 0.0f);
    setReal (p, "lHpfFreq", s.hpf);
    setReal (p, "lLpfFreq", s.lpf);
    setReal (p, "osLive", (float) s.os);
    setReal (p, "auto_output", 0.0f);
}

juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned seed = 1)
{
    juce::AudioBuffer<float> b (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, d (rng));
    return b;
}

void processInBlocks (MerrowProcessor& p, juce::AudioBuffer<float>& b, int block)
{
    juce::MidiBuffer midi;
    for (int pos = 0; pos < b.getNumSamples(); pos += block)
    {
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), b.getNumChannels(), pos,
                                       std::min (block, b.getNumSamples() - pos));
        p.processBlock (view, midi);
    }
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    return std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) == 0;
}

// Parameter values in real units by identifier, set in this order.
using Values = std::initializer_list<std::pair<const char*, float>>;

// The set-up of most tests: a few parameters set on a fresh processor, which
// is then prepared.
struct ProcessingChain : ::testing::Test
{
    static void set (MerrowProcessor& p, Values values)
    {
        for (const auto& [id, value] : values)
            setReal (p, id, value);
    }

    // Sets the values, chooses live or offline processing, prepares.
    static void prepare (MerrowProcessor& p, Values values, double rate = 48000, int block = 512, bool offline = false)
    {
        set (p, values);
        p.setNonRealtime (offline);
        p.prepareToPlay (rate, block);
    }
};
} // namespace

TEST_F (ProcessingChain, FrequencyResponseMatchesTheAnalyticDesigns)
{
    const Setting table[] = {
        { "low shelf +12", 48000, 2, { 12, 0, 0, 0 } },
        { "low shelf -12", 48000, 2, { -12, 0, 0, 0 }, { 3, 4, 6, 9 } },
        { "mid1 +12", 48000, 2, { 0, 12, 0, 0 } },
        { "mid1 -12", 44100, 2, { 0, -12, 0, 0 }, { 2, 6, 6, 9 } },
        { "mid2 +12", 96000, 2, { 0, 0, 12, 0 } },
        { "mid2 -12", 48000, 1, { 0, 0, -12, 0 }, { 2, 4, 4, 9 } },
        { "high shelf +12", 48000, 2, { 0, 0, 0, 12 } },
        { "high shelf -12", 44100, 4, { 0, 0, 0, -12 }, { 2, 4, 6, 7 } },
        { "all bands, E at 432", 48000, 2, { 3, -4, 5, -6 }, { 0, 3, 5, 8 }, 4, true },
        { "all bands, E at 440", 48000, 2, { 3, -4, 5, -6 }, { 0, 3, 5, 8 }, 4, false },
        { "A at 440", 96000, 2, { -5, 6, -7, 8 }, { 1, 2, 8, 10 }, 9, false },
        { "F# at 432", 44100, 1, { 6, 6, 6, 6 }, { 3, 5, 7, 10 }, 6, true },
        { "hpf 12", 48000, 2, {}, { 2, 4, 6, 9 }, 0, false, 12, 48000 },
        { "hpf 100", 44100, 0, {}, { 2, 4, 6, 9 }, 0, false, 100, 48000 },
        { "hpf 40", 192000, 1, {}, { 2, 4, 6, 9 }, 0, false, 40, 48000 },
        { "lpf 7500", 48000, 2, {}, { 2, 4, 6, 9 }, 0, false, 10, 7500 },
        { "lpf 40000 at 44.1k, no oversampling", 44100, 0, {}, { 2, 4, 6, 9 }, 0, false, 10, 40000 },
        { "lpf 15000 at 16x", 48000, 4, {}, { 2, 4, 6, 9 }, 0, false, 10, 15000 },
        { "everything, no oversampling", 48000, 0, { 6, -6, 6, -6 }, { 2, 4, 6, 9 }, 2, false, 30, 18000 },
        { "everything, 16x at 192k", 192000, 4, { -9, 9, -3, 12 }, { 3, 4, 7, 8 }, 11, true, 60, 25000 },
    };

    for (const auto& s : table)
    {
        SCOPED_TRACE (s.label);
        std::vector<double> freqs;
        for (double f : { 20.0, 40.0, 100.0, 250.0, 700.0, 1500.0, 4000.0, 9000.0, 15000.0, 0.4 * s.rate })
            freqs.push_back (std::round (std::min (f, 0.4 * s.rate) / 2.0) * 2.0);

        MerrowProcessor p;
        apply (p, s);
        p.prepareToPlay (s.rate, 512);
        ASSERT_EQ (p.getFactorIndex(), s.os);
        const auto measured = measureDb (p, s.rate, freqs);

        Setting flat = s;
        flat.gains = { 0, 0, 0, 0 };
        flat.hpf = 10;
        flat.lpf = 48000;
        MerrowProcessor reference;
        apply (reference, flat);
        reference.prepareToPlay (s.rate, 512);
        const auto floor = measureDb (reference, s.rate, freqs);

        for (size_t i = 0; i < freqs.size(); ++i)
            EXPECT_NEAR (measured[i] - floor[i], analyticDb (s, freqs[i]), 0.01) << freqs[i] << " Hz";
    }
}

TEST_F (ProcessingChain, OversamplingAloneIsFlatInThePassband)
{
    // The framework's half-band chain: what the differential measurement above
    // takes out. Its later stages are designed with less and less stopband
    // attenuation (the framework lowers it by 10 dB per stage), so their
    // passband ripple grows: flat within 0.05 dB up to 16x, 0.07 dB at 32x
    // and 64x, and about -0.66 dB broadband at 128x (measured: -0.655 dB).
    const double tolerance[] = { 0, 0.05, 0.05, 0.05, 0.05, 0.07, 0.07, 0.75 };
    for (int index = 1; index <= 7; ++index)
    {
        MerrowProcessor p;
        prepare (p, { { "osRender", (float) index }, { "auto_output", 0.0f } }, 48000, 512, true);
        for (double g : measureDb (p, 48000, { 40.0, 1000.0, 10000.0, 19200.0 }))
            EXPECT_NEAR (g, 0.0, tolerance[index]) << "index " << index;
    }
}

TEST_F (ProcessingChain, ReportedLatencyEqualsTheMeasuredImpulseDelay)
{
    for (bool offline : { false, true })
    {
        for (int index = 0; index <= (offline ? 7 : 4); ++index)
        {
            MerrowProcessor p;
            prepare (p, { { offline ? "osRender" : "osLive", (float) index } }, 48000, 512, offline);
            ASSERT_EQ (p.getFactorIndex(), index);

            juce::AudioBuffer<float> b (2, 8192);
            b.clear();
            b.setSample (0, 100, 1.0f);
            b.setSample (1, 100, 1.0f);
            setReal (p, "auto_output", 0.0f);
            processInBlocks (p, b, 512);

            int peak = 0;
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peak)))
                    peak = i;
            EXPECT_EQ (peak - 100, p.getLatencySamples()) << "index " << index << (offline ? " render" : " live");
            EXPECT_GT (b.getSample (0, peak), 0.5f);
        }
    }
}

TEST_F (ProcessingChain, FactorSwitchReReportsLatencyAtTheBlockWhereItTakesEffect)
{
    MerrowProcessor p;
    prepare (p, {}, 48000, 256);
    const int at4x = p.getLatencySamples();
    EXPECT_GT (at4x, 0);

    setReal (p, "osLive", 4.0f);
    EXPECT_EQ (p.getLatencySamples(), at4x);  // nothing until a block runs
    auto b = noiseBuffer (2, 256);
    processInBlocks (p, b, 256);
    EXPECT_EQ (p.getFactorIndex(), 4);
    EXPECT_GT (p.getLatencySamples(), at4x);

    p.setNonRealtime (true);  // render default 16x: same index, no change
    const int at16x = p.getLatencySamples();
    processInBlocks (p, b, 256);
    EXPECT_EQ (p.getLatencySamples(), at16x);

    setReal (p, "osRender", 0.0f);
    processInBlocks (p, b, 256);
    EXPECT_EQ (p.getFactorIndex(), 0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getOversampledRate(), 48000.0);
}

TEST_F (ProcessingChain, NullsAtZeroDecibelsWithAutoOn)
{
    MerrowProcessor p;
    prepare (p, { { "osLive", 0.0f } }, 44100);
    auto in = noiseBuffer (2, 44100);
    auto out = in;
    processInBlocks (p, out, 333);
    EXPECT_TRUE (identical (in, out, 0));
    EXPECT_TRUE (identical (in, out, 1));
}

TEST_F (ProcessingChain, MidSideRoundTripNullsToFloatRounding)
{
    MerrowProcessor p;
    prepare (p, { { "osLive", 0.0f }, { "mode", 1.0f } });
    auto in = noiseBuffer (2, 48000);
    auto out = in;
    processInBlocks (p, out, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (out.getSample (c, i), in.getSample (c, i), 1.2e-7f) << c << " " << i;
}

TEST_F (ProcessingChain, ChannelsBeyondTheSecondPassUntouched)
{
    MerrowProcessor p;
    prepare (p, { { "lLowGain", 9.0f }, { "lHpfFreq", 50.0f } });
    auto in = noiseBuffer (4, 4096);
    auto out = in;
    processInBlocks (p, out, 512);
    EXPECT_FALSE (identical (in, out, 0));
    EXPECT_FALSE (identical (in, out, 1));
    EXPECT_TRUE (identical (in, out, 2));
    EXPECT_TRUE (identical (in, out, 3));
}

TEST_F (ProcessingChain, MonoBufferRunsDeckZeroOnly)
{
    MerrowProcessor p;
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (mono));
    prepare (p, { { "mode", 1.0f },  // no effect on a mono bus
                  { "link", 0.0f },
                  { "lMid1Gain", 6.0f },
                  { "rMid1Gain", -6.0f },
                  { "osLive", 0.0f },
                  { "auto_output", 0.0f } });

    Setting s { "mono", 48000, 0, { 0, 6, 0, 0 } };
    std::vector<double> freqs { 524.0 };
    juce::AudioBuffer<float> b (1, 48000);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, (float) (0.3 * std::sin (2 * kPi * 524.0 * i / 48000)));
    processInBlocks (p, b, 512);
    double peak = 0;
    for (int i = 24000; i < 48000; ++i)
        peak = std::max (peak, (double) std::abs (b.getSample (0, i)));
    EXPECT_NEAR (20 * std::log10 (peak / 0.3), analyticDb (s, 524.0), 0.05);
    for (const auto& section : p.getDeck (1).sections)  // deck 1 never ran
        EXPECT_EQ (section.s1, 0.0);
}

TEST_F (ProcessingChain, ZeroSampleBlocksChangeNoState)
{
    MerrowProcessor a, b;
    for (auto* p : { &a, &b })
        prepare (*p, { { "lLowGain", 4.0f } });
    auto bufA = noiseBuffer (2, 2048);
    auto bufB = bufA;
    juce::MidiBuffer midi;
    for (int pos = 0; pos < 2048; pos += 512)
    {
        if (pos == 1024)
            for (auto* p : { &a, &b })
                setReal (*p, "lHighGain", -7.0f);
        juce::AudioBuffer<float> empty (2, 0), noChannels (0, 64);
        b.processBlock (empty, midi);  // must not take the new target or advance anything
        b.processBlock (noChannels, midi);
        juce::AudioBuffer<float> va (bufA.getArrayOfWritePointers(), 2, pos, 512);
        juce::AudioBuffer<float> vb (bufB.getArrayOfWritePointers(), 2, pos, 512);
        a.processBlock (va, midi);
        b.processBlock (vb, midi);
    }
    EXPECT_TRUE (identical (bufA, bufB, 0));
    EXPECT_TRUE (identical (bufA, bufB, 1));
}

TEST_F (ProcessingChain, LinkOnProcessesBothChannelsWithDeckZeroSettings)
{
    MerrowProcessor p;
    prepare (p, { { "lMid2Gain", 8.0f },
                  { "rMid2Gain", -8.0f },  // ignored while linked
                  { "osLive", 0.0f } });
    auto b = noiseBuffer (1, 8192);
    juce::AudioBuffer<float> st (2, 8192);
    st.copyFrom (0, 0, b, 0, 0, 8192);
    st.copyFrom (1, 0, b, 0, 0, 8192);
    processInBlocks (p, st, 512);
    EXPECT_TRUE (std::memcmp (st.getReadPointer (0), st.getReadPointer (1), sizeof (float) * 8192) == 0);
}

TEST_F (ProcessingChain, AutoBringsABroadbandBoostBackToTheInputLevel)
{
    MerrowProcessor p;
    prepare (p, { { "osLive", 0.0f } }, 48000, 480);

    const int second = 48000, total = 10 * second;
    auto in = noiseBuffer (2, total, 5);
    auto out = in;
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += 480)
    {
        if (pos == 3 * second)  // a broad boost on every band after 3 s of flat programme
            for (auto* id : { "lLowGain", "lMid1Gain", "lMid2Gain", "lHighGain" })
                setReal (p, id, 6.0f);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, 480);
        p.processBlock (view, midi);
    }

    auto excessDb = [&] (double fromSeconds, double toSeconds)
    {
        double eo = 0, ei = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = (int) (fromSeconds * second); i < (int) (toSeconds * second); ++i)
            {
                eo += (double) out.getSample (c, i) * out.getSample (c, i);
                ei += (double) in.getSample (c, i) * in.getSample (c, i);
            }
        return 10 * std::log10 (eo / ei);
    };
    const double justAfter = excessDb (3.05, 3.15);
    const double oneSecondLater = excessDb (3.95, 4.05);
    const double settled = excessDb (9.0, 10.0);
    EXPECT_NEAR (excessDb (2.0, 3.0), 0.0, 1e-6);  // flat: AUTO is transparent
    EXPECT_GT (justAfter, 3.0);                     // the boost is heard at first
    EXPECT_LT (oneSecondLater, justAfter * 0.6);     // one time constant pulls most of it back
    EXPECT_GT (oneSecondLater, 0.2);
    EXPECT_NEAR (settled, 0.0, 0.1);                // and the level returns to the input's
}

TEST_F (ProcessingChain, GuardSilencesBrokenBlocksAndRecovers)
{
    // The probe filters the output, so it is only switched on where the bad
    // value survives it (NaN, infinity), to see the recovery switch it off.
    struct Case { const char* label; int channels, channel; float value; bool fails, probe; };
    const Case cases[] = {
        { "exactly 1000 passes", 2, 0, 1000.0f, false, false },
        { "just above 1000 fails", 2, 1, std::nextafter (1000.0f, 2000.0f), true, false },
        { "-1000 passes", 2, 1, -1000.0f, false, false },
        { "NaN fails", 2, 0, std::numeric_limits<float>::quiet_NaN(), true, true },
        { "infinity fails", 2, 1, -std::numeric_limits<float>::infinity(), true, true },
        { "NaN in channel 3 fails", 4, 3, std::numeric_limits<float>::quiet_NaN(), true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        MerrowProcessor p;
        prepare (p, { { "osLive", 0.0f } });
        p.getProbe().setOn (c.probe);

        auto b = noiseBuffer (c.channels, 512);
        b.setSample (c.channel, 100, c.value);
        juce::MidiBuffer midi;
        p.processBlock (b, midi);

        if (c.fails)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ (b.getSample (ch, i), 0.0f);
            EXPECT_FALSE (p.getProbe().isOn());
            auto next = noiseBuffer (2, 512, 9);
            auto copy = next;
            p.processBlock (next, midi);  // a fresh path: the next block is clean
            EXPECT_TRUE (identical (next, copy, 0));
        }
        else
        {
            EXPECT_EQ (b.getSample (c.channel, 100), c.value);
        }
    }
}

namespace
{
struct FakePlayHead : juce::AudioPlayHead
{
    bool playing = true;
    std::optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        if (bpm) info.setBpm (*bpm);
        return info;
    }
};

// The probe's gain at and around 1 kHz, live or in an offline render.
std::vector<double> probeGains (bool offline)
{
    MerrowProcessor p;
    ProcessingChain::prepare (p, { { "osLive", 0.0f }, { "osRender", 0.0f }, { "auto_output", 0.0f } }, 48000, 512, offline);
    p.getProbe().setFrequency (1000.0f);
    p.getProbe().setOn (true);
    return measureDb (p, 48000, { 500.0, 708.0, 1000.0, 1414.0, 2000.0 });
}
} // namespace

TEST_F (ProcessingChain, ProbeIsAnOctaveBandPassAndNeverReachesARender)
{
    const auto live = probeGains (false);
    const double expected[] = { -7.4, -3.0, 0.0, -3.0, -7.4 };
    for (size_t i = 0; i < live.size(); ++i)
        EXPECT_NEAR (live[i], expected[i], i == 2 ? 0.01 : 0.15) << i;

    for (double g : probeGains (true))
        EXPECT_NEAR (g, 0.0, 1e-4);
}

TEST_F (ProcessingChain, StoppingTheTransportSwitchesTheProbeOff)
{
    MerrowProcessor p;
    FakePlayHead head;
    head.bpm = 96.0;
    p.setPlayHead (&head);
    prepare (p, {});
    p.getProbe().setOn (true);

    auto b = noiseBuffer (2, 512);
    processInBlocks (p, b, 512);
    EXPECT_TRUE (p.getProbe().isOn());
    EXPECT_EQ (p.tempoBpm.load(), 96.0);

    head.playing = false;
    processInBlocks (p, b, 512);
    EXPECT_FALSE (p.getProbe().isOn());
    EXPECT_FALSE (p.hostPlaying.load());

    p.getProbe().setOn (true);  // while stopped, the page is in charge again
    processInBlocks (p, b, 512);
    EXPECT_TRUE (p.getProbe().isOn());
    p.setPlayHead (nullptr);
}

TEST_F (ProcessingChain, BlocksLongerThanPreparedAreProcessedInSlices)
{
    // A host that sends more than it announced gets exactly what announced
    // blocks would have given; so does a long offline block with AUTO on.
    for (int os : { 0, 2 })
    {
        MerrowProcessor big, small;
        for (auto* p : { &big, &small })
            prepare (*p, { { "osLive", (float) os }, { "lLowGain", 5.0f }, { "rHighGain", -3.0f } });
        auto a = noiseBuffer (2, 10000, 11);
        auto b = a;
        juce::MidiBuffer midi;
        big.processBlock (a, midi);
        processInBlocks (small, b, 512);
        EXPECT_TRUE (identical (a, b, 0)) << os;
        EXPECT_TRUE (identical (a, b, 1)) << os;
    }

    MerrowProcessor p;  // 8192-sample blocks with AUTO on at 0 dB stay bit-exact
    prepare (p, { { "osLive", 0.0f } }, 44100, 8192);
    auto in = noiseBuffer (2, 8192 * 4, 12);
    auto out = in;
    processInBlocks (p, out, 8192);
    EXPECT_TRUE (identical (in, out, 0));
    EXPECT_TRUE (identical (in, out, 1));
}

//==============================================================================
// Behaviours a listener hears when settings change during playback.

namespace
{
// Amplitude of the component at f Hz in channel c of b[start, start + count).
double toneAmplitude (const juce::AudioBuffer<float>& b, int c, int start, int count, double f, double rate)
{
    cd y = 0;
    for (int i = start; i < start + count; ++i)
        y += (double) b.getSample (c, i) * std::polar (1.0, -2 * kPi * f * i / rate);
    return 2.0 * std::abs (y) / count;
}
} // namespace

TEST_F (ProcessingChain, ChangingLiveOversamplingDuringPlaybackKeepsEveryBandOnItsFrequency)
{
    // A tone at a bell's centre reads the bell's gain half a second after the
    // factor changed mid-stream: the decks follow the new rate at once.
    struct Case { int from, to; };
    const Case cases[] = { { 0, 2 }, { 2, 0 }, { 1, 4 }, { 4, 1 } };
    const double rate = 48000.0;
    const double base = ladderBaseHz (0, false);
    const double centre = bandHz (base, 5);  // Mid1 at octave 5, 1046.5 Hz
    const int block = 480, total = (int) rate * 2;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        MerrowProcessor p;
        prepare (p, { { "auto_output", 0.0f }, { "lMid1Oct", 5.0f }, { "lMid1Gain", 9.0f }, { "osLive", (float) c.from } },
                 rate, block);

        juce::AudioBuffer<float> b (2, total);
        for (int i = 0; i < total; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, (float) (0.1 * std::sin (2 * kPi * centre * i / rate)));

        juce::MidiBuffer midi;
        const int switchAt = total / 2;
        for (int pos = 0; pos < total; pos += block)
        {
            if (pos == switchAt)
                setReal (p, "osLive", (float) c.to);
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, pos, block);
            p.processBlock (view, midi);
        }
        ASSERT_EQ (p.getFactorIndex(), c.to);

        // From 0.5 s after the switch, a whole number of periods of the window.
        const int start = switchAt + (int) rate / 2;
        const int count = total - start;
        const double db = 20 * std::log10 (toneAmplitude (b, 0, start, count, centre, rate) / 0.1);
        EXPECT_NEAR (db, 9.0, 0.05);
    }
}

TEST_F (ProcessingChain, JustUnlinkedDecksStayIdenticalUntilTheServiceTick)
{
    // LINK off takes effect for the second deck only once the tick has copied
    // the first deck's settings over: until then both channels are the same.
    MerrowProcessor p;
    set (p, { { "osLive", 0.0f },
              { "lLowGain", 6.0f },
              { "lMid2Gain", -4.0f },
              { "lHpfFreq", 40.0f },
              { "rHighGain", 9.0f } });  // deck 1's own settings, not in force while linked
    p.tick();
    prepare (p, {});

    auto mono = noiseBuffer (1, 48000, 21);
    juce::AudioBuffer<float> st (2, 48000);
    st.copyFrom (0, 0, mono, 0, 0, 48000);
    st.copyFrom (1, 0, mono, 0, 0, 48000);

    juce::MidiBuffer midi;
    for (int pos = 0; pos < 48000; pos += 512)
    {
        if (pos == 4096)
            setReal (p, "link", 0.0f);  // no tick from here on
        juce::AudioBuffer<float> view (st.getArrayOfWritePointers(), 2, pos, std::min (512, 48000 - pos));
        p.processBlock (view, midi);
    }
    EXPECT_TRUE (std::memcmp (st.getReadPointer (0), st.getReadPointer (1), sizeof (float) * 48000) == 0);
}

TEST_F (ProcessingChain, MidSideTrimsActOnMidAndSideBeforeTheDecode)
{
    // With LINK off in M/S, rTrim trims the Side: a pure Mid input (L = R)
    // passes unchanged, a pure Side input (L = -R) rises by the trim.
    MerrowProcessor p;
    set (p, { { "osLive", 0.0f }, { "auto_output", 0.0f }, { "link", 0.0f }, { "mode", 1.0f } });
    p.tick();  // unlinking copies the first deck over the second: set it after
    prepare (p, { { "rTrim", 6.0f } });

    auto mono = noiseBuffer (1, 24000, 22);
    for (float sign : { 1.0f, -1.0f })
    {
        juce::AudioBuffer<float> in (2, 24000);
        in.clear();
        in.copyFrom (0, 0, mono, 0, 0, 24000);
        in.addFrom (1, 0, mono, 0, 0, 24000, sign);
        auto out = in;
        processInBlocks (p, out, 512);

        if (sign > 0)
        {
            EXPECT_TRUE (identical (in, out, 0));
            EXPECT_TRUE (identical (in, out, 1));
        }
        else
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                // After the 20 ms trim ramp: a +6 dB trim is a gain of 10^0.3.
                const double db = 20 * std::log10 (out.getRMSLevel (ch, 2400, 21600) / in.getRMSLevel (ch, 2400, 21600));
                EXPECT_NEAR (db, 6.0, 0.001) << ch;
            }
        }
    }
}

TEST_F (ProcessingChain, TheGuardsRecoveryLeavesWhatAFreshInstanceWouldGive)
{
    // After a broken block, with bands and HPF in use, off and oversampled,
    // the next block is exactly what a freshly prepared instance makes of it.
    for (float factorIndex : { 0.0f, 2.0f, 4.0f })
    {
        SCOPED_TRACE (factorIndex);
        MerrowProcessor used, fresh;
        for (auto* p : { &used, &fresh })
            prepare (*p, { { "osLive", factorIndex },
                           { "lLowGain", 5.0f },
                           { "lMid1Gain", -7.0f },
                           { "lHighGain", 3.0f },
                           { "lHpfFreq", 60.0f },
                           { "lLpfFreq", 15000.0f } });

        juce::MidiBuffer midi;
        auto history = noiseBuffer (2, 512 * 20, 31);
        processInBlocks (used, history, 512);
        auto broken = noiseBuffer (2, 512, 32);
        broken.setSample (1, 77, std::numeric_limits<float>::quiet_NaN());
        used.processBlock (broken, midi);

        auto a = noiseBuffer (2, 512, 33);
        auto b = a;
        used.processBlock (a, midi);
        fresh.processBlock (b, midi);
        EXPECT_TRUE (identical (a, b, 0));
        EXPECT_TRUE (identical (a, b, 1));
    }
}

TEST_F (ProcessingChain, TheAnalyserListensAfterTheDecksAndBeforeTheTrims)
{
    // In M/S the analyser shows the Mid: a pure Side input reads the floor.
    // It sits before the trims: OUTPUT +12 dB with AUTO off changes nothing
    // it reads, though the output rises.
    auto run = [] (MerrowProcessor& p, juce::AudioBuffer<float>& b)
    {
        auto& tap = p.getSpectrumTap();
        tap.enabled = true;
        juce::MidiBuffer midi;
        for (int pos = 0; pos < b.getNumSamples(); pos += 512)
        {
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, pos, std::min (512, b.getNumSamples() - pos));
            p.processBlock (view, midi);
            tap.advance (512.0 / 48000.0, 48000.0, fwan::SpectrumTap::kShort, false);
        }
        return tap.current;
    };

    for (float sign : { 1.0f, -1.0f })
    {
        MerrowProcessor p;
        prepare (p, { { "osLive", 0.0f }, { "mode", 1.0f }, { "lMid1Gain", 6.0f } });
        auto mono = noiseBuffer (1, 24000, 41);
        juce::AudioBuffer<float> b (2, 24000);
        b.clear();
        b.copyFrom (0, 0, mono, 0, 0, 24000);
        b.addFrom (1, 0, mono, 0, 0, 24000, sign);
        const auto reading = run (p, b);
        const auto loudest = *std::max_element (reading.begin(), reading.end());
        if (sign < 0)
            EXPECT_LE (loudest, fwan::SpectrumTap::kFloorDb + 1.0e-3f) << "a pure Side input";
        else
            EXPECT_GT (loudest, -60.0f) << "a pure Mid input";
    }

    std::vector<float> readings[2];
    float outputRms[2] {};
    for (int i = 0; i < 2; ++i)
    {
        MerrowProcessor p;
        prepare (p, { { "osLive", 0.0f }, { "auto_output", 0.0f }, { "lMid1Gain", 6.0f }, { "lTrim", i == 0 ? 0.0f : 12.0f } });
        auto b = noiseBuffer (2, 24000, 42);
        readings[i] = run (p, b);
        outputRms[i] = b.getRMSLevel (0, 4800, 19200);
    }
    EXPECT_EQ (readings[0], readings[1]);
    EXPECT_NEAR (20 * std::log10 (outputRms[1] / outputRms[0]), 12.0, 0.01);
}
