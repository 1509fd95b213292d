// Merrow side by side with peer equalisers: every candidate gets the same
// stereo input at 48 kHz in blocks of 512 (and, for the peers and Merrow
// with oversampling off, also in blocks of 64: rows "@64"), in one process, measured in
// interleaved rounds (A B C ... A B C ...) so that load from elsewhere on the
// machine falls on all of them alike. Before timing, every hosted candidate's
// settings are checked with tones: each group of controls (a band, an end
// filter) must move the measured response when it is switched back to
// neutral, otherwise the candidate would be timed idle.
//
// Usage: merrow_peers [--rounds N] [--seconds S] [--vst3 PATH] [--before-vst3 PATH] [--markdown FILE] [--list URI]

#include "tools/host/HostSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Every candidate is prepared and timed at 48 kHz. kBlock is the main host block and also the unit
// for the noise source, the tone check and the CPU-per-second figure; kSmallBlock is the second
// host block size. kSmallBlock must divide kBlock, because the timing loop runs kBlock / block
// small blocks for each large one.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSmallBlock = 64;

// CPU time used by the calling thread only, in seconds, so time the scheduler gives to other
// threads or processes is not charged to a candidate.
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// Takes its argument by value, so the caller's per-round figures keep their order. Returns 0 when
// there are no rounds. For an even count it returns the mean of the two middle values: {4, 1, 3,
// 2} sorts to {1, 2, 3, 4} and gives 2.5.
double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

using Assignments = std::vector<std::pair<juce::String, juce::String>>;

// Values are given as text: a number, or for a control with named steps the
// step's name (the hosting maps an unknown name to the default).
// A group of controls that together make one setting (a band, a filter), and
// the values that make it neutral again.
struct Group
{
    // set moves the plug-in to the group's setting. neutral is applied on its own to revert it, so
    // it may list only the one control that cancels the setting (a gain back to 0, a type back to
    // Off).
    juce::String name;
    Assignments set, neutral;
};

struct PeerSpec
{
    juce::String label, uri;
    Assignments base;  // applied first, never reverted
    std::vector<Group> groups;
    // Appended in brackets to the candidate's check text when it is not empty.
    juce::String note;
};

// Converts dB to a linear factor as text with six decimals, for controls that take a gain factor:
// lin (6) is about 1.995262 and lin (-6) about 0.501187.
juce::String lin (double db) { return juce::String (std::pow (10.0, db / 20.0), 6); }

std::vector<PeerSpec> peerSpecs()
{
    // A low shelf at 100 Hz +6 dB, bells at 400 Hz -6 dB and 2 kHz +6 dB, a
    // high shelf at 8 kHz -6 dB, a high-pass at 30 Hz and a low-pass at 20 kHz.
    std::vector<PeerSpec> peers;

    // Controls are named by LV2 port symbol and values are given as text. Every group here reverts
    // through a single control, so the tone check isolates that one group.
    peers.push_back ({ "x42 fil4 (stereo)", "http://gareus.org/oss/lv2/fil4#stereo",
                       { { "enable", "On" }, { "gain", "0" }, { "sec3", "0" }, { "sec4", "0" },
                         { "HPQ", "0.7" }, { "LPQ", "0.7" } },
                       { { "low shelf", { { "LSsec", "1" }, { "LSfreq", "100" }, { "LSq", "0.7" }, { "LSgain", "6" } }, { { "LSgain", "0" } } },
                         { "bell 1", { { "sec1", "1" }, { "freq1", "400" }, { "q1", "0.7" }, { "gain1", "-6" } }, { { "gain1", "0" } } },
                         { "bell 2", { { "sec2", "1" }, { "freq2", "2000" }, { "q2", "0.7" }, { "gain2", "6" } }, { { "gain2", "0" } } },
                         { "high shelf", { { "HSsec", "1" }, { "HSfreq", "8000" }, { "HSq", "0.7" }, { "HSgain", "-6" } }, { { "HSgain", "0" } } },
                         { "high-pass", { { "HighPass", "1" }, { "HPfreq", "30" } }, { { "HighPass", "0" } } },
                         { "low-pass", { { "LowPass", "1" }, { "LPfreq", "20000" } }, { { "LowPass", "0" } } } },
                       {} });

    peers.push_back ({ "LSP Parametric Equalizer x16 (stereo)", "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo",
                       { { "enabled", "On" }, { "mode", "IIR" }, { "g_in", "1" }, { "g_out", "1" } },
                       { { "low shelf", { { "ft_0", "Lo-shelf" }, { "f_0", "100" }, { "q_0", "0.7" }, { "g_0", lin (6) } }, { { "ft_0", "Off" } } },
                         { "bell 1", { { "ft_1", "Bell" }, { "f_1", "400" }, { "q_1", "0.7" }, { "g_1", lin (-6) } }, { { "ft_1", "Off" } } },
                         { "bell 2", { { "ft_2", "Bell" }, { "f_2", "2000" }, { "q_2", "0.7" }, { "g_2", lin (6) } }, { { "ft_2", "Off" } } },
                         { "high shelf", { { "ft_3", "Hi-shelf" }, { "f_3", "8000" }, { "q_3", "0.7" }, { "g_3", lin (-6) } }, { { "ft_3", "Off" } } },
                         { "high-pass", { { "ft_4", "Hi-pass" }, { "f_4", "30" }, { "q_4", "0.7" } }, { { "ft_4", "Off" } } },
                         { "low-pass", { { "ft_5", "Lo-pass" }, { "f_5", "20000" }, { "q_5", "0.7" } }, { { "ft_5", "Off" } } } },
                       {} });

    peers.push_back ({ "Calf Equalizer 5 Band", "http://calf.sourceforge.net/plugins/Equalizer5Band",
                       { { "bypass", "0" }, { "level_in", "1" }, { "level_out", "1" }, { "p3_active", "" }, { "analyzer", "0" } },
                       { { "low shelf", { { "ls_active", "ON" }, { "ls_freq", "100" }, { "ls_q", "0.7" }, { "ls_level", lin (6) } }, { { "ls_level", "1" } } },
                         { "bell 1", { { "p1_active", "ON" }, { "p1_freq", "400" }, { "p1_q", "0.7" }, { "p1_level", lin (-6) } }, { { "p1_level", "1" } } },
                         { "bell 2", { { "p2_active", "ON" }, { "p2_freq", "2000" }, { "p2_q", "0.7" }, { "p2_level", lin (6) } }, { { "p2_level", "1" } } },
                         { "high shelf", { { "hs_active", "ON" }, { "hs_freq", "8000" }, { "hs_q", "0.7" }, { "hs_level", lin (-6) } }, { { "hs_level", "1" } } } },
                       "has no high-pass or low-pass: four bands only" });
    return peers;
}

// Matches a hosted parameter by its ID, either exactly or with the "sym:" prefix, and otherwise by
// its displayed name cut to 256 characters. The first parameter that matches wins; returns null
// when none does.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& id)
{
    for (auto* param : p.getParameters())
    {
        // LV2 controls are known by their port symbol ("sym:" + symbol).
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID() == id || hosted->getParameterID() == "sym:" + id)
                return param;
        if (param->getName (256) == id)
            return param;
    }
    return nullptr;
}

// Stops at the first unknown control and puts its name in error, leaving the controls before it
// already set. Each value goes through the parameter's own text parsing before
// setValueNotifyingHost.
bool apply (juce::AudioPluginInstance& p, const Assignments& values, juce::String& error)
{
    for (const auto& [id, text] : values)
    {
        auto* param = findParameter (p, id);
        if (param == nullptr)
        {
            error = "no control " + id;
            return false;
        }
        param->setValueNotifyingHost (param->getValueForText (text));
    }
    return true;
}

// The plug-in's own controls are set in real units through its parameter
// table (the host sees normalised values).
struct MerrowControls
{
    merrow::host::ParameterTable table;

    // Turns real-unit values into pairs of display name and display text; an unknown identifier
    // trips the assertion in debug builds.
    Assignments toHost (const std::vector<std::pair<juce::String, float>>& real) const
    {
        Assignments out;
        for (const auto& [id, v] : real)
        {
            const int i = table.indexOf (id);
            jassert (i >= 0);
            auto& param = table.at (i);
            out.push_back ({ param.getName (256), param.getText (param.convertTo0to1 (v), 64) });
        }
        return out;
    }
};

// Merrow's hosted parameters are matched by name and set by normalised value:
// text round trips are not exact for every control.
bool applyMerrow (juce::AudioPluginInstance& p, const MerrowControls& c,
                  const std::vector<std::pair<juce::String, float>>& real, juce::String& error)
{
    // Each identifier is looked up in the local parameter table for its range and name, then the
    // hosted parameter with that name is set to the value mapped through convertTo0to1. The first
    // unknown identifier or missing name stops the loop with error set.
    for (const auto& [id, v] : real)
    {
        const int i = c.table.indexOf (id);
        if (i < 0)
        {
            error = "unknown parameter " + id;
            return false;
        }
        auto& model = c.table.at (i);
        auto* param = findParameter (p, model.getName (256));
        if (param == nullptr)
        {
            error = "the plug-in has no parameter " + model.getName (256);
            return false;
        }
        param->setValueNotifyingHost (model.convertTo0to1 (v));
    }
    return true;
}

// Level in dB of a steady tone through the plug-in, against its input level.
std::vector<double> toneResponse (juce::AudioPluginInstance& p, const std::vector<double>& freqs)
{
    // At least two channels, since the tone is written to both; processBlock sees kBlock samples
    // each time.
    juce::AudioBuffer<float> buffer (std::max (2, p.getTotalNumInputChannels()), kBlock);
    juce::MidiBuffer midi;
    std::vector<double> out;
    // With integer division, settle is 12000 / 512 = 23 blocks (about 0.25 s, ignored) and measure
    // is 4800 / 512 = 9 blocks (about 0.1 s, summed).
    const int settle = (int) (0.25 * kRate) / kBlock, measure = (int) (0.1 * kRate) / kBlock;
    // phase keeps counting across frequencies, so each tone's sample clock continues instead of
    // restarting at zero.
    long phase = 0;

    for (double f : freqs)
    {
        double energy = 0.0, inEnergy = 0.0;
        for (int b = 0; b < settle + measure; ++b)
        {
            buffer.clear();
            std::vector<float> in ((size_t) kBlock);
            for (int i = 0; i < kBlock; ++i)
                in[(size_t) i] = (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (double) (phase + i) / kRate));
            phase += kBlock;
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, in.data(), kBlock);
            p.processBlock (buffer, midi);
            if (b >= settle)
                for (int i = 0; i < kBlock; ++i)
                {
                    // Input energy is counted once per channel (the factor 2), matching the two
                    // output channels summed below, so a unity response gives 0 dB.
                    inEnergy += 2.0 * (double) in[(size_t) i] * in[(size_t) i];
                    for (int c = 0; c < 2; ++c)
                        energy += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
                }
        }
        // The 1e-30 floor keeps log10 finite for a silent output; the input tone has amplitude
        // 0.25 on both channels.
        out.push_back (10.0 * std::log10 (std::max (energy, 1e-30) / inEnergy));
    }
    return out;
}

std::vector<double> probeFrequencies()
{
    std::vector<double> f;
    for (double x = 12.0; x < 21000.0; x *= std::pow (2.0, 1.0 / 3.0))
        f.push_back (x);
    // Above a low-pass at 20 kHz.
    f.push_back (22500.0);
    f.push_back (23500.0);
    return f;
}

// Largest absolute difference in dB between two responses. It walks a's length, so b needs at
// least as many points; here both come from the same frequency list.
double maxDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max (d, std::abs (a[i] - b[i]));
    return d;
}

struct Candidate
{
    juce::String label, group;  // group: "peer", "merrow", "floor", "before"
    int block = kBlock;         // host block size
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    // Used only when plugin is null: the bare oversampler that runBlock runs up and then down.
    std::unique_ptr<juce::dsp::Oversampling<float>> floor;
    // Pairs a candidate with the bare oversampler of the same factor in the table. It is 1 for
    // peers and for Merrow Off, which have no such row.
    int factor = 1;
    double latency = 0.0;
    juce::String check;  // what the tone check found
    // One entry per timed round: CPU seconds spent per second of audio processed.
    std::vector<double> cpuPerSecond;

    void runBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        if (plugin != nullptr)
        {
            plugin->processBlock (buffer, midi);
            return;
        }
        // Wraps the first two channels for block samples. The upsampled block is discarded and
        // processSamplesDown writes back into the same buffer, so only the resampling filters are
        // timed.
        juce::dsp::AudioBlock<float> samples (buffer.getArrayOfWritePointers(), 2, (size_t) block);
        auto up = floor->processSamplesUp (samples);
        juce::ignoreUnused (up);
        floor->processSamplesDown (samples);
    }
};

// Loads an LV2 plug-in by URI, takes the first description the format reports, and prepares it for
// two inputs and two outputs at kRate with the given block. Errors come back as "not installed",
// "no LV2 hosting" or createPluginInstance's own message. Buses are enabled and the layout is set
// before prepareToPlay.
std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& uri, juce::String& error, int block = kBlock)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    for (auto* format : formats.getFormats())
    {
        if (format->getName() != "LV2")
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, uri);
        if (found.isEmpty())
        {
            error = "not installed";
            return nullptr;
        }
        auto instance = formats.createPluginInstance (*found[0], kRate, block, error);
        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->setPlayConfigDetails (2, 2, kRate, block);
            instance->prepareToPlay (kRate, block);
        }
        return instance;
    }
    error = "no LV2 hosting";
    return nullptr;
}

// Checks every group: reverting it to neutral must move the response by more
// than 1 dB somewhere between 12 Hz and 23 kHz.
template <typename ApplyFn>
bool verifyGroups (juce::AudioPluginInstance& p, const std::vector<juce::String>& names, ApplyFn&& applyGroup,
                   juce::String& report)
{
    // The reference response is taken once with every group set. Each group is then reverted,
    // measured and set again before the next group, so every later measurement differs from full
    // in one group only.
    const auto freqs = probeFrequencies();
    const auto full = toneResponse (p, freqs);
    bool ok = true;
    juce::StringArray parts;
    for (size_t g = 0; g < names.size(); ++g)
    {
        applyGroup (g, false);
        const auto without = toneResponse (p, freqs);
        applyGroup (g, true);
        const double d = maxDifference (full, without);
        parts.add (names[g] + " " + juce::String (d, 1) + " dB");
        // A group fails when no probe frequency moves by more than 1 dB. For example, a bell whose
        // reversion changes the response by at most 0.4 dB marks the whole check FAILED.
        ok = ok && d > 1.0;
    }
    report = (ok ? "ok: " : "FAILED: ") + parts.joinIntoString (", ");
    return ok;
}

// For --list: prints each control of an LV2 plug-in as its ID, its quoted name and its value names
// joined by "|", which are the forms that findParameter and apply accept.
void listControls (const juce::String& uri)
{
    juce::String error;
    auto p = loadLv2 (uri, error);
    if (p == nullptr)
    {
        std::printf ("%s: %s\n", uri.toRawUTF8(), error.toRawUTF8());
        return;
    }
    for (auto* param : p->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param);
        std::printf ("%s  \"%s\"  %s\n", hosted ? hosted->getParameterID().toRawUTF8() : "?",
                     param->getName (64).toRawUTF8(), param->getAllValueStrings().joinIntoString ("|").toRawUTF8());
    }
}

// v with the given number of decimal places.
juce::String fmt (double v, int digits) { return juce::String (v, digits); }
} // namespace

int main (int argc, char** argv)
{
    // Keeps the framework initialised for the whole run; candidates are cleared before this goes
    // out of scope.
    juce::ScopedJuceInitialiser_GUI juce;

    int rounds = 9;
    double seconds = 0.5;
    juce::String vst3 = MERROW_DEFAULT_VST3, markdown, beforeVst3;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const juce::String next = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        // A value flag at the end of the arguments reads an empty string, which parses as 0:
        // --rounds then gives 1 round and --seconds gives 0.05 s.
        if (a == "--rounds") { rounds = std::max (1, next.getIntValue()); ++i; }
        else if (a == "--seconds") { seconds = std::max (0.05, next.getDoubleValue()); ++i; }
        else if (a == "--vst3") { vst3 = next; ++i; }
        else if (a == "--before-vst3") { beforeVst3 = next; ++i; }
        else if (a == "--markdown") { markdown = next; ++i; }
        else if (a == "--list") { listControls (next); return 0; }
        else { std::fprintf (stderr, "unknown argument %s\n", a.toRawUTF8()); return 2; }
    }

    std::vector<std::unique_ptr<Candidate>> cands;
    juce::StringArray notes;

    // Peers.
    for (const auto& spec : peerSpecs())
    {
        juce::String error;
        // A peer that fails to load, lacks a base control or lacks a group control is skipped with
        // a note, and no candidate is made for it.
        auto plugin = loadLv2 (spec.uri, error);
        if (plugin == nullptr)
        {
            notes.add (spec.label + ": skipped (" + error + ")");
            std::fprintf (stderr, "%s: skipped (%s)\n", spec.label.toRawUTF8(), error.toRawUTF8());
            continue;
        }
        if (! apply (*plugin, spec.base, error))
        {
            notes.add (spec.label + ": skipped (" + error + ")");
            continue;
        }
        bool applied = true;
        for (const auto& g : spec.groups)
            applied = applied && apply (*plugin, g.set, error);
        if (! applied)
        {
            notes.add (spec.label + ": skipped (" + error + ")");
            continue;
        }
        std::vector<juce::String> names;
        for (const auto& g : spec.groups)
            names.push_back (g.name);
        auto c = std::make_unique<Candidate>();
        c->label = spec.label;
        c->group = "peer";
        c->latency = plugin->getLatencySamples();
        // The check runs on the 512-sample instance with every group already set. Errors inside
        // the lambda are dropped, since every control was found just above.
        const bool ok = verifyGroups (*plugin, names, [&] (size_t g, bool on) {
            juce::String e;
            apply (*plugin, on ? spec.groups[g].set : spec.groups[g].neutral, e);
        }, c->check);
        if (spec.note.isNotEmpty())
            c->check += " (" + spec.note + ")";
        std::fprintf (stderr, "%s: %s\n", spec.label.toRawUTF8(), c->check.toRawUTF8());
        // A failed check is only noted: the candidate is still timed.
        if (! ok)
            notes.add (spec.label + ": its settings did not all take effect; timed anyway");
        c->plugin = std::move (plugin);
        cands.push_back (std::move (c));

        // The same settings in small host blocks (checked above on the first instance).
        if (auto small = loadLv2 (spec.uri, error, kSmallBlock); small != nullptr && apply (*small, spec.base, error))
        {
            bool taken = true;
            for (const auto& g : spec.groups)
                taken = taken && apply (*small, g.set, error);
            if (taken)
            {
                auto s64 = std::make_unique<Candidate>();
                s64->label = spec.label + " @" + juce::String (kSmallBlock);
                s64->group = "peer";
                s64->block = kSmallBlock;
                s64->plugin = std::move (small);
                cands.push_back (std::move (s64));
            }
        }
    }

    // Merrow at each factor.
    MerrowControls merrow;
    // Settings shared by every Merrow run, in real units.
    std::vector<std::pair<juce::String, float>> common { { "link", 0.0f }, { "osGlobal", 0.0f } };
    std::vector<std::pair<juce::String, std::vector<std::pair<juce::String, float>>>> merrowGroups;
    {
        const char* bands[] = { "Low", "Mid1", "Mid2", "High" };
        const float gains[] = { 6.0f, -6.0f, 6.0f, -6.0f };
        // The four band groups each set the left and right gain of one band together: +6, -6, +6
        // and -6 dB in order. The high-pass and low-pass groups follow, six groups in all.
        for (int b = 0; b < 4; ++b)
            merrowGroups.push_back ({ juce::String ("band ") + bands[b],
                                      { { juce::String ("l") + bands[b] + "Gain", gains[b] },
                                        { juce::String ("r") + bands[b] + "Gain", gains[b] } } });
        merrowGroups.push_back ({ "high-pass", { { "lHpfFreq", 30.0f }, { "rHpfFreq", 30.0f } } });
        merrowGroups.push_back ({ "low-pass", { { "lLpfFreq", 20000.0f }, { "rLpfFreq", 20000.0f } } });
    }
    // Reverts a group by giving each of its controls a neutral real value: 10 for high-pass
    // frequencies, 48000 for low-pass frequencies and 0 for everything else, which here means the
    // gains.
    auto neutralOf = [] (const std::vector<std::pair<juce::String, float>>& set) {
        auto out = set;
        for (auto& [id, v] : out)
            v = id.contains ("Hpf") ? 10.0f : id.contains ("Lpf") ? 48000.0f : 0.0f;
        return out;
    };

    // AUTO (level matching) is on by default; the peers have nothing like
    // it, so Off is also timed without it: the equal-work figure.
    // With --before-vst3, an earlier build runs Off, Off with AUTO off and
    // 4x beside the current one in the same rounds ("before: ...").
    // Off (with and without AUTO) also runs in small host blocks.
    struct MerrowRun { int index; bool autoOn; juce::String path, prefix; int block; };
    std::vector<MerrowRun> merrowRuns;
    using Run = std::pair<int, bool>;
    // index is the exponent of the oversampling factor: 0 is Off, 1 to 4 are 2x to 16x, and 7 is
    // 128x, which runs as render.
    for (const auto& [index, autoOn] : std::vector<Run> { { 0, true }, { 0, false }, { 1, true }, { 2, true },
                                                          { 3, true }, { 4, true }, { 7, true } })
        merrowRuns.push_back ({ index, autoOn, vst3, "", kBlock });
    for (bool autoOn : { true, false })
        merrowRuns.push_back ({ 0, autoOn, vst3, "", kSmallBlock });
    if (beforeVst3.isNotEmpty())
    {
        for (const auto& [index, autoOn] : std::vector<Run> { { 0, true }, { 0, false }, { 2, true } })
            merrowRuns.push_back ({ index, autoOn, beforeVst3, "before: ", kBlock });
        for (bool autoOn : { true, false })
            merrowRuns.push_back ({ 0, autoOn, beforeVst3, "before: ", kSmallBlock });
    }
    // Runs go in list order. A load or settings failure adds a note and stops all later runs,
    // including those of the before build.
    for (const auto& [index, autoOn, path, prefix, hostBlock] : merrowRuns)
    {
        const bool render = index > 4;
        juce::String error;
        auto plugin = merrow::host::loadPlugin (juce::File (path), kRate, hostBlock, error);
        if (plugin == nullptr)
        {
            notes.add ("Merrow: could not load " + path + " (" + error + ")");
            break;
        }
        auto settings = common;
        // Indices above 4 set osRender and switch the plug-in to non-realtime; the others set
        // osLive.
        settings.push_back ({ render ? "osRender" : "osLive", (float) index });
        settings.push_back ({ "auto_output", autoOn ? 1.0f : 0.0f });
        for (const auto& [name, set] : merrowGroups)
            settings.insert (settings.end(), set.begin(), set.end());
        plugin->enableAllBuses();
        // Non-realtime mode and the play configuration are set, and the parameters applied, before
        // prepareToPlay is called.
        plugin->setNonRealtime (render);
        plugin->setPlayConfigDetails (2, 2, kRate, hostBlock);
        if (! applyMerrow (*plugin, merrow, settings, error))
        {
            notes.add ("Merrow: " + error);
            break;
        }
        plugin->prepareToPlay (kRate, hostBlock);

        auto c = std::make_unique<Candidate>();
        // Labels are the keys of the cost map and of the target lines below, so their wording must
        // match those lookups. For example, index 2 with AUTO on, the current build and 512 gives
        // "Merrow 4x"; index 0 with AUTO off at 64 gives "Merrow Off, AUTO off @64".
        c->label = prefix + juce::String ("Merrow ") + (render ? "render " : "") + (index == 0 ? juce::String ("Off") : juce::String (1 << index) + "x")
                 + (autoOn ? "" : ", AUTO off") + (hostBlock != kBlock ? " @" + juce::String (hostBlock) : juce::String());
        c->group = prefix.isEmpty() ? "merrow" : "before";
        c->block = hostBlock;
        c->factor = 1 << index;
        c->latency = plugin->getLatencySamples();
        // Only the current build's Off and 4x runs with AUTO on at 512-sample blocks are
        // tone-checked.
        if ((index == 0 || index == 2) && autoOn && prefix.isEmpty() && hostBlock == kBlock)
        {
            std::vector<juce::String> names;
            for (const auto& g : merrowGroups)
                names.push_back (g.first);
            verifyGroups (*plugin, names, [&] (size_t g, bool on) {
                juce::String e;
                applyMerrow (*plugin, merrow, on ? merrowGroups[g].second : neutralOf (merrowGroups[g].second), e);
                // Let the 30 ms ramps finish before the tones are measured.
            }, c->check);
            std::fprintf (stderr, "%s: %s\n", c->label.toRawUTF8(), c->check.toRawUTF8());
        }
        c->plugin = std::move (plugin);
        cands.push_back (std::move (c));
    }

    // The bare oversampler at each factor: up and down, nothing between.
    for (int k : { 1, 2, 3, 4, 7 })
    {
        auto c = std::make_unique<Candidate>();
        // Two channels and k half-band stages, with max quality and integer latency, so the factor
        // is 2^k: k of 1, 2, 3, 4 and 7 gives 2x, 4x, 8x, 16x and 128x, matching the Merrow runs'
        // factors.
        c->floor = std::make_unique<juce::dsp::Oversampling<float>> (
            2, (size_t) k, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        // Prepared for 512-sample blocks only, which is why these candidates keep the default
        // block.
        c->floor->initProcessing ((size_t) kBlock);
        c->floor->reset();
        c->label = "bare oversampler " + juce::String (1 << k) + "x";
        c->group = "floor";
        c->factor = 1 << k;
        c->latency = c->floor->getLatencyInSamples();
        cands.push_back (std::move (c));
    }

    // The same noise for everyone, cycled.
    const int blocksPerRound = std::max (1, (int) std::lround (seconds * kRate / kBlock));
    // Sixteen blocks (8192 samples per channel) of Gaussian noise with standard deviation 0.1,
    // clipped to ±0.5, from a fixed seed so every run uses the same audio.
    juce::AudioBuffer<float> source (2, kBlock * 16);
    {
        std::mt19937 rng (7);
        std::normal_distribution<float> d (0.0f, 0.1f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
                source.setSample (ch, i, std::clamp (d (rng), -0.5f, 0.5f));
    }
    juce::MidiBuffer midi;

    // Warm-up, then interleaved rounds. Every candidate hears the same audio
    // in each round, cut into its own host blocks.
    for (int round = -1; round < rounds; ++round)
        for (auto& c : cands)
        {
            juce::AudioBuffer<float> buffer (2, c->block);
            // perBlock is 1 at 512 and 8 at 64, so every candidate processes blocksPerRound * 512
            // samples per round, read through the source in order. At 64, block b = 130 starts at
            // (130 % 128) * 64 = 128.
            const int perBlock = kBlock / c->block;
            double cpu = 0.0;
            for (int b = 0; b < blocksPerRound * perBlock; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, source, ch, (b % (16 * perBlock)) * c->block, c->block);
                // Only the runBlock call is timed; copying the input is left out.
                const double t0 = threadSeconds();
                c->runBlock (buffer, midi);
                cpu += threadSeconds() - t0;
            }
            if (round >= 0)
                c->cpuPerSecond.push_back (cpu / ((double) blocksPerRound * kBlock / kRate));
        }

    // Table.
    // The fastest peer at each host block size.
    std::map<int, double> fastestAt;
    std::map<int, juce::String> fastestNameAt;
    std::map<int, double> floorCost;
    std::map<juce::String, double> cost;
    for (auto& c : cands)
    {
        const double m = median (c->cpuPerSecond);
        // cost is keyed by label, so labels must be unique, or later rows overwrite earlier
        // medians.
        cost[c->label] = m;
        // operator[] creates a 0 entry on first use, and 0 is read as no peer yet at that block
        // size. The fastest peer is kept per block size, so @64 rows compare with @64 peers.
        if (c->group == "peer" && (fastestAt[c->block] == 0.0 || m < fastestAt[c->block]))
        {
            fastestAt[c->block] = m;
            fastestNameAt[c->block] = c->label;
        }
        if (c->group == "floor")
            floorCost[c->factor] = m;
    }
    const double fastestPeer = fastestAt[kBlock];
    const juce::String fastestPeerName = fastestNameAt[kBlock];

    juce::String md;
    md << "| candidate | CPU s per s of audio (median) | min | max | x fastest peer | x bare oversampler | latency (samples) |\n";
    md << "|---|---:|---:|---:|---:|---:|---:|\n";
    for (auto& c : cands)
    {
        const double m = cost[c->label];
        // cpuPerSecond holds one value per round and rounds is at least 1, so both ends exist.
        const auto mm = std::minmax_element (c->cpuPerSecond.begin(), c->cpuPerSecond.end());
        // The fastest peer at this row's block size, or 0 when none ran there, which shows as "-".
        const double peer = fastestAt[c->block];
        const juce::String vsPeer = peer > 0.0 ? fmt (m / peer, 2) : juce::String ("-");
        // Floor rows and factors with no bare oversampler (1, for peers and Merrow Off) show "-".
        const juce::String vsFloor = (c->group != "floor" && floorCost.count (c->factor)) ? fmt (m / floorCost[c->factor], 2) : juce::String ("-");
        md << "| " << c->label << " | " << fmt (m, 5) << " | " << fmt (*mm.first, 5) << " | " << fmt (*mm.second, 5)
           << " | " << vsPeer << " | " << vsFloor << " | " << juce::String (c->latency, 0) << " |\n";
    }

    md << "\nSettings checks (response change in dB when each group is set back to neutral):\n\n";
    for (auto& c : cands)
        if (c->check.isNotEmpty())
            md << "- " << c->label << ": " << c->check << "\n";
    for (auto& n : notes)
        md << "- " << n << "\n";

    // Targets measured in this run.
    auto get = [&] (const juce::String& k) { return cost.count (k) ? cost[k] : 0.0; };
    // The least disturbed round of each candidate: on a busy machine the
    // medians carry other processes' cache traffic; the minima less so.
    auto least = [&] (const juce::String& k) {
        // Minimum over the rounds of the first candidate with this label, or 0 when there is none.
        for (auto& c : cands)
            if (c->label == k && ! c->cpuPerSecond.empty())
                return *std::min_element (c->cpuPerSecond.begin(), c->cpuPerSecond.end());
        return 0.0;
    };
    md << "\nTargets (same run; medians, then minima in brackets):\n\n";
    // A ratio under 1 means Merrow Off costs less than the fastest peer at 512-sample blocks.
    if (fastestPeer > 0.0 && get ("Merrow Off") > 0.0)
        md << "- Off vs fastest peer (" << fastestPeerName << "): " << fmt (get ("Merrow Off") / fastestPeer, 2)
           << " (" << fmt (least ("Merrow Off") / least (fastestPeerName), 2) << ") (target <= 1.0)\n";
    if (fastestPeer > 0.0 && get ("Merrow Off, AUTO off") > 0.0)
        md << "- Off with AUTO off (the peers' work) vs fastest peer: " << fmt (get ("Merrow Off, AUTO off") / fastestPeer, 2)
           << " (" << fmt (least ("Merrow Off, AUTO off") / least (fastestPeerName), 2) << ")\n";
    const juce::String small = " @" + juce::String (kSmallBlock);
    const double fastestSmall = fastestAt[kSmallBlock];
    const juce::String fastestSmallName = fastestNameAt[kSmallBlock];
    // The same pair of ratios at 64-sample blocks, against the fastest peer at that size.
    if (fastestSmall > 0.0 && get ("Merrow Off" + small) > 0.0)
        md << "- Off vs fastest peer in blocks of " << kSmallBlock << " (" << fastestSmallName << "): "
           << fmt (get ("Merrow Off" + small) / fastestSmall, 2) << " (" << fmt (least ("Merrow Off" + small) / least (fastestSmallName), 2)
           << ") (target <= 1.0); with AUTO off " << fmt (get ("Merrow Off, AUTO off" + small) / fastestSmall, 2)
           << " (" << fmt (least ("Merrow Off, AUTO off" + small) / least (fastestSmallName), 2) << ")\n";
    // Excess of Merrow 4x over the bare 4x oversampler, as a fraction: medians of 0.012 and 0.010
    // give (0.012 - 0.010) / 0.010 = 0.2, which is the target's limit.
    if (get ("Merrow 4x") > 0.0 && floorCost.count (4))
        md << "- 4x: (Merrow - bare 4x) / bare 4x = " << fmt ((get ("Merrow 4x") - floorCost[4]) / floorCost[4], 2)
           << " (" << fmt ((least ("Merrow 4x") - least ("bare oversampler 4x")) / least ("bare oversampler 4x"), 2) << ") (target <= 0.2)\n";
    // Growth in cost from 4x to 16x within Merrow.
    if (get ("Merrow 16x") > 0.0 && get ("Merrow 4x") > 0.0)
        md << "- 16x / 4x = " << fmt (get ("Merrow 16x") / get ("Merrow 4x"), 2) << " (target <= 4.5)\n";
    if (get ("Merrow render 128x") > 0.0 && get ("Merrow 16x") > 0.0)
        md << "- render 128x / 16x = " << fmt (get ("Merrow render 128x") / get ("Merrow 16x"), 2) << " (target <= 9)\n";
    // Bare oversampler ratios for the same factor steps, so the Merrow ratios above can be read
    // against them.
    if (floorCost.count (16) && floorCost.count (4))
        md << "- for reference, bare 16x / bare 4x = " << fmt (floorCost[16] / floorCost[4], 2)
           << ", bare 128x / bare 16x = " << fmt (floorCost[128] / floorCost[16], 2) << "\n";
    if (get ("before: Merrow Off") > 0.0 && fastestPeer > 0.0)
    {
        // The before build is named by the part of its path after the last "/".
        md << "- before (" << beforeVst3.fromLastOccurrenceOf ("/", false, false) << ", same rounds): Off vs fastest peer "
           << fmt (get ("before: Merrow Off") / fastestPeer, 2) << " (" << fmt (least ("before: Merrow Off") / least (fastestPeerName), 2)
           << "), Off with AUTO off " << fmt (get ("before: Merrow Off, AUTO off") / fastestPeer, 2)
           << " (" << fmt (least ("before: Merrow Off, AUTO off") / least (fastestPeerName), 2) << ")";
        if (floorCost.count (4))
            md << ", 4x excess " << fmt ((get ("before: Merrow 4x") - floorCost[4]) / floorCost[4], 2)
               << " (" << fmt ((least ("before: Merrow 4x") - least ("bare oversampler 4x")) / least ("bare oversampler 4x"), 2) << ")";
        if (fastestSmall > 0.0 && get ("before: Merrow Off" + small) > 0.0)
            md << "; in blocks of " << kSmallBlock << ": Off " << fmt (get ("before: Merrow Off" + small) / fastestSmall, 2)
               << " (" << fmt (least ("before: Merrow Off" + small) / least (fastestSmallName), 2) << "), with AUTO off "
               << fmt (get ("before: Merrow Off, AUTO off" + small) / fastestSmall, 2)
               << " (" << fmt (least ("before: Merrow Off, AUTO off" + small) / least (fastestSmallName), 2) << ")";
        md << "\n";
    }
    // Seconds of audio per candidate per round; 47 blocks give 0.50.
    md << "\n" << rounds << " interleaved rounds of " << fmt (blocksPerRound * kBlock / kRate, 2)
       << " s of audio per candidate; stereo noise, 48 kHz, blocks of 512 (rows \"@" << kSmallBlock << "\": blocks of "
       << kSmallBlock << "; \"x fastest peer\" compares with the fastest peer at the same block size); thread CPU time.\n";

    std::printf ("%s", md.toRawUTF8());
    // The same Markdown always goes to stdout and, with --markdown, also replaces that file's
    // contents.
    if (markdown.isNotEmpty())
        juce::File (markdown).replaceWithText (md);

    // Release the plug-ins before the framework shuts down.
    cands.clear();
    return 0;
}
