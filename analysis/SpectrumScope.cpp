#include "analysis/SpectrumScope.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace fw
{

int SpectrumScope::orderForRate (double rate) noexcept
{
    const double r = (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;
    int m = kMinOrder;
    while (m < kMaxOrder && r / std::ldexp (1.0, m) > 1.5)
        ++m;
    return m;
}

SpectrumScope::SpectrumScope()
{
    prepare (48000.0);
}

void SpectrumScope::prepare (double rate)
{
    sampleRate = (rate > 0.0 && std::isfinite (rate)) ? rate : 48000.0;
    const int wanted = orderForRate (sampleRate);

    if (wanted != order || fft == nullptr)
    {
        order = wanted;
        size = 1 << order;
        bins = size / 2;
        hop = size / 4;
        fft = std::make_unique<juce::dsp::FFT> (order);

        window.resize ((size_t) size);
        double sum = 0.0;
        for (int k = 0; k < size; ++k)
        {
            const double w = 0.5 * (1.0 - std::cos (2.0 * juce::MathConstants<double>::pi * k / size));
            window[(size_t) k] = (float) w;
            sum += (double) window[(size_t) k];
        }
        windowGain = (float) (2.0 / sum);

        fftA.resize ((size_t) size * 2);
        fftB.resize ((size_t) size * 2);
        ringA.resize ((size_t) size);
        ringB.resize ((size_t) size);
        if (output.size() != (size_t) bins)
        {
            // A reader may still hold the old mean: keep it until none does.
            retiredOutputs.push_back (std::move (output));
            output.assign ((size_t) bins, 0.0f);
        }
    }

    // The mean is cleared before a new layout is published: a reader that
    // takes the new layout finds it finished.
    std::fill (output.begin(), output.end(), 0.0f);
    if (layout == nullptr || layout->sampleRate != sampleRate || layout->size != size
        || layout->bins != bins || layout->power != output.data())
        publish();

    std::fill (ringA.begin(), ringA.end(), 0.0f);
    std::fill (ringB.begin(), ringB.end(), 0.0f);
    writePos = 0;
    hopCounter = 0;
    frameCount = 0;
}

void SpectrumScope::publish()
{
    auto next = std::make_unique<Layout> (Layout { sampleRate, size, bins, output.data() });
    published.store (next.get(), std::memory_order_seq_cst);
    if (layout != nullptr)
        retiredLayouts.push_back (std::move (layout));
    layout = std::move (next);

    // A reader that comes after the store above takes the new layout; one
    // that came before it is counted here.
    if (readers.load (std::memory_order_seq_cst) == 0)
    {
        retiredLayouts.clear();
        retiredOutputs.clear();
    }
}

void SpectrumScope::process (ScopeFlags& flags, double hostRate, const float* a, const float* b, int numSamples) noexcept
{
    if (flags.scopeResetRequested.exchange (false, std::memory_order_acq_rel))
        prepare (hostRate);

    if (! flags.scopeArmed.load (std::memory_order_acquire))
        return;

    feed (a, b, numSamples);
}

void SpectrumScope::feed (const float* a, const float* b, int numSamples) noexcept
{
    if (a == nullptr || numSamples <= 0 || size <= 0)
        return;
    if (b == nullptr)
        b = a;

    for (int i = 0; i < numSamples; ++i)
    {
        ringA[(size_t) writePos] = a[i];
        ringB[(size_t) writePos] = b[i];
        writePos = (writePos + 1) & (size - 1);

        if (++hopCounter >= hop)
        {
            hopCounter = 0;
            makeFrame();
        }
    }
}

void SpectrumScope::makeFrame() noexcept
{
    // Both channels in one complex transform: z = a + i·b. With Z = FFT(z),
    // |A_k|² + |B_k|² = (|Z_k|² + |Z_(N−k)|²) / 2, so the mean power of the
    // two channels is windowGain² · (|Z_k|² + |Z_(N−k)|²) / 4.
    auto* in = reinterpret_cast<std::complex<float>*> (fftA.data());
    auto* out = reinterpret_cast<std::complex<float>*> (fftB.data());

    // The ring holds exactly N samples; writePos is the oldest.
    for (int k = 0; k < size; ++k)
    {
        const int r = (writePos + k) & (size - 1);
        in[k] = { ringA[(size_t) r] * window[(size_t) k], ringB[(size_t) r] * window[(size_t) k] };
    }

    fft->perform (in, out, false);

    ++frameCount;
    const float inverseCount = 1.0f / (float) frameCount;
    const float scale = windowGain * windowGain * 0.25f;

    // Bin 0 is never written.
    for (int k = 1; k < bins; ++k)
    {
        const float p = scale * (std::norm (out[k]) + std::norm (out[size - k]));
        float& mean = output[(size_t) k];
        mean += (p - mean) * inverseCount;
    }
}

} // namespace fw
