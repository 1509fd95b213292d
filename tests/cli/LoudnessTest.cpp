// The loudness figures against signals whose readings the EBU publishes
// (generated here), the batch's gating against libebur128's own
// several-states functions, and the match gain's never-clip rule.

#include "tools/render/Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace merrow::cli;

namespace
{
// Every signal here is generated and measured at 48 kHz.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.141592653589793;

// Stretches of a sine, each at its own level in dBFS per channel.
struct Stretch
{
    double seconds;
    double dbfs;
};

// Joins the stretches end to end. Each one is round(seconds * 48000) samples at amplitude
// 10^(dBFS/20), so -23 dBFS is about 0.0708. The sine's phase runs on the overall index at, so
// there is no jump where stretches meet, and every channel gets the same samples.
juce::AudioBuffer<float> sineStretches (int channels, double hz, const std::vector<Stretch>& stretches, double phase = 0.0)
{
    int total = 0;
    for (const auto& s : stretches)
        total += (int) std::lround (s.seconds * kRate);
    juce::AudioBuffer<float> b (channels, total);
    int at = 0;
    for (const auto& s : stretches)
    {
        const int n = (int) std::lround (s.seconds * kRate);
        const double a = std::pow (10.0, s.dbfs / 20.0);
        for (int i = 0; i < n; ++i, ++at)
            for (int c = 0; c < channels; ++c)
                b.setSample (c, at, (float) (a * std::sin (2.0 * kPi * hz * at / kRate + phase)));
    }
    return b;
}

// Feeds the meter in alternating blocks of 461 and 512 samples, with the last block cut to what
// remains, so the figures must not depend on block boundaries. Blocks are copied out only when a
// pointer is given, and are non-empty only if keepBlocks asked the meter to keep them.
LoudnessFigures measure (const juce::AudioBuffer<float>& audio, bool keepBlocks = false, LoudnessBlocks* blocks = nullptr)
{
    LoudnessMeter meter (audio.getNumChannels(), kRate, keepBlocks);
    // Odd block sizes, as a render delivers them after latency compensation.
    for (int at = 0, step = 461; at < audio.getNumSamples(); at += step, step = step == 461 ? 512 : 461)
        meter.add (audio, at, std::min (step, audio.getNumSamples() - at));
    if (blocks != nullptr)
        *blocks = meter.blocks();
    return meter.figures();
}

// A named case: channel count, stretches of a 1 kHz sine, and the integrated loudness expected in
// LUFS.
struct IntegratedCase
{
    const char* name;
    int channels;
    std::vector<Stretch> stretches;
    double lufs;
};

class IntegratedLoudness : public ::testing::TestWithParam<IntegratedCase> {};
} // namespace

TEST_P (IntegratedLoudness, ReadsTheExpectedFigureWithinATenth)
{
    const auto& c = GetParam();
    const auto f = measure (sineStretches (c.channels, 1000.0, c.stretches));
    EXPECT_NEAR (f.integratedLufs, c.lufs, 0.1);
}

INSTANTIATE_TEST_SUITE_P (
    Ebu, IntegratedLoudness,
    ::testing::Values (
        IntegratedCase { "Stereo1kHzAtMinus23", 2, { { 20.0, -23.0 } }, -23.0 },
        IntegratedCase { "Stereo1kHzAtMinus33", 2, { { 20.0, -33.0 } }, -33.0 },
        // Quiet ends below the relative gate do not count.
        IntegratedCase { "RelativeGateDropsQuietEnds", 2, { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, -23.0 },
        // Near-silence below -70 LUFS does not count either.
        IntegratedCase { "AbsoluteGateDropsSilence", 2,
                         { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, -23.0 },
        IntegratedCase { "AlternatingLevelsAverageAsEnergy", 2, { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, -23.0 },
        // One channel alone carries half the power of two.
        IntegratedCase { "MonoReadsThreeDecibelsBelowStereo", 1, { { 20.0, -23.0 } }, -26.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Twenty seconds at each of two levels; the range must come out near their difference, within 1
// LU.
TEST (Loudness, RangeOfTwoLevelsIsTheirDifference)
{
    const struct { double a, b, lra; } cases[] = { { -20.0, -30.0, 10.0 }, { -20.0, -15.0, 5.0 }, { -40.0, -20.0, 20.0 } };
    for (const auto& c : cases)
    {
        const auto f = measure (sineStretches (2, 1000.0, { { 20.0, c.a }, { 20.0, c.b } }));
        EXPECT_NEAR (f.rangeLu, c.lra, 1.0) << c.a << " then " << c.b;
    }
}

// Worked numbers: -6 dBFS less 3.01 dB gives the sample peak of -9.01, and the true peak must
// recover the wave's own -6 within 0.4.
TEST (Loudness, TruePeakFindsWhatTheSamplesMiss)
{
    // A quarter of the sample rate, 45 degrees off: every sample sits at
    // 0.707 of the wave's peak, 3 dB below it.
    const auto audio = sineStretches (2, kRate / 4.0, { { 5.0, -6.0 } }, kPi / 4.0);
    const auto f = measure (audio);
    EXPECT_NEAR (f.samplePeakDbfs, -9.01, 0.05);
    EXPECT_NEAR (f.truePeakDbtp, -6.0, 0.4);
}

// Five seconds of zeros: loudness and true peak are non-finite, printed as "-inf" in text and null
// in JSON, and the range is exactly 0.
TEST (Loudness, SilenceHasNoLoudnessAndNoPeak)
{
    juce::AudioBuffer<float> silence (2, (int) kRate * 5);
    silence.clear();
    const auto f = measure (silence);
    EXPECT_FALSE (std::isfinite (f.integratedLufs));
    EXPECT_FALSE (std::isfinite (f.truePeakDbtp));
    EXPECT_EQ (f.rangeLu, 0.0);
    EXPECT_EQ (fixed (f.integratedLufs, 1), "-inf");
    EXPECT_EQ (jsonNumber (f.integratedLufs, 1), "null");
}

TEST (Loudness, ABatchIsGatedAsOneProgrammeExactlyAsTheLibraryGatesSeveralStates)
{
    // Two programmes of different lengths and levels, one with quiet parts.
    const std::vector<juce::AudioBuffer<float>> programmes {
        sineStretches (2, 1000.0, { { 12.3, -18.0 }, { 9.0, -31.0 }, { 6.2, -24.0 } }),
        sineStretches (2, 440.0, { { 7.7, -40.0 }, { 15.0, -21.5 } }),
    };

    // Each programme goes into the shared batch, into a batch of its own, and into a libebur128
    // state fed the same samples.
    BatchLoudness batch;
    std::vector<ebur128_state*> states;
    for (const auto& audio : programmes)
    {
        LoudnessBlocks blocks;
        const auto single = measure (audio, true, &blocks);
        batch.add (single, blocks);

        // One programme alone: the gating of its blocks is the library's figure.
        BatchLoudness alone;
        alone.add (single, blocks);
        EXPECT_NEAR (alone.figures().integratedLufs, single.integratedLufs, 1e-9);
        EXPECT_NEAR (alone.figures().rangeLu, single.rangeLu, 1e-9);

        // The library takes interleaved frames: sample i of channel c goes to index 2i + c.
        auto* st = ebur128_init (2, (unsigned long) kRate, EBUR128_MODE_I | EBUR128_MODE_LRA);
        std::vector<float> interleaved ((size_t) audio.getNumSamples() * 2);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (i * 2 + c)] = audio.getSample (c, i);
        ebur128_add_frames_float (st, interleaved.data(), (size_t) audio.getNumSamples());
        states.push_back (st);
    }

    // The library's several-states functions gate all the states' blocks together, and the batch
    // must match them to 1e-9.
    double integrated = 0.0, range = 0.0;
    ASSERT_EQ (ebur128_loudness_global_multiple (states.data(), states.size(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ (ebur128_loudness_range_multiple (states.data(), states.size(), &range), EBUR128_SUCCESS);
    // ebur128_destroy takes the address of the pointer and clears only this loop's copy of it.
    for (auto* st : states)
        ebur128_destroy (&st);

    const auto f = batch.figures();
    EXPECT_NEAR (f.integratedLufs, integrated, 1e-9);
    EXPECT_NEAR (f.rangeLu, range, 1e-9);
    // The loudest stretch anywhere is the first programme's -18 dBFS, so the batch's sample peak
    // is the largest over the programmes.
    EXPECT_NEAR (f.samplePeakDbfs, -18.0, 0.01);
    EXPECT_EQ (batch.count(), 2);
}

TEST (Loudness, BlocksSurviveTheTripThroughText)
{
    // Blocks are kept so that both lists have entries to carry through text and back.
    LoudnessBlocks blocks;
    const auto f = measure (sineStretches (2, 1000.0, { { 4.0, -20.0 }, { 3.0, -27.0 } }), true, &blocks);
    ASSERT_FALSE (blocks.momentary.empty());
    ASSERT_FALSE (blocks.shortTerm.empty());

    LoudnessBlocks back;
    ASSERT_TRUE (blocksFromText (blocksToText (blocks), back));
    EXPECT_EQ (back.momentary, blocks.momentary);
    EXPECT_EQ (back.shortTerm, blocks.shortTerm);

    LoudnessFigures g;
    ASSERT_TRUE (figuresFromText (figuresToText (f), g));
    EXPECT_EQ (g.integratedLufs, f.integratedLufs);
    EXPECT_EQ (g.truePeakDbtp, f.truePeakDbtp);
    // Text of the wrong form is refused with false.
    EXPECT_FALSE (blocksFromText ("3 1 2", back));
}

TEST (Loudness, MatchGainNeverTakesTheTruePeakPastTheCeiling)
{
    // Only integrated loudness and true peak are filled in; matchGain is checked on those two.
    auto figures = [] (double lufs, double truePeak)
    {
        LoudnessFigures f;
        f.integratedLufs = lufs;
        f.truePeakDbtp = truePeak;
        return f;
    };
    // Worked case "would pass 0 dBTP": matching -16 to -10 needs +6 dB, but that would lift the
    // output's -2 dBTP to +4. The gain is held at 2 dB less 0.001, leaving the peak at -0.001. A
    // silent output can't be matched and gets 0 dB.
    const struct
    {
        const char* name;
        LoudnessFigures input, output;
        bool possible, limited;
        double applied;
    } cases[] = {
        { "quieter output, room to spare", figures (-14.0, -1.0), figures (-20.0, -9.0), true, false, 6.0 },
        { "louder output comes down", figures (-20.0, -3.0), figures (-14.0, -0.5), true, false, -6.0 },
        { "would pass 0 dBTP", figures (-10.0, -0.5), figures (-16.0, -2.0), true, true, 2.0 - 0.001 },
        { "silent output", figures (-20.0, -3.0), figures (LoudnessFigures::kNone, LoudnessFigures::kNone), false, false, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto m = matchGain (c.input, c.output);
        EXPECT_EQ (m.possible, c.possible) << c.name;
        EXPECT_EQ (m.limited, c.limited) << c.name;
        EXPECT_NEAR (m.appliedDb, c.applied, 1e-9) << c.name;
        // Whenever a match is possible, the output's true peak plus the gain must stay at or below
        // 0 dBTP.
        if (m.possible)
            EXPECT_LE (c.output.truePeakDbtp + m.appliedDb, 0.0) << c.name;
    }
}

TEST (Loudness, NumbersHaveFixedDecimalsAPointAndNoNegativeZero)
{
    // -0.004 rounds to zero at two decimals and must print without a minus sign. signedFixed adds
    // "+" to positive values, and jsonString escapes quotes and newlines inside its quotes.
    EXPECT_EQ (fixed (-23.04, 1), "-23.0");
    EXPECT_EQ (fixed (-0.004, 2), "0.00");
    EXPECT_EQ (signedFixed (1.5, 2), "+1.50");
    EXPECT_EQ (jsonString ("a \"b\"\n"), "\"a \\\"b\\\"\\n\"");
}
