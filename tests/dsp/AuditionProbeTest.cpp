#include "dsp/AuditionProbe.h"
#include "dsp/ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using fw::merrow::AuditionProbe;
using namespace merrow::test;

namespace
{

struct Host
{
    bool playing = true;
    bool wasPlaying = true;
    bool offline = false;
};

void runStereo (AuditionProbe& p, Host& host, std::vector<float>& l, std::vector<float>& r, int block)
{
    for (int i = 0; i < (int) l.size(); i += block)
    {
        float* chans[] = { l.data() + i, r.data() + i };
        p.process (chans, 2, std::min (block, (int) l.size() - i), host.playing, host.wasPlaying, host.offline);
    }
}

// Magnitude of the pre-warped bilinear band-pass with Q = 1.41 centred on fc.
double bandPassDb (double f, double fc, double fs)
{
    const double q = 1.41;
    const double w = std::tan (kPi * f / fs) / std::tan (kPi * fc / fs);
    const double num = w / q;
    return 20.0 * std::log10 (num / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + num * num));
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

} // namespace

// Probe held on a tone: after the 20 ms fade the output is the tone through a
// one-octave band-pass, 0 dB at the centre and −3 dB an half-octave away.
TEST (AuditionProbe, BandPassCentresOnTheAskedFrequencyLimitedToTheAudioBand)
{
    const double rate = 48000.0;

    struct Case { float asked; double centre, probe; };
    const Case cases[] = {
        { 1000.0f, 1000.0, 1000.0 }, { 1000.0f, 1000.0, 707.1 }, { 1000.0f, 1000.0, 1414.2 },
        { 1000.0f, 1000.0, 500.0 }, { 1000.0f, 1000.0, 2000.0 }, { 1000.0f, 1000.0, 100.0 },
        { 5000.0f, 5000.0, 5000.0 },
        { 10.0f, 20.0, 20.0 },          // below 20 Hz: treated as 20 Hz
        { 30000.0f, 20000.0, 20000.0 }, // above 20 kHz: treated as 20 kHz
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "asked " << c.asked << " Hz, probe " << c.probe << " Hz");
        AuditionProbe p;
        p.reset (rate);
        p.setFrequency (c.asked);
        p.setOn (true);
        Host host;

        const int settle = (int) std::max (0.3 * rate, 40.0 * rate / c.probe);
        const int window = (int) std::max (0.1 * rate, 20.0 * rate / c.probe);
        auto l = makeSine (c.probe, rate, settle + window);
        auto r = l;
        runStereo (p, host, l, r, 480);

        const double expected = bandPassDb (c.probe, c.centre, rate);
        EXPECT_NEAR (toDb (fitAmplitude (l, settle, window, c.probe, rate) / 0.5), expected, 0.01);
        EXPECT_NEAR (toDb (fitAmplitude (r, settle, window, c.probe, rate) / 0.5), expected, 0.01);
    }

    EXPECT_NEAR (bandPassDb (707.1, 1000.0, rate), -3.0, 0.05);
    EXPECT_NEAR (bandPassDb (1414.2, 1000.0, rate), -3.0, 0.05);
    EXPECT_NEAR (bandPassDb (500.0, 1000.0, rate), -7.4, 0.05);
    EXPECT_NEAR (bandPassDb (2000.0, 1000.0, rate), -7.4, 0.05);
}

// While the probe is silent (off, or on during an offline render) the block
// is untouched and the band-pass rests at zero.
TEST (AuditionProbe, SilentProbeTouchesNothing)
{
    struct Case { const char* name; bool on, offline, soundedBefore; };
    const Case cases[] = {
        { "never switched on", false, false, false },
        { "on during an offline render", true, true, false },
        { "switched off after sounding", false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AuditionProbe p;
        p.reset (48000.0);
        Host host;

        if (c.soundedBefore)
        {
            p.setOn (true);
            auto l = makeNoise (4800), r = makeNoise (4800, 0.5f, 3u);
            runStereo (p, host, l, r, 256);
            p.setOn (false);
            auto l2 = makeNoise (960 + 256), r2 = l2;  // the fade, then one more block
            runStereo (p, host, l2, r2, 256);
        }

        p.setOn (c.on);
        host.offline = c.offline;
        auto l = makeNoise (1024, 0.5f, 5u), r = makeNoise (1024, 0.5f, 6u);
        const auto l0 = l, r0 = r;
        runStereo (p, host, l, r, 256);

        EXPECT_TRUE (sameBits (l, l0));
        EXPECT_TRUE (sameBits (r, r0));
        for (const auto& s : p.sections)
        {
            EXPECT_EQ (s.s1, 0.0);
            EXPECT_EQ (s.s2, 0.0);
        }
        EXPECT_TRUE (p.isSilent());
    }
}

// Switching on fades from dry to the band-passed signal along the 20 ms mix
// ramp; every channel sees the same mix sequence.
TEST (AuditionProbe, FadeInBlendsDryAndBandPassed)
{
    const double rate = 48000.0;
    const int len = (int) std::floor (rate * 0.02);

    AuditionProbe p, wet;
    p.reset (rate);
    wet.reset (rate);
    wet.mixRamp.current = wet.mixRamp.target = 1.0f;  // already fully faded in
    p.setOn (true);
    wet.setOn (true);
    Host host, wetHost;

    const auto in = makeNoise (len * 2);
    auto l = in, r = in, wl = in, wr = in;
    runStereo (p, host, l, r, 128);
    runStereo (wet, wetHost, wl, wr, 128);

    for (int i = 0; i < len; ++i)
    {
        const double m = (double) (i + 1) / len;
        ASSERT_NEAR (l[(size_t) i], in[(size_t) i] + m * (wl[(size_t) i] - in[(size_t) i]), 1e-5) << i;
    }
    EXPECT_TRUE (sameBits (l, r));
    EXPECT_TRUE (sameBits (std::vector<float> (l.begin() + len, l.end()), std::vector<float> (wl.begin() + len, wl.end())));
}

// On and off again within 20 ms: the mix never reaches 1 and glides back from
// where it stood; once back at 0 the states are cleared.
TEST (AuditionProbe, ShortToggleGlidesBackFromWhereItStood)
{
    AuditionProbe p;
    p.reset (48000.0);
    Host host;
    std::vector<float> l (64, 0.25f), r (64, 0.25f);
    float* chans[] = { l.data(), r.data() };

    p.setOn (true);
    for (int b = 0; b < 5; ++b)
        p.process (chans, 2, 64, host.playing, host.wasPlaying, host.offline);
    const float peak = p.mixRamp.current;
    EXPECT_NEAR (peak, 320.0f / 960.0f, 1e-5f);

    p.setOn (false);
    float previous = peak;
    for (int b = 0; b < 15; ++b)
    {
        p.process (chans, 2, 64, host.playing, host.wasPlaying, host.offline);
        EXPECT_LT (p.mixRamp.current, previous);
        previous = p.mixRamp.current;
    }
    EXPECT_EQ (p.mixRamp.current, 0.0f);
    EXPECT_NE (p.sections[0].s1, 0.0);

    p.process (chans, 2, 64, host.playing, host.wasPlaying, host.offline);
    EXPECT_EQ (p.sections[0].s1, 0.0);
    EXPECT_EQ (p.sections[1].s2, 0.0);
}

// The transport rule: a stop seen between two blocks switches the probe off;
// a host without a play head never reports a change.
TEST (AuditionProbe, TransportStopSwitchesOff)
{
    struct Case { bool wasPlaying, playing, onBefore, onAfter; };
    const Case cases[] = {
        { true, false, true, false },   // transport stopped
        { true, true, true, true },     // still rolling, or no play head at all
        { false, false, true, true },   // already stopped: the page is in control
        { false, true, true, true },    // started
        { true, false, false, false },
    };

    for (const auto& c : cases)
    {
        AuditionProbe p;
        p.reset (48000.0);
        p.setOn (c.onBefore);
        bool wasPlaying = c.wasPlaying;
        std::vector<float> l (32, 0.1f);
        float* chans[] = { l.data() };
        p.process (chans, 1, 32, c.playing, wasPlaying, false);

        EXPECT_EQ (p.isOn(), c.onAfter) << c.wasPlaying << c.playing << c.onBefore;
        EXPECT_EQ (wasPlaying, c.playing);
    }
}

// A mono buffer runs one section; the other keeps its states.
TEST (AuditionProbe, MonoBufferRunsOneSection)
{
    AuditionProbe p;
    p.reset (48000.0);
    p.setOn (true);
    Host host;
    auto l = makeNoise (2048), r = makeNoise (2048, 0.5f, 77u);
    runStereo (p, host, l, r, 256);

    const auto second = p.sections[1];
    const auto first = p.sections[0];
    auto mono = makeNoise (256, 0.5f, 8u);
    float* chans[] = { mono.data() };
    p.process (chans, 1, 256, host.playing, host.wasPlaying, host.offline);

    EXPECT_NE (p.sections[0].s1, first.s1);
    EXPECT_EQ (p.sections[1].s1, second.s1);
    EXPECT_EQ (p.sections[1].s2, second.s2);
}

// Reset: silent, centred on 1 kHz, 20 ms ramps, states cleared.
TEST (AuditionProbe, ResetReturnsToRest)
{
    AuditionProbe p;
    p.reset (48000.0);
    p.setOn (true);
    p.setFrequency (200.0f);
    Host host;
    auto l = makeNoise (4096), r = l;
    runStereo (p, host, l, r, 512);

    p.reset (44100.0);
    EXPECT_EQ (p.mixRamp.current, 0.0f);
    EXPECT_EQ (p.mixRamp.target, 0.0f);
    EXPECT_FALSE (p.mixRamp.isRunning());
    EXPECT_EQ (p.freqRamp.current, 9.965784f);
    EXPECT_EQ (p.freqRamp.target, 9.965784f);
    EXPECT_FALSE (p.freqRamp.isRunning());
    EXPECT_EQ (p.mixRamp.length, 882);
    EXPECT_EQ (p.freqRamp.length, 882);
    EXPECT_EQ (p.rate, 44100.0);
    for (const auto& s : p.sections)
    {
        EXPECT_EQ (s.s1, 0.0);
        EXPECT_EQ (s.s2, 0.0);
    }
}

// The page's frequency becomes a log2 target limited to 20 … 20000 Hz, even
// when what arrives is not a number.
TEST (AuditionProbe, FrequencyTargetsAreLimitedToTwentyHertzToTwentyKilohertz)
{
    struct Case { float asked, target; };
    const Case cases[] = {
        { 1000.0f, std::log2 (1000.0f) }, { 20.0f, std::log2 (20.0f) }, { 19.99f, 4.321928f },
        { 10.0f, 4.321928f }, { -5.0f, 4.321928f }, { 30000.0f, std::log2 (20000.0f) },
        { std::numeric_limits<float>::infinity(), std::log2 (20000.0f) },
        { std::numeric_limits<float>::quiet_NaN(), 4.321928f },
    };

    for (const auto& c : cases)
    {
        AuditionProbe p;
        p.reset (48000.0);
        p.setFrequency (c.asked);
        std::vector<float> l (16, 0.0f);
        float* chans[] = { l.data() };
        bool wasPlaying = true;
        p.process (chans, 1, 16, true, wasPlaying, false);
        EXPECT_EQ (p.freqRamp.target, c.target) << c.asked;
    }
}
