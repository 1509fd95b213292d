#pragma once

#include "LinearRamp.h"

#include <complex>

namespace fw::merrow
{

// One end filter of a deck: a gentle second-order high-pass or low-pass that
// sits OFF at the end of its travel. Switching it in or out is a crossfade
// along the on ramp; its cutoff glides in octaves along the frequency ramp.
// While OFF and idle it touches no sample and keeps its states at zero.
//
// Plain copyable structure: the audio path runs it, the phase display builds
// throw-away copies and reads the coefficients through response().
struct EndFilter
{
    static constexpr int kHighPass = 0;
    static constexpr int kLowPass = 1;
    static constexpr int kSubBlock = 32;

    int type = kHighPass;
    double sampleRate = 48000.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    bool idle = true;
    bool redesignPending = false;
    LinearRamp<double> freqRamp {};  // log2 of the cutoff in Hz
    LinearRamp<double> onRamp {};    // 1 = filter in, 0 = filter out

    // New cutoff (Hz) and on/off state; taken up by the next process() call.
    void setTarget (double frequencyHz, bool on) noexcept;

    // Recompute the coefficients from the frequency ramp's current value.
    void design() noexcept;

    // Filter one channel in place.
    void process (float* samples, int count) noexcept;

    // Two filters (the two channels) in one pass: the same samples and states,
    // to the bit, as a.process (xa, count) and then b.process (xb, count).
    static void processPair (EndFilter& a, float* xa, EndFilter& b, float* xb, int count) noexcept;

    // Owner set-up, after setTarget(): type, rate, ramps snapped to their
    // targets with the given length, states cleared, a fresh design, and
    // idle when the filter is meant to be OFF.
    void prepare (int filterType, double rate, int rampSteps) noexcept;

    // New processing rate while running (oversampling changed): ramps end at
    // their targets, coefficients follow the rate, states carry over.
    void rerate (double rate, int rampSteps) noexcept;

    // In, designed and not gliding: a step is then the plain recursion on
    // b0 … a2, s1, s2 and nothing else.
    bool isSteadyOn() const noexcept
    {
        return onRamp.target > 0.0 && ! onRamp.isRunning() && ! idle && ! redesignPending && ! freqRamp.isRunning();
    }

    // Whether the filter is (or is heading) in.
    bool isOn() const noexcept { return onRamp.target > 0.0; }

    // Response of the designed coefficients at f Hz (the on state is not
    // taken into account: a switched-out filter is the caller's business).
    std::complex<double> response (double frequencyHz) const noexcept;
    double responseDb (double frequencyHz) const noexcept;
};

} // namespace fw::merrow
