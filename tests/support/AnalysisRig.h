#pragma once

// Test signals and a small harness that runs the display analyser the way
// the plug-in does (audio blocks, 16 ms hub ticks, editor pushes), with a
// clock the test controls.

#include "analysis/AnalyserHubCore.h"
#include "analysis/AnalyserPush.h"
#include "analysis/SpectrumTap.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace merrow::test
{

// One period (2^order samples) of noise whose power per Hz follows
// slopeDbPerOctave (−3.0103 is pink, 0 white) between lowHz and highHz and
// is zero outside: every component has its exact magnitude and a random
// phase. Scaled to the given RMS.
inline std::vector<float> shapedNoise (int order, double sampleRate, double slopeDbPerOctave, double rms,
                                       std::uint32_t seed, double lowHz = 5.0, double highHz = 1.0e9)
{
    const int n = 1 << order;
    std::vector<std::complex<float>> spectrum ((size_t) n), signal ((size_t) n);
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * juce::MathConstants<double>::pi);

    const double exponent = slopeDbPerOctave / (2.0 * 10.0 * std::log10 (2.0));
    for (int k = 1; k < n / 2; ++k)
    {
        const double f = k * sampleRate / n;
        const double p = phase (random);
        if (f < lowHz || f > highHz)
            continue;
        const double m = std::pow (f, exponent);
        spectrum[(size_t) k] = std::polar ((float) m, (float) p);
        spectrum[(size_t) (n - k)] = std::conj (spectrum[(size_t) k]);
    }

    juce::dsp::FFT fft (order);
    fft.perform (spectrum.data(), signal.data(), true);

    std::vector<float> out ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        out[(size_t) i] = signal[(size_t) i].real();
        sum += (double) out[(size_t) i] * out[(size_t) i];
    }
    const double scale = sum > 0.0 ? rms / std::sqrt (sum / n) : 0.0;
    for (auto& x : out)
        x = (float) (x * scale);
    return out;
}

// A signal source: fills a block, keeping its own position.
using Source = std::function<void (float* left, float* right, int numSamples)>;

// Loops a buffer; the right channel starts half a period later so that the
// two channels are not the same signal.
inline Source loop (std::vector<float> buffer)
{
    auto data = std::make_shared<std::vector<float>> (std::move (buffer));
    auto pos = std::make_shared<size_t> (0);
    return [data, pos] (float* l, float* r, int num) {
        const size_t size = data->size();
        for (int i = 0; i < num; ++i)
        {
            const size_t p = (*pos + (size_t) i) % size;
            l[i] = (*data)[p];
            r[i] = (*data)[(p + size / 2) % size];
        }
        *pos = (*pos + (size_t) num) % size;
    };
}

inline Source sine (double frequencyHz, double sampleRate, double amplitude)
{
    auto n = std::make_shared<std::int64_t> (0);
    return [=] (float* l, float* r, int num) {
        for (int i = 0; i < num; ++i)
        {
            const double t = (double) (*n + i) / sampleRate;
            l[i] = r[i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequencyHz * t));
        }
        *n += num;
    };
}

inline Source silence()
{
    return [] (float* l, float* r, int num) {
        std::fill (l, l + num, 0.0f);
        std::fill (r, r + num, 0.0f);
    };
}

// The analyser of one open editor: tap, hub and push, driven by blocks of
// audio and hub ticks on a simulated clock.
struct AnalyserRig
{
    static constexpr double kTickMs = 16.0;

    explicit AnalyserRig (double rate, int averaging = fwan::SpectrumTap::kInt)
        : sampleRate (rate), response (averaging)
    {
        tap.prepare (rate);
        hub.open (tap, nowMs);
    }

    // Plays `seconds` of source: per hub period one block of audio (16 ms
    // worth, carrying the fraction), then one hub tick.
    void play (const Source& source, double seconds)
    {
        const int ticks = (int) std::lround (seconds * 1000.0 / kTickMs);
        for (int t = 0; t < ticks; ++t)
        {
            carry += sampleRate * kTickMs * 0.001;
            const int num = (int) carry;
            carry -= num;
            block (source, num);
            tick();
        }
    }

    // Lets time pass with no audio blocks at all (transport stopped).
    void idle (double milliseconds)
    {
        const int ticks = (int) std::lround (milliseconds / kTickMs);
        for (int t = 0; t < ticks; ++t)
            tick();
    }

    void block (const Source& source, int num)
    {
        left.resize ((size_t) num);
        right.resize ((size_t) num);
        source (left.data(), right.data(), num);
        tap.push (left.data(), right.data(), num);
    }

    void tick (double stepMs = kTickMs)
    {
        nowMs += stepMs;
        hub.tick (nowMs, tap, peaks, response);
    }

    fwan::AnalyserReadout readout (double ladderBase = 32.70319566257483)
    {
        return push.compute (tap, response, ladderBase, hub.meterDb);
    }

    double sampleRate;
    int response;
    double nowMs = 1000.0;
    double carry = 0.0;
    fwan::SpectrumTap tap;
    fwan::AnalyserHubCore hub;
    fwan::AnalyserPush push;
    std::array<std::atomic<float>, 2> peaks {};
    std::vector<float> left, right;
};

} // namespace merrow::test
