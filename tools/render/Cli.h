#pragma once

// What every command of merrow-render shares: the options as parsed from the
// command line, the exit statuses, and the one-line messages on standard
// error.

#include "AudioFiles.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace merrow::cli
{
constexpr int kExitError = 1;     // files, the plug-in, processing
constexpr int kExitUsage = 2;     // the command line: options, parameters, values
constexpr int kExitNoAnswer = 3;  // ASSIST gave no answer

// The text of --help.
extern const char* const kUsage;

struct Options
{
    juce::StringArray positional;
    juce::StringArray sets;
    juce::String preset;  // a factory preset's name
    bool listPresets = false;
    juce::File plugin;  // none given: PluginLocator finds the installed one
    bool live = false, demo = false, assist = false, assistOnly = false;
    bool compensate = true, quiet = false, listParameters = false;
    bool measure = false, mergeReports = false;
    int block = 512;
    SampleFormat sampleFormat;
    double demoSeconds = 10.0;
    std::optional<double> rate;
    std::optional<double> tempo;
    double assistStart = 0.0;
    juce::File loadState, saveState, plot, writeDemo;
    juce::File outDir, json, reference;
    std::optional<FileKind> format;
    std::optional<int> jobs;
    bool report = false, matchLoudness = false;
    int batchItem = -1;  // a batch worker: the index of its one file
    int batchParent = -1;  // and the process that started it
};

struct Failure
{
    int code;
    juce::String message;
};

// Reads the command line into o; a failure for an unknown option or a value
// it can't take. --help prints the usage and ends the process.
std::optional<Failure> parseOptions (int argc, char** argv, Options& o);

// Messages on standard error, each line starting "merrow-render: ". info is
// left out with --quiet.
void setQuiet (bool quiet);
void info (const juce::String& line);
void warn (const juce::String& line);
// Prints the failure's message; its exit status.
int fail (const Failure& f);

// A path from the command line, relative to the working folder.
juce::File fileArg (const juce::String& path);

// The --json path, checked before anything is written: never a file the run
// reads, never one it writes, never an existing audio file.
std::optional<Failure> checkReportPath (const juce::File& report, const std::vector<juce::File>& inputs,
                                        const std::vector<juce::File>& outputs);

// The files named on the command line, relative to the working folder.
std::vector<juce::File> positionalFiles (const Options& o);

// For a command that only reads files: the --json report, if one is asked
// for, checked against them and reserved before any work starts.
std::optional<Failure> reserveReport (const Options& o, const std::vector<juce::File>& reads, PendingFile& out);

// --report, --json or --match-loudness: the render is measured.
bool wantsLoudness (const Options& o);
} // namespace merrow::cli
