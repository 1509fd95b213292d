#pragma once

// Shared pieces of the validation battery: loading the built bundles, test
// signals, output checks and parameter helpers for hosted instances.

#include "tools/host/HostSupport.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace merrow::battery
{
struct Format
{
    const char* name;  // "VST3" or "LV2"
    const char* path;
};

// What the test runner shows for a format: its name, not its bytes.
inline void PrintTo (const Format& f, std::ostream* os) { *os << f.name; }

const std::vector<Format>& formats();

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, double rate = 48000.0, int block = 512);

// The plug-in's own parameters as the host sees them (the VST3 wrapper's
// bypass switch, when present, comes after them).
constexpr int kOwnParameters = 44;
int indexOf (juce::AudioPluginInstance& p, const juce::String& id);

// Sets a parameter by identifier in real units, notifying the host.
void setReal (juce::AudioPluginInstance& p, const juce::String& id, float real);

// Every band busy, end filters in, M/S, unlinked.
void busySettings (juce::AudioPluginInstance& p);

// Random normalised values for every own parameter except the momentary
// ASSIST trigger (and, when asked, except the oversampling selectors).
void randomise (juce::AudioPluginInstance& p, std::mt19937& rng, bool includeOversampling = true);

enum class Signal { noise, impulse, dc, square, silence };
const char* signalName (Signal s);
constexpr Signal kSignals[] = { Signal::noise, Signal::impulse, Signal::dc, Signal::square, Signal::silence };

// Fills a block of a continuous signal; position counts samples since start.
void fill (juce::AudioBuffer<float>& b, int numSamples, Signal s, int64_t position, double rate, std::mt19937& rng);

struct OutputCheck
{
    double bound = 1000.0;
    long nonFinite = 0, denormal = 0, beyondBound = 0;
    float peak = 0.0f;
    std::string firstProblem;

    void scan (const juce::AudioBuffer<float>& b, int numSamples, int channels, const std::string& where);
    bool ok() const { return nonFinite == 0 && denormal == 0 && beyondBound == 0; }
};

// Runs the message loop for a while (the plug-in's timers and deferred calls).
void pump (int milliseconds);
} // namespace merrow::battery
