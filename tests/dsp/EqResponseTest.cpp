// The equaliser's response model: its two readings of the phase (the sum of
// each section's phase, which the editor's trace draws, and the phase of the
// product, which the plot draws) name the same angle, and a filter that is
// out or a band at 0 dB adds nothing.

#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"

#include <gtest/gtest.h>

#include <cmath>

using fw::merrow::EqResponse;
using fw::merrow::EqSettings;

namespace
{
EqSettings deck (std::array<double, 4> gains, bool hpf, bool lpf, double hostRate, int factor)
{
    EqSettings s;
    const double base = fw::merrow::ladderBase (true, 0, 0);
    const int octaves[4] = { 2, 4, 6, 9 };
    for (size_t b = 0; b < 4; ++b)
        s.bandHz[b] = fw::merrow::bandFrequency (base, octaves[b]);
    s.gainDb = gains;
    s.hpfHz = 80.0;
    s.hpfOn = hpf;
    s.lpfHz = 9000.0;
    s.lpfOn = lpf;
    s.hostRate = hostRate;
    s.processingRate = hostRate * (1 << factor);
    return s;
}

// The distance between two angles in degrees, across the ±180° seam.
double apart (double a, double b)
{
    const double d = std::fmod (std::abs (a - b), 360.0);
    return std::min (d, 360.0 - d);
}
} // namespace

TEST (EqResponse, BothPhaseReadingsNameTheSameAngle)
{
    const EqSettings cases[] = {
        deck ({ 6.0, -3.0, 4.5, -6.0 }, false, false, 48000.0, 4),
        deck ({ 12.0, 12.0, 12.0, 12.0 }, true, true, 44100.0, 0),
        deck ({ -12.0, 12.0, -12.0, 12.0 }, true, false, 96000.0, 2),
        deck ({ 0.0, 0.0, 0.0, -12.0 }, false, true, 192000.0, 3),
    };
    for (const auto& s : cases)
    {
        const EqResponse r (s);
        for (double hz = 10.0; hz < 0.5 * s.hostRate; hz *= 1.07)
            EXPECT_LT (apart (EqResponse::wrappedDegrees (r.phaseSum (hz)), EqResponse::wrappedDegrees (std::arg (r.at (hz)))), 1e-9)
                << hz << " Hz at " << s.processingRate;
    }
}

TEST (EqResponse, WhatIsOutAddsNothing)
{
    const EqResponse flat (deck ({ 0.0, 0.0, 0.0, 0.0 }, false, false, 48000.0, 2));
    const EqResponse bandsOnly (deck ({ 3.0, 0.0, -2.0, 0.0 }, false, false, 48000.0, 2));
    const EqResponse filtered (deck ({ 3.0, 0.0, -2.0, 0.0 }, true, true, 48000.0, 2));

    for (double hz : { 20.0, 80.0, 1000.0, 9000.0, 20000.0 })
    {
        EXPECT_EQ (flat.at (hz), std::complex<double> (1.0, 0.0)) << hz;
        EXPECT_EQ (flat.phaseSum (hz), 0.0) << hz;
        // The bands alone leave the end filters out, in or not.
        EXPECT_EQ (filtered.bandsDb (hz), bandsOnly.bandsDb (hz)) << hz;
        EXPECT_NEAR (bandsOnly.magnitudeDb (hz), bandsOnly.bandsDb (hz), 1e-12) << hz;
    }
    // In, the end filters take 3 dB or so at their corners.
    EXPECT_LT (filtered.magnitudeDb (80.0) - filtered.bandsDb (80.0), -2.0);
    EXPECT_LT (filtered.magnitudeDb (9000.0) - filtered.bandsDb (9000.0), -2.0);
}
