#pragma once

#include <cmath>

namespace fw::merrow
{

// The key ladder: every band, analyser bar and tilt figure sits on an octave
// of one note. The base is the key's note folded into (20.5, 41] Hz; octave n
// sits at base · 2^n, n = 0 … 10, rounded to float so that every user of the
// ladder gets the same number to the last bit.
namespace keyladder
{
constexpr int kOctaves = 11;
constexpr int kMaxOctave = kOctaves - 1;
constexpr double kRatioOfC = 1.189207115002721;  // 2^(3/12): C above A

// A parameter value truncated to an integer. Values that are not numbers
// (a damaged saved state) read as 0 instead of being converted undefined.
inline int truncate (double value) noexcept
{
    if (! (value == value))
        return 0;
    if (value >= 1.0e9)
        return 1000000000;
    if (value <= -1.0e9)
        return -1000000000;
    return static_cast<int> (value);
}

// Reference pitch for the `pitch` choice index: 1 is 432 Hz, anything else 440.
inline double referenceHz (int pitchIndex) noexcept
{
    return pitchIndex == 1 ? 432.0 : 440.0;
}

// Semitones of key index k (0 = C … 11 = B) above A.
inline int semitonesAboveA (int keyIndex) noexcept
{
    return ((keyIndex % 12) + 15) % 12;
}
} // namespace keyladder

// Ladder base in Hz from TUNE (lit or not), the key index and the pitch index.
// With TUNE off the ladder is C whatever the key holds; the reference applies
// either way.
inline double ladderBase (bool tuneOn, int keyIndex, int pitchIndex) noexcept
{
    const double ratio = tuneOn ? std::pow (2.0, keyladder::semitonesAboveA (keyIndex) / 12.0)
                                : keyladder::kRatioOfC;
    double r = keyladder::referenceHz (pitchIndex) * ratio;

    while (r > 41.0)
        r *= 0.5;
    while (r <= 20.5)
        r *= 2.0;

    return r;
}

// Ladder base from the raw parameter values of `tuneOn`, `tuneKey` and `pitch`.
inline double ladderBaseFromParameters (double tuneOnValue, double tuneKeyValue, double pitchValue) noexcept
{
    return ladderBase (tuneOnValue >= 0.5,
                       keyladder::truncate (tuneKeyValue),
                       keyladder::truncate (pitchValue));
}

// Frequency in Hz of octave n on the ladder with base b. The octave is
// clamped to 0 … 10; the value is b · 2^n rounded to float, widened back.
inline double bandFrequency (double base, int octave) noexcept
{
    const int n = octave < 0 ? 0 : (octave > keyladder::kMaxOctave ? keyladder::kMaxOctave : octave);
    return static_cast<double> (static_cast<float> (std::ldexp (base, n)));
}

// Same, from the raw value of a band's "Oct" parameter.
inline double bandFrequencyFromParameter (double base, double octaveValue) noexcept
{
    return bandFrequency (base, keyladder::truncate (octaveValue));
}

} // namespace fw::merrow
