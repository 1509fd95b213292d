/*
 * Turns per-bin dB readings into points on a log-frequency axis and looks up the per-bin readout
 * correction. render checks its inputs, builds monotone cubic slopes through the bins, and
 * refreshes the cached per-point reach only when the bin count, bin spacing or axis changes. It
 * then takes each point's peak over its reach, adds the pink tilt, spreads peaks to the neighbours
 * and smooths lightly. slopes and scratch are reused between calls.
 */
#include "analysis/DisplayCurve.h"

#include <algorithm>
#include <cmath>

namespace fwan
{

double Axis::frequency (double j) const noexcept
{
    return lowHz * std::pow (highHz / lowHz, j / (double) points);
}

int ReadoutLaw::rowFor (int response) noexcept
{
    // Response 0 gives row 2 and 2 gives row 0; anything outside 0 … 2 lands on the nearest end
    // row.
    return std::clamp (2 - response, 0, kRows - 1);
}

double ReadoutLaw::correction (int response, double frequencyHz, double binHz) noexcept
{
    const auto& row = kPink[(size_t) rowFor (response)];
    // A frequency four bins above DC gives log2 4 = 2, so x = 2; each column is half an octave.
    double x = 2.0 * (std::log2 (frequencyHz / binHz) - 1.0);
    if (! std::isfinite (x))
        x = x > 0.0 ? (double) (kColumns - 1) : 0.0;
    x = std::clamp (x, 0.0, (double) (kColumns - 1));
    // Capping i at 21 keeps i + 1 in the row; x = 22 then interpolates with a fraction of 1,
    // giving the last value.
    const int i = std::min ((int) std::floor (x), kColumns - 2);
    const double lo = row[(size_t) i], hi = row[(size_t) i + 1];
    return lo + (hi - lo) * (x - i);
}

void DisplayCurve::updateReach (int count, double binHz, const Axis& axis)
{
    if (count == reachCount && binHz == reachBinHz && axis.points == reachAxis.points
        && axis.lowHz == reachAxis.lowHz && axis.highHz == reachAxis.highHz
        && reach.size() == (size_t) axis.points)
        return;

    reachCount = count;
    reachBinHz = binHz;
    reachAxis = axis;
    reach.resize ((size_t) axis.points);

    const double low = axis.lowHz;
    const double logRatio = std::log (axis.highHz / axis.lowHz);
    const double points = axis.points;
    const double lastBin = count - 1;
    auto at = [&] (double j) { return low * std::exp (logRatio * j / points); };

    for (int j = 0; j < axis.points; ++j)
    {
        auto& r = reach[(size_t) j];
        r.u = at (j);
        // Points above the last bin's frequency have nothing to read and stay at −400.
        r.beyond = r.u > binHz * lastBin;
        // At 2 kHz the tilt is +3.0103 dB, at 500 Hz −3.0103 dB; u is floored at 0.001 Hz so the
        // log stays finite.
        r.tilt = 3.0103 * std::log2 (std::max (r.u, 0.001) / 1000.0);

        const double width = at (j + 0.5) - at (j - 0.5);
        const double q = std::log2 (std::max (binHz / std::max (width, 1.0e-9), 1.0e-6));
        // q > 0 means points are narrower than a bin; the reach then widens up to 1.5 points each
        // side. With width binHz / 4, q = 2 and half = 1.5.
        const double half = q / 2.0 < 0.0 ? 0.625 : 0.625 + 0.875 * std::min (q / 2.0, 1.0);
        r.a = std::clamp (at (j - half) / binHz, 0.0, lastBin);
        r.b = std::clamp (at (j + half) / binHz, 0.0, lastBin);
    }
}

void DisplayCurve::render (const float* values, int count, double binHz, const Axis& axis, float* out)
{
    const int points = axis.points;
    if (points < 1 || out == nullptr)
        return;

    // Any degenerate input leaves every point at no reading rather than reading past the bins.
    if (values == nullptr || count <= 3 || points <= 8 || ! (axis.lowHz > 0.0)
        || ! (axis.highHz > 1.01 * axis.lowHz) || ! (binHz > 0.0) || ! std::isfinite (binHz)
        || ! std::isfinite (axis.highHz))
    {
        std::fill (out, out + points, kNoReading);
        return;
    }

    if (slopes.size() != (size_t) count)
        slopes.resize ((size_t) count);
    if (scratch.size() != (size_t) points)
        scratch.resize ((size_t) points);

    // Slopes of a monotone cubic through the bins.
    const float* v = values;
    float* s = slopes.data();
    s[0] = v[1] - v[0];
    s[count - 1] = v[count - 1] - v[count - 2];
    for (int i = 1; i < count - 1; ++i)
    {
        const float h = v[i] - v[i - 1];
        const float g = v[i + 1] - v[i];
        // A zero slope at a local peak or dip, and a harmonic mean elsewhere, keep the cubic from
        // overshooting the bins.
        s[i] = h * g <= 0.0f ? 0.0f : 2.0f * h * g / (h + g);
    }

    auto hermite = [v, s, count] (double x) {
        // i stops at count − 2 so v[i + 1] and s[i + 1] exist.
        const int i = std::clamp ((int) std::floor (x), 0, count - 2);
        const double t = std::clamp (x - i, 0.0, 1.0);
        const double t2 = t * t, t3 = t2 * t;
        return (2.0 * t3 - 3.0 * t2 + 1.0) * v[i] + (t3 - 2.0 * t2 + t) * s[i]
             + (-2.0 * t3 + 3.0 * t2) * v[i + 1] + (t3 - t2) * s[i + 1];
    };

    updateReach (count, binHz, axis);

    for (int j = 0; j < points; ++j)
    {
        const auto& r = reach[(size_t) j];
        if (r.beyond)
        {
            out[j] = kNoReading;
            continue;
        }

        double value = std::max (hermite (r.a), hermite (r.b));
        // a and b are clamped to 0 … count − 1, so every bin k read here is in range.
        const int first = (int) std::ceil (r.a);
        const int last = (int) std::floor (r.b);
        for (int k = first; k <= last; ++k)
            value = std::max (value, (double) v[k]);

        out[j] = (float) (value + r.tilt);
    }

    // Peak spread: a point is at least its neighbours less 3, 40 and 85 dB
    // at distances 1, 2 and 3.
    std::copy (out, out + points, scratch.begin());
    constexpr float kSpread[] = { 0.0f, 3.0f, 40.0f, 85.0f };
    for (int j = 0; j < points; ++j)
    {
        if (! hasReading (scratch[(size_t) j]))
            continue;
        float m = scratch[(size_t) j];
        // A neighbour at 0 dB lifts a point at −10 dB to −3 dB from one point away, to −40 dB from
        // two.
        for (int d = 1; d <= 3; ++d)
        {
            if (j - d >= 0)
                m = std::max (m, scratch[(size_t) (j - d)] - kSpread[d]);
            if (j + d < points)
                m = std::max (m, scratch[(size_t) (j + d)] - kSpread[d]);
        }
        out[j] = m;
    }

    // Light smoothing that never lowers a point.
    std::copy (out, out + points, scratch.begin());
    for (int j = 1; j < points - 1; ++j)
    {
        const float c = scratch[(size_t) j];
        const float right = scratch[(size_t) j + 1];
        // Only points with a reading to their right are smoothed; the max keeps a point from
        // dropping, and the first and last points stay as they are.
        if (hasReading (c) && hasReading (right))
            out[j] = std::max (c, 0.25f * scratch[(size_t) j - 1] + 0.5f * c + 0.25f * right);
    }
}

} // namespace fwan
