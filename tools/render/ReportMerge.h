#pragma once

// Reading JSON reports back and gating them as one programme
// (--merge-reports). A report of a batch, a single render or a measurement
// carries, for every file, its loudness figures and its gating blocks; the
// blocks of all the files of all the reports, gated together, give the album
// figures one batch over every file would give.

#include "Loudness.h"
#include "Report.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace merrow::cli
{
struct ReportedSide
{
    LoudnessFigures figures;
    LoudnessBlocks blocks;
};

struct ReportedFile
{
    juce::String input;
    bool ok = false;
    std::optional<ReportedSide> inputSide, outputSide;  // output: none for a measurement
    juce::var object;  // the file's record as it was read
};

struct ReadReport
{
    std::vector<ReportedFile> files;
    int jobs = 0;
    double wallSeconds = 0.0;
};

// Reads one report. False, with why filled, for a file that is not a
// report, or whose files lack their gating blocks.
bool readReport (const juce::File& file, ReadReport& report, juce::String& why);

// The reports' files gated as one: the batch figures (the sides every
// file has; a side only some files have is an error, with why filled) and
// the files' records.
struct MergedReports
{
    BatchFigures figures;
    std::vector<std::string> fileObjects;
    int measuredFiles = 0;
};
bool mergeReports (const std::vector<ReadReport>& reports, MergedReports& merged, juce::String& why);
} // namespace merrow::cli
