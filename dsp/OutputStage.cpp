#include "OutputStage.h"

#include <algorithm>
#include <cmath>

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

    for (int j = 0; j < numSamples; ++j)
        ring[ringIndex (ringPosition, j, 0)] = pairPower (channels, numChannels, j);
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

        x0[j] = static_cast<float> ((a * static_cast<double> (x0[j])) * static_cast<double> (trims[0].next()));
        if (x1 != nullptr)
            x1[j] = static_cast<float> ((a * static_cast<double> (x1[j])) * static_cast<double> (trims[1].next()));
    }

    ringPosition = (int) ringIndex (ringPosition, numSamples, 0);
}

void OutputStage::meter (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    for (int m = 0; m < kDecks; ++m)
    {
        const float* x = channels[numChannels >= 2 ? m : 0];
        float v = 0.0f;
        for (int i = 0; i < numSamples; ++i)
            v = std::max (v, std::abs (x[i]));
        raisePeak (meterPeak[(size_t) m], v);
    }
}

} // namespace fw::merrow
