#pragma once

namespace fw::merrow
{

// Stereo to Mid/Side and back, in place on two channels. Encoding halves
// the sum and the difference, so that decoding is a plain sum and
// difference and a signal passes through both unchanged in level.
inline void encodeMidSide (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = left[i], b = right[i];
        left[i] = (a + b) * 0.5f;
        right[i] = (a - b) * 0.5f;
    }
}

inline void decodeMidSide (float* mid, float* side, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float a = mid[i], b = side[i];
        mid[i] = a + b;
        side[i] = a - b;
    }
}

} // namespace fw::merrow
