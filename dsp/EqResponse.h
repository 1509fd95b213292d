#pragma once

#include "EndFilter.h"
#include "MerrowDeck.h"

#include <array>
#include <complex>

namespace fw::merrow
{

// One deck's equaliser, as settings in real units: what the response model
// needs to know. A band that is out has gain 0 dB (it then leaves the path).
struct EqSettings
{
    std::array<double, MerrowDeck::kBands> bandHz {};
    std::array<double, MerrowDeck::kBands> gainDb {};
    double hpfHz = 10.0, lpfHz = 48000.0;
    bool hpfOn = false, lpfOn = false;
    double hostRate = 48000.0;        // the high-pass runs at the host's rate
    double processingRate = 48000.0;  // the bands and the low-pass at the oversampled rate
};

// The steady response of one deck as the processor runs it: the designed band
// sections at the processing rate, the high-pass at the host rate and the
// low-pass at the processing rate, without the ramps' glide. The editor's
// phase trace and the command-line tool's plot both read it.
class EqResponse
{
public:
    explicit EqResponse (const EqSettings& settings) noexcept;

    // Complex response at f Hz: the product of the sections that are in.
    std::complex<double> at (double hz) const noexcept;
    double magnitudeDb (double hz) const noexcept;

    // The bands alone, in dB (the end filters left out).
    double bandsDb (double hz) const noexcept;

    // The phase at f Hz in radians as the sum of each section's own phase
    // (not wrapped: wrappedDegrees() folds it into one turn).
    double phaseSum (double hz) const noexcept;

    // Phase in radians folded into [−π, π), in degrees.
    static double wrappedDegrees (double radians) noexcept;

private:
    MerrowDeck deck;
    EndFilter highPass, lowPass;
};

} // namespace fw::merrow
