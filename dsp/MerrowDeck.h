#pragma once

#include "LinearRamp.h"

#include <array>
#include <complex>

namespace fw::merrow
{

// One biquad section in transposed direct form II, normalised so that a0 = 1.
// The first-order shelves use the same record with b2 = a2 = 0.
struct BandSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    void setIdentity() noexcept { b0 = 1.0; b1 = b2 = a1 = a2 = 0.0; }

    // Complex response at normalised angular frequency w (radians per sample).
    std::complex<double> response (double w) const noexcept
    {
        const std::complex<double> z1 = std::polar (1.0, -w);
        const std::complex<double> z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
};

// The equaliser for one channel: a first-order low shelf, two broad bells and
// a first-order high shelf. Gains and frequencies glide along 30 ms ramps and
// the coefficients follow in steps of at most 32 samples. A band at 0 dB
// (within a thousandth) leaves the signal path entirely.
struct MerrowDeck
{
    static constexpr int kBands = 4;
    static constexpr int kSubBlock = 32;

    double sampleRate = 48000.0;
    std::array<BandSection, kBands> sections {};
    std::array<bool, kBands> active {};
    std::array<LinearRamp<double>, kBands> gainRamps {};
    std::array<LinearRamp<double>, kBands> freqRamps {};  // log2 of the band frequency in Hz

    void setTargets (const std::array<double, kBands>& frequenciesHz,
                     const std::array<double, kBands>& gainsDb) noexcept;
    void design() noexcept;
    void process (float* samples, int count) noexcept;
    // Two decks over two channels of the same length at once; each channel
    // comes out exactly as from its own deck's process().
    static void processPair (MerrowDeck& a, float* samplesA, MerrowDeck& b, float* samplesB, int count) noexcept;
    // processPair with one more section on each channel before the decks
    // (beforeA on channel A, beforeB on B) and/or one after them (afterA,
    // afterB), all in one pass: steady filters of the same form, each pair
    // given or both null. Only while no ramp runs on either deck and both
    // have the same number of active bands; otherwise returns false and
    // changes nothing.
    static bool processPairWithin (MerrowDeck& a, float* samplesA, MerrowDeck& b, float* samplesB,
                                   BandSection* beforeA, BandSection* beforeB,
                                   BandSection* afterA, BandSection* afterB, int count) noexcept;

    // Owner set-up: rate, ramp lengths, a fresh design and cleared states.
    void prepare (double rate, int rampSteps) noexcept;
    // Re-rate while running: ramps end at their targets, states carry over.
    void rerate (double rate, int rampSteps) noexcept;
    void clearStates() noexcept;

    bool anyRampRunning() const noexcept;

    // Response of the designed deck in dB at f Hz (active bands only).
    double responseDb (double frequencyHz) const noexcept;
    // Complex response of the designed deck (active bands only).
    std::complex<double> response (double frequencyHz) const noexcept;

    // Coefficients of one band for gain g dB and frequency f Hz at rate fs.
    static void designBand (int band, double gainDb, double frequencyHz, double fs, BandSection& s) noexcept;

private:
    // Advances the ramps by one step of n samples (redesigning while they
    // run) and lists the active sections; returns how many there are.
    int beginStep (int n, BandSection** live) noexcept;
};

} // namespace fw::merrow
