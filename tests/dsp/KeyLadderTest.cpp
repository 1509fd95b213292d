#include "dsp/KeyLadder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fw::merrow;

namespace
{
constexpr const char* kKeys[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

// The ladder base of every key under both references (TUNE lit).
TEST (KeyLadder, EachKeysBaseIsItsLowestPitchAboveTwentyAndAHalfHertz)
{
    struct Row { double at440, at432; };
    const Row rows[12] = {
        { 32.703, 32.109 }, { 34.648, 34.018 }, { 36.708, 36.041 }, { 38.891, 38.184 },
        { 20.602, 40.454 }, { 21.827, 21.430 }, { 23.125, 22.704 }, { 24.500, 24.054 },
        { 25.957, 25.485 }, { 27.500, 27.000 }, { 29.135, 28.606 }, { 30.868, 30.306 },
    };

    for (int k = 0; k < 12; ++k)
    {
        SCOPED_TRACE (kKeys[k]);
        const double b440 = ladderBase (true, k, 0);
        const double b432 = ladderBase (true, k, 1);
        EXPECT_NEAR (b440, rows[k].at440, 0.0005);
        EXPECT_NEAR (b432, rows[k].at432, 0.0005);
        for (double b : { b440, b432 })
        {
            EXPECT_GT (b, 20.5);
            EXPECT_LE (b, 41.0);
        }
    }
}

// Band frequencies on the default ladder (TUNE on, C, 440) and elsewhere.
TEST (KeyLadder, BandFrequencyIsTheBaseTimesTwoToTheClampedOctave)
{
    const double c440 = ladderBase (true, 0, 0);

    struct Case { double base; int octave; double hz; double tolerance; };
    const Case cases[] = {
        { c440, 0, 32.70, 0.005 }, { c440, 1, 65.41, 0.005 }, { c440, 2, 130.81, 0.005 }, { c440, 3, 261.63, 0.005 },
        { c440, 4, 523.25, 0.005 }, { c440, 6, 2093.00, 0.005 }, { c440, 9, 16744.04, 0.005 },
        { c440, 10, 33488.07, 0.005 },
        // Key A at 440: exact powers of two times 27.5.
        { ladderBase (true, 9, 0), 0, 27.5, 0.0 }, { ladderBase (true, 9, 0), 1, 55.0, 0.0 },
        { ladderBase (true, 9, 0), 2, 110.0, 0.0 }, { ladderBase (true, 9, 0), 3, 220.0, 0.0 },
        { ladderBase (true, 9, 0), 10, 28160.0, 0.0 },
        // Out-of-range octave numbers are clamped to the eleven-entry ladder.
        { c440, -1, 32.70, 0.005 }, { c440, -1000, 32.70, 0.005 }, { c440, 11, 33488.07, 0.005 },
        { c440, 1 << 30, 33488.07, 0.005 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "base " << c.base << ", octave " << c.octave);
        EXPECT_NEAR (bandFrequency (c.base, c.octave), c.hz, c.tolerance);
    }
}

// Every band frequency is b·2^n rounded to float: the same float for the same
// settings wherever it is computed, whatever path the octave took.
TEST (KeyLadder, FrequenciesAreFloatsOfTheLadder)
{
    for (int pitch : { 0, 1 })
        for (int k = 0; k < 12; ++k)
        {
            const double b = ladderBase (true, k, pitch);
            for (int n = 0; n <= 10; ++n)
            {
                const double hz = bandFrequency (b, n);
                EXPECT_EQ (hz, (double) (float) hz);
                EXPECT_EQ (hz, (double) (float) (b * std::pow (2.0, n)));
                EXPECT_EQ (hz, bandFrequencyFromParameter (b, n + 0.9));
                EXPECT_EQ (hz, (double) (float) bandFrequency (b, 0) * std::pow (2.0, n));
            }
        }
}

// TUNE off ignores the key but keeps the reference; the pitch choice selects
// 432 only for index 1; key indices outside 0…11 wrap by semitone.
TEST (KeyLadder, TuningOffMeansKeyCAndKeysWrapAndUnknownPitchesMean440)
{
    EXPECT_EQ (ladderBase (false, 9, 1), ladderBase (true, 0, 1));
    EXPECT_NEAR (ladderBase (false, 9, 1), 32.109, 0.0005);
    EXPECT_EQ (ladderBase (false, 4, 0), ladderBase (false, 11, 0));

    EXPECT_EQ (ladderBase (true, 4, 2), ladderBase (true, 4, 0));
    EXPECT_EQ (ladderBase (true, 4, -1), ladderBase (true, 4, 0));

    EXPECT_EQ (ladderBase (true, 13, 0), ladderBase (true, 1, 0));
    EXPECT_EQ (ladderBase (true, -1, 0), ladderBase (true, 11, 0));

    // C to C# moves up a semitone; D# to E drops eleven.
    const double semitone = std::pow (2.0, 1.0 / 12.0);
    EXPECT_NEAR (ladderBase (true, 1, 0) / ladderBase (true, 0, 0), semitone, 1e-12);
    EXPECT_NEAR (ladderBase (true, 3, 0) / ladderBase (true, 4, 0), std::pow (semitone, 11.0), 1e-12);
}

// Raw parameter values: switches on at 0.5, choices truncated, values that
// are not numbers read as 0 instead of converting undefined.
TEST (KeyLadder, RawParameterValuesAreTruncatedAndClampedIntoTheLadder)
{
    EXPECT_EQ (ladderBaseFromParameters (0.5, 9.99, 1.7), ladderBase (true, 9, 1));
    EXPECT_EQ (ladderBaseFromParameters (0.49, 9.0, 0.0), ladderBase (false, 0, 0));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double c440 = ladderBase (true, 0, 0);
    EXPECT_EQ (ladderBaseFromParameters (1.0, nan, nan), c440);
    EXPECT_EQ (bandFrequencyFromParameter (c440, nan), bandFrequency (c440, 0));
    EXPECT_EQ (bandFrequencyFromParameter (c440, inf), bandFrequency (c440, 10));
    EXPECT_EQ (bandFrequencyFromParameter (c440, -inf), bandFrequency (c440, 0));
    EXPECT_EQ (bandFrequencyFromParameter (c440, 1e12), bandFrequency (c440, 10));
    EXPECT_EQ (bandFrequencyFromParameter (c440, -0.9), bandFrequency (c440, 0));
}
