/*
 * Keeps the hub's tick state, driven by a millisecond clock the caller passes in. open switches
 * the tap on and restarts the clock and the staleness count, so the first tick's step is measured
 * from the opening time. tick turns the clock difference into a bounded step, judges staleness
 * from the tap's block counter, advances the tap and lets the two meters fall.
 */
#include "analysis/AnalyserHubCore.h"

#include <algorithm>
#include <cmath>

namespace fwan
{

void AnalyserHubCore::open (SpectrumTap& tap, double nowMs) noexcept
{
    tap.requestedOrder.store (SpectrumTap::kMaxOrder, std::memory_order_release);
    tap.views[1].resolution = kBarResolution;
    tap.enabled.store (true, std::memory_order_release);
    lastBlockCount = tap.blockCounter.load (std::memory_order_acquire);
    staleMs = 0.0;
    stale = false;
    lastTimeMs = nowMs;
}

void AnalyserHubCore::close (SpectrumTap& tap) noexcept
{
    tap.enabled.store (false, std::memory_order_release);
}

void AnalyserHubCore::tick (double nowMs, SpectrumTap& tap, std::array<std::atomic<float>, 2>& peaks, int response) noexcept
{
    double dt = (nowMs - lastTimeMs) * 0.001;
    // A negative, non-finite or long gap is limited to 0 … 0.25 s, so a 2 s stall advances the
    // ballistics by only 0.25 s.
    dt = std::isfinite (dt) ? std::clamp (dt, 0.0, kMaxStepSeconds) : 0.0;
    lastTimeMs = nowMs;

    const int blocks = tap.blockCounter.load (std::memory_order_acquire);
    if (blocks == lastBlockCount)
    {
        staleMs += dt * 1000.0;
        stale = staleMs > kStaleAfterMs;
    }
    else
    {
        lastBlockCount = blocks;
        staleMs = 0.0;
        stale = false;
    }

    tap.advance (dt, tap.sampleRate.load (std::memory_order_acquire), response, stale);

    for (size_t c = 0; c < 2; ++c)
    {
        // Reading and clearing in one exchange keeps a peak the audio thread raises in between for
        // the next tick.
        const float x = peaks[c].exchange (0.0f, std::memory_order_acq_rel);
        // A peak that is not a finite number (a broken block, which the
        // output guard silences) is no reading rather than a meter stuck
        // at infinity.
        const float d = (x > 1.0e-10f && std::isfinite (x)) ? 20.0f * std::log10 (x) : kMeterFloorDb;
        // A louder reading jumps up at once; otherwise the meter falls 20 dB/s, so a 0.016 s tick
        // takes −10 dB to −10.32 dB.
        meterDb[c] = std::max (d, meterDb[c] - kMeterFallDbPerSecond * (float) dt);
    }
}

} // namespace fwan
