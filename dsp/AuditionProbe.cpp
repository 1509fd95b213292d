#include "AuditionProbe.h"

#include <algorithm>
#include <cmath>

namespace fw::merrow
{

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFiveHzAngular = 31.41592653589793;
constexpr double kAlphaDivisor = 2.82;  // 2·Q, Q = 1.41: one octave between the −3 dB points
} // namespace

void AuditionProbe::reset (double hostRate) noexcept
{
    rate = hostRate;
    channelCount = kMaxChannels;

    const int steps = static_cast<int> (std::floor (hostRate * 0.02));

    mixRamp.target = 0.0f;
    mixRamp.reset (steps);

    freqRamp.target = kLog2Of1000;
    freqRamp.reset (steps);

    for (auto& s : sections)
        s.s1 = s.s2 = 0.0;
}

void AuditionProbe::process (float* const* channels, int numChannels, int numSamples,
                             bool hostPlaying, bool& hostWasPlaying, bool offline) noexcept
{
    // Transport stop switches the probe off; with no play head the caller's
    // playing flag never changes and the page stays in control.
    if (hostWasPlaying && ! hostPlaying && on.load (std::memory_order_acquire))
        on.store (false, std::memory_order_release);
    hostWasPlaying = hostPlaying;

    const bool audible = on.load (std::memory_order_acquire) && ! offline;
    mixRamp.retarget (audible ? 1.0f : 0.0f);

    const float f = frequencyHz.load (std::memory_order_acquire);
    // Anything not at least 20 Hz (including a value that is not a number) is 20 Hz.
    freqRamp.retarget (f >= 20.0f ? std::log2 (std::min (f, 20000.0f)) : kLog2Of20);

    if (mixRamp.current <= 0.0f && mixRamp.target <= 0.0f)
    {
        for (auto& s : sections)
            s.s1 = s.s2 = 0.0;
        return;
    }

    const int c = std::min (channelCount, numChannels);

    freqRamp.skip (numSamples);
    const double F = std::exp2 (static_cast<double> (freqRamp.current));

    const double w = F < 5.0 ? kFiveHzAngular : kTwoPi * std::min (F, 0.47 * rate);
    const double w0 = w / rate;
    const double alpha = std::sin (w0) / kAlphaDivisor;
    const double c0 = std::cos (w0);
    const double norm = 1.0 + alpha;
    const double b0 = alpha / norm;
    const double b1 = 0.0;
    const double b2 = -alpha / norm;
    const double a1 = -2.0 * c0 / norm;
    const double a2 = (1.0 - alpha) / norm;

    for (int ch = 0; ch < c; ++ch)
    {
        float* x = channels[ch];
        auto& s = sections[(size_t) ch];
        s.b0 = b0; s.b1 = b1; s.b2 = b2; s.a1 = a1; s.a2 = a2;

        LinearRamp<float> mix = mixRamp;  // every channel sees the same mix sequence
        double z1 = s.s1, z2 = s.s2;

        for (int i = 0; i < numSamples; ++i)
        {
            const float m = mix.next();
            const float in = x[i];
            const double xd = static_cast<double> (in);
            const double y = b0 * xd + z1;
            z1 = b1 * xd - a1 * y + z2;
            z2 = b2 * xd - a2 * y;
            x[i] = in + (static_cast<float> (y) - in) * m;
        }

        s.s1 = z1;
        s.s2 = z2;
    }

    mixRamp.skip (numSamples);
}

} // namespace fw::merrow
