// The display tap: windows, frames, the frame FIFO, order changes and the
// ballistics of its two views.

#include "support/AnalysisRig.h"

#include "analysis/SpectrumTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

namespace
{
using fwan::SpectrumTap;
using merrow::test::Source;

constexpr float kFloor = SpectrumTap::kFloorDb;

// Publishes a hand-made frame of the given order, as the producer would.
void inject (SpectrumTap& tap, int order, const std::function<float (int)>& power)
{
    const int slot = tap.frameFifo.writeIndex.load();
    float* p = tap.frames.data() + (size_t) slot * SpectrumTap::kMaxBins;
    for (int k = 0; k <= (1 << order) / 2; ++k)
        p[k] = power (k);
    tap.frameOrder[(size_t) slot] = order;
    tap.frameFifo.writeIndex.store ((slot + 1) % SpectrumTap::kFifoSlots);
}

void feed (SpectrumTap& tap, const Source& source, int numSamples, int blockSize = 256)
{
    std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);
    while (numSamples > 0)
    {
        const int n = std::min (blockSize, numSamples);
        source (l.data(), r.data(), n);
        tap.push (l.data(), r.data(), n);
        numSamples -= n;
    }
}

int argmax (const std::vector<float>& v, int count)
{
    return (int) (std::max_element (v.begin(), v.begin() + count) - v.begin());
}

TEST (AnalysisTap, EachOrdersWindowIsKaiserAndItsGainUndoesTheWindowSum)
{
    SpectrumTap tap;
    for (int i = 0; i < SpectrumTap::kOrders; ++i)
    {
        const auto& w = tap.windows[(size_t) i];
        const int n = 1024 << i;
        ASSERT_EQ ((int) w.size(), n);

        // Symmetric about N/2, 1 at the centre, I0(0)/I0(β) at the first sample.
        EXPECT_FLOAT_EQ (w[(size_t) n / 2], 1.0f);
        EXPECT_NEAR (w[0], 1.0 / std::cyl_bessel_i (0.0, SpectrumTap::kKaiserBeta), 1.0e-12);
        for (int k = 1; k < n / 2; k += 97)
            EXPECT_FLOAT_EQ (w[(size_t) k], w[(size_t) (n - k)]);

        // Against the library's Bessel function at a few points.
        for (int k : { n / 8, n / 3, 3 * n / 4 })
        {
            const double x = 2.0 * k / n - 1.0;
            const double expected = std::cyl_bessel_i (0.0, SpectrumTap::kKaiserBeta * std::sqrt (1.0 - x * x))
                                  / std::cyl_bessel_i (0.0, SpectrumTap::kKaiserBeta);
            EXPECT_NEAR (w[(size_t) k], expected, 1.0e-6 * std::max (expected, 1.0e-3));
        }

        double sum = 0.0;
        for (float v : w)
            sum += v;
        EXPECT_NEAR (tap.windowGain[(size_t) i], 2.0 / sum, 1.0e-6 * (2.0 / sum));
    }
}

TEST (AnalysisTap, ClosedEditorCountsBlocksButMakesNoFrames)
{
    SpectrumTap tap;
    tap.prepare (48000.0);
    feed (tap, merrow::test::sine (1000.0, 48000.0, 0.5), 48000, 480);
    EXPECT_EQ (tap.blockCounter.load(), 100);
    EXPECT_EQ (tap.frameFifo.waiting(), 0);
}

TEST (AnalysisTap, SineReadsItsAmplitudeInItsBinOnTheLouderChannel)
{
    // Bin-centred sines: the window gain makes a sine of amplitude A read
    // A² in power. Left carries bin 171 at 0.5, right bin 400 at 0.25; each
    // bin reads the louder channel, so both show, at −6.02 and −12.04 dB.
    constexpr double rate = 48000.0;
    const double binHz = rate / 8192.0;
    SpectrumTap tap;
    tap.prepare (rate);
    tap.enabled.store (true);

    auto left = merrow::test::sine (171 * binHz, rate, 0.5);
    auto right = merrow::test::sine (400 * binHz, rate, 0.25);
    Source both = [&] (float* l, float* r, int n) {
        std::vector<float> scratch ((size_t) n);
        left (l, scratch.data(), n);
        right (scratch.data(), r, n);
    };
    feed (tap, both, 8192 + 2048);
    tap.advance (0.0, rate, SpectrumTap::kInt, false);

    ASSERT_EQ (tap.viewOrder, 13);
    EXPECT_NEAR (tap.current[171], 20.0 * std::log10 (0.5), 0.01);
    EXPECT_NEAR (tap.current[400], 20.0 * std::log10 (0.25), 0.01);
    EXPECT_EQ (argmax (tap.current, 4097), 171);
    // Far from both tones only window leakage and float rounding remain.
    EXPECT_LT (tap.current[1500], -110.0f);
}

TEST (AnalysisTap, AFrameIsTheWindowedRingAndTheLouderChannelsPowerInEveryBin)
{
    // The frame's input is the last n samples of each channel times the
    // window (left real, right imaginary), read across the ring's end as
    // well; its power per bin is the louder channel's, worked out from the
    // transform as in the plain formula. Every order, and blocks that leave
    // the ring's write position anywhere.
    for (int order = SpectrumTap::kMinOrder; order <= SpectrumTap::kMaxOrder; ++order)
        for (int block : { 64, 333, 1000 })
        {
            SCOPED_TRACE (testing::Message() << "order " << order << ", blocks of " << block);
            SpectrumTap tap;
            tap.prepare (48000.0);
            tap.requestedOrder.store (order);
            tap.enabled.store (true);

            const int n = 1 << order;
            std::vector<float> heardL, heardR;
            uint32_t seed = 12345u + (uint32_t) (order * 7 + block);
            auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return (float) ((int32_t) seed) / 2147483648.0f; };

            // Enough blocks for a frame after the ring has wrapped, stopping
            // at the block that makes the first frame after that.
            std::vector<float> l ((size_t) block), r ((size_t) block);
            while (true)
            {
                const int before = tap.frameFifo.waiting();
                for (int i = 0; i < block; ++i)
                {
                    l[(size_t) i] = next();
                    r[(size_t) i] = 0.5f * next();
                }
                tap.push (l.data(), r.data(), block);
                heardL.insert (heardL.end(), l.begin(), l.end());
                heardR.insert (heardR.end(), r.begin(), r.end());
                if ((int) heardL.size() > SpectrumTap::kRingSize + block && tap.frameFifo.waiting() > before)
                    break;
            }

            // The frame was made at the block's last hop: find how many of
            // the block's samples it saw from the hop counter.
            const int hop = n / 4;
            const int end = (int) heardL.size() - tap.hopCounter;
            ASSERT_EQ (end % hop, 0);
            const float* windowed = tap.fftLeft.data();
            const float* w = tap.windows[(size_t) (order - SpectrumTap::kMinOrder)].data();
            for (int k = 0; k < n; ++k)
            {
                const size_t at = (size_t) (end - n + k);
                ASSERT_EQ (windowed[2 * k], heardL[at] * w[k]) << "sample " << k;
                ASSERT_EQ (windowed[2 * k + 1], heardR[at] * w[k]) << "sample " << k;
            }

            const auto* out = reinterpret_cast<const std::complex<float>*> (tap.fftRight.data());
            const int slot = (tap.frameFifo.writeIndex.load() + SpectrumTap::kFifoSlots - 1) % SpectrumTap::kFifoSlots;
            const float* power = tap.frames.data() + (size_t) slot * SpectrumTap::kMaxBins;
            const float g = tap.windowGain[(size_t) (order - SpectrumTap::kMinOrder)];
            const float scale = g * g * 0.25f;
            for (int k = 0; k <= n / 2; ++k)
            {
                const auto z = out[k];
                const auto zc = std::conj (out[(n - k) & (n - 1)]);
                const float expected = scale * std::max (std::norm (z + zc), std::norm (z - zc));
                ASSERT_EQ (power[k], expected) << "bin " << k;
            }
        }
}

TEST (AnalysisTap, SilentFramesReadTheFloorInEveryBin)
{
    SpectrumTap tap;
    tap.prepare (48000.0);
    tap.enabled.store (true);
    feed (tap, merrow::test::silence(), 8192);
    ASSERT_GT (tap.frameFifo.waiting(), 0);
    tap.advance (0.016, 48000.0, SpectrumTap::kInt, false);
    for (int k = 0; k < 4097; ++k)
        ASSERT_EQ (tap.current[(size_t) k], kFloor) << "bin " << k;
}

TEST (AnalysisTap, FullFifoDropsTheNewestFramesAndKeepsTheOldest)
{
    // Order 10: a frame every 256 samples. 63 frames of a 1 kHz tone fill
    // the FIFO; 20 further frames of a louder 5 kHz tone must be dropped.
    constexpr double rate = 48000.0;
    SpectrumTap tap;
    tap.prepare (rate);
    tap.requestedOrder.store (10);
    tap.enabled.store (true);

    const int hop = 256;
    feed (tap, merrow::test::sine (1000.0, rate, 0.5), 63 * hop);
    ASSERT_EQ (tap.frameFifo.waiting(), 63);
    ASSERT_EQ (tap.frameFifo.freeSpace(), 0);

    auto loud = merrow::test::sine (5000.0, rate, 1.0);
    feed (tap, loud, 20 * hop);
    EXPECT_EQ (tap.frameFifo.waiting(), 63);

    tap.advance (0.0, rate, SpectrumTap::kInt, false);
    EXPECT_EQ (tap.framesTakenLastAdvance(), 63);
    EXPECT_EQ (tap.viewOrder, 10);
    const double binHz = rate / 1024.0;
    const int toneBin = (int) std::lround (1000.0 / binHz);
    const int loudBin = (int) std::lround (5000.0 / binHz);
    // The newest drained frame is still the last 1 kHz one.
    EXPECT_EQ (argmax (tap.current, 513), toneBin);
    EXPECT_LT (tap.current[(size_t) loudBin], -100.0f) << "a dropped frame reached the readings";

    // Room again: the next frame is the loud tone.
    feed (tap, loud, hop);
    tap.advance (0.0, rate, SpectrumTap::kInt, false);
    EXPECT_EQ (tap.framesTakenLastAdvance(), 1);
    EXPECT_EQ (argmax (tap.current, 513), loudBin);
}

TEST (AnalysisTap, OrderChangeRestartsEveryReadingFromTheFloor)
{
    // Frames of the old size (8192) and of the new size (4096) wait together.
    // Draining them must not mix bins: the first 4096-point frame resets
    // current, tickPeak and both views, and the views then rise from −155.
    constexpr double rate = 48000.0;
    const double binHz13 = rate / 8192.0;
    SpectrumTap tap;
    tap.prepare (rate);
    tap.enabled.store (true);
    tap.views[1].resolution = 0.03197438556507472;

    // 171·binHz13 (1002 Hz) is bin 85.5 at order 12; bin 171 at order 12
    // is 2004 Hz, where no order-12 frame has energy.
    auto tone = merrow::test::sine (171 * binHz13, rate, 0.5);
    for (int t = 0; t < 40; ++t)
    {
        feed (tap, tone, 768);
        tap.advance (0.016, rate, SpectrumTap::kInt, false);
    }
    ASSERT_GT (tap.views[0].display[171], -10.0f);

    feed (tap, tone, 4096);  // order-13 frames, still waiting
    const int oldFrames = tap.frameFifo.waiting();
    ASSERT_GT (oldFrames, 0);
    tap.requestedOrder.store (12);
    feed (tap, tone, 4096 + 2048);
    ASSERT_GT (tap.frameFifo.waiting(), oldFrames);

    const double dt = 0.016;
    tap.advance (dt, rate, SpectrumTap::kInt, false);
    ASSERT_EQ (tap.viewOrder, 12);
    EXPECT_LT (tap.tickPeak[171], -100.0f) << "an order-13 frame leaked into the order-12 peaks";
    EXPECT_GT (tap.tickPeak[85], -20.0f);

    const double hop = 4096.0 / (4.0 * rate);
    const auto rise = (float) (1.0 - std::exp (-dt / hop));
    for (const auto& view : tap.views)
        for (int k = 0; k <= 2048; ++k)
            ASSERT_NEAR (view.display[(size_t) k], kFloor + (tap.tickPeak[(size_t) k] - kFloor) * rise, 1.0e-3)
                << "bin " << k;
}

TEST (AnalysisTap, RiseWithinAHopAndFallAtTheAveragingSpeed)
{
    // View 0 with no peak sharing. A frame 100 dB above the floor lifts the
    // reading by (1 − e^(−dt/hop)) of the distance; once the frames fall
    // silent the reading decays toward the floor with e^(−t/τ).
    struct Case { int response; double tau; };
    for (const auto c : { Case { SpectrumTap::kMom, 0.9016844005556022 },
                          Case { SpectrumTap::kShort, 1.8033688011112043 },
                          Case { SpectrumTap::kInt, 3.6067376022224087 } })
    {
        SpectrumTap tap;
        const double rate = 48000.0, dt = 0.016;
        const double hop = 8192.0 / (4.0 * rate);

        inject (tap, 13, [] (int) { return 1.0e-15f; });  // −150 dB
        tap.advance (dt, rate, c.response, false);
        ASSERT_EQ (tap.viewOrder, 13);
        const float before = tap.views[0].display[100];
        inject (tap, 13, [] (int k) { return k == 100 ? 1.0e-5f : 1.0e-15f; });  // bin 100 at −50 dB
        tap.advance (dt, rate, c.response, false);
        EXPECT_NEAR (tap.views[0].display[100], before + (-50.0 - before) * (1.0 - std::exp (-dt / hop)), 1.0e-3);

        // Settle at −50, then silent frames: the fall follows τ.
        for (int i = 0; i < 400; ++i)
        {
            inject (tap, 13, [] (int k) { return k == 100 ? 1.0e-5f : 1.0e-15f; });
            tap.advance (dt, rate, c.response, false);
        }
        ASSERT_NEAR (tap.views[0].display[100], -50.0, 1.0e-3);

        inject (tap, 13, [] (int) { return 0.0f; });
        for (int i = 0; i < 50; ++i)
            tap.advance (dt, rate, c.response, false);  // no new frames, not stale
        const double expected = kFloor + (-50.0 - kFloor) * std::exp (-50 * dt / c.tau);
        EXPECT_NEAR (tap.views[0].display[100], expected, 0.01) << "response " << c.response;
    }
}

TEST (AnalysisTap, BinsGroupByResolutionAndTheNewLoudestBinInheritsTheGroupsPeak)
{
    SpectrumTap tap;
    tap.views[1].resolution = 1.0;  // octave groups: [0,1) [1,2) [2,4) [4,8) …
    inject (tap, 13, [] (int) { return 0.0f; });
    tap.advance (0.016, 48000.0, SpectrumTap::kInt, false);

    const auto& groups = tap.views[1].groups;
    EXPECT_EQ (groups[0], 1);
    EXPECT_EQ (groups[1], 2);
    EXPECT_EQ (groups[2], 4);
    EXPECT_EQ (groups[4], 8);
    EXPECT_EQ (groups[2048], 4096);
    EXPECT_EQ (groups[4096], 4097);  // the last group is cut at the bin count

    // The editor's bar resolution: every bin alone up to bin 89, then pairs.
    tap.views[1].resolution = 0.03197438556507472;
    tap.advance (0.016, 48000.0, SpectrumTap::kInt, false);
    EXPECT_EQ (groups[89], 90);
    EXPECT_EQ (groups[90], 92);
    EXPECT_EQ (groups[92], 94);

    // Within the group [4,8): the display peak sits at bin 4, the new
    // frame's loudest bin is 6. Bin 6 inherits the group's display peak and
    // falls from there; bin 4 falls from its own value.
    tap.views[1].resolution = 1.0;
    tap.advance (0.016, 48000.0, SpectrumTap::kInt, false);
    auto& display = tap.views[1].display;
    std::fill (display.begin(), display.end(), kFloor);
    display[4] = -50.0f;
    inject (tap, 13, [] (int k) { return k == 6 ? 1.0e-6f : 0.0f; });  // bin 6 at −60 dB
    const double dt = 0.016;
    tap.advance (dt, 48000.0, SpectrumTap::kInt, false);

    const double fall = std::exp (-dt / SpectrumTap::fallTimeConstant (SpectrumTap::kInt));
    EXPECT_NEAR (display[6], -60.0 + (-50.0 + 60.0) * fall, 1.0e-3);
    EXPECT_NEAR (display[4], kFloor + (-50.0 - kFloor) * fall, 1.0e-3);
    EXPECT_NEAR (display[5], kFloor, 1.0e-3);
}

TEST (AnalysisTap, PrepareClearsHistoryAndAsksForTheLargestFrame)
{
    SpectrumTap tap;
    tap.requestedOrder.store (10);
    tap.enabled.store (true);
    feed (tap, merrow::test::sine (1000.0, 48000.0, 0.5), 3000);
    tap.prepare (-1.0);
    EXPECT_EQ (tap.sampleRate.load(), 48000.0);
    EXPECT_EQ (tap.requestedOrder.load(), 13);
    EXPECT_EQ (tap.writePos, 0);
    EXPECT_EQ (tap.hopCounter, 0);
    EXPECT_TRUE (std::all_of (tap.ringLeft.begin(), tap.ringLeft.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_GT (tap.frameFifo.waiting(), 0) << "frames already waiting stay for the next advance";
    tap.prepare (96000.0);
    EXPECT_EQ (tap.sampleRate.load(), 96000.0);
}
} // namespace
