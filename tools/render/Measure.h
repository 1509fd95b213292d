#pragma once

// Measuring files without rendering them (--measure): the loudness figures
// and the gating blocks of each file, several files at a time. No plug-in is
// involved, so the files are measured on threads of this process.

#include "Loudness.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace merrow::cli
{
struct Measurement
{
    juce::File file;
    bool ok = false;
    juce::String error;  // one line, without the tool's prefix
    double seconds = 0.0, sampleRate = 0.0;
    int channels = 0;
    LoudnessFigures figures;
    LoudnessBlocks blocks;
};

// Reads the file once, in blocks, through a meter that keeps its gating
// blocks: the figures a render reports for the same file as its input.
Measurement measureFile (const juce::File& file);

// Measures every file, `jobs` at a time. onFinished is called as each file
// is done, in the order they finish, one call at a time.
std::vector<Measurement> measureFiles (const std::vector<juce::File>& files, int jobs,
                                       const std::function<void (const Measurement&, int finished, int total)>& onFinished);
} // namespace merrow::cli
