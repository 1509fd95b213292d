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
// Two decks' sections side by side in the two lanes of one vector, sample by
// sample across the sections: each lane does exactly the scalar arithmetic of
// runLive below (IEEE operations lane by lane, in the same order, rounding to
// float between sections), so each channel comes out the same to the bit as
// from its own deck. Half the instructions, and one section's recursion
// overlaps the next section's, whose feedback chains are independent.
typedef double Lanes2 __attribute__ ((vector_size (16)));
typedef float Floats2 __attribute__ ((vector_size (8)));

// N sections of deck A and N of deck B, coefficients and state in lanes 0 and 1.
template <int N>
struct SectionLanes
{
    static constexpr std::size_t kSections = (std::size_t) N;
    Lanes2 b0[kSections], b1[kSections], b2[kSections], a1[kSections], a2[kSections], s1[kSections], s2[kSections];

    SectionLanes (BandSection* const* sa, BandSection* const* sb) noexcept
    {
        for (int j = 0; j < N; ++j)
        {
            b0[j] = Lanes2 { sa[j]->b0, sb[j]->b0 };
            b1[j] = Lanes2 { sa[j]->b1, sb[j]->b1 };
            b2[j] = Lanes2 { sa[j]->b2, sb[j]->b2 };
            a1[j] = Lanes2 { sa[j]->a1, sb[j]->a1 };
            a2[j] = Lanes2 { sa[j]->a2, sb[j]->a2 };
            s1[j] = Lanes2 { sa[j]->s1, sb[j]->s1 };
            s2[j] = Lanes2 { sa[j]->s2, sb[j]->s2 };
        }
    }

    void store (BandSection* const* sa, BandSection* const* sb) const noexcept
    {
        for (int j = 0; j < N; ++j)
        {
            sa[j]->s1 = s1[j][0]; sb[j]->s1 = s1[j][1];
            sa[j]->s2 = s2[j][0]; sb[j]->s2 = s2[j][1];
        }
    }
};

template <int N>
void runSectionsPair (BandSection* const* sa, BandSection* const* sb, float* xa, float* xb, int n) noexcept
{
    SectionLanes<N> lanes (sa, sb);
    auto& b0 = lanes.b0; auto& b1 = lanes.b1; auto& b2 = lanes.b2;
    auto& a1 = lanes.a1; auto& a2 = lanes.a2; auto& s1 = lanes.s1; auto& s2 = lanes.s2;

    for (int k = 0; k < n; ++k)
    {
        Floats2 v { xa[k], xb[k] };
        for (int j = 0; j < N; ++j)
        {
            const Lanes2 in = __builtin_convertvector (v, Lanes2);
            const Lanes2 y = b0[j] * in + s1[j];
            s1[j] = b1[j] * in - a1[j] * y + s2[j];
            s2[j] = b2[j] * in - a2[j] * y;
            v = __builtin_convertvector (y, Floats2);
        }
        xa[k] = v[0];
        xb[k] = v[1];
    }

    lanes.store (sa, sb);
}

// The same arithmetic as runSectionsPair, software-pipelined across the
// sections: at step t section j works on sample t − j, taking the float
// output that section j − 1 made of that sample at the previous step. Each
// section still sees its samples in order and does exactly the same
// operations on them, so every lane's results are the same to the bit; but
// within a step the sections no longer wait for each other, and the chain
// from one sample through all sections (float and double conversions
// included) is spread over N steps instead of holding up each sample.
template <int N>
void runSectionsPairPipelined (BandSection* const* sa, BandSection* const* sb, float* xa, float* xb, int n) noexcept
{
    SectionLanes<N> lanes (sa, sb);
    auto& b0 = lanes.b0; auto& b1 = lanes.b1; auto& b2 = lanes.b2;
    auto& a1 = lanes.a1; auto& a2 = lanes.a2; auto& s1 = lanes.s1; auto& s2 = lanes.s2;

    Floats2 v[(std::size_t) N] {};  // v[j]: section j's output at the last step it ran

    const auto section = [&] (int j, Floats2 input) {
        const Lanes2 in = __builtin_convertvector (input, Lanes2);
        const Lanes2 y = b0[j] * in + s1[j];
        s1[j] = b1[j] * in - a1[j] * y + s2[j];
        s2[j] = b2[j] * in - a2[j] * y;
        v[j] = __builtin_convertvector (y, Floats2);
    };

    // Sections run from the last to the first within a step, so that
    // v[j − 1] still holds the previous step's output when section j
    // takes it.
    const int steps = n + N - 1;
    for (int t = 0; t < steps; ++t)
    {
        if (t >= N - 1 && t < n)
        {
            // Steady state: every section has a sample.
            for (int j = N - 1; j > 0; --j)
                section (j, v[j - 1]);
            section (0, Floats2 { xa[t], xb[t] });
        }
        else
        {
            // Filling (t < N − 1) and draining (t ≥ n).
            for (int j = N - 1; j >= 0; --j)
            {
                const int sample = t - j;
                if (sample < 0 || sample >= n)
                    continue;
                section (j, j == 0 ? Floats2 { xa[t], xb[t] } : v[j - 1]);
            }
        }

        if (const int done = t - (N - 1); done >= 0)
        {
            xa[done] = v[N - 1][0];
            xb[done] = v[N - 1][1];
        }
    }

    lanes.store (sa, sb);
}
} // namespace

int MerrowDeck::beginStep (int n, BandSection** live) noexcept
{
    if (anyRampRunning())
    {
        for (int i = 0; i < kBands; ++i)
        {
            gainRamps[(size_t) i].skip (n);
            freqRamps[(size_t) i].skip (n);
        }
        design();
    }

    int numLive = 0;
    for (int i = 0; i < kBands; ++i)
        if (active[(size_t) i])
            live[numLive++] = &sections[(size_t) i];
    return numLive;
}

namespace
{
// One channel: each active section over the whole step in turn.
void runLive (BandSection* const* live, int numLive, float* x, int n) noexcept
{
    for (int j = 0; j < numLive; ++j)
    {
        auto& s = *live[j];
        const double b0 = s.b0, b1 = s.b1, b2 = s.b2, a1 = s.a1, a2 = s.a2;
        double s1 = s.s1, s2 = s.s2;

        for (int k = 0; k < n; ++k)
        {
            const double in = (double) x[k];
            const double y = b0 * in + s1;
            s1 = b1 * in - a1 * y + s2;
            s2 = b2 * in - a2 * y;
            x[k] = (float) y;
        }

        s.s1 = s1;
        s.s2 = s2;
    }
}
} // namespace

void MerrowDeck::process (float* samples, int count) noexcept
{
    for (int start = 0; start < count; start += kSubBlock)
    {
        const int n = std::min (kSubBlock, count - start);
        BandSection* live[kBands];
        const int numLive = beginStep (n, live);
        runLive (live, numLive, samples + start, n);
    }
}

void MerrowDeck::processPair (MerrowDeck& a, float* xa, MerrowDeck& b, float* xb, int count) noexcept
{
    int n = 0;
    for (int start = 0; start < count; start += n)
    {
        // While no ramp runs on either deck the coefficients stay as they
        // are, so the rest of the block is one step (the pipeline fills and
        // drains once instead of every 32 samples).
        const bool steady = ! a.anyRampRunning() && ! b.anyRampRunning();
        n = steady ? count - start : std::min (kSubBlock, count - start);
        BandSection* liveA[kBands];
        BandSection* liveB[kBands];
        const int na = a.beginStep (n, liveA);
        const int nb = b.beginStep (n, liveB);

        if (na != nb)
        {
            runLive (liveA, na, xa + start, n);
            runLive (liveB, nb, xb + start, n);
            continue;
        }

        switch (na)
        {
            case 1: runSectionsPair<1> (liveA, liveB, xa + start, xb + start, n); break;
            case 2: runSectionsPairPipelined<2> (liveA, liveB, xa + start, xb + start, n); break;
            case 3: runSectionsPairPipelined<3> (liveA, liveB, xa + start, xb + start, n); break;
            case 4: runSectionsPairPipelined<4> (liveA, liveB, xa + start, xb + start, n); break;
            default: break;
        }
    }
}

bool MerrowDeck::processPairWithin (MerrowDeck& a, float* xa, MerrowDeck& b, float* xb,
                                    BandSection* beforeA, BandSection* beforeB,
                                    BandSection* afterA, BandSection* afterB, int count) noexcept
{
    if (a.anyRampRunning() || b.anyRampRunning())
        return false;

    const bool before = beforeA != nullptr && beforeB != nullptr;
    const bool after = afterA != nullptr && afterB != nullptr;
    BandSection* liveA[kBands + 2];
    BandSection* liveB[kBands + 2];
    const int first = before ? 1 : 0;
    const int na = a.beginStep (count, liveA + first);  // no ramp: only lists the active sections
    const int nb = b.beginStep (count, liveB + first);
    if (na != nb)
        return false;

    int total = first + na;
    if (before)
    {
        liveA[0] = beforeA;
        liveB[0] = beforeB;
    }
    if (after)
    {
        liveA[total] = afterA;
        liveB[total] = afterB;
        ++total;
    }

    switch (total)
    {
        case 0: break;
        case 1: runSectionsPairPipelined<1> (liveA, liveB, xa, xb, count); break;
        case 2: runSectionsPairPipelined<2> (liveA, liveB, xa, xb, count); break;
        case 3: runSectionsPairPipelined<3> (liveA, liveB, xa, xb, count); break;
        case 4: runSectionsPairPipelined<4> (liveA, liveB, xa, xb, count); break;
        case 5: runSectionsPairPipelined<5> (liveA, liveB, xa, xb, count); break;
        case 6: runSectionsPairPipelined<6> (liveA, liveB, xa, xb, count); break;
        default: break;
    }
    return true;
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
