#pragma once

#include "assist/AssistEngine.h"
#include "assist/AssistOutcome.h"
#include "assist/SpectrumBands.h"

#include <array>
#include <string>

namespace fw
{
class SpectrumScope;
}

namespace fw::merrow::Assist
{
constexpr double kShelfLimitDb = 4.0;      // suggestions are held to ±4 dB
constexpr double kClampReportDb = 4.005;   // beyond this the outcome says "clamped"
constexpr double kShelfRangeDb = 12.0;     // what a shelf can do at all
constexpr int kBisectionSteps = 40;

// What the analysis takes from the processor when it runs.
struct Settings
{
    int intensity = 1;          // 0 MILD, 1 MODERATE, 2 AGGRESSIVE
    double lowShelfHz = 130.0;  // the first deck's low-shelf frequency
    double highShelfHz = 8000.0;
    double deckRate = 48000.0;  // host rate times the oversampling factor
};

// How far a shelf moves its region toward the mids: a third (MILD), two
// thirds (MODERATE) or all the way (AGGRESSIVE).
double intensityFraction (int intensity) noexcept;

// Mean change in dB that one shelf alone (band 0 when `low`, else band 3, at
// fc Hz and gain dB, in a deck running at `rate`) makes over the bands of its
// region, each band read at nine points across its third of an octave.
double shelfAverageDb (const fw::SpectrumBands& bands, bool low, double fc, double gainDb, double rate);

// The shelf gain in −12…+12 dB whose region average equals targetDb, by
// bisection; ±12 exactly when the target is out of reach.
double solveShelfGain (const fw::SpectrumBands& bands, bool low, double fc, double targetDb, double rate);

// Region differences and shelf suggestions from 32 band levels. Writes the
// gains, clamp flags and differences of `out`; sequence, ok and reason are
// the caller's.
void analyseLevels (const fw::SpectrumBands& bands, const std::array<float, fw::SpectrumBands::kBands>& levels,
                    const Settings& settings, AssistOutcome& out);

// Reads the scope on the ladder, then analyseLevels.
void analyseScope (const fw::SpectrumScope& scope, const Settings& settings, AssistOutcome& out);

// The log line for a finished run, with the newline.
std::string outcomeLine (const AssistOutcome& outcome);

// Writes outcomeLine to standard error in one piece and flushes it.
void logOutcome (const AssistOutcome& outcome);
} // namespace fw::merrow::Assist
