#pragma once

#include "LinearRamp.h"

#include <array>
#include <atomic>

namespace fw::merrow
{

// The octave audition probe: the last stage of the block. While its switch is
// on, the output crossfades (20 ms) to a one-octave band-pass around the
// probe frequency; the centre glides in octaves (20 ms). Never heard offline.
//
// `on` and `frequencyHz` are written by other threads with single stores (the
// editor, the output guard); everything else belongs to the audio thread.
class AuditionProbe
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr float kLog2Of1000 = 9.965784f;
    static constexpr float kLog2Of20 = 4.321928f;

    struct Section
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;
    };

    std::atomic<bool> on { false };
    std::atomic<float> frequencyHz { 1000.0f };

    double rate = 48000.0;
    int channelCount = kMaxChannels;
    std::array<Section, kMaxChannels> sections {};
    LinearRamp<float> mixRamp {};   // 0 = dry output, 1 = band-passed output
    LinearRamp<float> freqRamp { kLog2Of1000, kLog2Of1000, 0, 0.0f, 0 };  // log2 of the centre in Hz

    AuditionProbe() = default;
    AuditionProbe (const AuditionProbe&) = delete;
    AuditionProbe& operator= (const AuditionProbe&) = delete;

    // From other threads.
    void setOn (bool shouldBeOn) noexcept { on.store (shouldBeOn, std::memory_order_release); }
    void setFrequency (float hz) noexcept { frequencyHz.store (hz, std::memory_order_release); }
    bool isOn() const noexcept { return on.load (std::memory_order_acquire); }

    // From prepareToPlay: silent, centred on 1 kHz, states cleared.
    void reset (double hostRate) noexcept;

    // The block, on the final output. hostWasPlaying is the processor's
    // memory of the previous block's transport state and is updated here;
    // offline is the host's non-realtime flag.
    void process (float* const* channels, int numChannels, int numSamples,
                  bool hostPlaying, bool& hostWasPlaying, bool offline) noexcept;

    // True when the output is fully dry and stays so (the stage does nothing).
    bool isSilent() const noexcept { return mixRamp.current <= 0.0f && mixRamp.target <= 0.0f; }
};

} // namespace fw::merrow
