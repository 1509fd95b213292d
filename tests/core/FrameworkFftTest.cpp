// The framework's FFT on FFTW runs aligned plans on buffers aligned to 64
// bytes and its unaligned plans on any other buffer: both must give the
// discrete Fourier transform, whatever the buffers' alignment.

#include "analysis/AlignedFloats.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<float>;

// Whether bin k is checked: every bin of a short transform, every 61st
// (and the last) of a long one, where the definition is slow to sum.
bool checked (int k, int n) { return n <= 1024 || k % 61 == 0 || k == n / 2; }

// The transform by its definition, in double (bins that are not checked
// stay 0).
std::vector<std::complex<double>> dft (const Complex* x, int n, int sign)
{
    std::vector<std::complex<double>> y ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        if (! checked (k, n))
            continue;
        std::complex<double> sum;
        for (int j = 0; j < n; ++j)
            sum += std::complex<double> (x[j]) * std::polar (1.0, sign * 2.0 * M_PI * (double) ((long) j * k % n) / n);
        y[(size_t) k] = sum;
    }
    return y;
}

// A buffer of n complex values starting `offset` floats past a 64-byte
// boundary (0: aligned; 2: a complex value further on, only 8-aligned).
Complex* placed (fwan::AlignedFloats& storage, int n, int offset)
{
    storage.assign ((size_t) (2 * n + 16), 0.0f);
    return reinterpret_cast<Complex*> (storage.data() + offset);
}
} // namespace

TEST (FrameworkFft, AlignedAndUnalignedBuffersBothGiveTheTransform)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);

    for (int order : { 3, 6, 10, 13 })
        for (int offset : { 0, 2 })
        {
            SCOPED_TRACE (testing::Message() << "order " << order << ", offset " << offset << " floats");
            const int n = 1 << order;
            juce::dsp::FFT fft (order);
            fwan::AlignedFloats inStore, outStore, realStore;
            Complex* in = placed (inStore, n, offset);
            Complex* out = placed (outStore, n, offset);
            for (int i = 0; i < n; ++i)
                in[i] = { d (rng), d (rng) };

            const auto expected = dft (in, n, -1);
            const double tolerance = 1e-5 * std::sqrt ((double) n) * order;

            fft.perform (in, out, false);
            for (int k = 0; k < n; ++k)
                if (checked (k, n))
                    ASSERT_LT (std::abs (std::complex<double> (out[k]) - expected[(size_t) k]), tolerance) << "bin " << k;

            // The inverse comes back to the input (the framework scales it by 1/n).
            std::vector<Complex> original (in, in + n);
            fft.perform (out, in, true);
            for (int i = 0; i < n; ++i)
                ASSERT_LT (std::abs (in[i] - original[(size_t) i]), 1e-5f * order) << "sample " << i;

            // Real input, in place: the first n/2 + 1 bins of the transform.
            realStore.assign ((size_t) (2 * n + 16), 0.0f);
            float* real = realStore.data() + offset;
            std::vector<Complex> asComplex ((size_t) n);
            for (int i = 0; i < n; ++i)
                asComplex[(size_t) i] = { real[i] = d (rng), 0.0f };
            const auto realExpected = dft (asComplex.data(), n, -1);
            fft.performRealOnlyForwardTransform (real, true);
            const auto* bins = reinterpret_cast<const Complex*> (real);
            for (int k = 0; k <= n / 2; ++k)
                if (checked (k, n))
                    ASSERT_LT (std::abs (std::complex<double> (bins[k]) - realExpected[(size_t) k]), tolerance) << "real bin " << k;

            fft.performRealOnlyInverseTransform (real);
            for (int i = 0; i < n; ++i)
                ASSERT_NEAR (real[i], asComplex[(size_t) i].real(), 1e-5f * order) << "real sample " << i;
        }
}
