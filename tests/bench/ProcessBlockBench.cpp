// processBlock cost with every band active on both decks (LINK off), both end
// filters on, at each oversampling factor. Reported as CPU seconds per second
// of audio ("cpu_per_audio_s").

#include "plugin/PluginProcessor.h"
#include "support/ProcessorParameters.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using merrow::test::setReal;

// Gains alternate from -3: each deck gets Low -3, Mid1 +3, Mid2 -3, High +3, so no band sits at
// zero.
void busy (MerrowProcessor& p)
{
    setReal (p, "link", 0.0f);
    const char* bands[] = { "Low", "Mid1", "Mid2", "High" };
    float g = 3.0f;
    for (auto* deck : { "l", "r" })
        for (auto* band : bands)
            setReal (p, juce::String (deck) + band + "Gain", (g = -g));
    for (auto* deck : { "l", "r" })
    {
        // A 30 Hz high-pass and a 20 kHz low-pass switch both end filters on.
        setReal (p, juce::String (deck) + "HpfFreq", 30.0f);
        setReal (p, juce::String (deck) + "LpfFreq", 20000.0f);
    }
}

void processBlockBench (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int block = (int) state.range (1);
    // Argument values 0–4 go to osLive, and 5–7 switch to osRender with non-realtime processing;
    // the value is written to the parameter as given.
    const bool offline = state.range (2) > 4;
    const int index = (int) state.range (2);

    MerrowProcessor p;
    busy (p);
    setReal (p, offline ? "osRender" : "osLive", (float) index);
    p.setNonRealtime (offline);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Fresh noise goes in outside the timed part, because processBlock overwrites the buffer
        // in place.
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, d (rng));
        state.ResumeTiming();
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The audio processed, e.g. 1000 iterations × 512 / 48000 ≈ 10.67 s; kIsRate divides it by the
    // measured time, and kInvert turns that into CPU seconds per audio second.
    const double audioSeconds = (double) state.iterations() * block / rate;
    state.counters["cpu_per_audio_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ((offline ? "render " : "live ") + std::to_string (1 << index) + "x");
}
} // namespace

// 3 rates × 3 block sizes × 5 live factors give 45 runs.
BENCHMARK (processBlockBench)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 64, 512, 2048 }, { 0, 1, 2, 3, 4 } })
    ->Unit (benchmark::kMicrosecond)
    ;

// Render factors run only at 48 kHz with 512-sample blocks.
BENCHMARK (processBlockBench)
    ->ArgsProduct ({ { 48000 }, { 512 }, { 5, 6, 7 } })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The JUCE initialiser stays alive for every benchmark run.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
