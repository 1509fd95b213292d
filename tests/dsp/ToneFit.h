#pragma once

// Test helpers: sine generation and a least-squares fit of a sine's amplitude,
// so that a filter's gain can be measured on a real signal.

#include <cmath>
#include <cstdint>
#include <vector>

namespace merrow::test
{

constexpr double kPi = 3.141592653589793;

inline std::vector<float> makeSine (double hz, double rate, int count, double amplitude = 0.5)
{
    std::vector<float> v ((size_t) count);
    for (int n = 0; n < count; ++n)
        v[(size_t) n] = (float) (amplitude * std::cos (2.0 * kPi * hz * n / rate));
    return v;
}

// Amplitude of the component at `hz` in y[start … start+count), fitted by
// least squares on cos/sin of the absolute sample index.
inline double fitAmplitude (const std::vector<float>& y, int start, int count, double hz, double rate)
{
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (int n = start; n < start + count; ++n)
    {
        const double ph = 2.0 * kPi * hz * n / rate;
        const double c = std::cos (ph), s = std::sin (ph), v = y[(size_t) n];
        cc += c * c; ss += s * s; cs += c * s; yc += v * c; ys += v * s;
    }

    const double det = cc * ss - cs * cs;
    if (std::abs (det) < 1e-9 * cc * cc)   // e.g. at Nyquist, where sin vanishes
        return std::abs (yc / cc);

    const double a = (yc * ss - ys * cs) / det;
    const double b = (ys * cc - yc * cs) / det;
    return std::hypot (a, b);
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Deterministic white noise in [−amplitude, amplitude).
inline std::vector<float> makeNoise (int count, float amplitude = 0.5f, std::uint32_t seed = 12345u)
{
    std::vector<float> v ((size_t) count);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

} // namespace merrow::test
