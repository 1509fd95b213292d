#pragma once

#include "analysis/AlignedFloats.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace fw
{

// The two flags that steer the ASSIST scope from the message thread. The
// processor owns them next to the scope.
struct ScopeFlags
{
    std::atomic<bool> scopeArmed { false };          // the producer feeds the scope only while set
    std::atomic<bool> scopeResetRequested { false }; // the next block re-prepares the scope first

    // Start listening: the next block starts a fresh mean, then feeds it.
    void armWithReset() noexcept
    {
        scopeResetRequested.store (true, std::memory_order_release);
        scopeArmed.store (true, std::memory_order_release);
    }

    // Stop listening; the mean keeps its values for the reader.
    void disarm() noexcept { scopeArmed.store (false, std::memory_order_release); }
};

// ASSIST's long-term spectrum meter: the plain mean of the power spectra of
// every Hann-windowed frame (at least two thirds of a second long, a quarter
// frame apart) heard since the last `prepare`, averaged over the two fed
// channels. Fed on the audio thread while armed; read on the message thread
// after it was disarmed.
class SpectrumScope
{
public:
    static constexpr int kMinOrder = 10;
    static constexpr int kMaxOrder = 18;

    // Order for a sample rate: the smallest m ≥ 10 with rate / 2^m ≤ 1.5, at
    // most 18 (a non-positive rate counts as 48000).
    static int orderForRate (double rate) noexcept;

    SpectrumScope();
    SpectrumScope (const SpectrumScope&) = delete;
    SpectrumScope& operator= (const SpectrumScope&) = delete;

    // Sizes the scope for a rate and clears it. Allocates only when the frame
    // size changes (constructor, prepareToPlay); a reset at the same rate
    // only clears, so it is safe on the audio thread.
    void prepare (double rate);

    // Producer, once per block: honours a pending reset (re-preparing for
    // hostRate), then feeds the block when armed.
    void process (ScopeFlags& flags, double hostRate, const float* a, const float* b, int numSamples) noexcept;

    // Feeds one block unconditionally (the armed part of `process`).
    void feed (const float* a, const float* b, int numSamples) noexcept;

    // What the reader on the message thread goes by: the rate, frame size and
    // bin count of the mean, and the mean itself. A layout is never changed,
    // only replaced by `prepare` when the rate changes.
    struct Layout
    {
        double sampleRate = 48000.0;
        int size = 0;
        int bins = 0;
        const float* power = nullptr;
    };

    // Holds the current layout while the message thread reads the mean.
    // Some hosts prepare again, at another rate, from a thread of their own
    // while a read is under way; the figures read then are discarded by the
    // caller, but the memory must still be there. So buffers and layouts that
    // a new preparation replaces are freed only by a later one that sees no
    // reader. The constructor prepares, so there is always a layout.
    class Reading
    {
    public:
        explicit Reading (const SpectrumScope& s) noexcept : scope (s)
        {
            scope.readers.fetch_add (1, std::memory_order_seq_cst);
            held = scope.published.load (std::memory_order_seq_cst);
        }
        ~Reading() { scope.readers.fetch_sub (1, std::memory_order_release); }
        Reading (const Reading&) = delete;
        Reading& operator= (const Reading&) = delete;

        const Layout& layout() const noexcept { return *held; }

    private:
        const SpectrumScope& scope;
        const Layout* held = nullptr;
    };

    double sampleRate = 48000.0;
    int order = 0;
    int size = 0;
    int bins = 0;
    int hop = 0;
    int writePos = 0;
    int hopCounter = 0;
    std::int64_t frameCount = 0;
    float windowGain = 0.0f;
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window;
    std::vector<float> ringA, ringB;
    // Work buffers of 2N floats: the windowed frame goes in as one complex
    // signal (A real, B imaginary) in fftA, its transform comes out in fftB.
    fwan::AlignedFloats fftA, fftB;
    std::vector<float> output;

private:
    void makeFrame() noexcept;
    void publish();

    std::unique_ptr<Layout> layout;
    std::atomic<const Layout*> published { nullptr };
    mutable std::atomic<int> readers { 0 };
    std::vector<std::unique_ptr<Layout>> retiredLayouts;
    std::vector<std::vector<float>> retiredOutputs;
};

} // namespace fw
