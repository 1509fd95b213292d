// The complete parameter set as the host sees it.

#include "plugin/PluginProcessor.h"

#include "support/ExpectedParameters.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

namespace
{
using merrow::test::kExpected;
using merrow::test::parameter;
using merrow::test::real;
} // namespace

TEST (Parameters, AllFortyFourInRegistrationOrderWithNamesDefaultsAndHints)
{
    MerrowProcessor p;
    const auto& params = p.getParameters();
    auto& list = p.AudioProcessor::getParameters();
    ASSERT_EQ (list.size(), 44);
    ASSERT_EQ ((int) std::size (kExpected), 44);

    for (int i = 0; i < 44; ++i)
    {
        const auto& e = kExpected[i];
        // Each registered parameter must be ranged. The cast yields null otherwise, and the assert
        // stops before that null is used.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (ranged, nullptr) << i;
        SCOPED_TRACE (e.id);
        EXPECT_EQ (ranged->getParameterID(), juce::String (e.id));
        // Asks for up to 100 characters, so full names are compared rather than shortened ones.
        EXPECT_EQ (ranged->getName (100), juce::String (e.name));
        // On a fresh processor the current value is the default, so this checks the default's host
        // text.
        EXPECT_EQ (ranged->getCurrentValueAsText(), juce::String (e.defaultText));
        EXPECT_EQ (ranged->getLabel(), juce::String (e.label));
        EXPECT_EQ (ranged->getVersionHint(), e.versionHint);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // A continuous parameter (numSteps 0) keeps the framework's own step count, so only
        // discrete ones are checked here.
        if (e.numSteps > 0)
            EXPECT_EQ (ranged->getNumSteps(), e.numSteps);
        // Switches, octaves and choices take a few values only: a host shows
        // them as steps (VST3 step count, LV2 scale points) only when they
        // say they are discrete.
        EXPECT_EQ (ranged->isDiscrete(), e.numSteps > 0);
    }
    (void) params;
}

TEST (Parameters, AFreshInstanceHoldsTheDefaultsInRealUnits)
{
    MerrowProcessor p;
    struct Case { const char* id; float value; };
    // Expected defaults in each parameter's own units: dB, octave numbers, Hz, and choice or
    // toggle indices. For the end filters, 10 and 48000 are the OFF positions.
    const Case cases[] = {
        { "lLowGain", 0 }, { "rHighGain", 0 }, { "lTrim", 0 }, { "rTrim", 0 },
        { "lLowOct", 2 }, { "lMid1Oct", 4 }, { "lMid2Oct", 6 }, { "lHighOct", 9 },
        { "rLowOct", 2 }, { "rMid1Oct", 4 }, { "rMid2Oct", 6 }, { "rHighOct", 9 },
        { "lLowOn", 1 }, { "rMid2On", 1 },
        { "lHpfFreq", 10 }, { "rHpfFreq", 10 }, { "lLpfFreq", 48000 }, { "rLpfFreq", 48000 },
        { "mode", 0 }, { "link", 1 }, { "osLive", 2 }, { "osRender", 4 }, { "osGlobal", 0 },
        { "tuneOn", 1 }, { "tuneKey", 0 }, { "pitch", 0 }, { "response", 1 }, { "auto_output", 1 },
        { "an_display", 1 }, { "assist_intensity", 1 }, { "assist_run", 0 }, { "eqPhase", 0 },
    };
    for (auto c : cases)
        EXPECT_EQ (real (p, c.id), c.value) << c.id;
}

TEST (Parameters, GainsSpanTwelveDecibelsEachWayAndOctavesTheirBandsRange)
{
    MerrowProcessor p;
    auto& gain = parameter (p, "lMid2Gain");
    // Normalised 0 and 1 map to the −12 dB and +12 dB ends of the range.
    EXPECT_EQ (gain.convertFrom0to1 (0.0f), -12.0f);
    EXPECT_EQ (gain.convertFrom0to1 (1.0f), 12.0f);
    // The text carries two decimals, and typed text with a " dB" suffix parses back to the same
    // value.
    EXPECT_EQ (gain.getText (gain.convertTo0to1 (-3.5f), 100), "-3.50");
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValueForText ("4.25 dB")), 4.25f, 1e-5f);

    struct Oct { const char* id; float lo, hi; };
    // Each band has its own octave range (Low 0–3, Mid1 2–6, Mid2 4–8, High 7–10), checked across
    // both decks.
    for (auto o : { Oct { "lLowOct", 0, 3 }, Oct { "rMid1Oct", 2, 6 }, Oct { "lMid2Oct", 4, 8 }, Oct { "rHighOct", 7, 10 } })
    {
        auto& oct = parameter (p, o.id);
        EXPECT_EQ (oct.convertFrom0to1 (0.0f), o.lo) << o.id;
        EXPECT_EQ (oct.convertFrom0to1 (1.0f), o.hi) << o.id;
    }
}

TEST (Parameters, EndFiltersSnapToTheirStepsOrOffAndShowTheSnappedText)
{
    MerrowProcessor p;
    auto& hpf = parameter (p, "lHpfFreq");
    auto& lpf = parameter (p, "rLpfFreq");

    struct Snap { juce::RangedAudioParameter* param; float set, expected; const char* text; };
    // The traced snapping rules are as follows. An HPF value below 11.5 becomes OFF (10), while
    // 11.5 rounds up to 12, the lowest step. 250 is clamped to 100. For the LPF, 40000.4 rounds to
    // 40000, but 40000.6 jumps to OFF (48000), and 100 is clamped to 7500.
    const Snap snaps[] = {
        { &hpf, 11.0f, 10.0f, "OFF" },   { &hpf, 11.5f, 12.0f, "12" },   { &hpf, 80.4f, 80.0f, "80" },
        { &hpf, 250.0f, 100.0f, "100" }, { &hpf, 5.0f, 10.0f, "OFF" },
        { &lpf, 40000.4f, 40000.0f, "40000" }, { &lpf, 40000.6f, 48000.0f, "OFF" },
        { &lpf, 12000.2f, 12000.0f, "12000" }, { &lpf, 100.0f, 7500.0f, "7500" },
    };
    for (const auto& s : snaps)
    {
        // Sets the value through the normalised range, as a host would, then reads it back in Hz
        // through getValue.
        s.param->setValueNotifyingHost (s.param->convertTo0to1 (s.set));
        EXPECT_EQ (s.param->convertFrom0to1 (s.param->getValue()), s.expected) << s.set;
        EXPECT_EQ (s.param->getCurrentValueAsText(), juce::String (s.text)) << s.set;
    }

    struct Norm { juce::RangedAudioParameter* param; float normalised; const char* text; };
    const Norm norms[] = {
        { &hpf, 0.0f, "OFF" }, { &hpf, 0.039f, "OFF" }, { &hpf, 0.04f, "12" }, { &hpf, 1.0f, "100" },
        { &lpf, 0.0f, "7500" }, { &lpf, 0.96f, "40000" }, { &lpf, 0.961f, "OFF" }, { &lpf, 1.0f, "OFF" },
    };
    for (const auto& n : norms)
        EXPECT_EQ (n.param->getText (n.normalised, 100), juce::String (n.text)) << n.normalised;

    // Between the end points: HPF 12·(100/12)^((p − 0.04)/0.96), LPF
    // 7500·(40000/7500)^(p/0.96), rounded to whole hertz (figures worked out
    // by hand from those laws).
    auto& leftHpf = parameter (p, "lHpfFreq");
    auto& leftLpf = parameter (p, "lLpfFreq");
    // Worked example: at 0.28 the HPF exponent is (0.28 − 0.04)/0.96 = 0.25, and 12·8.333^0.25 ≈
    // 20.4 rounds to "20". At 0.24 the LPF exponent is 0.25, and 7500·5.333^0.25 ≈ 11398.
    const Norm laws[] = {
        { &leftHpf, 0.28f, "20" }, { &leftHpf, 0.52f, "35" }, { &leftHpf, 0.76f, "59" },
        { &leftLpf, 0.24f, "11398" }, { &leftLpf, 0.48f, "17321" }, { &leftLpf, 0.72f, "26321" },
    };
    for (const auto& n : laws)
        EXPECT_EQ (n.param->getText (n.normalised, 100), juce::String (n.text)) << n.param->getParameterID() << " at " << n.normalised;

    struct Typed { juce::RangedAudioParameter* param; const char* text; float expected; };
    const Typed typed[] = {
        { &hpf, "OFF", 10.0f }, { &hpf, "  off ", 10.0f }, { &hpf, "oFf", 10.0f }, { &hpf, "80 Hz", 80.0f },
        { &hpf, "  40", 40.0f }, { &lpf, "Off", 48000.0f }, { &lpf, "9000Hz", 9000.0f }, { &lpf, "OFF ", 48000.0f },
    };
    for (const auto& t : typed)
        EXPECT_EQ (t.param->convertFrom0to1 (t.param->getValueForText (t.text)), t.expected) << t.text;
}

TEST (Parameters, EndFilterRangesMapOntoTheirNormalisedEndpoints)
{
    MerrowProcessor p;
    auto& hpf = parameter (p, "rHpfFreq");
    auto& lpf = parameter (p, "lLpfFreq");
    // The tolerances allow float rounding in the exponential mapping. The OFF ends, 10 Hz at 0 and
    // 48000 Hz at 1, are checked exactly below.
    EXPECT_NEAR (hpf.convertFrom0to1 (0.04f), 12.0f, 1e-4f);
    EXPECT_NEAR (hpf.convertFrom0to1 (1.0f), 100.0f, 1e-3f);
    EXPECT_NEAR (hpf.convertTo0to1 (12.0f), 0.04f, 1e-6f);
    EXPECT_EQ (hpf.convertTo0to1 (10.0f), 0.0f);
    EXPECT_NEAR (lpf.convertFrom0to1 (0.0f), 7500.0f, 1e-2f);
    EXPECT_NEAR (lpf.convertFrom0to1 (0.96f), 40000.0f, 0.5f);
    EXPECT_EQ (lpf.convertTo0to1 (48000.0f), 1.0f);
    EXPECT_NEAR (lpf.convertTo0to1 (40000.0f), 0.96f, 1e-6f);
}

TEST (Parameters, BandIdentifiersComeFromDeckAndBand)
{
    // The id is the deck letter, then the band name, then the suffix. Deck 1 with band 3 gives
    // "rHighGain".
    EXPECT_EQ (MerrowProcessor::gainId (1, 3), "rHighGain");
    EXPECT_EQ (MerrowProcessor::octId (0, 0), "lLowOct");
    EXPECT_EQ (MerrowProcessor::onId (0, 2), "lMid2On");
    EXPECT_EQ (MerrowProcessor::gainId (7, 1), "rMid1Gain");  // any deck but 0 is deck 1
}
