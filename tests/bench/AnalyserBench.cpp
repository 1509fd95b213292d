// Cost of the display analyser at 48 kHz: the message-thread work of one hub
// tick plus one editor push (drain and ballistics, both renders, readouts,
// page script), and the audio-thread producers per 512-sample block.

#include "support/AnalysisRig.h"

#include "analysis/SpectrumScope.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
using merrow::test::AnalyserRig;

constexpr double kRate = 48000.0;
constexpr int kTickSamples = 768;  // 16 ms at 48 kHz

// One hub tick plus one push, with programme arriving as it does live
// (768 samples per tick, so a new 8192-point frame every 2.7 ticks). Feeding
// the audio is left out of the timing.
void analyserHubTickAndPush (benchmark::State& state)
{
    AnalyserRig rig (kRate);
    auto source = merrow::test::loop (merrow::test::shapedNoise (18, kRate, -3.0103, 0.1, 1));
    rig.play (source, 3.0);

    std::vector<float> l ((size_t) kTickSamples), r ((size_t) kTickSamples);
    for (auto _ : state)
    {
        state.PauseTiming();
        source (l.data(), r.data(), kTickSamples);
        rig.tap.push (l.data(), r.data(), kTickSamples);
        state.ResumeTiming();

        rig.tick();
        const auto readout = rig.readout();
        auto script = fwan::AnalyserPush::readoutScript (readout);
        benchmark::DoNotOptimize (script);
    }
}
BENCHMARK (analyserHubTickAndPush)->Unit (benchmark::kMicrosecond);

// The parts of the push on their own.
void analyserPushOnly (benchmark::State& state)
{
    AnalyserRig rig (kRate);
    rig.play (merrow::test::loop (merrow::test::shapedNoise (18, kRate, -3.0103, 0.1, 1)), 3.0);
    for (auto _ : state)
    {
        const auto readout = rig.readout();
        benchmark::DoNotOptimize (readout.curve.data());
    }
}
BENCHMARK (analyserPushOnly)->Unit (benchmark::kMicrosecond);

void analyserScriptOnly (benchmark::State& state)
{
    AnalyserRig rig (kRate);
    rig.play (merrow::test::loop (merrow::test::shapedNoise (18, kRate, -3.0103, 0.1, 1)), 3.0);
    const auto readout = rig.readout();
    for (auto _ : state)
    {
        auto script = fwan::AnalyserPush::readoutScript (readout);
        benchmark::DoNotOptimize (script);
    }
}
BENCHMARK (analyserScriptOnly)->Unit (benchmark::kMicrosecond);

// Audio thread: the tap producer per 512-sample block (a frame every fourth
// block on average).
void analyserTapProducerBlock (benchmark::State& state)
{
    fwan::SpectrumTap tap;
    tap.prepare (kRate);
    tap.enabled.store (true);
    const auto noise = merrow::test::shapedNoise (16, kRate, -3.0103, 0.1, 2);
    size_t pos = 0;
    for (auto _ : state)
    {
        tap.push (noise.data() + pos, noise.data() + pos, 512);
        pos = (pos + 512) % (noise.size() - 512);
        // Keep the FIFO from filling, as the hub does.
        if (tap.frameFifo.waiting() > 32)
            tap.frameFifo.readIndex.store (tap.frameFifo.writeIndex.load());
    }
}
BENCHMARK (analyserTapProducerBlock)->Unit (benchmark::kMicrosecond);

// Audio thread: the ASSIST scope while armed, per 512-sample block (a
// 32768-point frame every 16 blocks).
void analyserScopeProducerBlock (benchmark::State& state)
{
    fw::SpectrumScope scope;
    fw::ScopeFlags flags;
    scope.prepare (kRate);
    flags.scopeArmed.store (true);
    const auto noise = merrow::test::shapedNoise (16, kRate, 0.0, 0.1, 3);
    size_t pos = 0;
    for (auto _ : state)
    {
        scope.process (flags, kRate, noise.data() + pos, noise.data() + pos, 512);
        pos = (pos + 512) % (noise.size() - 512);
    }
}
BENCHMARK (analyserScopeProducerBlock)->Unit (benchmark::kMicrosecond);
} // namespace

// The framework's transform alone, at the display tap's largest size: the
// part of a tap frame that the rest (window, power) sits around.
static void analyserFrameworkFft8192 (benchmark::State& state)
{
    juce::dsp::FFT fft (13);
    std::vector<std::complex<float>> in (8192), out (8192);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (auto& z : in)
        z = { d (rng), d (rng) };
    for (auto _ : state)
    {
        fft.perform (in.data(), out.data(), false);
        benchmark::DoNotOptimize (out.data());
    }
}
BENCHMARK (analyserFrameworkFft8192)->Unit (benchmark::kMicrosecond);
