#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace fw
{

// The last word on every block: a sample that is not a finite number or lies
// beyond ±1000 silences the whole block and restarts the audio path.
struct OutputGuard
{
    static constexpr std::uint32_t kMagnitudeMask = 0x7fffffffu;
    static constexpr std::uint32_t kExponentMask = 0x7f800000u;
    // Bit pattern of the next float above 1000.0f: magnitudes at or above it fail.
    static constexpr std::uint32_t kFirstFailingMagnitude = std::bit_cast<std::uint32_t> (1000.0f) + 1u;

    // True when a sample must not reach the host: exponent all ones
    // (infinity, any NaN) or a magnitude above 1000.0f.
    static bool sampleFails (float x) noexcept
    {
        const std::uint32_t bits = std::bit_cast<std::uint32_t> (x);
        return (bits & kExponentMask) == kExponentMask
            || (bits & kMagnitudeMask) >= kFirstFailingMagnitude;
    }

    // True when no sample of x[0 … n) fails. A sample fails exactly when
    // its magnitude bits reach kFirstFailingMagnitude (infinities and NaNs
    // have every exponent bit set, so they lie above it), so the channel is
    // read four samples at a time without a branch per sample.
    static bool channelPasses (const float* x, int n) noexcept
    {
        int i = 0;
       #if defined (__SSE2__)
        // The masked bits are below 2^31, so a signed compare orders them.
        const __m128i magnitude = _mm_set1_epi32 ((int) kMagnitudeMask);
        const __m128i lastPassing = _mm_set1_epi32 ((int) (kFirstFailingMagnitude - 1u));
        __m128i failing = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4)
        {
            const __m128i bits = _mm_and_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i)), magnitude);
            failing = _mm_or_si128 (failing, _mm_cmpgt_epi32 (bits, lastPassing));
        }
        if (_mm_movemask_epi8 (failing) != 0)
            return false;
       #endif
        for (; i < n; ++i)
            if (sampleFails (x[i]))
                return false;
        return true;
    }

    // True when every sample of every channel passes; walks channel by
    // channel and stops at the first failing one. An empty block passes.
    static bool passes (const float* const* channels, int numChannels, int numSamples) noexcept
    {
        if (channels == nullptr || numChannels <= 0 || numSamples <= 0)
            return true;

        for (int ch = 0; ch < numChannels; ++ch)
            if (const float* x = channels[ch]; x != nullptr && ! channelPasses (x, numSamples))
                return false;

        return true;
    }

    // Per-block checker. Created first thing in processBlock; its destructor
    // runs on every way out. On failure it zeroes every channel of the buffer
    // and runs the recovery action.
    //
    // Buffer needs getNumChannels(), getNumSamples(), getWritePointer(ch),
    // hasBeenCleared() and clear() (juce::AudioBuffer<float> has them); it is
    // read through getReadPointer(ch) when the type offers one, so that the
    // check leaves the buffer's clear flag alone.
    template <typename Buffer, typename Recovery>
    class Scope
    {
    public:
        Scope (Buffer& bufferToCheck, Recovery recoveryAction)
            : buffer (bufferToCheck), recovery (std::move (recoveryAction))
        {
        }

        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        ~Scope()
        {
            const int numChannels = buffer.getNumChannels();
            const int numSamples = buffer.getNumSamples();

            if (numChannels <= 0 || numSamples <= 0)
                return;

            if (blockPasses (numChannels, numSamples))
                return;

            if (! buffer.hasBeenCleared())
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    if (float* x = buffer.getWritePointer (ch); x != nullptr)
                        std::fill (x, x + numSamples, 0.0f);
                buffer.clear();
            }

            recovery();
        }

    private:
        const float* channel (int ch) const noexcept
        {
            if constexpr (requires (const Buffer& b) { b.getReadPointer (0); })
                return std::as_const (buffer).getReadPointer (ch);
            else
                return buffer.getWritePointer (ch);
        }

        bool blockPasses (int numChannels, int numSamples) const noexcept
        {
            for (int ch = 0; ch < numChannels; ++ch)
                if (const float* x = channel (ch); x != nullptr && ! channelPasses (x, numSamples))
                    return false;
            return true;
        }

        Buffer& buffer;
        Recovery recovery;
    };
};

} // namespace fw
