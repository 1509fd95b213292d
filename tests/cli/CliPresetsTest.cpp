// The factory presets reach the same parameter values, and the same sound, on
// every path: the command line (--preset), a VST3 host's program change and an
// LV2 host's preset; and --preset goes before --load-state and --set.

#include "cli/CliTestKit.h"

#include "plugin/Presets.h"
#include "tools/host/HostSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace merrow::clitest;

namespace
{
using Values = std::map<juce::String, double>;

// Every parameter of a preset in real units; the ASSIST trigger is off.
Values expected (const merrow::presets::Preset& preset)
{
    merrow::host::ParameterTable table;
    Values v;
    for (int i = 0; i < table.size(); ++i)
        v[table.idAt (i)] = table.idAt (i) == "assist_run" ? 0.0 : merrow::presets::valueFor (preset, table.at (i));
    return v;
}

Values fromStateFile (const juce::File& f)
{
    juce::MemoryBlock bytes;
    Values v;
    if (! f.loadFileAsData (bytes))
        return v;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    if (xml == nullptr)
        return v;
    for (auto* p : xml->getChildWithTagNameIterator ("PARAM"))
        v[p->getStringAttribute ("id")] = p->getDoubleAttribute ("value");
    return v;
}

constexpr double rate = 48000.0;
constexpr int block = 512;

// A second of stereo programme: noise and a low and a high tone, different on
// the two sides, so that the decks, M/S and every band have something to do.
juce::AudioBuffer<float> programme()
{
    juce::AudioBuffer<float> audio (2, (int) rate);
    juce::Random random (2611);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto low = 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 70.0 * t);
        const auto high = 0.05f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 9000.0 * t);
        audio.setSample (0, i, low + 0.1f * (random.nextFloat() - 0.5f));
        audio.setSample (1, i, 0.5f * low + high + 0.1f * (random.nextFloat() - 0.5f));
    }
    return audio;
}

// What a host hears from the plug-in as it stands, rendered offline from a
// fresh start, block by block; the latency stays in the output.
juce::AudioBuffer<float> renderFromFreshStart (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input)
{
    plugin.releaseResources();
    plugin.setNonRealtime (true);
    plugin.prepareToPlay (rate, block);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> scratch (2, block);
    // An LV2 plug-in takes the port values in its first run and glides to
    // them; a host's play-back starts long after that.
    if (plugin.getPluginDescription().pluginFormatName == "LV2")
        for (int done = 0; done < (int) (rate / 4); done += block)
        {
            scratch.clear();
            plugin.processBlock (scratch, midi);
        }
    juce::AudioBuffer<float> out (input);
    for (int start = 0; start < out.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, out.getNumSamples() - start);
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, start, n);
        plugin.processBlock (view, midi);
    }
    return out;
}

struct Hosted
{
    Values values;
    juce::AudioBuffer<float> sound;
};

// Loads a bundle as a host does, chooses the program called name from the
// host's program list, reads every parameter back in real units and renders
// the programme.
Hosted throughHostProgram (const char* bundle, const juce::String& name, juce::String& problem)
{
    juce::String error;
    auto plugin = merrow::host::loadPlugin (juce::File (bundle), rate, block, error);
    if (plugin == nullptr)
    {
        problem = "can't load " + juce::String (bundle) + ": " + error;
        return {};
    }
    int program = -1;
    juce::StringArray names;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
    {
        names.add (plugin->getProgramName (i));
        if (plugin->getProgramName (i) == name)
            program = i;
    }
    if (program < 0)
    {
        problem = "no program \"" + name + "\" among: " + names.joinIntoString (", ");
        return {};
    }
    // Audio blocks carry the host's changes to the plug-in and the plug-in's
    // own changes back (an LV2 plug-in reports them with its output).
    plugin->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto run = [&]
    {
        for (int b = 0; b < 8; ++b)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    };
    // A preset applied on top of another preset and other settings: nothing
    // of them may stay. (Only Merrow's own parameters are moved: the
    // wrappers' bypass and program parameters are the host's. A VST3 program
    // change applies only a program other than the current one: choosing the
    // current program again changes nothing, so that a host restoring its
    // program parameter never overwrites the restored settings.)
    plugin->setCurrentProgram ((program + 1) % plugin->getNumPrograms());
    run();
    merrow::host::ParameterTable table;
    const auto isMerrows = [&table] (const juce::String& name)
    {
        for (int i = 0; i < table.size(); ++i)
            if (table.at (i).getName (100) == name)
                return true;
        return false;
    };
    for (auto* p : plugin->getParameters())
        if (isMerrows (p->getName (100)))
            p->setValueNotifyingHost (0.37f);
    run();
    plugin->setCurrentProgram (program);
    run();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    run();

    // A VST3 host's normalised values are the plug-in's own; an LV2 host
    // spreads each parameter's declared minimum to maximum (the plug-in's
    // range ends) linearly over 0 to 1, in its own order.
    const bool lv2 = juce::File (bundle).getFileExtension() == ".lv2";
    Values v;
    for (int i = 0; i < table.size(); ++i)
    {
        auto& mine = table.at (i);
        for (auto* hosted : plugin->getParameters())
        {
            if (hosted->getName (100) != mine.getName (100))
                continue;
            const auto& range = mine.getNormalisableRange();
            v[table.idAt (i)] = lv2 ? range.start + hosted->getValue() * (range.end - range.start)
                                    : mine.convertFrom0to1 (hosted->getValue());
            break;
        }
    }
    auto sound = renderFromFreshStart (*plugin, programme());
    plugin->releaseResources();
    return { v, std::move (sound) };
}

// The values agree on the parameter's own step (a host's normalised value
// carries float rounding).
void expectSame (const Values& got, const Values& want, const std::string& where)
{
    merrow::host::ParameterTable table;
    for (const auto& [id, value] : want)
    {
        const auto it = got.find (id);
        if (it == got.end())
        {
            ADD_FAILURE() << where << ": no " << id;
            continue;
        }
        const auto& p = table.at (table.indexOf (id));
        EXPECT_EQ (p.getText (p.convertTo0to1 ((float) it->second), 32), p.getText (p.convertTo0to1 ((float) value), 32))
            << where << ": " << id << " is " << it->second << ", the preset says " << value;
    }
}

class Presets : public ::testing::TestWithParam<int>
{
protected:
    static void SetUpTestSuite() { juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { juceInit.reset(); }
    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};

std::string presetName (const ::testing::TestParamInfo<int>& info)
{
    return merrow::presets::factory()[(size_t) info.param].name.removeCharacters (" ").toStdString();
}
} // namespace

TEST_P (Presets, LoadToTheSameValuesAndSoundOnTheCommandLineInVst3AndInLv2)
{
    const auto& preset = merrow::presets::factory()[(size_t) GetParam()];
    const auto want = expected (preset);
    EXPECT_DOUBLE_EQ (want.at ("link"), 1.0);
    EXPECT_DOUBLE_EQ (want.at ("auto_output"), 1.0);

    TempDir tmp;
    // Letter case does not matter on the command line.
    const auto r = runTool ({ "--preset", preset.name.toLowerCase().toStdString(), "--save-state", "p.state" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    expectSame (fromStateFile (tmp.file ("p.state")), want, "merrow-render --preset");

    // The command line's render, in float and with the latency left in, as a
    // host plays it.
    writeAudio (tmp.file ("in.wav"), programme(), rate, 32);
    const auto rendered = runTool ({ "in.wav", "out.wav", "--preset", preset.name.toStdString(), "--bits", "32f",
                                     "--block", std::to_string (block), "--offline", "--no-latency-compensation" },
                                   tmp.dir);
    ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
    const auto cli = readAudio (tmp.file ("out.wav"));

    for (const auto* bundle : { MERROW_VST3_PATH, MERROW_LV2_PATH })
    {
        juce::String problem;
        const auto got = throughHostProgram (bundle, preset.name, problem);
        ASSERT_TRUE (problem.isEmpty()) << problem;
        expectSame (got.values, want, std::string ("program change in ") + bundle);
        expectSameSamples (got.sound, cli, std::string ("program change in ") + bundle + " against the command line");
    }
}

INSTANTIATE_TEST_SUITE_P (Factory, Presets,
                          ::testing::Range (0, (int) merrow::presets::factory().size()), presetName);

TEST (CliPresets, ListedAndAppliedBeforeLoadStateAndSet)
{
    TempDir tmp;
    const auto list = runTool ({ "--list-presets" }, tmp.dir);
    ASSERT_EQ (list.exitCode, 0) << list.err;
    for (const auto& p : merrow::presets::factory())
        EXPECT_NE (list.out.find (p.name.toStdString()), std::string::npos) << p.name << " not listed:\n" << list.out;

    // --set adjusts the preset; what the preset set otherwise stays.
    ASSERT_EQ (runTool ({ "--preset", "Air", "--set", "lHighGain=1", "--save-state", "air.state" }, tmp.dir).exitCode, 0);
    auto air = fromStateFile (tmp.file ("air.state"));
    EXPECT_DOUBLE_EQ (air["lHighGain"], 1.0);
    EXPECT_DOUBLE_EQ (air["lHighOct"], 9.0);

    // --load-state replaces the preset.
    ASSERT_EQ (runTool ({ "--set", "lLowGain=-4", "--save-state", "mine.state" }, tmp.dir).exitCode, 0);
    ASSERT_EQ (runTool ({ "--preset", "Warmth", "--load-state", "mine.state", "--save-state", "out.state" }, tmp.dir).exitCode, 0);
    EXPECT_DOUBLE_EQ (fromStateFile (tmp.file ("out.state"))["lLowGain"], -4.0);

    // An unknown name is a command-line error that names the presets.
    const auto bad = runTool ({ "--preset", "Loudness War", "--save-state", "x.state" }, tmp.dir);
    EXPECT_EQ (bad.exitCode, 2);
    EXPECT_NE (bad.err.find ("\"Flat\""), std::string::npos) << bad.err;
    EXPECT_FALSE (tmp.file ("x.state").exists());
}
