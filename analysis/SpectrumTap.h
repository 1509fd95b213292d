#pragma once

#include "analysis/AlignedFloats.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace fwan
{

// The display analyser's spectrum meter. The audio thread feeds it the
// equalised signal once per block (`push`); it cuts the signal into
// overlapping Kaiser-windowed frames and hands each frame's power spectrum
// to the message thread through a 64-slot lock-free FIFO. The analyser hub
// then drains the FIFO (`advance`) and turns the frames into per-bin
// decibel readings with the analyser's ballistics: fast rise, fall at the
// AVERAGING speed.
//
// Threads: `push` and `prepare` belong to the audio side (prepare is never
// run concurrently with push); `advance`, `current`, `tickPeak`, `views` and
// `viewOrder` belong to the message thread. They meet only in `frameFifo`
// and the atomics.
class SpectrumTap
{
public:
    static constexpr int kMinOrder = 10;
    static constexpr int kMaxOrder = 13;
    static constexpr int kOrders = kMaxOrder - kMinOrder + 1;
    static constexpr int kRingSize = 1 << kMaxOrder;         // 8192
    static constexpr int kMaxBins = kRingSize / 2 + 1;       // 4097
    static constexpr int kFifoSlots = 64;
    static constexpr float kFloorDb = -155.0f;
    static constexpr float kPowerFloor = 1.0e-31f;
    static constexpr double kKaiserBeta = 15.927874753700483;

    // AVERAGING (`response`): 0 MOM, 1 SHORT, 2 INT.
    static constexpr int kMom = 0, kShort = 1, kInt = 2;

    // Fall time constant of each AVERAGING mode, seconds (2.5 s / ln 2 for
    // INT, half of it for SHORT, a quarter for MOM; the panel calls them
    // 3 s, 1.5 s and 0.75 s).
    static double fallTimeConstant (int response) noexcept;

    // Single-producer single-consumer index FIFO over kFifoSlots slots. One
    // slot always stays free, so at most kFifoSlots − 1 frames wait.
    struct FrameFifo
    {
        std::atomic<int> readIndex { 0 };
        std::atomic<int> writeIndex { 0 };

        int waiting() const noexcept
        {
            const int w = writeIndex.load (std::memory_order_acquire);
            const int r = readIndex.load (std::memory_order_acquire);
            return (w - r + kFifoSlots) % kFifoSlots;
        }
        int freeSpace() const noexcept { return kFifoSlots - 1 - waiting(); }
    };

    // One smoothed display reading. Peak sharing groups bins whose
    // frequencies lie within `resolution` (log2 of a frequency ratio) of the
    // group's first bin; `groups[s]` is the end (exclusive) of the group
    // that starts at bin s.
    struct View
    {
        std::vector<float> display;
        std::vector<int> groups;
        double resolution = 0.0;
        double cachedResolution = -1.0;
        int cachedCount = 0;
    };

    SpectrumTap();
    SpectrumTap (const SpectrumTap&) = delete;
    SpectrumTap& operator= (const SpectrumTap&) = delete;

    // ---- audio side --------------------------------------------------------

    // From prepareToPlay: new host rate (a non-positive rate reads 48000),
    // cleared history, order 13 requested. Frames already waiting stay.
    void prepare (double newSampleRate) noexcept;

    // Producer, once per processed block: channel 0 and a second channel
    // (channel 0 again for a mono bus or in M/S). Allocation-free and
    // wait-free; counts the block even while disabled.
    void push (const float* left, const float* right, int numSamples) noexcept;

    // ---- message thread ----------------------------------------------------

    // Consumer: dt is the time since the previous call in seconds (0…0.25),
    // rate the tap's sampleRate, response the AVERAGING mode, stale true when
    // no audio block arrived for more than 150 ms. Drains every waiting frame
    // and updates `current`, `tickPeak` and both views.
    void advance (double dt, double rate, int response, bool stale) noexcept;

    // Frames drained by the last `advance`.
    int framesTakenLastAdvance() const noexcept { return framesTaken; }

    // Number of bins (C + 1) of the current readings.
    int binCount() const noexcept { return (1 << viewOrder) / 2 + 1; }

    // Hz between two bins of the current readings.
    double binHz() const noexcept;

    // ---- members ---------------------------------------------------------------

    std::array<std::unique_ptr<juce::dsp::FFT>, kOrders> ffts;
    std::array<std::vector<float>, kOrders> windows;
    std::array<float, kOrders> windowGain {};
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> requestedOrder { 12 };
    std::atomic<bool> enabled { false };
    std::atomic<int> blockCounter { 0 };
    std::vector<float> ringLeft, ringRight;
    // Work buffers of twice the largest frame: the windowed frame goes in
    // as one complex signal (left real, right imaginary) in fftLeft, its
    // transform comes out in fftRight.
    AlignedFloats fftLeft, fftRight;
    int activeOrder = 12;
    int writePos = 0;
    int hopCounter = 0;
    FrameFifo frameFifo;
    std::vector<float> frames;                 // kFifoSlots × kMaxBins power values
    std::array<int, kFifoSlots> frameOrder {};
    std::vector<float> current;
    std::vector<float> tickPeak;
    std::array<View, 2> views;
    int viewOrder = 12;

private:
    void makeFrame() noexcept;
    static void rebuildGroups (View& view, int count);

    int framesTaken = 0;
};

} // namespace fwan
