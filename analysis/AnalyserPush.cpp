#include "analysis/AnalyserPush.h"

#include "dsp/KeyLadder.h"
#include "text/PlainText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace fwan
{

namespace
{
constexpr int kRegions = 3;     // LOWS, MIDS, HIGHS
constexpr int kFromTwenty = 10; // octaves counted from 20 Hz

std::optional<double> levelItem (double v, double add)
{
    if (! hasReading (v) || ! std::isfinite (v))
        return std::nullopt;
    return AnalyserPush::roundTo (std::clamp (v + add, -200.0, 60.0), 1);
}

double meterItem (double v)
{
    if (std::isnan (v))
        v = -200.0;
    return AnalyserPush::roundTo (std::clamp (v, -200.0, 24.0), 1);
}

void appendFixed (std::string& s, double v, int decimals)
{
    // Fast path for values already on tenths (everything the push produces):
    // the digits are those of the nearest integer count of tenths, which is
    // what the C library prints for such a value.
    if (decimals == 1 && std::isfinite (v) && std::abs (v) < 1.0e12)
    {
        const double y = v * 10.0;
        const double n = std::nearbyint (y);
        if (std::abs (y - n) < 1.0e-6)
        {
            auto tenths = (long long) std::abs (n);
            if (std::signbit (v))
                s += '-';
            s += std::to_string (tenths / 10);
            s += '.';
            s += (char) ('0' + (int) (tenths % 10));
            return;
        }
    }

    ::merrow::text::appendFixed (s, v, decimals);
}

template <size_t N>
void appendArray (std::string& s, const std::array<std::optional<double>, N>& items)
{
    s += '[';
    for (size_t i = 0; i < N; ++i)
    {
        if (i > 0)
            s += ',';
        if (items[i].has_value())
            appendFixed (s, *items[i], 1);
        else
            s += "null";
    }
    s += ']';
}
} // namespace

double AnalyserPush::roundTo (double x, int decimals) noexcept
{
    if (! std::isfinite (x))
        return x;

    // Away from a halfway case, the nearest count of tenths is what the C
    // library's fixed notation rounds to; the quotient is the double nearest
    // that decimal, as reading the text back would give. Halfway cases (and
    // anything close enough for x · 10 to be inexact about it) take the slow,
    // exact path.
    if (decimals == 1 && std::abs (x) < 1.0e12)
    {
        const double y = x * 10.0;
        const double whole = std::trunc (y);
        if (std::abs (std::abs (y - whole) - 0.5) > 1.0e-6)
            return std::nearbyint (y) / 10.0;
    }
    char text[400];
    const auto written = std::to_chars (text, text + sizeof (text), x, std::chars_format::fixed, decimals);
    if (written.ec != std::errc())
        return x;
    double value = x;
    std::from_chars (text, written.ptr, value);
    return value;
}

double AnalyserPush::curveFrequency (int k) noexcept
{
    return 10.0 * std::pow (3000.0, k / 511.0);
}

AnalyserPush::AnalyserPush()
{
    const double lnSpan = std::log (2200.0);
    for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
        curveColumn[(size_t) k] = 8.0 + 1008.0 * std::log (curveFrequency (k) / 20.0) / lnSpan;

    const Axis bars = Axis::barGrid();
    barFrequencies.resize ((size_t) bars.points);
    barLog.resize ((size_t) bars.points);
    barOctave.resize ((size_t) bars.points);
    barRegion.resize ((size_t) bars.points);
    for (int j = 0; j < bars.points; ++j)
    {
        const double f = bars.frequency (j);
        barFrequencies[(size_t) j] = f;
        barLog[(size_t) j] = std::log (f);
        const bool counted = f >= 20.0 && f < 20480.0;
        barOctave[(size_t) j] = counted ? std::clamp ((int) std::floor (std::log2 (f / 20.0)), 0, kFromTwenty - 1) : -1;
        barRegion[(size_t) j] = (counted && f < 20000.0) ? (f < 200.0 ? 0 : (f < 2000.0 ? 1 : 2)) : -1;
    }

    curvePoints.assign ((size_t) Axis::curveGrid().points, kNoReading);
    barPoints.assign ((size_t) bars.points, kNoReading);
}

// The ladder octaves' centres and the bar-grid points [first, last) of each.
struct AnalyserPush::OctaveSpans
{
    std::array<double, AnalyserReadout::kOctaves> centre {};
    std::array<size_t, AnalyserReadout::kOctaves> first {}, last {};
};

// The valid bar-grid points counted from 20 Hz: per octave, overall (corrected)
// and per region (corrected).
struct AnalyserPush::BarTotals
{
    std::array<int, kFromTwenty> octaveCount {};
    std::array<double, kRegions> regionSum {};
    std::array<int, kRegions> regionCount {};
    double overallSum = 0.0;
    int overallCount = 0;

    double overallMean() const noexcept { return overallCount > 0 ? overallSum / overallCount : 0.0; }
    bool regionsFilled() const noexcept { return regionCount[0] > 0 && regionCount[1] > 0 && regionCount[2] > 0; }
};

AnalyserReadout AnalyserPush::compute (SpectrumTap& tap, int response, double ladderBase, const std::array<float, 2>& meterDb)
{
    AnalyserReadout out;
    response = std::clamp (response, 0, 2);

    // View 0 shares peaks over 2.4 columns of the curve grid.
    tap.views[0].resolution = 0.026436399543838147;

    const int count = tap.binCount();
    const double binHz = tap.binHz();

    curveReadout (tap, count, binHz, out);
    renderBarGrid (tap, count, binHz);
    const OctaveSpans spans = ladderOctaves (ladderBase);
    octaveBars (spans, out);
    updateBarBias (response, binHz);

    const BarTotals totals = barTotals();
    out.signal = signalFlag (totals);
    regionReadout (totals, out);
    if (out.signal)
        spectrumReadout (spans, totals.overallMean(), out);

    out.meter = { meterItem (meterDb[0]), meterItem (meterDb[1]) };
    return out;
}

// The curve: view 0 on the curve grid, each of the 512 values the peak of the
// grid columns within reach of its own column.
void AnalyserPush::curveReadout (SpectrumTap& tap, int count, double binHz, AnalyserReadout& out)
{
    const Axis curveAxis = Axis::curveGrid();
    if (curvePoints.size() != (size_t) curveAxis.points)
        curvePoints.assign ((size_t) curveAxis.points, kNoReading);
    curveRenderer.render (tap.views[0].display.data(), count, binHz, curveAxis, curvePoints.data());

    const int lastColumn = curveAxis.points - 1;
    for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
    {
        const double x = curveColumn[(size_t) k];
        double v = kNoReading;
        if (x >= 0.0 && x <= 1024.0)
        {
            const int lo = std::clamp ((int) std::ceil (x - kCurveReach - 0.5), 0, lastColumn);
            const int hi = std::clamp ((int) std::floor (x + kCurveReach - 0.5), 0, lastColumn);
            v = std::max (v, (double) curvePoints[(size_t) lo]);
            for (int i = lo + 1; i <= hi; ++i)
                v = std::max (v, (double) curvePoints[(size_t) i]);
        }
        out.curve[(size_t) k] = levelItem (v, kLevelOffset);
    }
}

// The bar grid: view 1.
void AnalyserPush::renderBarGrid (SpectrumTap& tap, int count, double binHz)
{
    const Axis barAxis = Axis::barGrid();
    if (barPoints.size() != (size_t) barAxis.points)
        barPoints.assign ((size_t) barAxis.points, kNoReading);
    barRenderer.render (tap.views[1].display.data(), count, binHz, barAxis, barPoints.data());
}

AnalyserPush::OctaveSpans AnalyserPush::ladderOctaves (double ladderBase) const
{
    const double root2 = std::sqrt (2.0);
    OctaveSpans spans;
    for (size_t i = 0; i < spans.centre.size(); ++i)
    {
        spans.centre[i] = fw::merrow::bandFrequency (ladderBase, (int) i);
        const auto begin = barFrequencies.begin();
        spans.first[i] = (size_t) (std::lower_bound (begin, barFrequencies.end(), spans.centre[i] / root2) - begin);
        spans.last[i] = (size_t) (std::lower_bound (begin, barFrequencies.end(), spans.centre[i] * root2) - begin);
    }
    return spans;
}

// The octave bars, uncorrected: the mean of the valid points of each octave.
void AnalyserPush::octaveBars (const OctaveSpans& spans, AnalyserReadout& out)
{
    for (size_t i = 0; i < spans.centre.size(); ++i)
    {
        double sum = 0.0;
        int n = 0;
        for (size_t j = spans.first[i]; j < spans.last[i]; ++j)
        {
            if (hasReading (barPoints[j]))
            {
                sum += barPoints[j];
                ++n;
            }
        }

        const double bar = n > 0 ? sum / n : nearestBarPoint (spans.centre[i]);
        lastBars[i] = bar;
        out.bars[i] = levelItem (bar, kLevelOffset);
    }
}

// For an octave with no point inside (it lies above Nyquist): the valid point
// nearest in log frequency, the first on ties.
double AnalyserPush::nearestBarPoint (double centre) const
{
    const double target = std::log (centre);
    int nearest = -1;
    double nearestDistance = 0.0;
    for (size_t j = 0; j < barPoints.size(); ++j)
    {
        if (! hasReading (barPoints[j]))
            continue;
        const double distance = std::abs (barLog[j] - target);
        if (nearest < 0 || distance < nearestDistance)
        {
            nearest = (int) j;
            nearestDistance = distance;
        }
    }
    return nearest >= 0 ? (double) barPoints[(size_t) nearest] : kNoReadingLimit;
}

// The correction for the ballistic peak bias, relative to 1 kHz; it only
// changes with the AVERAGING mode and the bin spacing.
void AnalyserPush::updateBarBias (int response, double binHz)
{
    const size_t points = barPoints.size();
    if (biasResponse != response || biasBinHz != binHz || barBias.size() != points)
    {
        biasResponse = response;
        biasBinHz = binHz;
        barBias.resize (points);
        const double pivot = ReadoutLaw::correction (response, 1000.0, binHz);
        for (size_t j = 0; j < points; ++j)
            barBias[j] = ReadoutLaw::correction (response, barFrequencies[j], binHz) - pivot;
    }
}

// Octaves from 20 Hz, the overall mean and the three regions.
AnalyserPush::BarTotals AnalyserPush::barTotals() const
{
    BarTotals totals;
    for (size_t j = 0; j < barPoints.size(); ++j)
    {
        if (barOctave[j] < 0 || ! hasReading (barPoints[j]))
            continue;
        ++totals.octaveCount[(size_t) barOctave[j]];
        if (const int region = barRegion[j]; region >= 0)
        {
            const double v = barPoints[j] - barBias[j];
            totals.overallSum += v;
            ++totals.overallCount;
            totals.regionSum[(size_t) region] += v;
            ++totals.regionCount[(size_t) region];
        }
    }
    return totals;
}

// The signal flag: every region has points, the level is high enough and at
// least three octaves from 20 Hz are populated.
bool AnalyserPush::signalFlag (const BarTotals& totals)
{
    const double overallMean = totals.overallMean();
    const int populated = (int) std::count_if (totals.octaveCount.begin(), totals.octaveCount.end(), [] (int c) { return c > 0; });
    lastOverallMean = overallMean;
    lastPopulatedOctaves = populated;

    if (totals.overallCount == 0 || ! totals.regionsFilled() || overallMean < kSignalFloorDb)
        return false;
    return populated >= 3;
}

// The regions against the overall mean.
void AnalyserPush::regionReadout (const BarTotals& totals, AnalyserReadout& out)
{
    const double overallMean = totals.overallMean();
    if (totals.overallCount > 0 && totals.regionsFilled() && overallMean >= kSignalFloorDb)
    {
        out.regionsValid = true;
        out.regions.lows = roundTo (totals.regionSum[0] / totals.regionCount[0] - overallMean, 2);
        out.regions.mids = roundTo (totals.regionSum[1] / totals.regionCount[1] - overallMean, 2);
        out.regions.highs = roundTo (totals.regionSum[2] / totals.regionCount[2] - overallMean, 2);
    }
}

// The spectrum figures (only with signal): the corrected points of each ladder
// octave (20 Hz … 20480 Hz) against the overall mean.
void AnalyserPush::spectrumReadout (const OctaveSpans& spans, double overallMean, AnalyserReadout& out)
{
    const double root2 = std::sqrt (2.0);
    std::array<bool, AnalyserReadout::kOctaves> valid {};
    for (size_t i = 0; i < spans.centre.size(); ++i)
    {
        double sum = 0.0;
        int n = 0;
        for (size_t j = spans.first[i]; j < spans.last[i]; ++j)
        {
            if (barOctave[j] < 0 || ! hasReading (barPoints[j]))
                continue;
            sum += barPoints[j] - barBias[j];
            ++n;
        }
        const double lo = std::max (spans.centre[i] / root2, 20.0);
        const double hi = std::min (spans.centre[i] * root2, 20480.0);
        valid[i] = n > 0 && hi > lo && std::log2 (hi / lo) >= 0.5;
        if (valid[i])
            spectrumMemory[i] = sum / n - overallMean;
    }

    fillSpectrumGaps (valid);

    for (size_t i = 0; i < spans.centre.size(); ++i)
        out.spectrum[i] = levelItem (spectrumMemory[i], 0.0);
}

// An octave without figures of its own keeps the figure of its nearest octave
// that has them, the lower one on ties.
void AnalyserPush::fillSpectrumGaps (const std::array<bool, AnalyserReadout::kOctaves>& valid)
{
    const int octaves = AnalyserReadout::kOctaves;
    for (int i = 0; i < octaves; ++i)
    {
        if (valid[(size_t) i])
            continue;
        for (int d = 1; d < octaves; ++d)
        {
            if (i - d >= 0 && valid[(size_t) (i - d)])
            {
                spectrumMemory[(size_t) i] = spectrumMemory[(size_t) (i - d)];
                break;
            }
            if (i + d < octaves && valid[(size_t) (i + d)])
            {
                spectrumMemory[(size_t) i] = spectrumMemory[(size_t) (i + d)];
                break;
            }
        }
    }
}

juce::String AnalyserPush::readoutScript (const AnalyserReadout& r)
{
    std::string s;
    s.reserve (4096);

    s += "if(window.FW){";
    s += "if(FW.setBars)FW.setBars(";
    appendArray (s, r.bars);
    s += ");";
    s += "if(FW.setCurve)FW.setCurve(";
    appendArray (s, r.curve);
    s += ");";

    if (r.signal)
    {
        s += "if(FW.setSpectrum)FW.setSpectrum(";
        appendArray (s, r.spectrum);
        s += ");";
        s += "if(FW.setRegions)FW.setRegions({lows:";
        appendFixed (s, r.regions.lows, 2);
        s += ",mids:";
        appendFixed (s, r.regions.mids, 2);
        s += ",highs:";
        appendFixed (s, r.regions.highs, 2);
        s += "});";
    }

    s += "if(FW.setSignal)FW.setSignal(";
    s += r.signal ? "true" : "false";
    s += ");";
    s += "if(FW.setMeter)FW.setMeter(";
    appendFixed (s, r.meter[0], 1);
    s += ',';
    appendFixed (s, r.meter[1], 1);
    s += ");}";

    return juce::String (s);
}

} // namespace fwan
