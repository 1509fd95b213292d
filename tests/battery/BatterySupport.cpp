/*
 * Helpers for a test battery that drives the built plug-in through its VST3 and LV2 bundles. They
 * load instances, set parameters by id in real units, randomise them, generate input signals, scan
 * output for bad samples and run the message loop. A load failure is reported to the running test
 * with ADD_FAILURE and comes back as null. Parameter lookups use a host ParameterTable for
 * id-to-index mapping and conversion, bounded by the instance's own parameter count.
 */
#include "BatterySupport.h"

#include <gtest/gtest.h>

#include "support/BusySettings.h"
#include "support/RealtimeChecks.h"

#include <cmath>
#include <map>
#include <mutex>

#if MERROW_NO_REALTIME_WATCH
// Sanitizer builds: the watch is a no-op and its tests skip themselves.
namespace merrow::test
{
// Counts are all zero and the switch does nothing.
RealtimeCounts realtimeCountsOnThisThread() noexcept { return {}; }
void setRealtimeWatch (bool) noexcept {}
} // namespace merrow::test
#endif

namespace merrow::battery
{
const std::vector<Format>& formats()
{
    // The bundle paths come from the build's MERROW_VST3_PATH and MERROW_LV2_PATH definitions.
    static const std::vector<Format> f { { "VST3", MERROW_VST3_PATH }, { "LV2", MERROW_LV2_PATH } };
    return f;
}

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f, double rate, int block)
{
    // The first load of each format scans the bundle the way a host's plug-in
    // scan does (for LV2 that reads every bundle on the path and takes
    // seconds); later instances are created from the description it found,
    // as a host creates instances from its plug-in list.
    struct Known
    {
        juce::AudioPluginFormatManager formats;
        juce::PluginDescription description;
    };
    static std::map<std::string, Known*> known;  // never destroyed: outlives the framework's shutdown
    // Guards only the lookup and the insertion into known; the first load and its scan run outside
    // the lock.
    static std::mutex mutex;

    // The VST3 scan is quick: every VST3 instance is loaded from the bundle.
    if (std::string (f.name) == "VST3")
    {
        juce::String error;
        auto p = merrow::host::loadPlugin (juce::File (f.path), rate, block, error);
        if (p == nullptr)
            ADD_FAILURE() << f.name << ": " << error;
        return p;
    }

    {
        std::lock_guard<std::mutex> lock (mutex);
        // On a hit, the instance is created from the stored description without reading the bundle
        // again.
        if (auto it = known.find (f.name); it != known.end())
        {
            juce::String error;
            auto p = it->second->formats.createPluginInstance (it->second->description, rate, block, error);
            if (p == nullptr)
                ADD_FAILURE() << f.name << ": " << error;
            return p;
        }
    }

    juce::String error;
    // First LV2 load: the instance comes from the bundle path, and its description plus a manager
    // holding the default formats are kept for later loads.
    auto p = merrow::host::loadPlugin (juce::File (f.path), rate, block, error);
    if (p == nullptr)
    {
        ADD_FAILURE() << f.name << ": " << error;
        return p;
    }
    auto* k = new Known();
    k->formats.addDefaultFormats();
    k->description = p->getPluginDescription();
    // The format object keeps what its scan learnt (the LV2 world): scan once.
    juce::OwnedArray<juce::PluginDescription> found;
    // Only the format matching the loaded plug-in scans. LV2 searches the bundle's parent
    // directory and scans each candidate; other formats scan the path itself. The descriptions
    // collected in found are thrown away.
    for (auto* format : k->formats.getFormats())
        if (format->getName() == k->description.pluginFormatName)
        {
            if (k->description.pluginFormatName == "LV2")
                for (const auto& c : format->searchPathsForPlugins (juce::FileSearchPath (juce::File (f.path).getParentDirectory().getFullPathName()), false, true))
                    format->findAllTypesForFile (found, c);
            else
                format->findAllTypesForFile (found, f.path);
        }
    std::lock_guard<std::mutex> lock (mutex);
    known.emplace (f.name, k);
    return p;
}

int indexOf (juce::AudioPluginInstance& p, const juce::String& id)
{
    static merrow::host::ParameterTable table;
    const int i = table.indexOf (id);
    // A missing id stays -1, and so does an index past the instance's parameter count.
    return i < p.getParameters().size() ? i : -1;
}

void setReal (juce::AudioPluginInstance& p, const juce::String& id, float real)
{
    static merrow::host::ParameterTable table;
    const int i = table.indexOf (id);
    if (i < 0 || i >= p.getParameters().size())
        return;
    // The real value is converted with the table's range, not through the instance's parameter.
    p.getParameters()[i]->setValueNotifyingHost (table.at (i).convertTo0to1 (real));
}

void busySettings (juce::AudioPluginInstance& p)
{
    for (const auto& [id, value] : merrow::test::kBusySettings)
        setReal (p, id, value);
}

void randomise (juce::AudioPluginInstance& p, std::mt19937& rng, bool includeOversampling)
{
    static merrow::host::ParameterTable table;
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    auto& params = p.getParameters();
    // Only the first kOwnParameters parameters are touched.
    for (int i = 0; i < kOwnParameters && i < params.size(); ++i)
    {
        const auto id = table.idAt (i);
        // The ASSIST trigger is never fired at random.
        if (id == "assist_run")
            continue;
        if (! includeOversampling && id.startsWith ("os"))
            continue;
        // Switches and choices on their own steps, as a host's automation
        // lane sends them; continuous parameters anywhere.
        const int steps = params[i]->getNumSteps();
        float v = u (rng);
        // For example, 3 steps gives 0, 0.5 or 1; a step count of 1000 or more is treated as
        // continuous.
        if (steps > 1 && steps < 1000)
            v = (float) std::uniform_int_distribution<int> (0, steps - 1) (rng) / (float) (steps - 1);
        params[i]->setValueNotifyingHost (v);
    }
}

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::noise: return "noise";
        case Signal::impulse: return "impulse";
        case Signal::dc: return "dc";
        case Signal::square: return "square";
        case Signal::silence: return "silence";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

void fill (juce::AudioBuffer<float>& b, int n, Signal s, int64_t position, double rate, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // half is the samples per half period: at 48000 Hz it is 240, a 480-sample period, which is
    // 100 Hz. It is at least 1 for rates below 200 Hz.
    const int64_t half = std::max<int64_t> (1, (int64_t) (rate / 200.0));  // 100 Hz square
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        auto* d = b.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const int64_t t = position + i;
            switch (s)
            {
                // Each channel draws its own noise from the shared generator, so the channels
                // differ.
                case Signal::noise: d[i] = 0.5f * u (rng); break;
                // One impulse per second, where the absolute position is a multiple of the rate
                // truncated to an integer.
                case Signal::impulse: d[i] = (t % (int64_t) rate) == 0 ? 1.0f : 0.0f; break;
                // +0.5 on channel 0 and -0.5 on every other channel.
                case Signal::dc: d[i] = c == 0 ? 0.5f : -0.5f; break;
                case Signal::square: d[i] = ((t / half) % 2) == 0 ? 1.0f : -1.0f; break;
                case Signal::silence: d[i] = 0.0f; break;
            }
        }
    }
}

// Non-finite, denormal and out-of-bound samples are counted separately, and only samples that pass
// all three checks raise the peak.
void OutputCheck::scan (const juce::AudioBuffer<float>& b, int n, int channels, const std::string& where)
{
    for (int c = 0; c < channels; ++c)
    {
        const auto* d = b.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            const float x = d[i];
            std::string what;
            if (! std::isfinite (x))
                ++nonFinite, what = "non-finite";
            else if (std::fpclassify (x) == FP_SUBNORMAL)
                ++denormal, what = "denormal";
            else if (std::abs (x) > bound)
                ++beyondBound, what = "beyond bound " + std::to_string (x);
            else
                peak = std::max (peak, std::abs (x));
            // Only the first problem seen is kept, with its place, channel and sample index.
            if (! what.empty() && firstProblem.empty())
                firstProblem = where + " channel " + std::to_string (c) + " sample " + std::to_string (i) + ": " + what;
        }
    }
}

void pump (int milliseconds)
{
    // Runs the message loop for the given time so queued asynchronous messages are delivered.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace merrow::battery
