#pragma once

#include "analysis/DisplayCurve.h"
#include "analysis/SpectrumTap.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace fwan
{

// The analyser numbers the editor sends to the page on each of its ticks,
// already in the form they are sent: offset, limited and rounded the way
// the page receives them. An empty optional is sent as null.
struct AnalyserReadout
{
    static constexpr int kCurvePoints = 512;
    static constexpr int kOctaves = 11;

    struct Regions
    {
        double lows = 0.0, mids = 0.0, highs = 0.0;  // dB against the overall mean, two decimals
    };

    std::array<std::optional<double>, kCurvePoints> curve {};  // +35.1, −200…60, one decimal
    std::array<std::optional<double>, kOctaves> bars {};       // +35.1, −200…60, one decimal
    std::array<std::optional<double>, kOctaves> spectrum {};   // −200…60, one decimal; sent only with signal
    Regions regions;                                           // sent only with signal
    bool regionsValid = false;                                 // every region had points and the level was high enough
    bool signal = false;
    std::array<double, 2> meter { -200.0, -200.0 };            // dBFS, −200…24, one decimal
};

// Derives the readouts from the display tap's two views: the 512-point
// curve from view 0, the octave bars, tilt-strip spectrum and regions from
// view 1, the signal flag, and the output meters. Owned by the editor
// (create it when the editor opens: the spectrum memory starts at 0).
// Message thread only.
class AnalyserPush
{
public:
    static constexpr double kLevelOffset = 35.1;
    static constexpr double kSignalFloorDb = -75.1;
    static constexpr double kCurveReach = 1.0260490022363484;  // half the column spacing of the 512 curve points

    AnalyserPush();

    // One push: sets view 0's peak sharing, renders both views and derives
    // every readout. response is the AVERAGING choice index (0 MOM, 1 SHORT,
    // 2 INT); ladderBase the key ladder's base f0 in Hz; meterDb the hub's
    // two meter readings.
    AnalyserReadout compute (SpectrumTap& tap, int response, double ladderBase, const std::array<float, 2>& meterDb);

    // The page script for one push: bars, curve, then (with signal) spectrum
    // and regions, then the signal flag and the meter, in one
    // "if(window.FW){...}" block.
    static juce::String readoutScript (const AnalyserReadout& readout);

    // Frequency of curve value k (10 Hz … 30 kHz, log-spaced over 512 values).
    static double curveFrequency (int k) noexcept;

    // x rounded to the given number of decimals exactly as the page script
    // writes it (fixed notation, round half as the C library does).
    static double roundTo (double x, int decimals) noexcept;

    DisplayCurve curveRenderer;
    DisplayCurve barRenderer;
    std::vector<float> curvePoints;
    std::vector<float> barPoints;
    std::array<double, AnalyserReadout::kOctaves> spectrumMemory {};

    // Intermediate figures of the last compute, unrounded (for inspection).
    std::array<double, AnalyserReadout::kOctaves> lastBars {};
    double lastOverallMean = 0.0;
    int lastPopulatedOctaves = 0;

private:
    struct OctaveSpans;
    struct BarTotals;

    // The steps of one push, in order.
    void curveReadout (SpectrumTap& tap, int count, double binHz, AnalyserReadout& out);
    void renderBarGrid (SpectrumTap& tap, int count, double binHz);
    OctaveSpans ladderOctaves (double ladderBase) const;
    void octaveBars (const OctaveSpans& spans, AnalyserReadout& out);
    double nearestBarPoint (double centre) const;
    void updateBarBias (int response, double binHz);
    BarTotals barTotals() const;
    bool signalFlag (const BarTotals& totals);
    void regionReadout (const BarTotals& totals, AnalyserReadout& out);
    void spectrumReadout (const OctaveSpans& spans, double overallMean, AnalyserReadout& out);
    void fillSpectrumGaps (const std::array<bool, AnalyserReadout::kOctaves>& valid);

    std::array<double, AnalyserReadout::kCurvePoints> curveColumn {};  // pixel column of each curve value
    std::vector<double> barFrequencies;                                // f_j of the bar grid
    std::vector<double> barLog;                                        // ln f_j
    std::vector<int> barOctave;                                        // octave from 20 Hz, −1 outside 20…20480 Hz
    std::vector<int> barRegion;                                        // LOWS 0, MIDS 1, HIGHS 2, −1 outside 20…20000 Hz
    std::vector<double> barBias;                                       // readout correction of each point, 0 at 1 kHz
    int biasResponse = -1;
    double biasBinHz = 0.0;
};

} // namespace fwan
