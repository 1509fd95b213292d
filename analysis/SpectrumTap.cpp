#include "analysis/SpectrumTap.h"

#include <algorithm>
#include <cmath>
#include <complex>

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
        const double f = half / k;
        term *= f * f;
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

double sanitiseRate (double rate) noexcept
{
    return (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;
}

int clampOrder (int order) noexcept
{
    return std::clamp (order, SpectrumTap::kMinOrder, SpectrumTap::kMaxOrder);
}
} // namespace

double SpectrumTap::fallTimeConstant (int response) noexcept
{
    constexpr double kIntTau = 3.6067376022224087;  // 2.5 s / ln 2
    switch (std::clamp (response, kMom, kInt))
    {
        case kInt:   return kIntTau;
        case kShort: return 1.8033688011112043;
        default:     return 0.9016844005556022;
    }
}

SpectrumTap::SpectrumTap()
{
    for (int i = 0; i < kOrders; ++i)
    {
        const int order = kMinOrder + i;
        const int n = 1 << order;
        ffts[(size_t) i] = std::make_unique<juce::dsp::FFT> (order);

        auto& w = windows[(size_t) i];
        w.resize ((size_t) n);
        const double norm = 1.0 / besselI0 (kKaiserBeta);
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double x = 2.0 * k / n - 1.0;
            const double v = besselI0 (kKaiserBeta * std::sqrt (std::max (1.0 - x * x, 0.0))) * norm;
            w[(size_t) k] = (float) v;
            sum += (double) w[(size_t) k];
        }
        windowGain[(size_t) i] = (float) (2.0 / sum);
    }

    ringLeft.assign ((size_t) kRingSize, 0.0f);
    ringRight.assign ((size_t) kRingSize, 0.0f);
    fftLeft.assign ((size_t) kRingSize * 2, 0.0f);
    fftRight.assign ((size_t) kRingSize * 2, 0.0f);
    frames.assign ((size_t) kFifoSlots * kMaxBins, 0.0f);
    frameOrder.fill (kMaxOrder);
    current.assign ((size_t) kMaxBins, kFloorDb);
    tickPeak.assign ((size_t) kMaxBins, kFloorDb);
    for (auto& v : views)
        v.display.assign ((size_t) kMaxBins, kFloorDb);
}

void SpectrumTap::prepare (double newSampleRate) noexcept
{
    sampleRate.store (sanitiseRate (newSampleRate), std::memory_order_release);
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);
    writePos = 0;
    hopCounter = 0;
    requestedOrder.store (kMaxOrder, std::memory_order_release);
}

double SpectrumTap::binHz() const noexcept
{
    return sanitiseRate (sampleRate.load (std::memory_order_acquire)) / (double) (1 << viewOrder);
}

void SpectrumTap::push (const float* left, const float* right, int numSamples) noexcept
{
    blockCounter.fetch_add (1, std::memory_order_acq_rel);

    if (! enabled.load (std::memory_order_acquire))
        return;

    if (const int wanted = clampOrder (requestedOrder.load (std::memory_order_acquire)); wanted != activeOrder)
    {
        activeOrder = wanted;
        hopCounter = 0;
    }

    if (left == nullptr || numSamples <= 0)
        return;
    if (right == nullptr)
        right = left;

    const int hop = (1 << activeOrder) / 4;
    for (int i = 0; i < numSamples; ++i)
    {
        ringLeft[(size_t) writePos] = left[i];
        ringRight[(size_t) writePos] = right[i];
        writePos = (writePos + 1) & (kRingSize - 1);

        if (++hopCounter >= hop)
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

    const int start = (writePos - n) & (kRingSize - 1);
    for (int k = 0; k < n; ++k)
    {
        const int r = (start + k) & (kRingSize - 1);
        in[k] = { ringLeft[(size_t) r] * w[k], ringRight[(size_t) r] * w[k] };
    }

    ffts[(size_t) index]->perform (in, out, false);

    const int slot = frameFifo.writeIndex.load (std::memory_order_relaxed);
    float* power = frames.data() + (size_t) slot * kMaxBins;
    const float g = windowGain[(size_t) index];
    const float scale = g * g * 0.25f;

    for (int k = 0; k <= c; ++k)
    {
        const auto z = out[k];
        const auto zc = std::conj (out[(n - k) & (n - 1)]);
        const float l2 = std::norm (z + zc);
        const float r2 = std::norm (z - zc);
        power[k] = scale * std::max (l2, r2);
    }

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
        const int reach = (int) std::floor (x * ratio + 1.0e-9) + (x == 0 ? 1 : 0);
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
            const float db = p > kPowerFloor ? std::max (10.0f * std::log10 (p), kFloorDb) : kFloorDb;
            current[(size_t) k] = db;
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
        if (stale)
            std::fill (current.begin(), current.begin() + count, kFloorDb);
        std::copy (current.begin(), current.begin() + count, tickPeak.begin());
    }

    // 4: ballistics.
    if (! (dt > 0.0))
        return;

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
            const int e = std::max (view.groups[(size_t) s], s + 1);

            float g = display[s];
            int a = s;
            for (int k = s + 1; k < e; ++k)
            {
                g = std::max (g, display[k]);
                if (current[(size_t) k] > current[(size_t) a])
                    a = k;
            }

            for (int k = s; k < e; ++k)
            {
                const float v = (fresh && k == a) ? g : display[k];
                const float peak = tickPeak[(size_t) k];
                const float now = current[(size_t) k];
                display[k] = peak > v ? v + (peak - v) * rise
                                      : now + (v - now) * fall;
            }
            s = e;
        }
    }
}

} // namespace fwan
