/*
 * A second-order end filter, high-pass or low-pass, run in place on one channel. setTarget
 * retargets two ramps, the cutoff in log2 Hz and an on/off blend. process walks the block in
 * sub-blocks, redesigning the coefficients while the cutoff glides and crossfading dry and
 * filtered while the switch moves. Fully off, it clears its state once and leaves the audio
 * untouched. response evaluates the current coefficients, and processPair runs two steady filters
 * together in the two lanes of one vector.
 */
#include "EndFilter.h"

#include <algorithm>
#include <cmath>

namespace fw::merrow
{

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFiveHzAngular = 31.41592653589793;
constexpr double kHighPassAlphaDivisor = 1.41421356;   // 2·Q, Q = 0.70710678
constexpr double kPoleRadius = 0.7071067811865476;
constexpr double kPoleAngle = 0.7071067811865475;
} // namespace

void EndFilter::setTarget (double frequencyHz, bool on) noexcept
{
    // Gliding in log2 moves equal octaves in equal times; cutoffs below 1 Hz are taken as 1 Hz.
    freqRamp.retarget (std::log2 (std::max (frequencyHz, 1.0)));
    onRamp.retarget (on ? 1.0 : 0.0);
}

void EndFilter::design() noexcept
{
    const double f = std::exp2 (freqRamp.current);
    const double fs = sampleRate;

    if (type == kHighPass)
    {
        // Cutoffs below 5 Hz are pinned to 5 Hz, and cutoffs above 0.47·fs (22560 Hz at 48 kHz)
        // are capped.
        const double w = f < 5.0 ? kFiveHzAngular : kTwoPi * std::min (f, 0.47 * fs);
        const double w0 = w / fs;
        const double alpha = std::sin (w0) / kHighPassAlphaDivisor;
        const double c = std::cos (w0);
        const double a0 = 1.0 + alpha;

        // b0 + b1 + b2 = 0, so the gain at DC is zero.
        b0 = (1.0 + c) * 0.5 / a0;
        b1 = -(1.0 + c) / a0;
        b2 = b0;
        a1 = -2.0 * c / a0;
        a2 = (1.0 - alpha) / a0;
        return;
    }

    // Low-pass: poles mapped from the analog Butterworth by impulse
    // invariance, the two zeros placed so that the magnitude equals the analog
    // one at DC and at min(cutoff, Nyquist). No upper limit on the cutoff.
    const double w0 = kTwoPi * f / fs;
    // The analog pole pair −ω0(1 ± j)/√2 maps through z = e^(sT) to radius e^(−w0/√2) at angle
    // w0/√2.
    const double r = std::exp (-w0 * kPoleRadius);
    a1 = -2.0 * r * std::cos (w0 * kPoleAngle);
    a2 = r * r;

    // With phi1 = sin²(w/2), the squared magnitude of the pole polynomial is A0·phi0 + A1·phi1 +
    // A2·phi2.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;

    const double wm = std::min (w0, kPi);
    const double sinHalf = std::sin (wm / 2.0);
    const double phi1 = sinHalf * sinHalf;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;

    // h is 1 while the cutoff is below Nyquist, so G = 0.5 (−3 dB) at the cutoff; above Nyquist
    // the match moves to Nyquist, and a cutoff at twice Nyquist gives h = 0.5 and G ≈ 0.941.
    const double h = wm / w0;
    const double h2 = h * h;
    const double G = 1.0 / (1.0 + h2 * h2);

    const double R = G * (A0 * phi0 + A1 * phi1 + A2 * phi2);
    // B1 is the numerator's squared magnitude at Nyquist that makes the filter's squared magnitude
    // equal G at wm; it is held at 0 so the square root stays real.
    const double B1 = std::max ((R - A0 * phi0) / phi1, 0.0);

    const double sqrtA0 = std::sqrt (A0);
    // b0 + b1 = √A0 gives unity gain at DC, and b0 − b1 = √B1; b2 = 0 leaves a first-order
    // numerator.
    b0 = (sqrtA0 + std::sqrt (B1)) / 2.0;
    b1 = sqrtA0 - b0;
    b2 = 0.0;
}

void EndFilter::process (float* samples, int count) noexcept
{
    for (int start = 0; start < count; start += kSubBlock)
    {
        const int n = std::min (kSubBlock, count - start);
        float* x = samples + start;

        // The frequency ramp is jumped to its end here, and the redesign waits until the filter
        // switches back on.
        if (onRamp.target <= 0.0 && ! onRamp.isRunning())
        {
            // OFF: clear once, take frequency moves at once, touch nothing.
            if (! idle)
            {
                s1 = s2 = 0.0;
                idle = true;
            }
            if (freqRamp.isRunning())
            {
                freqRamp.skip (freqRamp.remaining);
                redesignPending = true;
            }
            continue;
        }

        // Coefficients for the current cutoff are made before the first filtered sample after
        // idling or after a deferred move.
        if (idle || redesignPending)
        {
            design();
            idle = false;
            redesignPending = false;
        }

        if (freqRamp.isRunning())
        {
            // While gliding, the cutoff advances a whole sub-block and is designed once for it, so
            // it moves in sub-block steps.
            freqRamp.skip (n);
            design();
        }

        // Transposed direct form II, run on local copies of the coefficients and states.
        const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
        double z1 = s1, z2 = s2;

        if (! onRamp.isRunning())
        {
            for (int k = 0; k < n; ++k)
            {
                const double in = (double) x[k];
                const double y = c0 * in + z1;
                z1 = c1 * in - d1 * y + z2;
                z2 = c2 * in - d2 * y;
                x[k] = (float) y;
            }
        }
        else
        {
            // Switching in or out: the states run on, so the blend joins two
            // continuous signals.
            for (int k = 0; k < n; ++k)
            {
                const double m = onRamp.next();
                const double in = (double) x[k];
                const double y = c0 * in + z1;
                z1 = c1 * in - d1 * y + z2;
                z2 = c2 * in - d2 * y;
                // m runs from 0 (dry) to 1 (filtered) per sample.
                x[k] = (float) (in + m * (y - in));
            }
        }

        s1 = z1;
        s2 = z2;
    }
}

void EndFilter::prepare (int filterType, double rate, int rampSteps) noexcept
{
    type = filterType;
    sampleRate = rate;
    freqRamp.reset (rampSteps);
    onRamp.reset (rampSteps);
    s1 = s2 = 0.0;
    design();
    // design() has just run, so nothing is pending; the filter starts idle when the on ramp's
    // target is off.
    redesignPending = false;
    idle = onRamp.target <= 0.0;
}

void EndFilter::rerate (double rate, int rampSteps) noexcept
{
    // Unlike prepare, the states s1 and s2 are kept, so the filter carries on across the rate
    // change.
    sampleRate = rate;
    freqRamp.reset (rampSteps);
    onRamp.reset (rampSteps);
    design();
}

std::complex<double> EndFilter::response (double frequencyHz) const noexcept
{
    const double w = kTwoPi * frequencyHz / sampleRate;
    // z1 here is e^(−jw), so the quotient is H(z) on the unit circle; the on/off blend is not
    // included.
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

double EndFilter::responseDb (double frequencyHz) const noexcept
{
    // The magnitude is floored at 1e-12, so a zero reads −240 dB.
    return 20.0 * std::log10 (std::max (std::abs (response (frequencyHz)), 1e-12));
}

namespace
{
// Compiler vector extensions: two doubles in 16 bytes, two floats in 8.
typedef double EndLanes2 __attribute__ ((vector_size (16)));
typedef float EndFloats2 __attribute__ ((vector_size (8)));

} // namespace

void EndFilter::processPair (EndFilter& a, float* xa, EndFilter& b, float* xb, int count) noexcept
{
    for (int start = 0; start < count; start += kSubBlock)
    {
        const int n = std::min (kSubBlock, count - start);

        // Unless both filters are steadily on, each takes this one sub-block through process(), so
        // the pair stays aligned sub-block by sub-block.
        if (! a.isSteadyOn() || ! b.isSteadyOn())
        {
            // A step of one sub-block each, exactly as process() takes it.
            a.process (xa + start, n);
            b.process (xb + start, n);
            continue;
        }

        // Both filters in the two lanes of one vector: lane by lane the same
        // IEEE operations in the same order as the scalar loop in process().
        const EndLanes2 c0 { a.b0, b.b0 }, c1 { a.b1, b.b1 }, c2 { a.b2, b.b2 };
        const EndLanes2 d1 { a.a1, b.a1 }, d2 { a.a2, b.a2 };
        EndLanes2 z1 { a.s1, b.s1 }, z2 { a.s2, b.s2 };
        float* pa = xa + start;
        float* pb = xb + start;

        for (int k = 0; k < n; ++k)
        {
            // Each lane widens its float to double, and the result is narrowed back below, as the
            // scalar loop's casts do.
            const EndLanes2 in = __builtin_convertvector ((EndFloats2 { pa[k], pb[k] }), EndLanes2);
            const EndLanes2 y = c0 * in + z1;
            z1 = c1 * in - d1 * y + z2;
            z2 = c2 * in - d2 * y;
            const EndFloats2 out = __builtin_convertvector (y, EndFloats2);
            pa[k] = out[0];
            pb[k] = out[1];
        }

        // Lane 0 holds a's states and lane 1 holds b's.
        a.s1 = z1[0]; b.s1 = z1[1];
        a.s2 = z2[0]; b.s2 = z2[1];
    }
}

} // namespace fw::merrow
