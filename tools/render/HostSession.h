#pragma once

// One hosted instance of the built plug-in, driven the way a DAW drives it:
// bus layout, offline or real-time processing, parameter changes delivered
// with the next audio block, state blocks, a play head, and the message loop
// pumped so that the plug-in's own timers and notifications can run.

#include "AudioFiles.h"
#include "Settings.h"

#include <optional>
#include <vector>

namespace merrow::cli
{
class HostSession
{
public:
    explicit HostSession (const Settings& settings);
    ~HostSession();

    // Loads the plug-in for channels (1 or 2) at rate with the given block
    // size and finds each parameter this tool knows among the host's.
    bool load (const juce::File& bundle, double rate, int blockSize, int channels, juce::String& error);

    bool isVst3() const;
    juce::String pluginName() const;
    juce::String formatName() const;

    // (Re)prepares the plug-in: releases it if it was prepared, sets offline
    // or real-time processing and prepares it again, which snaps every ramp
    // and clears every filter.
    void prepare (bool offline);

    // An LV2 host builds a new instance of the plug-in whenever it prepares
    // it and sends it the parameter values with the first blocks, where they
    // would glide in; a short stretch of silence, thrown away, lets them
    // settle before the programme starts. A VST3 instance needs nothing.
    void settleAfterPrepare();

    // The latency the plug-in reports, in samples.
    int latency() const;

    // Parameter values in real units.
    float value (const juce::String& id) const;
    float value (int index) const;
    void set (int index, float realValue);
    void set (const juce::String& id, float realValue);

    // Processes n samples of buffer in place (n <= block size) and advances
    // the play head.
    void process (juce::AudioBuffer<float>& buffer, int n);
    // A block of silence (n samples, or a whole block): delivers pending
    // parameter changes, and brings back the plug-in's own changes in formats
    // that report them with the audio.
    void processSilence (int n = 0);

    // Runs the message loop for about ms milliseconds.
    static void pump (int ms);

    // The play head: the tempo given to the plug-in (none by default) and the
    // transport position, which process() advances.
    void setTempo (std::optional<double> bpm);
    void setPosition (juce::int64 samples);

    // State: the host's block (for a VST3 instance, the VST3 host container).
    void setHostState (const juce::MemoryBlock& state);
    juce::MemoryBlock hostState();

    int blockSize() const noexcept { return block; }
    int channels() const noexcept { return numChannels; }
    double sampleRate() const noexcept { return rate; }
    const Settings& settings() const noexcept { return vocabulary; }

private:
    float toHost (int index, float realValue) const;
    float fromHost (int index, float normalised) const;

    struct PlayHead;
    const Settings& vocabulary;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<PlayHead> playHead;
    std::vector<int> hostIndex;  // host parameter index of each parameter of the table
    juce::AudioBuffer<float> silence;
    juce::MidiBuffer midi;
    double rate = 48000.0;
    int block = 512;
    int numChannels = 2;
    bool prepared = false;
    bool linearHostScale = false;
};

//==============================================================================
// ASSIST run by the host: raise `assist_run`, feed the programme, let the
// plug-in's service timer decide, read the result back.
struct AssistRequest
{
    std::optional<double> tempoBpm;  // the host tempo the plug-in hears (none: 10 s of listening)
    double startSeconds = 0.0;       // where in the programme listening starts
};

struct AssistReport
{
    bool ok = false;
    bool answered = false;   // the plug-in wrote an outcome line
    juce::String line;       // the outcome line as the plug-in wrote it
    juce::String failure;    // one line, when not ok
    float lowShelfDb = 0.0f, highShelfDb = 0.0f;
    int decks = 2;           // decks the result was applied to
    bool looped = false;     // the programme was shorter than the listening time
};

AssistReport runAssist (HostSession& session, AudioSource& programme, const AssistRequest& request);

// Listening time in seconds for a host tempo, as the plug-in chooses it.
double assistListeningSeconds (std::optional<double> tempoBpm);
} // namespace merrow::cli
