// The output stage's scheduling (the level matcher's run-wise forms while
// AUTO stands fully off or fully on, the ring written in runs, the meters
// over four running maxima) against the plain loop: every step per sample,
// in order. A reference written here in that plain order runs side by side
// with the stage over AUTO switching on and off (mix gliding across block
// edges), silence, boosts beyond the ±12 dB limits, near-unity gains,
// running trims, mono buffers, every latency range, odd block sizes and
// overflowing input.
//
// The run-wise forms reorder the averages' arithmetic, so the stage must
// null against the reference rather than match it bit for bit: the
// difference of the outputs stays below -140 dBFS over the whole programme,
// and the averages (which AUTO finds when it is switched on) and the match
// gain stay within a millionth of the reference's at every block. The mix,
// the ring, the trims and every sample that is not finite match exactly.

#include "dsp/OutputStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using fw::merrow::OutputStage;

namespace
{
// The plain per-sample order.
struct Reference
{
    std::array<float, OutputStage::kRingSize> ring {};
    int ringPosition = 0;
    double inputAverage = 0.0, outputAverage = 0.0, matchGain = 1.0, smoothing = 0.0, autoMix = 0.0, mixStep = 0.0;
    std::array<LinearRamp<float>, 2> trims {};
    std::array<float, 2> peaks {};

    static float power (const float* const* x, int channels, int j)
    {
        return channels < 2 ? x[0][j] * x[0][j] : x[0][j] * x[0][j] + x[1][j] * x[1][j];
    }

    void record (const float* const* x, int channels, int n)
    {
        for (int j = 0; j < n; ++j)
            ring[(size_t) ((ringPosition + j) & (OutputStage::kRingSize - 1))] = power (x, channels, j);
    }

    void apply (float* const* x, int channels, int n, int latency, bool autoOn)
    {
        const int L = std::clamp (latency, 0, OutputStage::kRingSize - 1);
        const double T = autoOn ? 1.0 : 0.0;
        for (int j = 0; j < n; ++j)
        {
            const double p = (double) power (x, channels, j);
            const double q = (double) ring[(size_t) ((ringPosition - L + j) & (OutputStage::kRingSize - 1))];
            inputAverage += smoothing * (q - inputAverage);
            outputAverage += smoothing * (p - outputAverage);
            if (inputAverage > 1e-12 && outputAverage > 1e-12)
            {
                matchGain = std::clamp (std::sqrt (inputAverage / outputAverage), 0.251188643150958, 3.9810717055349722);
                if (std::abs (matchGain - 1.0) < 0.00001)
                    matchGain = 1.0;
            }
            autoMix = autoMix < T ? std::min (autoMix + mixStep, T) : std::max (autoMix - mixStep, T);
            const double a = (matchGain - 1.0) * autoMix + 1.0;
            x[0][j] = (float) ((a * (double) x[0][j]) * (double) trims[0].next());
            if (channels >= 2)
                x[1][j] = (float) ((a * (double) x[1][j]) * (double) trims[1].next());
        }
        ringPosition = (ringPosition + n) & (OutputStage::kRingSize - 1);
    }

    void meter (const float* const* x, int channels, int n)
    {
        for (int m = 0; m < 2; ++m)
        {
            const float* c = x[channels >= 2 ? m : 0];
            float v = 0.0f;
            for (int i = 0; i < n; ++i)
                v = std::max (v, std::abs (c[i]));
            peaks[(size_t) m] = std::max (peaks[(size_t) m], v);
        }
    }

    float takePeak (int m) { return std::exchange (peaks[(size_t) m], 0.0f); }
};

template <typename T>
bool same (const T& a, const T& b) { return std::memcmp (&a, &b, sizeof (T)) == 0; }

// Equal within a relative tolerance; values that are not finite must be
// the same kind (both not a number, or the same infinity).
bool near (double a, double b, double relative)
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return (std::isnan (a) && std::isnan (b)) || a == b;
    return std::abs (a - b) <= relative * std::max (std::abs (a), std::abs (b));
}

constexpr double kNullDb = -140.0;
constexpr double kRelative = 1.0e-6;

// What the equaliser does to the block between record and apply.
enum class Shape { Boost6, Boost18, Cut18, NearUnity, Mixed };

struct Case
{
    const char* name;
    int channels;
    int latency;
    int maxBlock;
    int autoSwitchEvery;  // blocks between AUTO flips, 0 = AUTO stays as it starts
    bool autoStartsOn;
    Shape shape;
    bool silentStretches;
    bool trimsMove;
    bool overflow;        // a burst of values whose power overflows
};

float shaped (Shape s, float x, int i)
{
    switch (s)
    {
        case Shape::Boost6:    return x * 2.0f;
        case Shape::Boost18:   return x * 8.0f;
        case Shape::Cut18:     return x * 0.125f;
        case Shape::NearUnity: return x * 1.000001f;
        case Shape::Mixed:     return x * ((i / 3000) % 3 == 0 ? 0.7f : (i / 3000) % 3 == 1 ? 5.0f : 1.0f);
    }
    return x;
}
} // namespace

TEST (OutputStageBitIdentity, NullsAgainstThePlainPerSampleLoop)
{
    const Case cases[] = {
        { "AUTO on, stereo, host blocks", 2, 0, 1024, 0, true, Shape::Boost6, false, false, false },
        { "AUTO off, stereo, silence between", 2, 0, 1024, 0, false, Shape::Mixed, true, true, false },
        { "AUTO flipping, 4x latency, odd blocks", 2, 61, 333, 3, true, Shape::Mixed, true, true, false },
        { "AUTO flipping every block, single samples", 2, 61, 1, 1, false, Shape::Boost6, false, false, false },
        { "AUTO off then on, beyond +12 dB", 2, 68, 2048, 5, false, Shape::Boost18, false, true, false },
        { "AUTO flipping, beyond -12 dB, mono", 1, 49, 700, 4, true, Shape::Cut18, true, true, false },
        { "AUTO off, near unity (snap to 1), mono", 1, 0, 4096, 0, false, Shape::NearUnity, false, false, false },
        { "AUTO flipping, longest latency, long blocks", 2, 5000, 4096, 2, false, Shape::Mixed, true, true, false },
        { "AUTO off, overflowing input", 2, 0, 512, 0, false, Shape::Boost6, false, false, true },
        { "AUTO flipping, overflowing input", 2, 61, 512, 3, true, Shape::Mixed, false, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (unsigned seed = 1; seed <= 3; ++seed)
        {
            std::mt19937 rng (seed * 2654435761u);
            std::uniform_real_distribution<float> sig (-0.5f, 0.5f);
            std::uniform_int_distribution<int> blockSize (1, c.maxBlock);
            std::uniform_real_distribution<float> trimDb (-12.0f, 12.0f);
            const double rate = seed == 2 ? 192000.0 : 48000.0;

            OutputStage stage;
            stage.reset (rate, c.autoStartsOn);
            stage.resetTrim (0, rate, 0.0f);
            stage.resetTrim (1, rate, seed == 3 ? 3.0f : 0.0f);

            Reference ref;
            ref.smoothing = stage.smoothing;
            ref.mixStep = stage.mixStep;
            ref.autoMix = stage.autoMix;
            ref.trims = stage.trims;

            bool autoOn = c.autoStartsOn;
            int position = 0;
            double residual = 0.0, worst = 0.0;  // sum of squared differences, largest difference
            long finiteSamples = 0;
            for (int block = 0; block < 80; ++block)
            {
                if (c.autoSwitchEvery > 0 && block > 0 && block % c.autoSwitchEvery == 0)
                    autoOn = ! autoOn;
                if (c.trimsMove && block % 7 == 2)
                {
                    const int d = block % 2;
                    const float t = trimDb (rng);
                    stage.setTrimTarget (d, t);
                    ref.trims[(size_t) d].retarget (OutputStage::trimGain (t));
                }

                const int n = blockSize (rng);
                std::vector<float> in[2], out[2], expect[2];
                for (int ch = 0; ch < 2; ++ch)
                {
                    in[ch].resize ((size_t) n);
                    out[ch].resize ((size_t) n);
                    for (int i = 0; i < n; ++i)
                    {
                        const int at = position + i;
                        const bool silent = c.silentStretches && (at / 20000) % 3 == 1;
                        float v = silent ? 0.0f : sig (rng);
                        if (c.overflow && at >= 5000 && at < 5010)
                            v = at % 2 ? 3.0e19f : -std::numeric_limits<float>::infinity();
                        in[ch][(size_t) i] = v;
                        out[ch][(size_t) i] = shaped (c.shape, v, at);
                    }
                    expect[ch] = out[ch];
                }

                const float* inPtr[] = { in[0].data(), in[1].data() };
                float* outPtr[] = { out[0].data(), out[1].data() };
                float* expectPtr[] = { expect[0].data(), expect[1].data() };

                stage.recordInput (inPtr, c.channels, n);
                stage.apply (outPtr, c.channels, n, c.latency, autoOn);
                stage.meter (outPtr, c.channels, n);

                ref.record (inPtr, c.channels, n);
                ref.apply (expectPtr, c.channels, n, c.latency, autoOn);
                ref.meter (expectPtr, c.channels, n);

                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        const float got = out[ch][(size_t) i], want = expect[ch][(size_t) i];
                        if (! (std::isfinite (got) && std::isfinite (want)))
                        {
                            ASSERT_TRUE (same (got, want) || (std::isnan (got) && std::isnan (want)))
                                << got << " vs " << want << ", seed " << seed << ", block " << block << ", sample " << i;
                            continue;
                        }
                        const double d = (double) got - (double) want;
                        residual += d * d;
                        worst = std::max (worst, std::abs (d));
                        ++finiteSamples;
                    }
                ASSERT_TRUE (near (stage.inputAverage, ref.inputAverage, kRelative) && near (stage.outputAverage, ref.outputAverage, kRelative))
                    << "averages " << stage.inputAverage << ", " << stage.outputAverage << " vs " << ref.inputAverage << ", "
                    << ref.outputAverage << ", seed " << seed << ", block " << block;
                ASSERT_TRUE (near (stage.matchGain, ref.matchGain, kRelative)) << "match gain " << stage.matchGain << " vs " << ref.matchGain
                                                                               << ", seed " << seed << ", block " << block;
                ASSERT_TRUE (same (stage.autoMix, ref.autoMix)) << "mix, seed " << seed << ", block " << block;
                ASSERT_EQ (stage.ringPosition, ref.ringPosition);
                ASSERT_EQ (std::memcmp (stage.ring.data(), ref.ring.data(), sizeof (float) * stage.ring.size()), 0)
                    << "ring, seed " << seed << ", block " << block;
                for (int d = 0; d < 2; ++d)
                    ASSERT_TRUE (same (stage.trims[(size_t) d].current, ref.trims[(size_t) d].current)
                                 && stage.trims[(size_t) d].remaining == ref.trims[(size_t) d].remaining)
                        << "trim " << d << ", seed " << seed << ", block " << block;
                if (block % 3 == 0)
                    for (int m = 0; m < 2; ++m)
                    {
                        const float got = stage.takePeak (m), want = ref.takePeak (m);
                        ASSERT_TRUE (near (got, want, kRelative)) << "meter " << m << ": " << got << " vs " << want << ", block " << block;
                    }

                position += n;
            }

            const double rms = std::sqrt (residual / (double) std::max (finiteSamples, 1L));
            const double nullDb = rms > 0.0 ? 20.0 * std::log10 (rms) : -400.0;
            EXPECT_LT (nullDb, kNullDb) << "seed " << seed << ": the difference is " << nullDb << " dBFS (largest "
                                        << worst << ")";
        }
    }
}
