#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fw
{
// The programme capture that ASSIST listens to, and the state of a run.
//
// Threads. The audio thread writes the buffers while `capturing` is set
// (`capture`, at the start of every block) and may re-prepare the engine from
// inside a block (output-guard recovery). Everything else runs on the message
// thread: `start`, `cancel` and `poll`, which reads the buffers only after
// clearing `capturing`.
//
// The buffers cost 14 seconds of two floats at the host rate (5 MiB at
// 48 kHz), so they are only allocated when ASSIST first listens: `prepare`
// records the capacity the rate needs, and `start`, on the message thread,
// allocates (and fills, so that no page is first touched on the audio
// thread) when the buffers it has are not of that size. The audio thread
// reaches them only through `live`, read after it has seen `capturing` set,
// and `start` publishes them there before it sets `capturing`.
//
// A re-preparation may overlap a read on the message thread. It is made
// harmless like this:
//  * `prepare` never reallocates; it only stops the capture and zeroes the
//    counters.
//  * `generation` is odd while a reset is under way and is bumped again when
//    it ends. `poll` reads it before and after reading the capture (and the
//    analysis it runs); a read that a reset began or ended under is
//    discarded, and the run goes on listening as if the capture had just been
//    stopped by that reset. With the capture reset to nothing, that run ends
//    at `maxSeconds` with "no signal" or "timed out", which is exactly what a
//    re-preparation during listening leads to anyway.
//  * Buffers replaced by a reallocation in `start` are kept alive until the
//    next reallocation. A block that saw `capturing` set just before `start`
//    cleared it may still be writing them; the next reallocation needs a new
//    rate, so a `prepareToPlay` after that block, before it can happen.
// The owner can widen the odd window around other state the analysis reads
// (the ASSIST scope) with `beginReset`/`endReset`; `prepare` inside such a
// window does not close it.
//
// A restart must not inherit anything from the run before it, though a block
// inside `capture` may store its count and peak after `start` cleared them.
// So every run has a number (`run`, set by `start`), and `capture` starts
// counting afresh the first time it sees a new number, storing the count and
// peak before it publishes that number in `runHeard`. `poll` trusts the count
// and peak only once `runHeard` shows the current run; until then the run has
// heard nothing.
struct AssistEngine
{
    // What the analysis is handed when a run has heard enough.
    struct Capture
    {
        const float* mono = nullptr;
        const float* meanSquare = nullptr;
        int count = 0;
        double sampleRate = 48000.0;
    };

    // What the analysis returns: 0 for success.
    struct Result
    {
        int code = 0;
    };

    using Analysis = std::function<Result (const Capture&)>;

    // Outcome codes of a finished run.
    static constexpr int kSuccess = 0;
    static constexpr int kNoSignal = 1;
    static constexpr int kClipping = 2;
    static constexpr int kTimedOut = 3;

    static constexpr float kClipLevel = 0.999f;
    static constexpr double kSilenceDb = -50.0;

    struct Buffers
    {
        std::vector<float> mono;        // mean of the (at most two) input channels
        std::vector<float> meanSquare;  // mean of the squared channel samples
    };
    std::atomic<int> captured { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> capturing { false };
    // Written by a prepare (and by the output guard's restart on the audio
    // thread), read by the service tick.
    std::atomic<double> sampleRate { 48000.0 };
    double minSeconds = 10.0;
    double maxSeconds = 16.0;
    double startMs = 0.0;
    int state = 0;  // 0 idle, 1 listening

    // Odd while a reset is under way; see above.
    std::atomic<unsigned> generation { 0 };

    // The current run's number (written by `start`) and the number of the run
    // the count and peak belong to (written by `capture`); see above.
    std::atomic<unsigned> run { 0 };
    std::atomic<unsigned> runHeard { 0 };

    // What the current run has heard: its count, 0 until the audio thread
    // has started it. Message thread.
    int heard() const noexcept
    {
        if (runHeard.load (std::memory_order_acquire) != run.load (std::memory_order_relaxed))
            return 0;
        return captured.load (std::memory_order_acquire);
    }

    // The buffers the capture writes; none until ASSIST first listens.
    std::atomic<Buffers*> live { nullptr };

    // Samples the buffers need at the prepared rate: 14 seconds.
    std::atomic<int> wantedCapacity { 0 };

    // Samples the buffers hold (0 until ASSIST has first listened).
    int capacity() const noexcept
    {
        const auto* b = live.load (std::memory_order_acquire);
        return b != nullptr ? (int) b->mono.size() : 0;
    }
    bool isListening() const noexcept { return state == 1; }

    // Listening length in seconds for a host tempo: eight bars of 4/4,
    // 4 to 12 seconds, or 10 seconds without a tempo.
    static double listeningSeconds (double tempoBpm) noexcept
    {
        return tempoBpm > 1.0 ? std::clamp (1920.0 / tempoBpm, 4.0, 12.0) : 10.0;
    }

    void beginReset() noexcept
    {
        if ((generation.load (std::memory_order_relaxed) & 1u) == 0)
            generation.fetch_add (1, std::memory_order_acq_rel);
    }

    void endReset() noexcept
    {
        if ((generation.load (std::memory_order_relaxed) & 1u) != 0)
            generation.fetch_add (1, std::memory_order_acq_rel);
    }

    // prepareToPlay (and the output guard's restart, on the audio thread):
    // the capacity 14 seconds at the host rate need, for `start` to
    // allocate. Allocates nothing. The run state is left alone.
    void prepare (double hostRate) noexcept
    {
        const bool ownWindow = (generation.load (std::memory_order_relaxed) & 1u) == 0;
        if (ownWindow)
            beginReset();

        capturing.store (false, std::memory_order_release);
        sampleRate.store (hostRate, std::memory_order_relaxed);
        wantedCapacity.store ((int) std::max (1.0, std::floor (hostRate * 14.0)), std::memory_order_release);
        captured.store (0, std::memory_order_release);
        peak.store (0.0f, std::memory_order_release);

        if (ownWindow)
            endReset();
    }

    // Audio thread, on the raw input before any processing.
    void capture (const float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (numChannels < 1 || ! capturing.load (std::memory_order_acquire))
            return;

        Buffers* const buffers = live.load (std::memory_order_acquire);
        if (buffers == nullptr)
            return;
        const int cap = (int) buffers->mono.size();
        float* const monoOut = buffers->mono.data();
        float* const squaresOut = buffers->meanSquare.data();

        const unsigned current = run.load (std::memory_order_acquire);
        const bool fresh = runHeard.load (std::memory_order_relaxed) != current;
        int n = fresh ? 0 : captured.load (std::memory_order_relaxed);
        float pk = fresh ? 0.0f : peak.load (std::memory_order_relaxed);
        const float* x0 = channels[0];
        const float* x1 = numChannels >= 2 ? channels[1] : nullptr;
        const float c = x1 != nullptr ? 2.0f : 1.0f;

        for (int i = 0; i < numSamples && n < cap; ++i, ++n)
        {
            const float a = x0[i];
            const float b = x1 != nullptr ? x1[i] : 0.0f;
            monoOut[n] = (a + b) / c;
            squaresOut[n] = (a * a + b * b) / c;
            pk = std::max (pk, std::max (std::abs (a), std::abs (b)));
        }

        captured.store (n, std::memory_order_release);
        peak.store (pk, std::memory_order_release);
        if (fresh)
            runHeard.store (current, std::memory_order_release);
    }

    // Message thread: start (or restart) listening at nowMs, allocating the
    // buffers first if they are not of the prepared rate's size. The owner
    // arms the scope before calling this.
    void start (double nowMs, double tempoBpm)
    {
        const double b = listeningSeconds (tempoBpm);
        minSeconds = std::clamp (b, 1.0, 18.0);
        maxSeconds = std::clamp (std::min (2.0 * b, 16.0), minSeconds, 18.0);
        capturing.store (false, std::memory_order_release);
        provideBuffers();
        run.fetch_add (1, std::memory_order_acq_rel);
        captured.store (0, std::memory_order_release);
        peak.store (0.0f, std::memory_order_release);
        startMs = nowMs;
        state = 1;
        capturing.store (true, std::memory_order_release);
    }

    // Message thread: stop listening without an outcome.
    void cancel() noexcept
    {
        capturing.store (false, std::memory_order_release);
        state = 0;
    }

    // Message thread, once per service tick. Returns the outcome code when
    // the run ended in this call, nothing while it is still listening (or
    // idle). The analysis runs only on a full, unclipped, audible capture.
    std::optional<int> poll (double nowMs, bool hostPlaying, const Analysis& analysis)
    {
        if (state != 1)
            return std::nullopt;

        const double elapsed = (nowMs - startMs) / 1000.0;
        const double rate = sampleRate.load (std::memory_order_relaxed);
        const unsigned before = generation.load (std::memory_order_acquire);
        const bool started = runHeard.load (std::memory_order_acquire) == run.load (std::memory_order_relaxed);
        const int n = started ? captured.load (std::memory_order_acquire) : 0;

        if (n < (int) std::floor (minSeconds * rate))
        {
            if (elapsed < maxSeconds)
                return std::nullopt;
            if (n < (int) std::floor (rate))
                return finish (hostPlaying ? kNoSignal : kTimedOut);
        }

        // A reset is under way on the audio thread: read nothing now. It
        // leaves an empty capture, which the next tick judges as above.
        if ((before & 1u) != 0)
            return std::nullopt;

        capturing.store (false, std::memory_order_release);

        const Buffers* buffers = live.load (std::memory_order_acquire);
        const float* monoPtr = buffers != nullptr ? buffers->mono.data() : nullptr;
        const float* squares = buffers != nullptr ? buffers->meanSquare.data() : nullptr;
        const int count = std::min (n, capacity());
        const float pk = started ? peak.load (std::memory_order_acquire) : 0.0f;

        int code = kSuccess;
        if (pk >= kClipLevel)
        {
            code = kClipping;
        }
        else
        {
            double sum = 0.0;
            for (int i = 0; i < count; ++i)
                sum += (double) squares[i];
            const double mean = sum / (double) std::max (count, 1);

            if (10.0 * std::log10 (std::max (mean, 1e-12)) < kSilenceDb)
                code = kNoSignal;
            else if (analysis)
                code = analysis (Capture { monoPtr, squares, count, rate }).code;
        }

        if (generation.load (std::memory_order_acquire) != before)
            return std::nullopt;  // reset underneath the read: keep listening

        return finish (code);
    }

private:
    void provideBuffers()
    {
        const auto size = (size_t) std::max (1, wantedCapacity.load (std::memory_order_acquire));
        if (owned != nullptr && owned->mono.size() == size)
            return;

        auto fresh = std::make_unique<Buffers>();
        fresh->mono.assign (size, 0.0f);
        fresh->meanSquare.assign (size, 0.0f);
        retired = std::move (owned);
        owned = std::move (fresh);
        live.store (owned.get(), std::memory_order_release);
    }

    std::optional<int> finish (int code) noexcept
    {
        state = 0;
        capturing.store (false, std::memory_order_release);
        return code;
    }

    std::unique_ptr<Buffers> owned, retired;
};
} // namespace fw
