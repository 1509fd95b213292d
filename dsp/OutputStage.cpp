#include "OutputStage.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

double OutputStage::matchGainOf (double inputAverage, double outputAverage) noexcept
{
    const double g = std::clamp (std::sqrt (inputAverage / outputAverage), kMinMatchGain, kMaxMatchGain);
    return std::abs (g - 1.0) < 0.00001 ? 1.0 : g;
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
    if (tableSmoothing != smoothing)
        makeTables();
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

void OutputStage::makeTables() noexcept
{
    const double r = 1.0 - smoothing;
    for (int m = 0; m <= kRun; ++m)
        decay[(size_t) m] = std::pow (r, (double) m);
    for (int i = 0; i < kRun; ++i)
        weights[(size_t) i] = smoothing * decay[(size_t) (kRun - 1 - i)];
    tableSmoothing = smoothing;
}

void OutputStage::apply (float* const* channels, int numChannels, int numSamples,
                         int latencySamples, bool autoOn) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const int L = std::clamp (latencySamples, 0, kRingSize - 1);
    const double T = autoOn ? 1.0 : 0.0;
    const bool tablesFit = tableSmoothing == smoothing;

    // AUTO standing fully off or fully on (its mix at its end) takes the
    // run-wise forms; a gliding mix, running trims, silence and broken
    // input take the per-sample form, run by run.
    for (int from = 0; from < numSamples; from += kRun)
    {
        const int n = std::min (kRun, numSamples - from);
        const bool done = tablesFit && autoMix == T
                       && (T == 0.0 ? runWhileOff (channels, numChannels, from, n, L)
                                    : runWhileOn (channels, numChannels, from, n, L));
        if (! done)
            applySamples (channels, numChannels, from, from + n, L, T);
    }

    ringPosition = (int) ringIndex (ringPosition, numSamples, 0);
}

void OutputStage::applySamples (float* const* channels, int numChannels, int from, int to, int L, double T) noexcept
{
    const double coefficient = smoothing;
    float* x0 = channels[0];
    float* x1 = numChannels >= 2 ? channels[1] : nullptr;

    // Local copies of the trims: the samples written below cannot alias them.
    auto trim0 = trims[0], trim1 = trims[1];

    for (int j = from; j < to; ++j)
    {
        const double p = static_cast<double> (pairPower (channels, numChannels, j));
        const double q = static_cast<double> (ring[ringIndex (ringPosition, j, L)]);

        inputAverage += coefficient * (q - inputAverage);
        outputAverage += coefficient * (p - outputAverage);

        if (inputAverage > kSilence && outputAverage > kSilence)
            matchGain = matchGainOf (inputAverage, outputAverage);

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
}

void OutputStage::gatherPowers (const float* const* channels, int numChannels, int from, int n, int L, float* pairs) const noexcept
{
    int done = 0;
    while (done < n)
    {
        const int at = (int) ringIndex (ringPosition, from + done, L);
        const int run = std::min (n - done, kRingSize - at);
        for (int k = 0; k < run; ++k)
            pairs[2 * (done + k)] = ring[(size_t) (at + k)];
        done += run;
    }

    const float* x0 = channels[0] + from;
    if (numChannels >= 2)
    {
        const float* x1 = channels[1] + from;
        for (int k = 0; k < n; ++k)
            pairs[2 * k + 1] = x0[k] * x0[k] + x1[k] * x1[k];
    }
    else
    {
        for (int k = 0; k < n; ++k)
            pairs[2 * k + 1] = x0[k] * x0[k];
    }
}

void OutputStage::applyTrims (float* const* channels, int numChannels, int from, int n) noexcept
{
    for (int c = 0; c < std::min (numChannels, kDecks); ++c)
    {
        float* x = channels[c] + from;
        auto trim = trims[(size_t) c];  // a local copy: the samples cannot alias it
        if (trim.isRunning())
        {
            for (int j = 0; j < n; ++j)
                x[j] = static_cast<float> (static_cast<double> (x[j]) * static_cast<double> (trim.next()));
            trims[(size_t) c] = trim;
        }
        else
        {
            const auto t = static_cast<double> (trim.target);  // what next() returns
            for (int j = 0; j < n; ++j)
                x[j] = static_cast<float> (static_cast<double> (x[j]) * t);
        }
    }
}

bool OutputStage::runWhileOff (float* const* channels, int numChannels, int from, int n, int L) noexcept
{
    // AUTO is off and its mix stands at 0: the applied gain (match gain − 1)
    // × 0 + 1 is exactly 1 for any finite match gain, so the output is each
    // sample times its trim. The averages must still arrive where the
    // per-sample recursion would leave them (switching AUTO on finds them
    // there), and a one-pole over the run is, in closed form,
    //     y_n = r^n · y_0 + Σ_k smoothing · r^(n−1−k) · x_k,
    // a dot product with the weights table. The match gain then follows the
    // run's last sample. That is only so when that sample has signal on both
    // sides and everything is finite (a match gain that is not a number does
    // reach the output); otherwise the per-sample form runs.
    if (std::isnan (matchGain))
        return false;

    alignas (16) float pairs[2 * kRun];
    gatherPowers (channels, numChannels, from, n, L, pairs);

    const double* w = weights.data() + (kRun - n);
    double in = 0.0, out = 0.0;
   #if defined (__SSE2__)
    // Four running sums of (ring, output) pairs; the order only moves the
    // last bits.
    __m128d acc[4] = { _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd() };
    int k = 0;
    for (; k + 4 <= n; k += 4)
        for (int u = 0; u < 4; ++u)
        {
            const __m128d x = _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pairs + 2 * (k + u)))));
            acc[u] = _mm_add_pd (acc[u], _mm_mul_pd (_mm_set1_pd (w[k + u]), x));
        }
    const __m128d sum = _mm_add_pd (_mm_add_pd (acc[0], acc[1]), _mm_add_pd (acc[2], acc[3]));
    alignas (16) double lanes[2];
    _mm_store_pd (lanes, sum);
    in = lanes[0];
    out = lanes[1];
   #else
    int k = 0;
   #endif
    for (; k < n; ++k)
    {
        in += w[k] * static_cast<double> (pairs[2 * k]);
        out += w[k] * static_cast<double> (pairs[2 * k + 1]);
    }
    in += decay[(size_t) n] * inputAverage;
    out += decay[(size_t) n] * outputAverage;

    if (! (std::isfinite (in) && std::isfinite (out) && in > kSilence && out > kSilence))
        return false;

    inputAverage = in;
    outputAverage = out;
    matchGain = matchGainOf (in, out);

    applyTrims (channels, numChannels, from, n);
    return true;
}

bool OutputStage::runWhileOn (float* const* channels, int numChannels, int from, int n, int L) noexcept
{
    // AUTO is on and its mix stands at 1, the trims are steady: every
    // sample's gain is (match gain − 1) + 1, its match gain worked out from
    // that sample's averages. The per-sample recursion y += s·(x − y) waits
    // for each result before the next; here it is taken four samples at a
    // time, y_(t+m) = r^m · y_t + S_m with S_m = r·S_(m−1) + s·x_(t+m), so
    // only one multiply and add per four samples waits for the one before,
    // and both averages go in the two lanes of one vector. Then the match
    // gains (a divide, a square root, the limits) are independent of each
    // other, two at a time. A run with a sample short of signal on either
    // side, or with anything not finite, takes the per-sample form, which
    // keeps the previous match gain there.
    if (trims[0].isRunning() || trims[1].isRunning())
        return false;

    alignas (16) float pairs[2 * kRun];
    alignas (16) double averages[2 * kRun];  // (input, output) after each sample
    gatherPowers (channels, numChannels, from, n, L, pairs);

    const double s = smoothing;
    const double r1 = decay[1], r2 = decay[2], r3 = decay[3], r4 = decay[4];
    bool allSignal = true;

   #if defined (__SSE2__)
    const __m128d vs = _mm_set1_pd (s), v1 = _mm_set1_pd (r1), v2 = _mm_set1_pd (r2),
                  v3 = _mm_set1_pd (r3), v4 = _mm_set1_pd (r4);
    const auto load = [&pairs] (int k)
    {
        return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (pairs + 2 * k))));
    };
    __m128d y = _mm_set_pd (outputAverage, inputAverage);
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128d S1 = _mm_mul_pd (vs, load (k));
        const __m128d S2 = _mm_add_pd (_mm_mul_pd (v1, S1), _mm_mul_pd (vs, load (k + 1)));
        const __m128d S3 = _mm_add_pd (_mm_mul_pd (v1, S2), _mm_mul_pd (vs, load (k + 2)));
        const __m128d S4 = _mm_add_pd (_mm_mul_pd (v1, S3), _mm_mul_pd (vs, load (k + 3)));
        _mm_store_pd (averages + 2 * k, _mm_add_pd (_mm_mul_pd (v1, y), S1));
        _mm_store_pd (averages + 2 * k + 2, _mm_add_pd (_mm_mul_pd (v2, y), S2));
        _mm_store_pd (averages + 2 * k + 4, _mm_add_pd (_mm_mul_pd (v3, y), S3));
        y = _mm_add_pd (_mm_mul_pd (v4, y), S4);
        _mm_store_pd (averages + 2 * k + 6, y);
    }
    for (; k < n; ++k)
    {
        y = _mm_add_pd (_mm_mul_pd (v1, y), _mm_mul_pd (vs, load (k)));
        _mm_store_pd (averages + 2 * k, y);
    }
   #else
    double yi = inputAverage, yo = outputAverage;
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        double Si = s * (double) pairs[2 * k], So = s * (double) pairs[2 * k + 1];
        double S[4][2];
        S[0][0] = Si; S[0][1] = So;
        for (int m = 1; m < 4; ++m)
        {
            S[m][0] = r1 * S[m - 1][0] + s * (double) pairs[2 * (k + m)];
            S[m][1] = r1 * S[m - 1][1] + s * (double) pairs[2 * (k + m) + 1];
        }
        const double rm[4] = { r1, r2, r3, r4 };
        for (int m = 0; m < 4; ++m)
        {
            averages[2 * (k + m)] = rm[m] * yi + S[m][0];
            averages[2 * (k + m) + 1] = rm[m] * yo + S[m][1];
        }
        yi = averages[2 * (k + 3)];
        yo = averages[2 * (k + 3) + 1];
    }
    for (; k < n; ++k)
    {
        yi = r1 * yi + s * (double) pairs[2 * k];
        yo = r1 * yo + s * (double) pairs[2 * k + 1];
        averages[2 * k] = yi;
        averages[2 * k + 1] = yo;
    }
   #endif

    // Every average above silence and finite (a comparison with a value
    // that is not a number is false).
   #if defined (__SSE2__)
    {
        const __m128d silence = _mm_set1_pd (kSilence), largest = _mm_set1_pd (std::numeric_limits<double>::max());
        __m128d ok = _mm_castsi128_pd (_mm_set1_epi32 (-1));
        for (int j = 0; j < n; ++j)
        {
            const __m128d v = _mm_load_pd (averages + 2 * j);
            ok = _mm_and_pd (ok, _mm_and_pd (_mm_cmpgt_pd (v, silence), _mm_cmple_pd (v, largest)));
        }
        allSignal = _mm_movemask_pd (ok) == 3;
    }
   #else
    for (int j = 0; j < 2 * n; ++j)
        allSignal = allSignal && averages[j] > kSilence && averages[j] <= std::numeric_limits<double>::max();
   #endif
    if (! allSignal)
        return false;

    float* x0 = channels[0] + from;
    float* x1 = numChannels >= 2 ? channels[1] + from : nullptr;
    const auto t0 = static_cast<double> (trims[0].target), t1 = static_cast<double> (trims[1].target);
    double g = matchGain;
    int j = 0;
   #if defined (__SSE2__)
    // Two samples at a time: the same divide, square root, limits and snap
    // as below, lane by lane (every value is finite and positive here).
    const __m128d lo = _mm_set1_pd (kMinMatchGain), hi = _mm_set1_pd (kMaxMatchGain), one = _mm_set1_pd (1.0),
                  snap = _mm_set1_pd (0.00001), absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)),
                  vt0 = _mm_set1_pd (t0), vt1 = _mm_set1_pd (t1);
    const auto loadPair = [] (const float* x)
    {
        return _mm_cvtps_pd (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (x))));
    };
    const auto storePair = [] (float* x, __m128d v)
    {
        _mm_store_sd (reinterpret_cast<double*> (x), _mm_castps_pd (_mm_cvtpd_ps (v)));
    };
    for (; j + 2 <= n; j += 2)
    {
        const __m128d first = _mm_load_pd (averages + 2 * j), second = _mm_load_pd (averages + 2 * j + 2);
        const __m128d in = _mm_unpacklo_pd (first, second), out = _mm_unpackhi_pd (first, second);
        __m128d gains = _mm_min_pd (_mm_max_pd (_mm_sqrt_pd (_mm_div_pd (in, out)), lo), hi);
        const __m128d near = _mm_cmplt_pd (_mm_and_pd (_mm_sub_pd (gains, one), absMask), snap);
        gains = _mm_or_pd (_mm_and_pd (near, one), _mm_andnot_pd (near, gains));
        const __m128d a = _mm_add_pd (_mm_sub_pd (gains, one), one);
        storePair (x0 + j, _mm_mul_pd (_mm_mul_pd (a, loadPair (x0 + j)), vt0));
        if (x1 != nullptr)
            storePair (x1 + j, _mm_mul_pd (_mm_mul_pd (a, loadPair (x1 + j)), vt1));
        g = _mm_cvtsd_f64 (_mm_unpackhi_pd (gains, gains));
    }
   #endif
    for (; j < n; ++j)
    {
        g = matchGainOf (averages[2 * j], averages[2 * j + 1]);
        const double a = (g - 1.0) + 1.0;  // (g − 1) × mix + 1 with the mix at 1
        x0[j] = static_cast<float> ((a * static_cast<double> (x0[j])) * t0);
        if (x1 != nullptr)
            x1[j] = static_cast<float> ((a * static_cast<double> (x1[j])) * t1);
    }

    inputAverage = averages[2 * (n - 1)];
    outputAverage = averages[2 * (n - 1) + 1];
    matchGain = g;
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
