// The analyser hub's tick: time step, staleness and the output meters.

#include "support/AnalysisRig.h"

#include "analysis/AnalyserHubCore.h"
#include "analysis/SpectrumTap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using fwan::AnalyserHubCore;
using fwan::SpectrumTap;
using merrow::test::AnalyserRig;

TEST (AnalysisHub, OpeningSwitchesTheTapOnAndRestartsTheClock)
{
    SpectrumTap tap;
    tap.requestedOrder.store (11);
    std::vector<float> block (64, 0.0f);
    tap.push (block.data(), block.data(), 64);
    tap.push (block.data(), block.data(), 64);

    AnalyserHubCore hub;
    hub.staleMs = 999.0;
    hub.open (tap, 5000.0);
    EXPECT_TRUE (tap.enabled.load());
    EXPECT_EQ (tap.requestedOrder.load(), 13);
    EXPECT_DOUBLE_EQ (tap.views[1].resolution, 0.03197438556507472);
    EXPECT_EQ (hub.lastBlockCount, 2);
    EXPECT_EQ (hub.staleMs, 0.0);
    EXPECT_EQ (hub.lastTimeMs, 5000.0);

    AnalyserHubCore::close (tap);
    EXPECT_FALSE (tap.enabled.load());
}

TEST (AnalysisHub, GoesStaleAfter150MsWithoutBlocksThenDecaysAtTheAveragingSpeed)
{
    AnalyserRig rig (48000.0, SpectrumTap::kShort);
    rig.play (merrow::test::sine (1000.0, 48000.0, 0.5), 3.0);
    const int bin = (int) std::lround (1000.0 / (48000.0 / 8192.0));
    const float settled = rig.tap.views[0].display[(size_t) bin];
    ASSERT_GT (settled, -12.0f);
    ASSERT_FALSE (rig.hub.stale);

    // The transport stops: no blocks. 9 ticks (144 ms) are not yet stale and
    // keep the last frame as the newest reading.
    rig.idle (9 * AnalyserRig::kTickMs);
    EXPECT_FALSE (rig.hub.stale);
    EXPECT_GT (rig.tap.current[(size_t) bin], -12.0f);

    rig.tick();  // 160 ms
    EXPECT_TRUE (rig.hub.stale);
    for (int k = 0; k < 4097; ++k)
        ASSERT_EQ (rig.tap.current[(size_t) k], SpectrumTap::kFloorDb);

    // From here every view falls toward −155 with the SHORT time constant.
    const float start = rig.tap.views[0].display[(size_t) bin];
    const double seconds = 1.6;
    rig.idle (seconds * 1000.0);
    const double tau = SpectrumTap::fallTimeConstant (SpectrumTap::kShort);
    const double expected = -155.0 + (start + 155.0) * std::exp (-seconds / tau);
    EXPECT_NEAR (rig.tap.views[0].display[(size_t) bin], expected, 0.05);

    // One block with one new frame lifts the reading again within a hop.
    rig.block (merrow::test::sine (1000.0, 48000.0, 0.5), 8192);
    rig.tick();
    EXPECT_FALSE (rig.hub.stale);
    EXPECT_GT (rig.tap.views[0].display[(size_t) bin], expected + 20.0);
}

TEST (AnalysisHub, BlocksThatKeepComingAreNeverStaleEvenWhenSilent)
{
    AnalyserRig rig (44100.0);
    rig.play (merrow::test::silence(), 2.0);
    EXPECT_FALSE (rig.hub.stale);
    EXPECT_EQ (rig.hub.staleMs, 0.0);
}

TEST (AnalysisHub, MetersTakeThePeakAndFallTwentyDbPerSecondToTheFloor)
{
    SpectrumTap tap;
    AnalyserHubCore hub;
    std::array<std::atomic<float>, 2> peaks {};
    double now = 0.0;
    hub.open (tap, now);

    peaks[0].store (0.5f);
    peaks[1].store (1.0f);
    now += 16.0;
    hub.tick (now, tap, peaks, 2);
    EXPECT_NEAR (hub.meterDb[0], -6.0206, 1.0e-3);
    EXPECT_NEAR (hub.meterDb[1], 0.0, 1.0e-4);
    EXPECT_EQ (peaks[0].load(), 0.0f) << "the hub takes the peak and leaves 0";

    // Half a second of silence: 10 dB lower.
    for (int i = 0; i < 25; ++i)
    {
        now += 20.0;
        hub.tick (now, tap, peaks, 2);
    }
    EXPECT_NEAR (hub.meterDb[0], -16.0206, 1.0e-3);

    // A quieter peak than the falling reading does not pull it down; a
    // louder one lifts it at once.
    peaks[0].store (0.01f);  // −40 dB
    now += 20.0;
    hub.tick (now, tap, peaks, 2);
    EXPECT_NEAR (hub.meterDb[0], -16.4206, 1.0e-3);
    peaks[0].store (0.9f);
    now += 20.0;
    hub.tick (now, tap, peaks, 2);
    EXPECT_NEAR (hub.meterDb[0], 20.0 * std::log10 (0.9), 1.0e-3);

    // Long silence ends exactly on the floor.
    for (int i = 0; i < 100; ++i)
    {
        now += 250.0;
        hub.tick (now, tap, peaks, 2);
    }
    EXPECT_EQ (hub.meterDb[0], -200.0f);
    EXPECT_EQ (hub.meterDb[1], -200.0f);
}

TEST (AnalysisHub, TimeStepIsClampedToAQuarterSecond)
{
    SpectrumTap tap;
    AnalyserHubCore hub;
    std::array<std::atomic<float>, 2> peaks {};
    hub.open (tap, 0.0);
    peaks[0].store (1.0f);
    hub.tick (16.0, tap, peaks, 2);

    // A ten-second gap (a stalled message thread) counts as 0.25 s: 5 dB.
    hub.tick (10016.0, tap, peaks, 2);
    EXPECT_NEAR (hub.meterDb[0], -5.0, 1.0e-4);
    EXPECT_EQ (hub.lastTimeMs, 10016.0);

    // A clock that steps back gives a zero step: nothing falls.
    hub.tick (9000.0, tap, peaks, 2);
    EXPECT_NEAR (hub.meterDb[0], -5.0, 1.0e-4);
}

TEST (AnalysisHub, PeaksThatAreNotNumbersDoNotStickTheMeter)
{
    SpectrumTap tap;
    AnalyserHubCore hub;
    std::array<std::atomic<float>, 2> peaks {};
    hub.open (tap, 0.0);

    peaks[0].store (std::numeric_limits<float>::infinity());
    peaks[1].store (std::numeric_limits<float>::quiet_NaN());
    hub.tick (16.0, tap, peaks, 2);
    EXPECT_EQ (hub.meterDb[0], -200.0f);
    EXPECT_EQ (hub.meterDb[1], -200.0f);

    peaks[0].store (0.5f);
    hub.tick (32.0, tap, peaks, 2);
    EXPECT_NEAR (hub.meterDb[0], -6.0206, 1.0e-3);
}
} // namespace
