// The audio-thread producers of the analyser and the ASSIST scope must never
// allocate, lock or sleep.

#include "support/AnalysisRig.h"
#include "support/RealtimeChecks.h"

#include "analysis/SpectrumScope.h"
#include "analysis/SpectrumTap.h"

#include <gtest/gtest.h>

namespace
{
using merrow::test::ScopedRealtimeWatch;

TEST (AnalysisRealtime, TapProducerIsRealtimeSafe)
{
    fwan::SpectrumTap tap;
    tap.prepare (48000.0);
    tap.enabled.store (true);

    const auto noise = merrow::test::shapedNoise (14, 48000.0, -3.0103, 0.2, 3);
    constexpr int kBlock = 480;
    merrow::test::RealtimeCounts total;

    {
        ScopedRealtimeWatch watch;
        int pos = 0;
        // Frames of every size, an order change mid-stream, a FIFO that fills
        // up (nobody drains it here) and the disabled path.
        for (int order : { 13, 10, 11, 12, 13 })
        {
            tap.requestedOrder.store (order);
            for (int b = 0; b < 60; ++b)
            {
                tap.push (noise.data() + pos, noise.data() + pos + 1, kBlock);
                pos = (pos + kBlock) % (int) (noise.size() - kBlock - 1);
            }
        }
        tap.enabled.store (false);
        tap.push (noise.data(), noise.data(), kBlock);
        total = watch.counts();
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.locks, 0);
    EXPECT_EQ (total.sleeps, 0);
    EXPECT_EQ (tap.frameFifo.waiting(), fwan::SpectrumTap::kFifoSlots - 1) << "the stream should have filled the FIFO";
}

TEST (AnalysisRealtime, ScopeProducerIsRealtimeSafeOncePrepared)
{
    for (double rate : { 44100.0, 192000.0 })
    {
        fw::SpectrumScope scope;
        fw::ScopeFlags flags;
        scope.prepare (rate);  // prepareToPlay sizes it for the host rate

        const auto noise = merrow::test::shapedNoise (16, rate, 0.0, 0.2, 5);
        constexpr int kBlock = 512;
        merrow::test::RealtimeCounts total;
        {
            ScopedRealtimeWatch watch;
            flags.armWithReset();
            int pos = 0;
            for (int b = 0; b < 3 * scope.hop / kBlock; ++b)
            {
                scope.process (flags, rate, noise.data() + pos, noise.data() + pos, kBlock);
                pos = (pos + kBlock) % (int) (noise.size() - kBlock);
            }
            // A reset requested while running, at the same rate, only clears.
            flags.scopeResetRequested.store (true);
            scope.process (flags, rate, noise.data(), noise.data(), kBlock);
            flags.disarm();
            scope.process (flags, rate, noise.data(), noise.data(), kBlock);
            total = watch.counts();
        }
        EXPECT_TRUE (total.clean()) << "at " << rate << " Hz: " << total.allocations << " allocations, "
                                    << total.locks << " locks, " << total.sleeps << " sleeps";
        EXPECT_EQ (scope.frameCount, 0) << "the reset should have restarted the mean";
    }
}
} // namespace
