#pragma once

// Batch rendering: many files into one folder, several at a time.
//
// Every file is rendered by a worker: this same program, started again with
// the whole command line and the index of its one file, hosting its own
// instance of the plug-in. At most `jobs` workers run at once. A worker that
// fails, or even crashes, takes only its own file down; its output is written
// under a temporary name and renamed at the end like every output, and the
// temporary file of a worker that was killed outright is removed here.
//
// A worker tells the batch how far it is and what it measured through lines
// on its standard output (see WorkerReport); its standard error carries its
// messages as usual.

#include "AudioFiles.h"
#include "Loudness.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace merrow::cli
{
struct BatchFile
{
    juce::File input, output;
};

// The output of every input: DIR/name, with the extension of `format` when
// one is given (the input's own name and extension otherwise). Fails, with
// why filled, when two inputs would land on the same output (names equal
// but for letter case included).
bool planBatch (const juce::StringArray& inputs, const juce::File& outDir, std::optional<FileKind> format,
                std::vector<BatchFile>& files, juce::String& why);

// What one worker did.
struct BatchResult
{
    BatchFile file;
    bool ok = false;
    juce::String error;            // one line, without the tool's prefix
    juce::StringArray messages;    // its warnings and notes, without the prefix
    juce::String summary;          // one line describing the result
    double audioSeconds = 0.0;     // length of the input
    double wallSeconds = 0.0;
    bool measured = false;         // loudness figures are present
    LoudnessFigures input, output;
    LoudnessBlocks inputBlocks, outputBlocks;
    std::string json;              // the file's JSON object, when the worker wrote one
};

struct BatchRun
{
    int jobs = 1;
    bool progressBar = false;      // draw the overall progress bar on standard error
    std::vector<std::string> arguments;  // the command line to give every worker, without the program
    // Called as each file finishes, in the order they finish.
    std::function<void (const BatchResult&, int finished, int total)> onFinished;
};

std::vector<BatchResult> runBatch (const std::vector<BatchFile>& files, const BatchRun& run);

// The default of --jobs: the CPUs this process may use (see Cpus.h).
int defaultJobs();

// A worker's side of the conversation: one line per call on standard output.
namespace WorkerReport
{
void progress (double audioSecondsDone);
void line (const std::string& key, const std::string& value);
} // namespace WorkerReport
} // namespace merrow::cli
