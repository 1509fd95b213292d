#pragma once

#include "analysis/SpectrumTap.h"

#include <array>
#include <atomic>

namespace fwan
{

// What the analyser hub does on each of its 16 ms ticks while an editor is
// open, without the timer: time step, staleness, the tap's ballistics and
// the output meters' fall. The processor's timer calls `tick` with the
// high-resolution millisecond clock; tests call it with a clock of their own.
// Message thread only.
class AnalyserHubCore
{
public:
    static constexpr double kStaleAfterMs = 150.0;
    static constexpr double kMaxStepSeconds = 0.25;
    static constexpr float kMeterFloorDb = -200.0f;
    static constexpr float kMeterFallDbPerSecond = 20.0f;
    static constexpr double kCurveResolution = 0.026436399543838147;  // 2.4 columns of the curve grid
    static constexpr double kBarResolution = 0.03197438556507472;     // 2.4 points of the bar grid

    // The editor opens: order 13 requested, view 1's peak sharing set, the
    // tap switched on, staleness and the clock restarted. Then start the
    // 16 ms timer.
    void open (SpectrumTap& tap, double nowMs) noexcept;

    // The editor closes (after stopping the timer): the tap stops producing.
    static void close (SpectrumTap& tap) noexcept;

    // One hub tick. peaks are the output stage's two peak meters (linear,
    // raised by the audio thread); response is the AVERAGING choice index.
    void tick (double nowMs, SpectrumTap& tap, std::array<std::atomic<float>, 2>& peaks, int response) noexcept;

    double lastTimeMs = 0.0;
    int lastBlockCount = 0;
    double staleMs = 0.0;
    bool stale = false;                        // as decided by the last tick
    std::array<float, 2> meterDb { kMeterFloorDb, kMeterFloorDb };
};

} // namespace fwan
