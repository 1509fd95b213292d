#pragma once

// Running merrow-render from the tests, and the small audio fixtures they use.

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace merrow::clitest
{
struct RunResult
{
    int exitCode = -1;
    std::string out, err;

    std::vector<std::string> errLines() const;
};

// Runs the built tool (or a copy of it at program) with args in folder cwd
// (killed after 90 s).
RunResult runTool (const std::vector<std::string>& args, const juce::File& cwd, const std::string& program = MERROW_RENDER_PATH);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }
    // Names of the entries in the folder, hidden ones included, sorted.
    juce::StringArray names() const;
    juce::File dir;
};

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24);

struct AudioFileInfo
{
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String format;
};
juce::AudioBuffer<float> readAudio (const juce::File& file, AudioFileInfo* info = nullptr);

juce::AudioBuffer<float> click (int channels, int length, int at, float amplitude);
juce::AudioBuffer<float> sine (int channels, double rate, double hz, double seconds, float amplitude);

// Adds a test failure unless the two are the same sample for sample (what
// names the comparison); the first difference of each channel is reported.
void expectSameSamples (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& want, const std::string& what);

// Index of the largest magnitude in a channel.
int peakIndex (const juce::AudioBuffer<float>& audio, int channel);
// RMS level in dB of a channel between two sample positions.
double rmsDb (const juce::AudioBuffer<float>& audio, int channel, int start, int end);

// The latency the tool reported ("latency N samples"); -1 when absent.
int reportedLatency (const std::string& err);
} // namespace merrow::clitest
