/*
 * Turns a two-channel block stream into per-bin decibel readings for a display. `push` copies
 * samples into an 8192-sample ring and, every quarter frame, `makeFrame` windows the newest
 * 2^order samples, runs one complex FFT for both channels and stores the louder channel's power
 * per bin in a FIFO slot tagged with its order. `advance` drains every waiting slot into `current`
 * and `tickPeak`, then eases each view's display toward them: the rise rate follows the hop length
 * and the fall rate follows the AVERAGING mode, with the peak shared inside frequency groups. The
 * audio side and the reader meet only in `frames` and `frameOrder`, guarded by the FIFO's indices.
 */
#include "analysis/SpectrumTap.h"

#include <algorithm>
#include <cmath>
#include <complex>

#if defined (__SSE2__)
 #include <xmmintrin.h>
#endif

namespace fwan
{

namespace
{
// Modified Bessel function of the first kind, order 0, by its power series
// Σ ((x/2)^k / k!)². For x up to 16 the terms peak near k = 8 and fall below
// double precision well before k = 60.
double besselI0 (double x) noexcept
{
    const double half = 0.5 * x;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        // Each term is the previous one times ((x/2)/k)², so no power or factorial is ever formed.
        const double f = half / k;
        term *= f * f;
        sum += term;
        // Stops once a term no longer moves the sum in double precision; the 200-step cap bounds
        // the loop for large x.
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

double sanitiseRate (double rate) noexcept
{
    // NaN and infinite rates are replaced as well as non-positive ones.
    return (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;
}

int clampOrder (int order) noexcept
{
    // Keeps `order − kMinOrder` inside 0…3, so indexing `ffts`, `windows` and `windowGain` stays
    // in range even for a stray `requestedOrder` or `frameOrder` value.
    return std::clamp (order, SpectrumTap::kMinOrder, SpectrumTap::kMaxOrder);
}
} // namespace

double SpectrumTap::fallTimeConstant (int response) noexcept
{
    constexpr double kIntTau = 3.6067376022224087;  // 2.5 s / ln 2
    // A response below 0 reads as MOM and one above 2 reads as INT; SHORT and MOM are exactly one
    // half and one quarter of kIntTau.
    switch (std::clamp (response, kMom, kInt))
    {
        case kInt:   return kIntTau;
        case kShort: return 1.8033688011112043;
        default:     return 0.9016844005556022;
    }
}

SpectrumTap::SpectrumTap()
{
    // All four transforms and windows are built here, so an order change in `push` never
    // allocates.
    for (int i = 0; i < kOrders; ++i)
    {
        const int order = kMinOrder + i;
        const int n = 1 << order;
        ffts[(size_t) i] = std::make_unique<juce::dsp::FFT> (order);

        auto& w = windows[(size_t) i];
        w.resize ((size_t) n);
        // Dividing by I0(beta) makes the window exactly 1 at its centre, where x = 0 (k = n/2).
        const double norm = 1.0 / besselI0 (kKaiserBeta);
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
        {
            // x runs from −1 at k = 0 to just under 1 at k = n − 1, so the window is periodic
            // rather than symmetric.
            const double x = 2.0 * k / n - 1.0;
            // The max keeps the square-root argument non-negative at the edge, where x = −1 gives
            // exactly 0.
            const double v = besselI0 (kKaiserBeta * std::sqrt (std::max (1.0 - x * x, 0.0))) * norm;
            w[(size_t) k] = (float) v;
            sum += (double) w[(size_t) k];
        }
        // Because of 2 / sum, a sine of amplitude 1 centred on a bin comes out with power of about
        // 1.
        windowGain[(size_t) i] = (float) (2.0 / sum);
    }

    // Every buffer is sized for order 13, so no order ever reallocates; each FFT buffer holds 8192
    // complex values as interleaved re/im floats.
    ringLeft.assign ((size_t) kRingSize, 0.0f);
    ringRight.assign ((size_t) kRingSize, 0.0f);
    fftLeft.assign ((size_t) kRingSize * 2, 0.0f);
    fftRight.assign ((size_t) kRingSize * 2, 0.0f);
    frames.assign ((size_t) kFifoSlots * kMaxBins, 0.0f);
    // Slots that have not been written yet read as order 13.
    frameOrder.fill (kMaxOrder);
    current.assign ((size_t) kMaxBins, kFloorDb);
    tickPeak.assign ((size_t) kMaxBins, kFloorDb);
    for (auto& v : views)
        v.display.assign ((size_t) kMaxBins, kFloorDb);
}

void SpectrumTap::prepare (double newSampleRate) noexcept
{
    // The FIFO is not touched, so frames made at the old rate can still be drained afterwards.
    sampleRate.store (sanitiseRate (newSampleRate), std::memory_order_release);
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);
    writePos = 0;
    hopCounter = 0;
    requestedOrder.store (kMaxOrder, std::memory_order_release);
}

double SpectrumTap::binHz() const noexcept
{
    // Goes by `viewOrder`, the order of the frames last drained, not by `activeOrder`; for
    // example, 48000 / 4096 ≈ 11.72 Hz.
    return sanitiseRate (sampleRate.load (std::memory_order_acquire)) / (double) (1 << viewOrder);
}

void SpectrumTap::push (const float* left, const float* right, int numSamples) noexcept
{
    blockCounter.fetch_add (1, std::memory_order_acq_rel);

    if (! enabled.load (std::memory_order_acquire))
        return;

    // A new order restarts the hop count but keeps the ring, so the first frame of the new size
    // already uses the samples that are in the ring.
    if (const int wanted = clampOrder (requestedOrder.load (std::memory_order_acquire)); wanted != activeOrder)
    {
        activeOrder = wanted;
        hopCounter = 0;
    }

    if (left == nullptr || numSamples <= 0)
        return;
    if (right == nullptr)
        right = left;

    // Copied in runs that end at the next hop or at the ring's end, a frame
    // made at every hop.
    const int hop = (1 << activeOrder) / 4;
    int done = 0;
    while (done < numSamples)
    {
        // Each run stops at the block end, the next hop or the ring end. Example: writePos 8000,
        // hopCounter 900, hop 1024, 500 samples gives a run of 124 and then a frame. The next run
        // is min(376, 1024, 68) = 68, after which writePos wraps to 0.
        const int run = std::min ({ numSamples - done, hop - hopCounter, kRingSize - writePos });
        std::copy (left + done, left + done + run, ringLeft.data() + writePos);
        std::copy (right + done, right + done + run, ringRight.data() + writePos);
        // The mask works because kRingSize is a power of two; a position of 8192 becomes 0.
        writePos = (writePos + run) & (kRingSize - 1);
        hopCounter += run;
        done += run;

        if (hopCounter >= hop)
        {
            hopCounter = 0;
            makeFrame();
        }
    }
}

void SpectrumTap::makeFrame() noexcept
{
    // A full FIFO (the message thread stalled) drops the new frame and keeps
    // the ones already waiting.
    if (frameFifo.freeSpace() <= 0)
        return;

    const int index = activeOrder - kMinOrder;
    const int n = 1 << activeOrder;
    const int c = n / 2;
    const float* w = windows[(size_t) index].data();

    // Both channels in one complex transform: z = left + i·right. With
    // Z = FFT(z) and Zc = conj(Z[N−k]), left's bin k is (Z + Zc)/2 and
    // right's is (Z − Zc)/2i.
    auto* in = reinterpret_cast<std::complex<float>*> (fftLeft.data());
    auto* out = reinterpret_cast<std::complex<float>*> (fftRight.data());

    // The frame's n samples end at writePos: in at most two runs of the ring,
    // each windowed in a plain loop.
    const int start = (writePos - n) & (kRingSize - 1);
    const int firstRun = std::min (n, kRingSize - start);
    // Writes into the same memory as `in`, as re/im pairs.
    float* interleaved = fftLeft.data();
    const auto windowRun = [interleaved, w] (const float* left, const float* right, int from, int count) noexcept
    {
        for (int k = from; k < from + count; ++k)
        {
            interleaved[2 * k] = left[k - from] * w[k];
            interleaved[2 * k + 1] = right[k - from] * w[k];
        }
    };
    windowRun (ringLeft.data() + start, ringRight.data() + start, 0, firstRun);
    windowRun (ringLeft.data(), ringRight.data(), firstRun, n - firstRun);

    ffts[(size_t) index]->perform (in, out, false);

    // A relaxed load is enough because only this thread stores `writeIndex`; the free-space check
    // above keeps the consumer off this slot.
    const int slot = frameFifo.writeIndex.load (std::memory_order_relaxed);
    float* power = frames.data() + (size_t) slot * kMaxBins;
    const float g = windowGain[(size_t) index];
    // The quarter undoes the factor 2 in Z ± Zc, so l2 · scale is g²·|left bin|².
    const float scale = g * g * 0.25f;

    const auto bin = [out, n, scale] (int k) noexcept
    {
        const auto z = out[k];
        // The mask maps k = 0 back to index 0, so DC pairs with itself, as bin c does (n − c = c).
        const auto zc = std::conj (out[(n - k) & (n - 1)]);
        const float l2 = std::norm (z + zc);
        const float r2 = std::norm (z - zc);
        return scale * std::max (l2, r2);
    };

    power[0] = bin (0);
    int k = 1;
   #if defined (__SSE2__)
    // Bins k and k + 1 at once, with the same operations lane by lane:
    // Z holds out[k], out[k + 1]; Y holds out[n − k], out[n − k − 1].
    {
        const float* bins = reinterpret_cast<const float*> (out);
        const __m128 conj = _mm_set_ps (-1.0f, 1.0f, -1.0f, 1.0f);
        const __m128 vscale = _mm_set1_ps (scale);
        // c is even (at least 512), so these pairs cover bins 1…c and the scalar loop below only
        // runs without SSE2.
        for (; k + 1 <= c; k += 2)
        {
            const __m128 Z = _mm_loadu_ps (bins + 2 * k);
            // This load reads out[n − k − 1] before out[n − k]; the shuffle below swaps the two
            // complex values into the order of Z.
            const __m128 Yr = _mm_loadu_ps (bins + 2 * (n - k - 1));
            const __m128 Y = _mm_mul_ps (_mm_shuffle_ps (Yr, Yr, _MM_SHUFFLE (1, 0, 3, 2)), conj);  // conj (out[n − k]), conj (out[n − k − 1])
            const __m128 A = _mm_add_ps (Z, Y), B = _mm_sub_ps (Z, Y);
            const __m128 A2 = _mm_mul_ps (A, A), B2 = _mm_mul_ps (B, B);
            // re² + im² of each complex value, in lanes 0 and 2.
            const __m128 l2 = _mm_add_ps (A2, _mm_shuffle_ps (A2, A2, _MM_SHUFFLE (2, 3, 0, 1)));
            const __m128 r2 = _mm_add_ps (B2, _mm_shuffle_ps (B2, B2, _MM_SHUFFLE (2, 3, 0, 1)));
            // std::max (l2, r2) keeps l2 unless l2 < r2: so does max (r2, l2).
            const __m128 p = _mm_mul_ps (vscale, _mm_max_ps (r2, l2));
            alignas (16) float lanes[4];
            _mm_store_ps (lanes, p);
            power[k] = lanes[0];
            power[k + 1] = lanes[2];
        }
    }
   #endif
    for (; k <= c; ++k)
        power[k] = bin (k);

    // The order and the power values are written before the release store, so a consumer that sees
    // the new index sees both.
    frameOrder[(size_t) slot] = activeOrder;
    frameFifo.writeIndex.store ((slot + 1) % kFifoSlots, std::memory_order_release);
}

void SpectrumTap::rebuildGroups (View& view, int count)
{
    const int c = count - 1;
    view.groups.assign ((size_t) count, count);

    const double ratio = std::exp2 (view.resolution);
    int x = 0;
    for (;;)
    {
        // The group that starts at x reaches floor(x · ratio). With resolution 0.5 (ratio ≈
        // 1.414), bins 0 to 4 stand alone, 5 groups with 6 (7.07 → 7) and 7 groups with 8. The
        // 1e-9 absorbs rounding when x · ratio should be a whole number; bin 0 always ends at 1.
        const int reach = (int) std::floor (x * ratio + 1.0e-9) + (x == 0 ? 1 : 0);
        // Each group holds at least one bin and never runs past the last bin c.
        const int end = std::max (x + 1, std::min (c + 1, reach));
        for (int k = x; k < end; ++k)
            view.groups[(size_t) k] = end;
        if (end > c)
            break;
        x = end;
    }

    view.cachedCount = count;
    view.cachedResolution = view.resolution;
}

void SpectrumTap::advance (double dt, double rate, int response, bool stale) noexcept
{
    // 1–2: drain every waiting frame in FIFO order.
    const int waiting = frameFifo.waiting();
    const int readStart = frameFifo.readIndex.load (std::memory_order_relaxed);
    framesTaken = 0;

    for (int i = 0; i < waiting; ++i)
    {
        const int slot = (readStart + i) % kFifoSlots;
        const int order = clampOrder (frameOrder[(size_t) slot]);

        if (order != viewOrder)
        {
            // The first frame of a new size restarts every reading.
            viewOrder = order;
            std::fill (current.begin(), current.end(), kFloorDb);
            std::fill (tickPeak.begin(), tickPeak.end(), kFloorDb);
            for (auto& v : views)
                std::fill (v.display.begin(), v.display.end(), kFloorDb);
        }

        const int c = (1 << order) / 2;
        const float* power = frames.data() + (size_t) slot * kMaxBins;
        for (int k = 0; k <= c; ++k)
        {
            const float p = power[k];
            // Zero, NaN and anything at or below kPowerFloor read as the floor. Powers up to about
            // 3.16e-16 also read −155 dB through the max.
            const float db = p > kPowerFloor ? std::max (10.0f * std::log10 (p), kFloorDb) : kFloorDb;
            current[(size_t) k] = db;
            // Over several drained frames, `tickPeak` keeps the loudest; the first frame of the
            // call overwrites it.
            tickPeak[(size_t) k] = framesTaken == 0 ? db : std::max (tickPeak[(size_t) k], db);
        }
        ++framesTaken;
    }

    if (waiting > 0)
        frameFifo.readIndex.store ((readStart + waiting) % kFifoSlots, std::memory_order_release);

    const int count = binCount();

    // 3: no new frame.
    if (framesTaken == 0)
    {
        // With no fresh frame, `tickPeak` is set to `current`, so the displays only fall toward
        // it; a stale feed first drops `current` to the floor.
        if (stale)
            std::fill (current.begin(), current.begin() + count, kFloorDb);
        std::copy (current.begin(), current.begin() + count, tickPeak.begin());
    }

    // 4: ballistics.
    if (! (dt > 0.0))
        return;

    // Example: order 12 at 48000 Hz gives a hop of about 21.3 ms; with dt = 1/60 s, rise ≈ 0.54,
    // and INT gives fall ≈ 0.9954.
    const double hopSeconds = (double) (1 << viewOrder) / (4.0 * sanitiseRate (rate));
    const auto rise = (float) (1.0 - std::exp (-dt / hopSeconds));
    const auto fall = (float) std::exp (-dt / std::max (fallTimeConstant (response), 0.001));
    const bool fresh = framesTaken > 0;

    // 5: both views.
    for (auto& view : views)
    {
        if (view.cachedCount != count || view.cachedResolution != view.resolution)
            rebuildGroups (view, count);

        float* display = view.display.data();
        int s = 0;
        while (s < count)
        {
            // The max guarantees progress even if a group entry were not beyond s.
            const int e = std::max (view.groups[(size_t) s], s + 1);

            float g = display[s];
            int a = s;
            for (int k = s + 1; k < e; ++k)
            {
                g = std::max (g, display[k]);
                // The strict comparison makes the first bin win a tie.
                if (current[(size_t) k] > current[(size_t) a])
                    a = k;
            }

            for (int k = s; k < e; ++k)
            {
                // On a fresh frame, the bin with the highest current reading takes the group's
                // highest display value before the update; every other bin keeps its own value.
                const float v = (fresh && k == a) ? g : display[k];
                const float peak = tickPeak[(size_t) k];
                const float now = current[(size_t) k];
                // The bin rises toward `tickPeak` when the peak is above it, otherwise it decays
                // toward `current`. Example: v = −40, now = −60 and fall = 0.9954 give −40.09.
                display[k] = peak > v ? v + (peak - v) * rise
                                      : now + (v - now) * fall;
            }
            s = e;
        }
    }
}

} // namespace fwan
