/*
 * Builds a fixed model of one deck's response from its settings. The constructor hands the targets
 * to the deck and to both end filters, then prepares them with ramp length 0. That puts every ramp
 * at its target and designs the coefficients at once. Phase is summed section by section rather
 * than read from the product, so it stays unwrapped.
 */
#include "EqResponse.h"

#include <algorithm>
#include <cmath>

namespace fw::merrow
{
namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
} // namespace

EqResponse::EqResponse (const EqSettings& s) noexcept
{
    deck.setTargets (s.bandHz, s.gainDb);
    deck.prepare (s.processingRate, 0);

    highPass.setTarget (s.hpfHz, s.hpfOn);
    highPass.prepare (EndFilter::kHighPass, s.hostRate, 0);
    lowPass.setTarget (s.lpfHz, s.lpfOn);
    lowPass.prepare (EndFilter::kLowPass, s.processingRate, 0);
}

std::complex<double> EqResponse::at (double hz) const noexcept
{
    auto h = deck.response (hz);
    if (highPass.isOn())
        h *= highPass.response (hz);
    if (lowPass.isOn())
        h *= lowPass.response (hz);
    return h;
}

double EqResponse::magnitudeDb (double hz) const noexcept
{
    // The floor turns a zero of the response into −240 dB instead of taking the log of 0.
    return 20.0 * std::log10 (std::max (std::abs (at (hz)), 1.0e-12));
}

double EqResponse::bandsDb (double hz) const noexcept
{
    return deck.responseDb (hz);
}

double EqResponse::phaseSum (double hz) const noexcept
{
    const double w = kTwoPi * hz / deck.sampleRate;
    double p = 0.0;
    for (int band = 0; band < MerrowDeck::kBands; ++band)
        if (deck.active[(size_t) band])
            p += std::arg (deck.sections[(size_t) band].response (w));
    if (highPass.isOn())
        p += std::arg (highPass.response (hz));
    if (lowPass.isOn())
        p += std::arg (lowPass.response (hz));
    return p;
}

double EqResponse::wrappedDegrees (double p) noexcept
{
    // Subtracts whole turns: p = 4 gives floor(7.14 / 6.28) = 1, so 4 − 2π ≈ −2.28 rad, about
    // −130.8°; p = π lands on −π.
    p -= kTwoPi * std::floor ((p + kPi) / kTwoPi);
    return p * 180.0 / kPi;
}

} // namespace fw::merrow
