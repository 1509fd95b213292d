#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace fw
{
// The programme capture that ASSIST listens to, and the state of a run.
// The audio thread writes the buffers while `capturing` is set; the message
// thread reads them only after clearing it.
struct AssistEngine
{
    std::vector<float> mono;        // mean of the (at most two) input channels
    std::vector<float> meanSquare;  // mean of the squared channel samples
    std::atomic<int> captured { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> capturing { false };
    double sampleRate = 48000.0;
    double minSeconds = 10.0;
    double maxSeconds = 16.0;
    double startMs = 0.0;
    int state = 0;  // 0 idle, 1 listening

    // Bumped by every re-preparation, so the message thread can tell that a
    // capture it is about to read was reset underneath it.
    std::atomic<unsigned> generation { 0 };

    int capacity() const noexcept { return (int) mono.size(); }

    // prepareToPlay: 14 seconds of capacity at the host rate. The buffers are
    // only reallocated when their size changes.
    void prepare (double hostRate)
    {
        capturing.store (false, std::memory_order_release);
        generation.fetch_add (1, std::memory_order_acq_rel);
        sampleRate = hostRate;
        const auto size = (size_t) std::max (1.0, std::floor (hostRate * 14.0));
        if (mono.size() != size)
        {
            mono.assign (size, 0.0f);
            meanSquare.assign (size, 0.0f);
        }
        captured.store (0, std::memory_order_release);
        peak.store (0.0f, std::memory_order_release);
    }

    // Audio thread, on the raw input before any processing.
    void capture (const float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels < 1 || ! capturing.load (std::memory_order_acquire))
            return;

        const int cap = capacity();
        int n = captured.load (std::memory_order_relaxed);
        float pk = peak.load (std::memory_order_relaxed);
        const float* x0 = channels[0];
        const float* x1 = numChannels >= 2 ? channels[1] : nullptr;
        const float c = x1 != nullptr ? 2.0f : 1.0f;

        for (int i = 0; i < numSamples && n < cap; ++i, ++n)
        {
            const float a = x0[i];
            const float b = x1 != nullptr ? x1[i] : 0.0f;
            mono[(size_t) n] = (a + b) / c;
            meanSquare[(size_t) n] = (a * a + b * b) / c;
            pk = std::max (pk, std::max (std::abs (a), std::abs (b)));
        }

        captured.store (n, std::memory_order_release);
        peak.store (pk, std::memory_order_release);
    }
};
} // namespace fw
