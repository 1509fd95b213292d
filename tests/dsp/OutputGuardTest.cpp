#include "dsp/OutputGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kAbove1000 = std::nextafter (1000.0f, kInf);

// The part of juce::AudioBuffer<float> the guard uses, with counters so the
// tests can see whether the buffer was inspected.
template <bool WithReadPointer>
struct FakeBufferT
{
    std::vector<std::vector<float>> data;
    int samples = 0;
    bool cleared = false;
    mutable int reads = 0;

    FakeBufferT (int channels, int n, float fill = 0.25f)
        : data ((size_t) channels, std::vector<float> ((size_t) n, fill)), samples (n) {}

    int getNumChannels() const { return (int) data.size(); }
    int getNumSamples() const { return samples; }
    float* getWritePointer (int ch) { ++reads; cleared = false; return data[(size_t) ch].data(); }
    const float* getReadPointer (int ch) const requires WithReadPointer { ++reads; return data[(size_t) ch].data(); }
    bool hasBeenCleared() const { return cleared; }
    void clear()
    {
        if (! cleared)
            for (auto& c : data)
                std::fill (c.begin(), c.end(), 0.0f);
        cleared = true;
    }

    bool allZero() const
    {
        for (auto& c : data)
            for (float x : c)
                if (x != 0.0f || std::signbit (x))
                    return false;
        return true;
    }
};

using FakeBuffer = FakeBufferT<true>;

} // namespace

TEST (OutputGuard, ASampleFailsBeyondAThousandEitherWayOrWhenNotFinite)
{
    struct Case { float x; bool fails; };
    const Case cases[] = {
        { 0.0f, false }, { -0.0f, false }, { 1.0f, false }, { -1.0f, false },
        { std::numeric_limits<float>::denorm_min(), false },
        { 1000.0f, false }, { -1000.0f, false }, { std::nextafter (1000.0f, 0.0f), false },
        { kAbove1000, true }, { -kAbove1000, true }, { 1001.0f, true },
        { std::numeric_limits<float>::max(), true }, { -std::numeric_limits<float>::max(), true },
        { kInf, true }, { -kInf, true }, { kNaN, true }, { -kNaN, true },
        { std::numeric_limits<float>::signaling_NaN(), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fw::OutputGuard::sampleFails (c.x), c.fails) << c.x;

    // A block gives the same answer wherever the sample stands: every lane
    // of the four-at-a-time check and the tail after it.
    for (const auto& c : cases)
        for (int length = 1; length <= 11; ++length)
            for (int at = 0; at < length; ++at)
            {
                std::vector<float> x ((size_t) length, -999.0f);
                x[(size_t) at] = c.x;
                const float* chans[] = { x.data() };
                EXPECT_EQ (fw::OutputGuard::passes (chans, 1, length), ! c.fails) << c.x << " at " << at << " of " << length;
            }

    EXPECT_NEAR (kAbove1000, 1000.00006f, 1e-5f);
}

TEST (OutputGuard, ChecksEveryChannelOfRawBlocks)
{
    std::vector<float> a (64, 0.5f), b (64, -0.5f), c (64, 1000.0f), d (64, -1000.0f);
    float* chans[] = { a.data(), b.data(), c.data(), d.data() };

    EXPECT_TRUE (fw::OutputGuard::passes (chans, 4, 64));
    d[63] = kNaN;
    EXPECT_FALSE (fw::OutputGuard::passes (chans, 4, 64));
    EXPECT_TRUE (fw::OutputGuard::passes (chans, 3, 64));   // the bad channel is not part of the block
    EXPECT_TRUE (fw::OutputGuard::passes (chans, 4, 63));   // nor is the bad sample
    EXPECT_TRUE (fw::OutputGuard::passes (chans, 0, 64));
    EXPECT_TRUE (fw::OutputGuard::passes (chans, 4, 0));
    EXPECT_TRUE (fw::OutputGuard::passes (nullptr, 4, 64));
}

// The scope at the end of a block: a healthy block passes untouched; a
// single bad sample anywhere silences every channel before the recovery runs.
TEST (OutputGuard, ScopeSilencesBrokenBlocksAndRecovers)
{
    struct Case { const char* name; int channel; int index; float value; bool fails; };
    const Case cases[] = {
        { "peak exactly 1000", 1, 10, 1000.0f, false },
        { "peak exactly -1000", 0, 0, -1000.0f, false },
        { "next float above 1000", 0, 5, kAbove1000, true },
        { "NaN in channel 3", 3, 127, kNaN, true },
        { "infinity in channel 0", 0, 0, -kInf, true },
        { "beyond the processed pair", 2, 64, 5000.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeBuffer buffer (4, 128);
        buffer.data[(size_t) c.channel][(size_t) c.index] = c.value;
        const auto before = buffer.data;

        int recoveries = 0;
        bool silentWhenRecovering = false;
        {
            fw::OutputGuard::Scope guard (buffer, [&] {
                ++recoveries;
                silentWhenRecovering = buffer.allZero();
            });
        }

        EXPECT_EQ (recoveries, c.fails ? 1 : 0);
        if (c.fails)
        {
            EXPECT_TRUE (silentWhenRecovering);
            EXPECT_TRUE (buffer.allZero());
            EXPECT_TRUE (buffer.hasBeenCleared());
        }
        else
        {
            EXPECT_EQ (buffer.data, before);
            EXPECT_FALSE (buffer.hasBeenCleared());
        }
    }
}

// The check runs on every way out, including early returns; an empty buffer
// is never inspected; every failing block triggers its own recovery.
TEST (OutputGuard, ScopeChecksTheBlockOnEveryReturnButNotAnEmptyOne)
{
    int recoveries = 0;
    auto recover = [&] { ++recoveries; };

    auto processBlock = [&] (FakeBuffer& buffer, bool earlyReturn) {
        fw::OutputGuard::Scope guard (buffer, recover);
        if (earlyReturn)
            return;
        buffer.getWritePointer (0)[0] = 1.0f;
    };

    FakeBuffer noChannels (0, 64), noSamples (2, 0);
    processBlock (noChannels, true);
    processBlock (noSamples, true);
    EXPECT_EQ (noChannels.reads + noSamples.reads, 0);
    EXPECT_EQ (recoveries, 0);

    FakeBuffer broken (2, 32, kNaN);
    processBlock (broken, true);
    EXPECT_EQ (recoveries, 1);
    EXPECT_TRUE (broken.allZero());

    for (int block = 0; block < 2; ++block)
    {
        FakeBuffer again (2, 32, kInf);
        processBlock (again, false);
    }
    EXPECT_EQ (recoveries, 3);
}

// A buffer type with no read-only accessor is read through its write pointers.
TEST (OutputGuard, ScopeWorksWithWritePointersOnly)
{
    FakeBufferT<false> buffer (3, 16);
    buffer.data[2][15] = kNaN;
    int recoveries = 0;
    {
        fw::OutputGuard::Scope guard (buffer, [&] { ++recoveries; });
    }
    EXPECT_EQ (recoveries, 1);
    EXPECT_TRUE (buffer.allZero());
}
