#include "MerrowDeck.h"

#include <algorithm>
#include <cmath>

namespace fw::merrow
{

namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFiveHzAngular = 31.41592653589793;
constexpr double kBellAlphaDivisor = 1.5360243706176968;

inline double designAngular (double f, double fs) noexcept
{
    return f < 5.0 ? kFiveHzAngular : kTwoPi * std::min (f, 0.47 * fs);
}
} // namespace

void MerrowDeck::setTargets (const std::array<double, kBands>& frequenciesHz,
                             const std::array<double, kBands>& gainsDb) noexcept
{
    for (int i = 0; i < kBands; ++i)
    {
        gainRamps[(size_t) i].retarget (gainsDb[(size_t) i]);
        freqRamps[(size_t) i].retarget (std::log2 (std::max (frequenciesHz[(size_t) i], 1.0)));
    }
}

void MerrowDeck::designBand (int band, double g, double f, double fs, BandSection& s) noexcept
{
    const double w = designAngular (f, fs);

    if (band == 0 || band == 3)
    {
        const double A = std::pow (10.0, g / 20.0);
        const double r = std::sqrt (A);
        const double K = w / std::tan (w / (2.0 * fs));

        if (band == 0)
        {
            const double d = w / r + K;
            s.b0 = (r * w + K) / d;
            s.b1 = (r * w - K) / d;
            s.a1 = (w / r - K) / d;
        }
        else
        {
            const double d = r * w + K;
            s.b0 = A * (w / r + K) / d;
            s.b1 = A * (w / r - K) / d;
            s.a1 = (r * w - K) / d;
        }
        s.b2 = 0.0;
        s.a2 = 0.0;
        return;
    }

    const double A = std::pow (10.0, g / 40.0);
    const double w0 = w / fs;
    const double alpha = std::sin (w0) / kBellAlphaDivisor;
    const double c = std::cos (w0);
    const double a0 = 1.0 + alpha / A;
    s.b0 = (1.0 + alpha * A) / a0;
    s.b1 = -2.0 * c / a0;
    s.b2 = (1.0 - alpha * A) / a0;
    s.a1 = -2.0 * c / a0;
    s.a2 = (1.0 - alpha / A) / a0;
}

void MerrowDeck::design() noexcept
{
    for (int i = 0; i < kBands; ++i)
    {
        auto& s = sections[(size_t) i];
        const double g = gainRamps[(size_t) i].current;

        if (std::abs (g) < 0.001)
        {
            s.setIdentity();
            active[(size_t) i] = false;
            continue;
        }

        active[(size_t) i] = true;
        designBand (i, g, std::exp2 (freqRamps[(size_t) i].current), sampleRate, s);
    }
}

bool MerrowDeck::anyRampRunning() const noexcept
{
    for (int i = 0; i < kBands; ++i)
        if (gainRamps[(size_t) i].isRunning() || freqRamps[(size_t) i].isRunning())
            return true;
    return false;
}

namespace
{
// Runs N cascaded sections sample by sample: each section's output is rounded
// to float before it feeds the next, exactly as when every section runs over
// the whole sub-block in turn, so the result is the same to the bit. Working
// sample-major keeps every state in a register and lets the processor overlap
// one section's recursion with the next section's, since the sections'
// feedback chains are independent of each other.
template <int N>
void runSections (BandSection* const* secs, float* x, int n) noexcept
{
    double b0[N], b1[N], b2[N], a1[N], a2[N], s1[N], s2[N];
    for (int j = 0; j < N; ++j)
    {
        b0[j] = secs[j]->b0; b1[j] = secs[j]->b1; b2[j] = secs[j]->b2;
        a1[j] = secs[j]->a1; a2[j] = secs[j]->a2;
        s1[j] = secs[j]->s1; s2[j] = secs[j]->s2;
    }

    for (int k = 0; k < n; ++k)
    {
        float v = x[k];
        for (int j = 0; j < N; ++j)
        {
            const double in = (double) v;
            const double y = b0[j] * in + s1[j];
            s1[j] = b1[j] * in - a1[j] * y + s2[j];
            s2[j] = b2[j] * in - a2[j] * y;
            v = (float) y;
        }
        x[k] = v;
    }

    for (int j = 0; j < N; ++j)
    {
        secs[j]->s1 = s1[j];
        secs[j]->s2 = s2[j];
    }
}
} // namespace

void MerrowDeck::process (float* samples, int count) noexcept
{
    for (int start = 0; start < count; start += kSubBlock)
    {
        const int n = std::min (kSubBlock, count - start);
        float* x = samples + start;

        if (anyRampRunning())
        {
            for (int i = 0; i < kBands; ++i)
            {
                gainRamps[(size_t) i].skip (n);
                freqRamps[(size_t) i].skip (n);
            }
            design();
        }

        BandSection* live[kBands];
        int numLive = 0;
        for (int i = 0; i < kBands; ++i)
            if (active[(size_t) i])
                live[numLive++] = &sections[(size_t) i];

        switch (numLive)
        {
            case 1: runSections<1> (live, x, n); break;
            case 2: runSections<2> (live, x, n); break;
            case 3: runSections<3> (live, x, n); break;
            case 4: runSections<4> (live, x, n); break;
            default: break;
        }
    }
}

void MerrowDeck::clearStates() noexcept
{
    for (auto& s : sections)
        s.s1 = s.s2 = 0.0;
}

void MerrowDeck::prepare (double rate, int rampSteps) noexcept
{
    sampleRate = rate;
    for (int i = 0; i < kBands; ++i)
    {
        gainRamps[(size_t) i].reset (rampSteps);
        freqRamps[(size_t) i].reset (rampSteps);
    }
    design();
    clearStates();
}

void MerrowDeck::rerate (double rate, int rampSteps) noexcept
{
    sampleRate = rate;
    for (int i = 0; i < kBands; ++i)
    {
        gainRamps[(size_t) i].reset (rampSteps);
        freqRamps[(size_t) i].reset (rampSteps);
    }
    design();
}

std::complex<double> MerrowDeck::response (double frequencyHz) const noexcept
{
    const double w = kTwoPi * frequencyHz / sampleRate;
    std::complex<double> h (1.0, 0.0);
    for (int i = 0; i < kBands; ++i)
        if (active[(size_t) i])
            h *= sections[(size_t) i].response (w);
    return h;
}

double MerrowDeck::responseDb (double frequencyHz) const noexcept
{
    const double w = kTwoPi * frequencyHz / sampleRate;
    double db = 0.0;
    for (int i = 0; i < kBands; ++i)
        if (active[(size_t) i])
            db += 20.0 * std::log10 (std::max (std::abs (sections[(size_t) i].response (w)), 1e-12));
    return db;
}

} // namespace fw::merrow
