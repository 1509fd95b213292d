/*
 * Glides a value linearly to its target over a fixed number of steps. retarget() measures the step
 * from the current value, next() advances one sample and skip() advances a whole block. The final
 * step snaps to the exact target, so rounding that builds up along the way never leaves the value
 * short. A length of 0 or less turns every change into a jump.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace fw::merrow
{

// The value glider of the audio path. A new target restarts a full-length
// linear ramp from wherever the current value stands.
template <typename T>
struct LinearRamp
{
    T current {};
    T target {};
    int remaining = 0;
    T step {};
    int length = 0;

    static bool approximatelyEqual (T a, T b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const T diff = std::abs (a - b);
        return diff <= std::numeric_limits<T>::min()
            || diff <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<T>::epsilon();
    }

    void retarget (T v) noexcept
    {
        // A target near-equal to the current one leaves a running ramp alone instead of restarting
        // it at full length.
        if (approximatelyEqual (v, target))
            return;

        if (length <= 0)
        {
            current = target = v;
            remaining = 0;
            return;
        }

        target = v;
        remaining = length;
        // Example: with length 4, current 0 and new target 1, the step is 0.25, and next() yields
        // 0.25, 0.5, 0.75, then exactly 1.
        step = (v - current) / static_cast<T> (length);
    }

    void reset (int steps) noexcept
    {
        length = steps;
        current = target;
        remaining = 0;
    }

    void skip (int n) noexcept
    {
        if (n >= remaining)
        {
            current = target;
            remaining = 0;
        }
        else
        {
            current += step * static_cast<T> (n);
            remaining -= n;
        }
    }

    T next() noexcept
    {
        if (remaining <= 0)
            return target;

        if (--remaining == 0)
            current = target;
        else
            current += step;

        return current;
    }

    bool isRunning() const noexcept { return remaining > 0; }
};

} // namespace fw::merrow

// The audio path names the glider without its namespace.
using fw::merrow::LinearRamp;
