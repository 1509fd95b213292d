/*
 * Turns a per-bin mean power spectrum into 32 band levels measured against pink. The usable bins
 * are copied and smoothed with a raised-cosine kernel. Each of 2048 log-spaced grid points from 20
 * Hz to about 41 kHz is then read as a peak and a mean. The upper median of the points' normalised
 * peak excesses gives one peakiness figure, which sets how far tone-holding points keep their peak
 * when resolveTones is set. Grid levels are tilted about 1 kHz, offset, clamped to −96…+32 dB and
 * averaged over each band's range; the scope overload only passes a Reading's layout on.
 */
#include "assist/SpectrumBands.h"

#include "analysis/SpectrumScope.h"

#include <algorithm>
#include <cmath>

namespace fw
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kGridTopHz = 41036.34375;  // upper edge of the last grid point
constexpr double kGridSpanNepers = 7.624619; // ln 2048
constexpr double kPinkDbPerOctave = 3.0103;
constexpr double kPinkReferenceDb = 43.8;

// Power is floored at 1e-20, so zero or negative power reads −200 dB rather than infinity or NaN.
inline double powerDb (double p) noexcept { return 10.0 * std::log10 (std::max (p, 1e-20)); }

// Spread of the largest of E roughly independent readings, in standard units.
inline double extremeSpread (double e) noexcept
{
    const double l = std::log (e);
    // Example: E = 4 gives l = 1.386, √2.772 = 1.665 and 1 − 1/2.686 = 0.628, so about 1.05.
    return std::sqrt (2.0 * l) * (1.0 - 1.0 / (l + 1.3));
}

// std::round takes halves away from zero: 2.5 gives 3, −2.5 gives −3.
inline int roundHalfAway (double x) noexcept { return (int) std::round (x); }
} // namespace

SpectrumBands::SpectrumBands()
{
    // k = 0 gives 26.5 Hz and k = 31 gives 18700 Hz, with a constant ratio between neighbours.
    for (int k = 0; k < kBands; ++k)
        centres[(size_t) k] = (float) (26.5 * std::pow (18700.0 / 26.5, k / 31.0));
}

double SpectrumBands::regionMean (const std::array<float, kBands>& levels, int first, int last) noexcept
{
    // Guards the division below against an empty range.
    if (last < first)
        return 0.0;
    double sum = 0.0;
    for (int k = first; k <= last; ++k)
        sum += (double) levels[(size_t) k];
    return sum / (double) (last - first + 1);
}

void SpectrumBands::readLadder (const SpectrumScope& scope, std::array<float, kBands>& levels, bool resolveTones) const
{
    const SpectrumScope::Reading reading (scope);
    const auto& layout = reading.layout();
    readLadder (layout.sampleRate, layout.size, layout.power, layout.bins, levels, resolveTones);
}

void SpectrumBands::readLadder (double sampleRate, int size, const float* power, int binCount,
                                std::array<float, kBands>& levels, bool resolveTones) const
{
    // Every one of the G entries is rewritten in the level loop before the band loop reads any, so
    // nothing carries over between calls.
    static std::array<float, ResolutionRead::kGridPoints> gridLevels {};

    const int C = size / 2;
    // Null power, fewer than 8 points, fewer than 4 bins, or a rate that is not positive (the
    // negated test also catches NaN) leaves every band at the −96 dB floor.
    if (power == nullptr || size < 8 || binCount < 4 || ! (sampleRate > 0.0))
    {
        levels.fill (-96.0f);
        return;
    }

    ResolutionRead rr;
    const double binHz = sampleRate / (double) size;
    const int lastBin = std::min (C, binCount) - 1;

    // 1. Usable bins.
    const int t = std::min ((int) std::ceil (kGridTopHz / binHz) + 42, lastBin);
    // t reaches 42 bins past the grid's top edge but never past lastBin; at 48 kHz with 8192
    // points that is min(7046, 4095) = 4095.
    rr.bins.resize ((size_t) t + 1);
    for (int j = 0; j <= t; ++j)
        rr.bins[(size_t) j] = (double) power[std::min (j, lastBin)];

    // 2. Smoothing kernel over about ±8.8 Hz.
    const double a = std::max (8.8 / binHz, 1.0);
    // a is 8.8 Hz in bins (at least 1), W its ceiling and T the tap count, capped at 41; at 48 kHz
    // with 8192 points a = 1.50, W = T = 2 and w[1] ≈ 0.25.
    const int W = (int) std::ceil (a);
    const int T = std::min (W, 41);
    std::vector<double> w ((size_t) T);
    for (int m = 0; m < T; ++m)
    {
        const double c = std::cos (m * kPi / (2.0 * a));
        w[(size_t) m] = c * c;
    }
    const double a1 = W > 1 ? w[1] : 0.0;
    const double a2 = W > 2 ? w[2] : 0.0;
    const double norm = 1.0 / std::sqrt ((1.0 + 0.5 * a1) * (0.7205 * (a1 + 1.0) + 0.0288 * (a1 + a2)));

    // 3. Smoothed bins (k = 2 … t) and their prefix sums.
    auto usable = [&] (int j) { return (j >= 2 && j <= t) ? rr.bins[(size_t) j] : 0.0; };
    // Bins below 2 and above t count as zero, so the edges are smoothed from one side only;
    // prefix[k + 1] holds the sum of smoothed[2…k], and entries 0 and 1 stay 0.
    rr.smoothed.assign ((size_t) t + 2, 0.0);
    rr.prefix.assign ((size_t) t + 2, 0.0);
    for (int k = 2; k <= t; ++k)
    {
        // The centre bin enters with w[0] = 1.
        double acc = rr.bins[(size_t) k];
        for (int i = 1; i < T; ++i)
            acc += w[(size_t) i] * (usable (k - i) + usable (k + i));
        rr.smoothed[(size_t) k] = norm * acc;
        rr.prefix[(size_t) k + 1] = rr.prefix[(size_t) k] + rr.smoothed[(size_t) k];
    }

    // Interpolates linearly in dB between smoothed bins at a fractional bin position; i is held in
    // 2…t − 1, so i + 1 stays within t.
    auto edgeLevel = [&] (double x)
    {
        x = std::clamp (x, 2.0, (double) t);
        const int i = std::max (2, std::min (t - 1, (int) std::floor (x)));
        const double u = x - i;
        return (1.0 - u) * powerDb (rr.smoothed[(size_t) i]) + u * powerDb (rr.smoothed[(size_t) std::min (i + 1, t)]);
    };

    // 4. The 2048-point grid from 20 Hz to 40960 Hz.
    constexpr int G = ResolutionRead::kGridPoints;
    // A point that lies wholly above Nyquist keeps these defaults and later reads the −96 dB
    // floor.
    rr.peak.assign (G, -200.0);
    rr.mean.assign (G, -200.0);
    rr.count.assign (G, 0);
    rr.effective.assign (G, 1.0);
    const double nyquist = binHz * C;

    for (int l = 0; l < G; ++l)
    {
        // Point l spans half a grid step either side of 20·2^(11l/2047); for l = 2047 the upper
        // edge is 40960·2^(5.5/2047) ≈ 41036.3 Hz, the grid top.
        const double lo = 20.0 * std::exp2 (11.0 * (l - 0.5) / 2047.0);
        const double hi = 20.0 * std::exp2 (11.0 * (l + 0.5) / 2047.0);
        if (nyquist <= lo)
            continue;

        const double top = std::min (hi, nyquist);
        // Q…L are the whole bins inside the point, never below bin 2; R starts from the louder
        // interpolated edge, so a point narrower than a bin still gets a level.
        const int Q = std::max ((int) std::ceil (lo / binHz), 2);
        const int L = std::min (t, (int) std::floor (top / binHz));
        double R = std::max (edgeLevel (lo / binHz), edgeLevel (top / binHz));
        double mean = R;
        int count = 0;

        if (L >= Q)
        {
            count = L - Q + 1;
            double S = 0.0;
            for (int k = Q; k <= L; ++k)
                S = std::max (S, rr.smoothed[(size_t) k]);
            R = std::max (R, powerDb (S));
            mean = powerDb ((rr.prefix[(size_t) L + 1] - rr.prefix[(size_t) Q]) / count);
        }

        rr.peak[(size_t) l] = R;
        rr.mean[(size_t) l] = std::min (R, mean);
        rr.count[(size_t) l] = count;

        // E counts independent readings as one per 0.65·a bins plus one: count 10 with a = 1.5
        // gives 9/0.975 + 1 ≈ 10.2. Only points with E ≥ 4 and a real peak contribute excesses.
        const double E = count >= 2 ? (count - 1) / (0.65 * a) + 1.0 : 1.0;
        rr.effective[(size_t) l] = E;
        if (E >= 4.0 && R > -150.0)
            rr.excesses.push_back ((R - rr.mean[(size_t) l]) / extremeSpread (E));
    }

    // 5. How peaky the spectrum is as a whole: the upper median excess.
    double peakiness = 0.0;
    if (rr.excesses.size() >= 8)
    {
        // nth_element places the element at index size/2: the median for an odd count, the upper
        // middle one for an even count. With fewer than 8 excesses, peakiness stays 0, so m below
        // is 0 and every point keeps its peak.
        const auto mid = rr.excesses.begin() + (std::ptrdiff_t) (rr.excesses.size() / 2);
        std::nth_element (rr.excesses.begin(), mid, rr.excesses.end());
        peakiness = std::clamp (*mid, 0.0, 3.0);
    }

    // 6 and 7. Level per point, then pink tilt (pivot 1 kHz) and reference.
    for (int l = 0; l < G; ++l)
    {
        const double peak = rr.peak[(size_t) l];
        const double meanLevel = rr.mean[(size_t) l];
        const int count = rr.count[(size_t) l];
        const double E = rr.effective[(size_t) l];
        double level = peak;

        if (resolveTones)
        {
            double d = 0.0;
            if (count > 1)
            {
                // d depends only on count and a: count 2 with a = 1.5 takes the first form, 0.5 +
                // 0.239·0.866 = 0.707, giving 1.51 dB; count 10 takes the second, −10·log10 0.15 =
                // 8.24 dB.
                if (2.0 * a >= count)
                    d = -10.0 * std::log10 (0.5 + (a / (kPi * count)) * std::sin (kPi * count / (2.0 * a)));
                else
                    d = -10.0 * std::log10 (a / count);
            }
            const double z = E <= 1.0 ? 0.0 : 1.5 * extremeSpread (E);
            const double m = std::min (0.5 * d, peakiness * z);
            const double x = peak - meanLevel;
            if (m > 0.0 && x > 0.0)
            {
                // An excess x at or below m gives p = 0 and drops the point to its mean. An excess
                // above m by at least min(d − m, 3) gives p = 1 and keeps the peak, with a 3p² −
                // 2p³ blend between.
                const double p = std::clamp ((x - m) / std::max (std::min (d - m, 3.0), 0.001), 0.0, 1.0);
                level = peak - std::min (m, x) * (1.0 - p * p * (3.0 - 2.0 * p));
            }
        }
        else if (count > 0)
        {
            // Without tone resolution, a point holding bins reads its mean, and a point between
            // bins keeps the edge level.
            level = meanLevel;
        }

        // The tilt is 0 at 1 kHz, +3.01 dB at 2 kHz and −3.01 dB at 500 Hz.
        const double f = std::max (20.0 * std::exp2 (11.0 * l / 2047.0), 1.0);
        level += kPinkDbPerOctave * std::log2 (f / 1000.0) + kPinkReferenceDb;
        gridLevels[(size_t) l] = (float) std::clamp (level, -96.0, 32.0);
    }

    // 8. Each band averages the grid over a third of an octave around it.
    for (int k = 0; k < kBands; ++k)
    {
        const double f = centres[(size_t) k];
        // Band edges 0.8909·f and 1.12246·f map to grid indices through ln(f/20)/ln 2048·2047; for
        // k = 0 (26.5 Hz) that is points 45 through 107.
        const int first = std::clamp (roundHalfAway (std::log (std::max (0.8909 * f, 20.0) / 20.0) / kGridSpanNepers * 2047.0), 0, G - 1);
        const int last = std::max (0, roundHalfAway (std::log (std::max (1.12246 * f, 20.0) / 20.0) / kGridSpanNepers * 2047.0));

        if (last < first)
        {
            // A range that rounds to nothing reads the single point at its lower edge.
            levels[(size_t) k] = gridLevels[(size_t) first];
            continue;
        }

        double sum = 0.0;
        // The range is cut at the last grid point.
        const int end = std::min (last, G - 1);
        for (int l = first; l <= end; ++l)
            sum += (double) gridLevels[(size_t) l];
        levels[(size_t) k] = (float) (sum / (double) (end - first + 1));
    }
}
} // namespace fw
