// The log-frequency renderer and the pink readout correction.

#include "analysis/DisplayCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using fwan::Axis;
using fwan::DisplayCurve;
using fwan::ReadoutLaw;

constexpr double kBinHz = 48000.0 / 8192.0;
constexpr int kBins = 4097;

double tilt (double f) { return 3.0103 * std::log2 (f / 1000.0); }

TEST (AnalysisCurve, UnusableInputReadsNoReadingEverywhere)
{
    struct Case { const char* what; int count; Axis axis; double binHz; };
    const std::vector<Case> cases {
        { "three bins", 3, { 20.0, 20000.0, 64 }, kBinHz },
        { "eight points", kBins, { 20.0, 20000.0, 8 }, kBinHz },
        { "zero low edge", kBins, { 0.0, 20000.0, 64 }, kBinHz },
        { "span too narrow", kBins, { 1000.0, 1009.0, 64 }, kBinHz },
        { "no bin spacing", kBins, { 20.0, 20000.0, 64 }, 0.0 },
    };

    const std::vector<float> values ((size_t) kBins, -20.0f);
    for (const auto& c : cases)
    {
        DisplayCurve curve;
        std::vector<float> out ((size_t) c.axis.points, 123.0f);
        curve.render (values.data(), c.count, c.binHz, c.axis, out.data());
        for (float v : out)
            ASSERT_EQ (v, fwan::kNoReading) << c.what;
    }

    // No points: nothing is written at all.
    DisplayCurve curve;
    float sentinel = 5.0f;
    curve.render (values.data(), kBins, kBinHz, { 20.0, 20000.0, 0 }, &sentinel);
    EXPECT_EQ (sentinel, 5.0f);
}

TEST (AnalysisCurve, FlatReadingShowsThePinkTiltAndNothingBeyondTheLastBin)
{
    // A per-bin reading that is flat (white) rises 3.0103 dB per octave on
    // the pink scale, through 0 added dB at 1 kHz; points above the last
    // bin (24 kHz here) have no reading.
    const std::vector<float> values ((size_t) kBins, -40.0f);
    const Axis axis = Axis::curveGrid();
    std::vector<float> out ((size_t) axis.points);
    DisplayCurve curve;
    curve.render (values.data(), kBins, kBinHz, axis, out.data());

    int beyond = 0;
    for (int j = 0; j < axis.points; ++j)
    {
        const double f = axis.frequency (j);
        if (f > kBinHz * (kBins - 1))
        {
            EXPECT_EQ (out[(size_t) j], fwan::kNoReading) << "point " << j;
            ++beyond;
        }
        else
        {
            EXPECT_NEAR (out[(size_t) j], -40.0 + tilt (f), 1.0e-3) << "point " << j << " at " << f << " Hz";
        }
    }
    EXPECT_GT (beyond, 50);
}

TEST (AnalysisCurve, AnIsolatedPeakKeepsItsLevelAndPlace)
{
    // One loud bin among quiet ones: some point must read the bin's full
    // level (no interpolation loss), at the bin's frequency, and the peak
    // spread keeps its flanks within 3 dB on the neighbouring points.
    std::vector<float> values ((size_t) kBins, -120.0f);
    const int peakBin = 171;  // 1001.95 Hz
    values[(size_t) peakBin] = -10.0f;

    const Axis axis = Axis::curveGrid();
    std::vector<float> out ((size_t) axis.points);
    DisplayCurve curve;
    curve.render (values.data(), kBins, kBinHz, axis, out.data());

    std::vector<double> flat ((size_t) axis.points);
    for (int j = 0; j < axis.points; ++j)
        flat[(size_t) j] = out[(size_t) j] - tilt (axis.frequency (j));

    const auto top = std::max_element (flat.begin(), flat.end()) - flat.begin();
    EXPECT_NEAR (flat[(size_t) top], -10.0, 0.05);
    const double pointRatio = std::pow (axis.highHz / axis.lowHz, 1.0 / axis.points);
    EXPECT_LT (std::abs (std::log (axis.frequency ((double) top) / (peakBin * kBinHz))), 2.0 * std::log (pointRatio));
    EXPECT_GE (flat[(size_t) top - 1], -13.1);
    EXPECT_GE (flat[(size_t) top + 1], -13.1);
}

TEST (AnalysisCurve, PeakSpreadsThreeFortyAndEightyFiveDecibelsDownOverThreePoints)
{
    // One loud bin on a very low floor, placed in the middle of a point's
    // reach: the neighbouring points read only the spread, 3, 40 and 85 dB
    // below the peak at distances 1, 2 and 3 (tilted values, as drawn).
    const Axis axis = Axis::curveGrid();
    std::vector<float> values ((size_t) kBins, -300.0f);
    const int j = 793;  // about 8 kHz, where a point spans ten bins
    const int peakBin = (int) std::lround (axis.frequency (j) / kBinHz);
    values[(size_t) peakBin] = -10.0f;

    std::vector<float> out ((size_t) axis.points);
    DisplayCurve curve;
    curve.render (values.data(), kBins, kBinHz, axis, out.data());

    ASSERT_EQ (std::max_element (out.begin(), out.end()) - out.begin(), j);
    EXPECT_NEAR (out[(size_t) j] - tilt (axis.frequency (j)), -10.0, 1.0e-3);
    const float spread[] = { 3.0f, 40.0f, 85.0f };
    for (int d = 1; d <= 3; ++d)
        for (int side : { -1, 1 })
            EXPECT_NEAR (out[(size_t) (j + side * d)], out[(size_t) j] - spread[d - 1], 1.0e-3) << "distance " << side * d;
    EXPECT_LT (out[(size_t) (j + 4)], out[(size_t) j] - 100.0f);
    EXPECT_LT (out[(size_t) (j - 4)], out[(size_t) j] - 100.0f);
}

TEST (AnalysisCurve, InterpolationNeverOvershootsAStep)
{
    // The monotone cubic must not ring: across a step from −100 to 0 every
    // point (tilt removed) stays within the step's two levels.
    std::vector<float> values ((size_t) kBins, -100.0f);
    std::fill (values.begin() + 20, values.end(), 0.0f);

    const Axis axis { 10.0, 30000.0, 867 };
    std::vector<float> out ((size_t) axis.points);
    DisplayCurve curve;
    curve.render (values.data(), kBins, kBinHz, axis, out.data());

    for (int j = 0; j < axis.points; ++j)
    {
        if (! fwan::hasReading (out[(size_t) j]))
            continue;
        const double v = out[(size_t) j] - tilt (axis.frequency (j));
        EXPECT_LE (v, 1.0e-3) << "point " << j;
        EXPECT_GE (v, -100.001) << "point " << j;
    }
}

TEST (AnalysisCurve, ScratchIsReusedAcrossRendersOfTheSameShape)
{
    std::vector<float> values ((size_t) kBins, -50.0f);
    const Axis axis = Axis::barGrid();
    std::vector<float> first ((size_t) axis.points), second ((size_t) axis.points);
    DisplayCurve curve;
    curve.render (values.data(), kBins, kBinHz, axis, first.data());
    const float* slopes = curve.slopes.data();
    const float* scratch = curve.scratch.data();

    // A different reading of the same shape reuses the arrays and is not
    // affected by the previous one.
    std::fill (values.begin(), values.end(), -60.0f);
    curve.render (values.data(), kBins, kBinHz, axis, second.data());
    EXPECT_EQ (curve.slopes.data(), slopes);
    EXPECT_EQ (curve.scratch.data(), scratch);
    for (int j = 0; j < axis.points; ++j)
    {
        if (fwan::hasReading (first[(size_t) j]))
            EXPECT_NEAR (second[(size_t) j], first[(size_t) j] - 10.0f, 1.0e-3);
    }

    // A bin spacing change (another sample rate) moves the Nyquist cut-off.
    std::vector<float> third ((size_t) axis.points);
    curve.render (values.data(), kBins, 44100.0 / 8192.0, axis, third.data());
    const auto valid = std::count_if (third.begin(), third.end(), [] (float v) { return fwan::hasReading (v); });
    const auto validBefore = std::count_if (second.begin(), second.end(), [] (float v) { return fwan::hasReading (v); });
    EXPECT_LT (valid, validBefore);
}

TEST (AnalysisCurve, ReadoutLawPicksTheRowByAveragingAndInterpolatesBetweenEntries)
{
    // AVERAGING index → row: INT (2) row 0, SHORT (1) row 1, MOM (0) row 2.
    EXPECT_EQ (ReadoutLaw::rowFor (2), 0);
    EXPECT_EQ (ReadoutLaw::rowFor (1), 1);
    EXPECT_EQ (ReadoutLaw::rowFor (0), 2);

    // x = 2·(log2(f/binHz) − 1): f = binHz · 2^(1 + x/2).
    auto at = [] (double x) { return kBinHz * std::pow (2.0, 1.0 + x / 2.0); };

    struct Case { int response; double x; double expected; };
    const std::vector<Case> cases {
        { 2, 0.0, -0.74 },
        { 2, -5.0, -0.74 },               // below the table: first entry
        { 2, 12.5, (-0.35 + 0.06) / 2 },  // halfway between two entries
        { 2, 22.0, 2.84 },                // last entry exactly
        { 2, 40.0, 2.84 },                // beyond: last entry
        { 1, 3.0, -1.51 },
        { 0, 21.25, 3.17 + 0.25 * (3.38 - 3.17) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ReadoutLaw::correction (c.response, at (c.x), kBinHz), c.expected, 1.0e-5)
            << "response " << c.response << " x " << c.x;
}
} // namespace
