#pragma once

// What the tool says about a rendered file in figures: the loudness report
// on standard output and the JSON record. Every number is written with a '.'
// whatever the process locale.

#include "Loudness.h"
#include "assist/AssistOutcome.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace merrow::cli
{
struct AssistRecord
{
    AssistOutcome outcome;
    juce::String line;          // the outcome line as logged
    juce::String reference;     // the reference file, when ASSIST aimed at one
    double referenceLows = 0.0, referenceHighs = 0.0;  // its region figures
    double mixLows = 0.0, mixHighs = 0.0;              // the programme's
    int decks = 2;
};

struct FileRecord
{
    juce::String input, output;
    bool rendered = true;       // false: measured only (--measure): no output, latency or settings
    bool ok = true;
    juce::String error;
    double seconds = 0.0;       // length of the input
    double sampleRate = 0.0;
    int channels = 0;
    int latency = 0;
    std::optional<LoudnessFigures> inputLoudness, outputLoudness;
    // The gating blocks behind the figures, which let reports be merged
    // (--merge-reports) into the figures of one batch.
    std::optional<LoudnessBlocks> inputBlocks, outputBlocks;
    std::optional<GainMatch> match;
    std::optional<AssistRecord> assist;
    std::vector<std::pair<juce::String, juce::String>> settings;  // identifier, value as --set reads it
};

// One JSON object for a file, on one line. Loudness figures carry six
// decimals, the gating blocks their exact energies (energiesToBase64).
std::string fileJson (const FileRecord& record);

// The JSON document: {"files": [...], "batch": {...}} (the batch part only
// when given).
struct BatchFigures
{
    int files = 0, failed = 0;
    double audioSeconds = 0.0, wallSeconds = 0.0;
    int jobs = 1;
    std::optional<LoudnessFigures> input, output;
};
std::string jsonDocument (const std::vector<std::string>& fileObjects, const std::optional<BatchFigures>& batch);

// The loudness report: a heading, then two lines (input, output) per entry,
// and a line for the match gain where one was applied.
struct ReportEntry
{
    juce::String name;
    std::optional<LoudnessFigures> input, output;
    std::optional<GainMatch> match;
    juce::String failure;  // shown instead of figures
};
std::string loudnessReport (const std::vector<ReportEntry>& entries);

// The report of --measure: one line per file, and one for all of them
// (the last entry, named so by the caller).
std::string measureReport (const std::vector<ReportEntry>& entries);

// "+1.10 dB" or, when limited, "+1.10 dB (wanted +2.30 dB: ...)" for messages.
std::string describeMatch (const GainMatch& match);
} // namespace merrow::cli
