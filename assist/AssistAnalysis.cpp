/*
 * Turns band levels of a long-term spectrum into low- and high-shelf suggestions and a one-line
 * report. `analyseScope` reads the levels from the scope, and `analyseLevels` compares the low and
 * high region means with the mid region. For each side, `solveShelfGain` bisects for the shelf
 * gain whose simulated response, averaged over that region by `shelfAverageDb`, cancels the chosen
 * fraction of the difference. `outcomeLine` formats either the figures or the failure reason, and
 * `logOutcome` writes that line to stderr.
 */
#include "assist/AssistAnalysis.h"

#include "analysis/SpectrumScope.h"
#include "dsp/MerrowDeck.h"
#include "text/PlainText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace fw::merrow::Assist
{
namespace
{
constexpr const char* kPrefix = "FENWORTH ASSIST [Merrow1]: ";

// Two decimals, independent of the host's locale; a value that rounds to
// zero prints as "0.00", never "-0.00".
std::string twoDecimals (double value)
{
    // Non-finite values print as 0.00.
    return ::merrow::text::fixedUnsignedZero (std::isfinite (value) ? value : 0.0, 2);
}

const char* reasonText (int reason)
{
    switch (reason)
    {
        case fw::AssistEngine::kNoSignal: return "no signal (below -50 dBFS)";
        case fw::AssistEngine::kClipping: return "input clipping during the capture";
        // Any other reason code reads as a timeout.
        default: return "timed out waiting for audio";
    }
}

void suggestShelf (const fw::SpectrumBands& bands, bool low, double fc, double regionVsMids, double fraction,
                   double rate, float& clamped, bool& wasClamped, float& raw)
{
    // The target opposes the difference. For example, lows 6 dB above the mids at fraction 2/3 ask
    // for −4 dB. `raw` keeps the unclamped gain, and the clamp flag compares that raw gain with
    // kClampReportDb rather than with the clamp limit.
    const double g = solveShelfGain (bands, low, fc, -fraction * regionVsMids, rate);
    raw = (float) g;
    clamped = (float) std::clamp (g, -kShelfLimitDb, kShelfLimitDb);
    wasClamped = std::abs (g) > kClampReportDb;
}
} // namespace

double intensityFraction (int intensity) noexcept
{
    // Below 1 gives a third and exactly 1 gives two thirds; anything above 1 gives the full
    // difference.
    if (intensity < 1)
        return 1.0 / 3.0;
    if (intensity == 1)
        return 2.0 / 3.0;
    return 1.0;
}

double shelfAverageDb (const fw::SpectrumBands& bands, bool low, double fc, double gainDb, double rate)
{
    // Only the shelf band gets the given frequency and a non-zero gain: band 0 for the low shelf,
    // band 3 for the high one.
    std::array<double, MerrowDeck::kBands> freqs { 110.0, 440.0, 1760.0, 14080.0 };
    std::array<double, MerrowDeck::kBands> gains { 0.0, 0.0, 0.0, 0.0 };
    const size_t band = low ? 0 : 3;
    freqs[band] = fc;
    gains[band] = gainDb;

    MerrowDeck deck;
    deck.setTargets (freqs, gains);
    deck.prepare (rate, (int) std::floor (0.03 * rate));

    const int first = low ? fw::SpectrumBands::kLowFirst : fw::SpectrumBands::kHighFirst;
    const int last = low ? fw::SpectrumBands::kLowLast : fw::SpectrumBands::kHighLast;
    // An empty region averages to 0 dB.
    if (last < first)
        return 0.0;

    double total = 0.0;
    for (int k = first; k <= last; ++k)
    {
        double bandSum = 0.0;
        for (int n = 0; n <= 8; ++n)
            bandSum += deck.responseDb ((double) bands.centre (k) * std::exp2 ((n / 8.0 - 0.5) / 3.0));
        total += bandSum / 9.0;
    }
    return total / (double) (last - first + 1);
}

double solveShelfGain (const fw::SpectrumBands& bands, bool low, double fc, double targetDb, double rate)
{
    auto average = [&] (double g) { return shelfAverageDb (bands, low, fc, g, rate); };

    // Targets beyond what the extreme gains reach return the range end without bisecting.
    if (targetDb <= average (-kShelfRangeDb))
        return -kShelfRangeDb;
    if (targetDb >= average (kShelfRangeDb))
        return kShelfRangeDb;

    double lo = -kShelfRangeDb, hi = kShelfRangeDb;
    for (int i = 0; i < kBisectionSteps; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        // The search takes the average as rising with gain: lo moves up while the average is still
        // below the target. The interval halves at every step.
        if (average (mid) < targetDb)
            lo = mid;
        else
            hi = mid;
    }
    const double g = 0.5 * (lo + hi);

    // A shelf under a thousandth of a decibel is switched out, so the
    // average jumps from 0 to about ±0.0007 dB there and the bisection stops
    // at the edge of that gap (±0.001 dB) for targets inside it. Take 0 when
    // it meets the target at least as well: a flat reading then suggests
    // exactly 0 dB, and every other answer is left as it is.
    if (std::abs (targetDb) <= std::abs (average (g) - targetDb))
        return 0.0;
    return g;
}

void analyseLevels (const fw::SpectrumBands& bands, const std::array<float, fw::SpectrumBands::kBands>& levels,
                    const Settings& settings, AssistOutcome& out)
{
    using B = fw::SpectrumBands;
    const double low = B::regionMean (levels, B::kLowFirst, B::kLowLast);
    const double mid = B::regionMean (levels, B::kMidFirst, B::kMidLast);
    const double high = B::regionMean (levels, B::kHighFirst, B::kHighLast);

    const double lowsVsMids = low - mid;
    const double highsVsMids = high - mid;
    out.lowsVsMidsDb = (float) lowsVsMids;
    out.highsVsMidsDb = (float) highsVsMids;

    const double q = intensityFraction (settings.intensity);
    suggestShelf (bands, true, settings.lowShelfHz, lowsVsMids, q, settings.deckRate,
                  out.lowShelfDb, out.lowClamped, out.lowShelfRawDb);
    suggestShelf (bands, false, settings.highShelfHz, highsVsMids, q, settings.deckRate,
                  out.highShelfDb, out.highClamped, out.highShelfRawDb);
}

void analyseScope (const fw::SpectrumScope& scope, const Settings& settings, AssistOutcome& out)
{
    const fw::SpectrumBands bands;
    std::array<float, fw::SpectrumBands::kBands> levels {};
    bands.readLadder (scope, levels, true);
    analyseLevels (bands, levels, settings, out);
}

std::string outcomeLine (const AssistOutcome& o)
{
    std::string line = kPrefix;
    if (o.reason == fw::AssistEngine::kSuccess)
    {
        line += "LOWS " + twoDecimals (o.lowsVsMidsDb) + " dB, HIGHS " + twoDecimals (o.highsVsMidsDb)
              + " dB vs MIDS -> low shelf " + twoDecimals (o.lowShelfDb) + (o.lowClamped ? " (clamped)" : "")
              + ", high shelf " + twoDecimals (o.highShelfDb) + (o.highClamped ? " (clamped)" : "");
    }
    else
    {
        line += std::string ("no answer (") + reasonText (o.reason) + ")";
    }
    line += '\n';
    return line;
}

void logOutcome (const AssistOutcome& outcome)
{
    const auto line = outcomeLine (outcome);
    // Flushing makes each line appear at once, newline included.
    std::fwrite (line.data(), 1, line.size(), stderr);
    std::fflush (stderr);
}
} // namespace fw::merrow::Assist
