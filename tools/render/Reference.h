#pragma once

// ASSIST aimed at a reference master: the programme's third-octave ladder is
// compared with the reference's instead of with pink. Both are read the way
// the plug-in's ASSIST reads a programme (its long-term spectrum meter, the
// same 32 bands and regions); the difference between the two ladders then
// goes through the plug-in's own shelf analysis (the same bisection, the
// same limits and intensity), so the suggested shelves move the programme's
// tilt toward the reference's.

#include "AudioFiles.h"
#include "HostSession.h"
#include "Report.h"
#include "assist/AssistAnalysis.h"

#include <array>
#include <string>

namespace merrow::cli
{
using Ladder = std::array<float, fw::SpectrumBands::kBands>;

struct LadderReading
{
    bool ok = false;
    juce::String failure;   // why there is no reading (silence, clipping)
    Ladder levels {};       // dB against pink, per band
    double lowsVsMidsDb = 0.0;
    double highsVsMidsDb = 0.0;
    bool looped = false;    // a stretch longer than the source was asked for
};

// Reads a stretch of a source on the ladder: `length` samples from `start`
// (looping a source that is shorter), or the whole source when length is 0.
// midOnly: the scope hears the Mid alone, as the plug-in's does in M/S.
// Refused like ASSIST refuses a capture: a sample at 0.999 of full scale or
// more, or a mean power below -50 dBFS.
LadderReading readLadder (AudioSource& source, juce::int64 start, juce::int64 length, bool midOnly);

// The shelf suggestion for a programme against a reference. The outcome's
// LOWS and HIGHS are the programme's region figures minus the reference's.
AssistOutcome compareWithReference (const LadderReading& programme, const LadderReading& reference,
                                    const fw::merrow::Assist::Settings& settings);

// ASSIST against a reference, run by the tool on the plug-in's behalf: reads
// the programme where the plug-in's ASSIST would listen (from the request's
// start, for the listening time of its tempo) and the whole reference, with
// the plug-in's mode, intensity, shelf frequencies and live oversampling;
// then applies the result through the host the way the plug-in applies its
// own (both shelves on, their gains, OUTPUT 0 dB, AUTO on; the first deck
// only with LINK off in M/S).
struct ReferenceAssist
{
    bool ok = false;
    bool answered = false;        // false: an error rather than a refusal
    juce::String failure;
    AssistRecord record;
    bool looped = false;
};

ReferenceAssist runReferenceAssist (HostSession& session, AudioSource& programme, AudioSource& reference,
                                    const juce::String& referenceName, const AssistRequest& request);

// "LOWS 1.20 dB, HIGHS -3.40 dB vs MIDS" for one reading.
std::string regionFigures (double lowsVsMids, double highsVsMids);
} // namespace merrow::cli
