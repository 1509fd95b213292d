#pragma once

#include "LinearRamp.h"

#include <array>
#include <atomic>
#include <cmath>

namespace fw::merrow
{

// The output stage after the decks: AUTO level matching (a slow power
// follower on both sides of the equaliser and one broadband gain within
// ±12 dB), the OUTPUT trim of each deck, and the two peak meters.
//
// Everything but `meterPeak` belongs to the audio thread. The meters are
// raised there with compare-and-exchange and taken by the analyser with an
// exchange against 0.
class OutputStage
{
public:
    static constexpr int kRingSize = 4096;
    static constexpr int kDecks = 2;
    static constexpr double kMinMatchGain = 0.251188643150958;    // −12 dB
    static constexpr double kMaxMatchGain = 3.9810717055349722;   // +12 dB
    static constexpr double kSilence = 1e-12;

    // The level matcher works through a block in runs of this many samples.
    static constexpr int kRun = 256;

    std::array<float, kRingSize> ring {};  // input power per sample pair
    int ringPosition = 0;                  // ring index of the block's first sample
    double inputAverage = 0.0;
    double outputAverage = 0.0;
    double matchGain = 1.0;
    double smoothing = 1.0 - std::exp (-1.0 / 48000.0);  // one-second time constant
    double autoMix = 0.0;
    double mixStep = 1.0 / (48000.0 * 0.05);
    std::array<LinearRamp<float>, kDecks> trims {};
    std::array<std::atomic<float>, kDecks> meterPeak {};

    // Powers of the averages' decay r = 1 − smoothing for the run-wise
    // forms of the recursion (see apply): decay[m] = r^m, weights[i] =
    // smoothing · r^(kRun − 1 − i). Made by reset (and the constructor) for
    // `tableSmoothing`; the run-wise forms are used only while it equals
    // `smoothing`.
    std::array<double, kRun + 1> decay {};
    std::array<double, kRun> weights {};
    double tableSmoothing = -1.0;

    OutputStage() { makeTables(); }
    OutputStage (const OutputStage&) = delete;
    OutputStage& operator= (const OutputStage&) = delete;

    // Linear gain of an OUTPUT trim in dB: exactly 1 within a thousandth of
    // a dB of zero, else 10^(0.05·t) in float.
    static float trimGain (float trimDb) noexcept;

    // The match gain for two averages with signal: √(input / output) within
    // ±12 dB, and exactly 1 within 0.00001 of it.
    static double matchGainOf (double inputAverage, double outputAverage) noexcept;

    // Power of a sample pair, in float; the second channel is left out for a
    // mono buffer.
    static float pairPower (const float* const* channels, int numChannels, int index) noexcept;

    // From prepareToPlay, once the host rate is known: cleared ring and
    // averages, unity match gain, the AUTO mix at its end position.
    void reset (double hostRate, bool autoOn) noexcept;

    // From prepareToPlay's deck loop: 20 ms trim ramp, snapped to the gain.
    void resetTrim (int deck, double hostRate, float trimDb) noexcept;

    // Once per block per deck.
    void setTrimTarget (int deck, float trimDb) noexcept;

    // Once per block, before any filter: the power of each input sample pair
    // goes into the ring from the current ring position on.
    void recordInput (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Once per block, after down-sampling: match gain, AUTO mix and trims,
    // in place on channels 0 and 1. latencySamples is the selected
    // oversampler's latency in whole host samples (0 when oversampling is
    // off); it is limited to 0 … 4095.
    void apply (float* const* channels, int numChannels, int numSamples,
                int latencySamples, bool autoOn) noexcept;

    // Once per block on the final output: raise the peak meters.
    void meter (const float* const* channels, int numChannels, int numSamples) noexcept;

    // Message thread: the peak since the previous reading (leaves 0).
    float takePeak (int meterIndex) noexcept
    {
        return meterPeak[(size_t) meterIndex].exchange (0.0f, std::memory_order_acq_rel);
    }

    // Raise a meter to v unless it already holds more.
    static void raisePeak (std::atomic<float>& peak, float v) noexcept
    {
        float seen = peak.load (std::memory_order_relaxed);
        while (v > seen && ! peak.compare_exchange_weak (seen, v, std::memory_order_release, std::memory_order_relaxed))
        {
        }
    }

private:
    void makeTables() noexcept;

    // The plain per-sample form of apply() for samples [from, to) of the
    // block: the reference every other form must null against.
    void applySamples (float* const* channels, int numChannels, int from, int to, int L, double T) noexcept;

    // Run-wise forms for the two steady states, AUTO fully off and fully on:
    // each takes one run [from, from + n) and returns false, having changed
    // nothing, where it cannot stand in for applySamples.
    bool runWhileOff (float* const* channels, int numChannels, int from, int n, int L) noexcept;
    bool runWhileOn (float* const* channels, int numChannels, int from, int n, int L) noexcept;

    // Samples [from, from + n) times each deck's trim.
    void applyTrims (float* const* channels, int numChannels, int from, int n) noexcept;

    // The run's (ring power, output power) pairs, interleaved, in float.
    void gatherPowers (const float* const* channels, int numChannels, int from, int n, int L, float* pairs) const noexcept;
};

} // namespace fw::merrow
