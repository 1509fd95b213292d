#include "OutputStage.h"

#include <algorithm>
#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace fw::merrow
{

namespace
{
// (position + offset − back) mod ring size; unsigned so that no block length
// can overflow, and the ring size divides 2^32.
inline size_t ringIndex (int position, int offset, int back) noexcept
{
    const unsigned i = (unsigned) position + (unsigned) offset - (unsigned) back;
    return (size_t) (i & (unsigned) (OutputStage::kRingSize - 1));
}
} // namespace

float OutputStage::trimGain (float trimDb) noexcept
{
    if (std::abs (trimDb) < 0.001f)
        return 1.0f;
    return std::pow (10.0f, 0.05f * trimDb);
}

float OutputStage::pairPower (const float* const* channels, int numChannels, int index) noexcept
{
    const float x0 = channels[0][index];
    if (numChannels < 2)
        return x0 * x0;
    const float x1 = channels[1][index];
    return x0 * x0 + x1 * x1;
}

void OutputStage::reset (double hostRate, bool autoOn) noexcept
{
    ring.fill (0.0f);
    ringPosition = 0;
    inputAverage = 0.0;
    outputAverage = 0.0;
    matchGain = 1.0;
    smoothing = 1.0 - std::exp (-1.0 / hostRate);
    mixStep = 1.0 / (hostRate * 0.05);
    autoMix = autoOn ? 1.0 : 0.0;
}

void OutputStage::resetTrim (int deck, double hostRate, float trimDb) noexcept
{
    auto& t = trims[(size_t) deck];
    t.target = trimGain (trimDb);
    t.reset (static_cast<int> (std::floor (hostRate * 0.02)));
}

void OutputStage::setTrimTarget (int deck, float trimDb) noexcept
{
    trims[(size_t) deck].retarget (trimGain (trimDb));
}

void OutputStage::recordInput (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1)
        return;

    // In runs that do not wrap round the ring, so that the compiler can do
    // several sample pairs per instruction (the same products and sum each).
    const float* x0 = channels[0];
    const float* x1 = numChannels >= 2 ? channels[1] : nullptr;
    int done = 0;
    while (done < numSamples)
    {
        const int at = (int) ringIndex (ringPosition, done, 0);
        const int run = std::min (numSamples - done, kRingSize - at);
        float* out = ring.data() + at;
        const float* a = x0 + done;
        if (x1 != nullptr)
        {
            const float* b = x1 + done;
            for (int j = 0; j < run; ++j)
                out[j] = a[j] * a[j] + b[j] * b[j];
        }
        else
        {
            for (int j = 0; j < run; ++j)
                out[j] = a[j] * a[j];
        }
        done += run;
    }
}

void OutputStage::apply (float* const* channels, int numChannels, int numSamples,
                         int latencySamples, bool autoOn) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const int L = std::clamp (latencySamples, 0, kRingSize - 1);
    const double T = autoOn ? 1.0 : 0.0;
    const double coefficient = smoothing;

    float* x0 = channels[0];
    float* x1 = numChannels >= 2 ? channels[1] : nullptr;

    if (autoMix == 0.0 && T == 0.0 && applyWhileOff (channels, numChannels, numSamples, L))
        return;

    // Local copies of the trims: the samples written below cannot alias them.
    auto trim0 = trims[0], trim1 = trims[1];

    for (int j = 0; j < numSamples; ++j)
    {
        const double p = static_cast<double> (pairPower (channels, numChannels, j));
        const double q = static_cast<double> (ring[ringIndex (ringPosition, j, L)]);

        inputAverage += coefficient * (q - inputAverage);
        outputAverage += coefficient * (p - outputAverage);

        if (inputAverage > kSilence && outputAverage > kSilence)
        {
            matchGain = std::clamp (std::sqrt (inputAverage / outputAverage), kMinMatchGain, kMaxMatchGain);
            if (std::abs (matchGain - 1.0) < 0.00001)
                matchGain = 1.0;
        }

        if (autoMix < T)
            autoMix = std::min (autoMix + mixStep, T);
        else
            autoMix = std::max (autoMix - mixStep, T);

        const double a = (matchGain - 1.0) * autoMix + 1.0;

        x0[j] = static_cast<float> ((a * static_cast<double> (x0[j])) * static_cast<double> (trim0.next()));
        if (x1 != nullptr)
            x1[j] = static_cast<float> ((a * static_cast<double> (x1[j])) * static_cast<double> (trim1.next()));
    }

    trims[0] = trim0;
    trims[1] = trim1;

    ringPosition = (int) ringIndex (ringPosition, numSamples, 0);
}

bool OutputStage::applyWhileOff (float* const* channels, int numChannels, int numSamples, int L) noexcept
{
    // AUTO is off and its mix has reached 0, where it stays for the whole
    // block: the applied gain (match gain − 1) × 0 + 1 is exactly 1 for any
    // finite match gain, so the output is each sample times its trim. The
    // averages still run sample by sample (switching AUTO on later must find
    // them where the full loop would have left them), but the match gain,
    // which depends only on the averages of the sample it is taken at, is
    // worked out once: at the block's last sample with signal on both sides.
    // The match gain is not a number only when both averages have overflowed
    // (∞/∞); then the applied gain is not 1. An average that once overflows
    // stays infinite or becomes not a number for good, so when either ends
    // the block other than finite, the full loop runs instead (nothing has
    // been changed yet).
    if (std::isnan (matchGain))
        return false;

    const double coefficient = smoothing;
    double in = inputAverage, out = outputAverage;
    double lastIn = 0.0, lastOut = 0.0;
    bool anySignal = false;

    for (int j = 0; j < numSamples; ++j)
    {
        const double p = static_cast<double> (pairPower (channels, numChannels, j));
        const double q = static_cast<double> (ring[ringIndex (ringPosition, j, L)]);

        in += coefficient * (q - in);
        out += coefficient * (p - out);

        if (in > kSilence && out > kSilence)
        {
            lastIn = in;
            lastOut = out;
            anySignal = true;
        }
    }

    if (! (std::isfinite (in) && std::isfinite (out)))
        return false;

    inputAverage = in;
    outputAverage = out;

    if (anySignal)
    {
        matchGain = std::clamp (std::sqrt (lastIn / lastOut), kMinMatchGain, kMaxMatchGain);
        if (std::abs (matchGain - 1.0) < 0.00001)
            matchGain = 1.0;
    }

    for (int c = 0; c < std::min (numChannels, kDecks); ++c)
    {
        float* x = channels[c];
        auto trim = trims[(size_t) c];  // a local copy: the samples cannot alias it
        if (trim.isRunning())
        {
            for (int j = 0; j < numSamples; ++j)
                x[j] = static_cast<float> (static_cast<double> (x[j]) * static_cast<double> (trim.next()));
            trims[(size_t) c] = trim;
        }
        else
        {
            const auto t = static_cast<double> (trim.target);  // what next() returns
            for (int j = 0; j < numSamples; ++j)
                x[j] = static_cast<float> (static_cast<double> (x[j]) * t);
        }
    }

    ringPosition = (int) ringIndex (ringPosition, numSamples, 0);
    return true;
}

void OutputStage::meter (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    for (int m = 0; m < kDecks; ++m)
    {
        const float* x = channels[numChannels >= 2 ? m : 0];
        float v = 0.0f;
        int i = 0;
       #if defined (__SSE2__)
        // Four running maxima instead of one: the largest value is the same
        // in any order. _mm_max_ps (a, v) keeps v when a is not a number,
        // as std::max (v, a) does, so such samples are skipped alike.
        const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 v4 = _mm_setzero_ps();
        for (; i + 4 <= numSamples; i += 4)
            v4 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), absMask), v4);
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v4);
        for (float lane : lanes)
            v = std::max (v, lane);
       #endif
        for (; i < numSamples; ++i)
            v = std::max (v, std::abs (x[i]));
        raisePeak (meterPeak[(size_t) m], v);
    }
}

} // namespace fw::merrow
