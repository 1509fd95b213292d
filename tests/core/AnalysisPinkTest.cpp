// Pink noise must read flat: on the tilt-strip figures and regions, on the
// octave bars and on the analyser curve, at 44.1, 48 and 96 kHz and in
// every AVERAGING mode.
//
// Tolerances, from what the readings are made of:
// - Figures and regions carry the readout correction, which takes out the
//   ballistic peak bias (the reading rises to each frame's peaks and falls
//   slowly, and a bar-grid point takes the largest of the bins it covers,
//   so the bias grows with the number of bins per point). What remains is
//   the spread of 40 pushes over 8 s and the correction's own resolution:
//   measured at most 0.81 dB per octave and 0.5 dB per region, so each
//   figure must lie within ±1.0 dB of 0 and each region within ±0.6 dB.
// - Bars and curve are sent uncorrected: the same bias makes pink rise by
//   up to 4.8 dB from the lowest to the highest octave (the span of the
//   correction table), so they must lie within ±3 dB of their own mean; a
//   missing or doubled pink tilt would be 3 dB per octave, 30 dB across.
//   With the correction applied by hand, their shape must be flat within
//   ±1.25 dB (measured at most 1.04 dB, at 96 kHz in MOM).

#include "support/AnalysisRig.h"

#include "analysis/AnalyserPush.h"
#include "analysis/DisplayCurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace
{
using fwan::AnalyserPush;
using fwan::AnalyserReadout;
using fwan::ReadoutLaw;
using fwan::SpectrumTap;
using merrow::test::AnalyserRig;

constexpr double kC0 = 32.70319566257483;  // ladder of C at 440

double mean (const std::vector<double>& v)
{
    return std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size();
}

TEST (AnalysisPink, PinkNoiseReadsFlat)
{
    constexpr int kPushes = 40;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int mode : { SpectrumTap::kMom, SpectrumTap::kShort, SpectrumTap::kInt })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, AVERAGING " << mode);
            AnalyserRig rig (rate, mode);
            const auto pink = merrow::test::loop (merrow::test::shapedNoise (18, rate, -3.0103, 0.1, 7));
            rig.play (pink, 4.0);

            std::vector<double> curve (AnalyserReadout::kCurvePoints, 0.0);
            std::vector<int> curveCount (AnalyserReadout::kCurvePoints, 0);
            std::vector<double> bars (AnalyserReadout::kOctaves, 0.0), figures (AnalyserReadout::kOctaves, 0.0);
            double regions[3] = {};
            for (int p = 0; p < kPushes; ++p)
            {
                rig.play (pink, 0.2);
                const auto r = rig.readout (kC0);
                ASSERT_TRUE (r.signal) << "push " << p;
                ASSERT_TRUE (r.regionsValid);
                for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
                    if (r.curve[(size_t) k])
                    {
                        curve[(size_t) k] += *r.curve[(size_t) k];
                        ++curveCount[(size_t) k];
                    }
                for (int i = 0; i < AnalyserReadout::kOctaves; ++i)
                {
                    ASSERT_TRUE (r.bars[(size_t) i] && r.spectrum[(size_t) i]);
                    bars[(size_t) i] += *r.bars[(size_t) i] / kPushes;
                    figures[(size_t) i] += *r.spectrum[(size_t) i] / kPushes;
                }
                regions[0] += r.regions.lows / kPushes;
                regions[1] += r.regions.mids / kPushes;
                regions[2] += r.regions.highs / kPushes;
            }

            const double binHz = rig.tap.binHz();
            auto bias = [&] (double f) {
                return ReadoutLaw::correction (mode, f, binHz) - ReadoutLaw::correction (mode, 1000.0, binHz);
            };

            // Figures and regions.
            for (int i = 0; i < AnalyserReadout::kOctaves; ++i)
                EXPECT_NEAR (figures[(size_t) i], 0.0, 1.0) << "figure " << i;
            for (double region : regions)
                EXPECT_NEAR (region, 0.0, 0.6);

            // Bars, as sent and with the bias taken out.
            std::vector<double> corrected;
            for (int i = 0; i < AnalyserReadout::kOctaves; ++i)
                corrected.push_back (bars[(size_t) i] - bias (kC0 * std::pow (2.0, i)));
            const double barMean = mean (bars), correctedMean = mean (corrected);
            for (int i = 0; i < AnalyserReadout::kOctaves; ++i)
            {
                EXPECT_NEAR (bars[(size_t) i], barMean, 3.0) << "bar " << i;
                EXPECT_NEAR (corrected[(size_t) i], correctedMean, 1.25) << "bar " << i;
            }

            // Curve: mean per octave from 20 Hz, up to 16 kHz (below every
            // tested Nyquist), every point present on every push.
            std::vector<double> octaves, octavesCorrected;
            for (int o = 0; o < 10; ++o)
            {
                double sum = 0.0, sumCorrected = 0.0;
                int n = 0;
                for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
                {
                    const double f = AnalyserPush::curveFrequency (k);
                    if (f < 20.0 * std::pow (2.0, o) || f >= std::min (20.0 * std::pow (2.0, o + 1), 16000.0))
                        continue;
                    ASSERT_EQ (curveCount[(size_t) k], kPushes) << f << " Hz";
                    const double v = curve[(size_t) k] / kPushes;
                    sum += v;
                    sumCorrected += v - bias (f);
                    ++n;
                }
                ASSERT_GT (n, 0);
                octaves.push_back (sum / n);
                octavesCorrected.push_back (sumCorrected / n);
            }
            const double curveMean = mean (octaves), curveCorrectedMean = mean (octavesCorrected);
            for (size_t o = 0; o < octaves.size(); ++o)
            {
                EXPECT_NEAR (octaves[o], curveMean, 3.0) << "curve octave " << o;
                EXPECT_NEAR (octavesCorrected[o], curveCorrectedMean, 1.25) << "curve octave " << o;
            }
        }
    }
}
} // namespace
