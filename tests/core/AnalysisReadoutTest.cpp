// The editor's analyser push: curve, bars, tilt-strip figures, regions,
// signal flag and meters, and the exact page script they become.

#include "support/AnalysisRig.h"

#include "analysis/AnalyserPush.h"
#include "dsp/KeyLadder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <random>
#include <cmath>
#include <vector>

namespace
{
using fwan::AnalyserPush;
using fwan::AnalyserReadout;
using fwan::SpectrumTap;
using merrow::test::AnalyserRig;

double ladder (int key, int pitchIndex) { return fw::merrow::ladderBase (true, key, pitchIndex); }
const double kC440 = fw::merrow::ladderBase (false, 0, 0);
constexpr int kE = 4;

std::vector<double> present (const AnalyserReadout& r)
{
    std::vector<double> v;
    for (const auto& s : r.spectrum)
        v.push_back (s.value_or (-999.0));
    return v;
}

TEST (AnalysisReadout, SilenceReadsTheFloorPlusTiltAndNoSignal)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        AnalyserRig rig (rate);
        rig.play (merrow::test::silence(), 1.0);
        const auto r = rig.readout();

        const double nyquist = rate / 2.0;
        for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
        {
            const double f = AnalyserPush::curveFrequency (k);
            if (f < 18.5 || f > nyquist * 1.02)
            {
                EXPECT_FALSE (r.curve[(size_t) k].has_value()) << f << " Hz";
            }
            else if (f > 19.5 && f < nyquist * 0.98)
            {
                ASSERT_TRUE (r.curve[(size_t) k].has_value()) << f << " Hz";
                EXPECT_NEAR (*r.curve[(size_t) k], -119.9 + 3.0103 * std::log2 (f / 1000.0), 0.15) << f << " Hz";
            }
        }

        // Bars are sent with or without signal; octave 5 of C sits at 1046.5 Hz.
        ASSERT_TRUE (r.bars[5].has_value());
        EXPECT_NEAR (*r.bars[5], -119.9 + 3.0103 * std::log2 (1046.5 / 1000.0), 0.1);

        EXPECT_FALSE (r.signal);
        EXPECT_FALSE (r.regionsValid);
        EXPECT_LT (rig.push.lastOverallMean, -75.1);

        const auto script = AnalyserPush::readoutScript (r).toStdString();
        EXPECT_EQ (script.find ("setSpectrum"), std::string::npos);
        EXPECT_EQ (script.find ("setRegions"), std::string::npos);
        EXPECT_NE (script.find ("if(FW.setSignal)FW.setSignal(false);"), std::string::npos);
        EXPECT_NE (script.find ("if(FW.setMeter)FW.setMeter(-200.0,-200.0);}"), std::string::npos);
    }
}

TEST (AnalysisReadout, SinePeaksAtItsFrequency)
{
    struct Case { double rate; double hz; int bar; };
    // Bars of C at 440: octave i is centred on 32.70 · 2^i Hz.
    const std::vector<Case> cases {
        { 48000.0, 1000.0, 5 },
        { 48000.0, 97.0, 2 },
        { 44100.0, 7000.0, 8 },
        { 96000.0, 3000.0, 7 },
    };
    for (const auto& c : cases)
    {
        AnalyserRig rig (c.rate);
        rig.play (merrow::test::sine (c.hz, c.rate, 0.5), 2.0);
        const auto r = rig.readout();

        // The tap's loudest bin is the one nearest the tone.
        const int bins = rig.tap.binCount();
        const auto top = std::max_element (rig.tap.current.begin(), rig.tap.current.begin() + bins) - rig.tap.current.begin();
        EXPECT_EQ (top, std::lround (c.hz / rig.tap.binHz())) << c.hz << " Hz at " << c.rate;

        // The curve's highest value lies within one bin or one step of the
        // 512 curve frequencies (1.6 %) of the tone, whichever is wider: the
        // window's main lobe spans several bins and the pink tilt leans its
        // top toward higher frequencies.
        int best = -1;
        for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
            if (r.curve[(size_t) k] && (best < 0 || *r.curve[(size_t) k] > *r.curve[(size_t) best]))
                best = k;
        ASSERT_GE (best, 0);
        const double step = std::pow (3000.0, 1.0 / 511.0) - 1.0;
        EXPECT_LE (std::abs (AnalyserPush::curveFrequency (best) - c.hz), std::max (rig.tap.binHz(), step * c.hz) * 1.01)
            << c.hz << " Hz at " << c.rate << " peaked at " << AnalyserPush::curveFrequency (best);

        int loudestBar = 0;
        for (int i = 1; i < AnalyserReadout::kOctaves; ++i)
            if (r.bars[(size_t) i].value_or (-999.0) > r.bars[(size_t) loudestBar].value_or (-999.0))
                loudestBar = i;
        EXPECT_EQ (loudestBar, c.bar) << c.hz << " Hz at " << c.rate;

        // A single tone is narrow-band: no signal for the tilt strip.
        EXPECT_FALSE (r.signal);
    }
}

TEST (AnalysisReadout, NarrowBandProgrammeHasNoSignal)
{
    // A loud band of noise one octave wide (1–2 kHz): the strip would only
    // show where the band sits, so the flag stays off and the page keeps its
    // last figures.
    constexpr double rate = 48000.0;
    AnalyserRig rig (rate);
    rig.play (merrow::test::loop (merrow::test::shapedNoise (17, rate, -3.0103, 0.3, 9, 1000.0, 2000.0)), 3.0);
    const auto r = rig.readout();
    EXPECT_FALSE (r.signal);
    EXPECT_FALSE (r.spectrum[5].has_value());
}

TEST (AnalysisReadout, LadderEdgesInEAt440And432)
{
    // White noise rises against pink, so every valid octave has its own
    // figure and a repeated one shows as an exact copy.
    constexpr double rate = 48000.0;
    AnalyserRig rig (rate);
    rig.play (merrow::test::loop (merrow::test::shapedNoise (18, rate, 0.0, 0.1, 4)), 6.0);

    // E at 440: f0 = 20.60 Hz. Octave 0 covers 20–29.1 Hz after clipping
    // (0.54 octave) and stands on its own; octave 10 (21.1 kHz) repeats 9.
    EXPECT_NEAR (ladder (kE, 0), 20.60, 0.01);
    const auto e440 = rig.readout (ladder (kE, 0));
    ASSERT_TRUE (e440.signal);
    const auto a = present (e440);
    EXPECT_EQ (a[10], a[9]);
    EXPECT_NE (a[9], a[8]);
    EXPECT_NE (a[0], a[1]);
    for (int i = 1; i <= 9; ++i)
        EXPECT_GT (a[(size_t) i], a[(size_t) i - 1] + 1.0) << "octave " << i;

    // E at 432: f0 = 40.45 Hz; octaves 9 (20.7 kHz) and 10 both lack half
    // an octave below 20480 Hz and repeat octave 8.
    EXPECT_NEAR (ladder (kE, 1), 40.45, 0.01);
    const auto e432 = rig.readout (ladder (kE, 1));
    ASSERT_TRUE (e432.signal);
    const auto b = present (e432);
    EXPECT_EQ (b[9], b[8]);
    EXPECT_EQ (b[10], b[8]);
    EXPECT_NE (b[8], b[7]);
}

TEST (AnalysisReadout, FiguresAreKeptWhileThereIsNoSignal)
{
    constexpr double rate = 48000.0;
    AnalyserRig rig (rate, SpectrumTap::kMom);
    EXPECT_TRUE (std::all_of (rig.push.spectrumMemory.begin(), rig.push.spectrumMemory.end(), [] (double v) { return v == 0.0; }));

    rig.play (merrow::test::loop (merrow::test::shapedNoise (18, rate, 0.0, 0.1, 4)), 4.0);
    const auto loud = rig.readout();
    ASSERT_TRUE (loud.signal);
    const auto memory = rig.push.spectrumMemory;
    for (int i = 0; i < AnalyserReadout::kOctaves; ++i)
        EXPECT_EQ (*loud.spectrum[(size_t) i], AnalyserPush::roundTo (std::clamp (memory[(size_t) i], -200.0, 60.0), 1));

    // The programme stops; the readings fall until the flag goes off. From
    // then on the figures of the last push with signal stay as they were.
    auto kept = rig.push.spectrumMemory;
    int quietPushes = 0;
    for (int t = 0; t < 1000 && quietPushes < 20; ++t)
    {
        rig.play (merrow::test::silence(), 0.033);
        const auto quiet = rig.readout();
        if (quiet.signal)
        {
            kept = rig.push.spectrumMemory;
            continue;
        }
        ++quietPushes;
        EXPECT_FALSE (quiet.spectrum[0].has_value());
        ASSERT_EQ (rig.push.spectrumMemory, kept);
    }
    EXPECT_EQ (quietPushes, 20);
}

TEST (AnalysisReadout, BarsAboveNyquistTakeTheNearestReading)
{
    // At 44.1 kHz octave 10 of C (33.5 kHz) lies wholly above Nyquist: it
    // shows the highest point that still has a reading.
    constexpr double rate = 44100.0;
    AnalyserRig rig (rate);
    rig.play (merrow::test::loop (merrow::test::shapedNoise (18, rate, -3.0103, 0.1, 8)), 2.0);
    const auto r = rig.readout (kC440);

    int last = -1;
    for (int j = 0; j < (int) rig.push.barPoints.size(); ++j)
        if (fwan::hasReading (rig.push.barPoints[(size_t) j]))
            last = j;
    ASSERT_GT (last, 0);
    EXPECT_LT (fwan::Axis::barGrid().frequency (last), rate / 2.0);
    ASSERT_TRUE (r.bars[10].has_value());
    EXPECT_EQ (*r.bars[10], AnalyserPush::roundTo (rig.push.barPoints[(size_t) last] + 35.1, 1));
}

TEST (AnalysisReadout, ValuesAreOffsetLimitedAndRoundedLikeThePageExpects)
{
    // Rounding matches the framework's fixed notation, "-0.0" included.
    for (double v : { -0.04, 0.05, 0.15, 0.25, 2.25, -35.15, 59.95, -199.96, 1.0e-9 })
        for (int decimals : { 1, 2 })
            EXPECT_EQ (juce::String (AnalyserPush::roundTo (v, decimals), decimals), juce::String (v, decimals))
                << v << " to " << decimals;

    // The same over many values, halfway cases (k/20) among them, and the
    // script's own number writer against the framework's.
    std::mt19937 random (1);
    std::uniform_real_distribution<double> any (-250.0, 100.0);
    std::uniform_int_distribution<int> twentieths (-5000, 2000);
    for (int i = 0; i < 20000; ++i)
    {
        const double v = (i % 2 == 0) ? any (random) : twentieths (random) / 20.0;
        const double rounded = AnalyserPush::roundTo (v, 1);
        ASSERT_EQ (juce::String (rounded, 1), juce::String (v, 1)) << v;
        ASSERT_EQ (rounded, juce::String (v, 1).getDoubleValue()) << v;

        AnalyserReadout r;
        r.bars[0] = rounded;
        r.bars[1] = v;
        const auto script = AnalyserPush::readoutScript (r);
        const auto expected = "FW.setBars([" + juce::String (rounded, 1) + "," + juce::String (v, 1) + ",null";
        ASSERT_TRUE (script.contains (expected)) << v << ": " << script.substring (0, 60);
    }

    // Meter limits.
    SpectrumTap tap;
    AnalyserPush push;
    auto r = push.compute (tap, 2, kC440, { 30.0f, -250.0f });
    EXPECT_EQ (r.meter[0], 24.0);
    EXPECT_EQ (r.meter[1], -200.0);
    r = push.compute (tap, 2, kC440, { -6.0206f, 3.04f });
    EXPECT_EQ (r.meter[0], -6.0);
    EXPECT_EQ (r.meter[1], 3.0);

    // A reading far above full scale is limited to +60 on the page; the
    // tap's floor with its +35.1 offset stays well inside the range.
    std::fill (tap.views[0].display.begin(), tap.views[0].display.end(), 100.0f);
    r = push.compute (tap, 2, kC440, { 0.0f, 0.0f });
    EXPECT_EQ (r.curve[300].value_or (0.0), 60.0);
}

TEST (AnalysisReadout, ScriptTextIsExact)
{
    AnalyserReadout r;
    r.bars = { 1.0, std::nullopt, -200.0, 60.0, -0.0, 2.5, 3.0, 4.0, 5.0, 6.0, 7.0 };
    for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
        r.curve[(size_t) k] = k < 510 ? std::optional<double> {} : std::optional<double> (k == 510 ? -12.3 : 0.1);
    r.meter = { -6.0, -200.0 };

    std::string curve = "[";
    for (int k = 0; k < 510; ++k)
        curve += "null,";
    curve += "-12.3,0.1]";

    const std::string bars = "[1.0,null,-200.0,60.0,-0.0,2.5,3.0,4.0,5.0,6.0,7.0]";
    const std::string tail = "if(FW.setMeter)FW.setMeter(-6.0,-200.0);}";

    r.signal = false;
    EXPECT_EQ (AnalyserPush::readoutScript (r).toStdString(),
               "if(window.FW){if(FW.setBars)FW.setBars(" + bars + ");if(FW.setCurve)FW.setCurve(" + curve
                   + ");if(FW.setSignal)FW.setSignal(false);" + tail);

    r.signal = true;
    r.regionsValid = true;
    r.spectrum = { -1.5, 0.0, 0.3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 7.0 };
    r.regions = { -1.25, 0.5, 2.0 };
    EXPECT_EQ (AnalyserPush::readoutScript (r).toStdString(),
               "if(window.FW){if(FW.setBars)FW.setBars(" + bars + ");if(FW.setCurve)FW.setCurve(" + curve
                   + ");if(FW.setSpectrum)FW.setSpectrum([-1.5,0.0,0.3,1.0,2.0,3.0,4.0,5.0,6.0,7.0,7.0]);"
                     "if(FW.setRegions)FW.setRegions({lows:-1.25,mids:0.50,highs:2.00});"
                     "if(FW.setSignal)FW.setSignal(true);" + tail);
}

// Some hosts switch the C library to the user's locale (toolkits do so at
// start-up). In a decimal-comma locale the script's numbers must still be
// written with points, or the page reads a syntax error and freezes.
class DecimalCommaLocale
{
public:
    DecimalCommaLocale()
    {
        saved = std::setlocale (LC_ALL, nullptr);
        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE" })
            if (std::setlocale (LC_ALL, name) != nullptr)
                return;
        saved.clear();
    }
    ~DecimalCommaLocale()
    {
        if (! saved.empty())
            std::setlocale (LC_ALL, saved.c_str());
    }
    bool active() const { return ! saved.empty(); }

private:
    std::string saved;
};

TEST (AnalysisReadout, ScriptNumbersDoNotFollowTheProcessLocale)
{
    AnalyserReadout r;
    r.bars = { 1.0, std::nullopt, -200.0, 60.0, -0.0, 2.5, -3.3, 4.0, 5.0, 6.0, 7.0 };
    for (int k = 0; k < AnalyserReadout::kCurvePoints; ++k)
        r.curve[(size_t) k] = -12.3 + 0.1 * (k % 7);
    r.signal = true;
    r.regionsValid = true;
    r.spectrum = { -1.5, 0.0, 0.3, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 7.0 };
    r.regions = { -1.25, 0.5, 2.0 };
    r.meter = { -6.0, -200.0 };
    const auto inC = AnalyserPush::readoutScript (r).toStdString();
    ASSERT_NE (inC.find ("FW.setRegions({lows:-1.25,mids:0.50,highs:2.00});"), std::string::npos);

    const double halfway[] = { 0.05, 0.15, 0.25, 2.25, -35.15, 1.005, -0.125, 59.95 };
    std::vector<double> roundedInC;
    for (double v : halfway)
        for (int decimals : { 1, 2 })
            roundedInC.push_back (AnalyserPush::roundTo (v, decimals));

    DecimalCommaLocale comma;
    if (! comma.active())
        GTEST_SKIP() << "no de_DE locale on this machine (scripts/bootstrap.sh makes one with localedef)";
    ASSERT_STREQ (std::localeconv()->decimal_point, ",") << "the locale switch did not take";

    EXPECT_EQ (AnalyserPush::readoutScript (r).toStdString(), inC);

    size_t i = 0;
    for (double v : halfway)
        for (int decimals : { 1, 2 })
            EXPECT_EQ (AnalyserPush::roundTo (v, decimals), roundedInC[i++]) << v << " to " << decimals;
}
} // namespace
