// merrow-render: renders audio through the built Merrow plug-in, offline, the
// way a DAW bounces a track.

#include "tools/host/HostSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "merrow-render: " << message << std::endl;
    return 1;
}

void usage()
{
    std::cout <<
        "usage: merrow-render [options] INPUT.wav OUTPUT.wav\n"
        "       merrow-render [options] --demo OUTPUT.wav\n"
        "options:\n"
        "  --set ID=VALUE     set a parameter in its own units (e.g. lLowGain=3, mode=M/S)\n"
        "  --plugin PATH      the plug-in to use (a .vst3 bundle or a .lv2 folder)\n"
        "  --live             render with the live oversampling instead of the render one\n"
        "  --block N          block size (default 512)\n"
        "  --demo             render a built-in test signal instead of an input file\n";
}

// A short mix-like test signal: a kick-like pulse, a bass line, a chord and noise.
juce::AudioBuffer<float> makeDemo (double rate, double seconds)
{
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    juce::Random rng (1234);
    const double notes[] = { 110.0, 138.59, 164.81, 220.0 };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double beat = std::fmod (t, 0.5);
        const double kick = std::sin (2 * juce::MathConstants<double>::pi * (50 + 80 * std::exp (-beat * 30)) * beat) * std::exp (-beat * 8);
        double chord = 0;
        for (auto f : notes)
            chord += std::sin (2 * juce::MathConstants<double>::pi * f * t);
        const double bass = std::sin (2 * juce::MathConstants<double>::pi * 55.0 * t);
        const float noise = rng.nextFloat() * 2 - 1;
        const float l = (float) (0.3 * kick + 0.06 * chord + 0.15 * bass) + 0.02f * noise;
        const float r = (float) (0.3 * kick + 0.05 * chord + 0.15 * bass) + 0.02f * (rng.nextFloat() * 2 - 1);
        b.setSample (0, i, l);
        b.setSample (1, i, r);
    }
    return b;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    juce::File pluginPath (MERROW_DEFAULT_VST3);
    juce::StringPairArray sets;
    juce::StringArray setOrder;
    bool live = false, demo = false;
    int block = 512;
    juce::StringArray files;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        if (a == "-h" || a == "--help") { usage(); return 0; }
        else if (a == "--set" && i + 1 < args.size())
        {
            const auto kv = args[++i];
            if (! kv.contains ("="))
                return fail ("--set needs ID=VALUE, got \"" + kv + "\"");
            setOrder.add (kv.upToFirstOccurrenceOf ("=", false, false).trim());
            sets.set (setOrder[setOrder.size() - 1], kv.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (a == "--plugin" && i + 1 < args.size()) pluginPath = juce::File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (a == "--live") live = true;
        else if (a == "--demo") demo = true;
        else if (a == "--block" && i + 1 < args.size()) block = juce::jlimit (1, 65536, args[++i].getIntValue());
        else if (a.startsWith ("-")) return fail ("unknown option " + a);
        else files.add (a);
    }

    if (files.size() != (demo ? 1 : 2)) { usage(); return 2; }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::AudioBuffer<float> input;
    double rate = 48000.0;

    if (demo)
    {
        input = makeDemo (rate, 4.0);
    }
    else
    {
        const juce::File inFile = juce::File::getCurrentWorkingDirectory().getChildFile (files[0]);
        if (! inFile.existsAsFile())
            return fail ("input file not found: " + inFile.getFullPathName());
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inFile));
        if (reader == nullptr)
            return fail ("can't read " + inFile.getFullPathName() + " (unsupported or damaged audio file)");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return fail ("only mono and stereo files are supported");
        rate = reader->sampleRate;
        input.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&input, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    juce::String error;
    auto plugin = merrow::host::loadPlugin (pluginPath, rate, block, error);
    if (plugin == nullptr)
        return fail ("can't load the plug-in: " + error);

    const int channels = input.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->setBusesLayout (layout))
        return fail ("the plug-in refused a " + juce::String (channels) + "-channel layout");

    merrow::host::ParameterTable table;
    auto& params = plugin->getParameters();
    for (const auto& id : setOrder)
    {
        const int index = table.indexOf (id);
        if (index < 0 || index >= params.size())
            return fail ("unknown parameter \"" + id + "\"");
        auto& local = table.at (index);
        const auto text = sets[id];
        const float value = local.getValueForText (text);
        params[index]->setValueNotifyingHost (value);
    }

    plugin->setNonRealtime (! live);
    plugin->prepareToPlay (rate, block);
    const int latency = plugin->getLatencySamples();

    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    juce::AudioBuffer<float> work (channels, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < input.getNumSamples(); pos += block)
    {
        const int n = std::min (block, input.getNumSamples() - pos);
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), channels, n);
        for (int c = 0; c < channels; ++c)
            view.copyFrom (c, 0, input, c, pos, n);
        plugin->processBlock (view, midi);
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, pos, view, c, 0, n);
    }
    plugin->releaseResources();

    const juce::File outFile = juce::File::getCurrentWorkingDirectory().getChildFile (files[demo ? 0 : 1]);
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (outFile.createOutputStream());
    if (stream == nullptr)
        return fail ("can't write " + outFile.getFullPathName());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 24, {}, 0));
    if (writer == nullptr)
        return fail ("can't write " + outFile.getFullPathName());
    stream.release();
    writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples());
    writer.reset();

    std::cout << "rendered " << juce::String (input.getNumSamples() / rate, 2) << " s at " << rate << " Hz through "
              << plugin->getName() << " (" << (live ? "live" : "render") << " oversampling, latency "
              << latency << " samples) -> " << outFile.getFullPathName() << std::endl;
    return 0;
}
