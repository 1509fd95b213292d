// The editor's phase trace for a table of settings, figure for figure: the
// recorded fingerprints were taken from the trace as it has always been
// computed, so any change to the response model that moves one figure by a
// tenth of a degree shows here. And the trace is the shared response model's
// phase, rounded the way the page gets it.

#include "plugin/PluginProcessor.h"
#include "ui/WebUiController.h"

#include "support/TextFingerprint.h"

#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using merrow::test::fingerprint;

struct Setting
{
    const char* id;
    float value;
};

struct TraceCase
{
    const char* name;
    double hostRate;
    std::vector<Setting> settings;
    std::uint64_t expected;
};

// Host rate (prepared), then parameter values in real units.
const TraceCase kCases[] = {
    { "boosts and cuts at 48 kHz", 48000.0,
      { { "lLowGain", 6.0f }, { "lMid1Gain", -3.0f }, { "lMid2Gain", 4.5f }, { "lHighGain", -6.0f }, { "rLowGain", -12.0f } },
      0xe65831171e624ea6ull },
    { "end filters at 44.1 kHz without oversampling", 44100.0,
      { { "osLive", 0.0f }, { "lHpfFreq", 40.0f }, { "lLpfFreq", 12000.0f }, { "lMid1Gain", 2.25f }, { "lHighGain", 3.0f } },
      0xf8a5b16198e04accull },
    { "another key and pitch at 96 kHz, a band out", 96000.0,
      { { "osLive", 1.0f }, { "tuneKey", 6.0f }, { "pitch", 1.0f }, { "lMid1Oct", 2.0f }, { "lHighOct", 10.0f },
        { "lMid2On", 0.0f }, { "lMid2Gain", 12.0f }, { "lLowGain", -12.0f }, { "lHighGain", 12.0f }, { "lMid1Gain", 12.0f } },
      0x1e0bec46d8240855ull },
    { "TUNE off, filters at the ends of their travel", 48000.0,
      { { "tuneOn", 0.0f }, { "tuneKey", 3.0f }, { "lLowOct", 0.0f }, { "lHpfFreq", 100.0f }, { "lLpfFreq", 7500.0f },
        { "lLowGain", -12.0f }, { "lMid2Oct", 8.0f }, { "lMid2Gain", -7.5f } },
      0x9ba9c86d7eeefd24ull },
    { "192 kHz at 8x, the widest filters", 192000.0,
      { { "osLive", 3.0f }, { "lHpfFreq", 12.0f }, { "lLpfFreq", 40000.0f }, { "lLowGain", 1.0f }, { "lMid1Gain", -1.0f },
        { "lMid2Gain", 0.5f }, { "lHighGain", -0.25f } },
      0x99d9961a485eb720ull },
    { "flat at 44.1 kHz, 16x", 44100.0, { { "osLive", 4.0f } }, 0x8239b3123752527dull },
};

struct Rig
{
    MerrowProcessor processor;
    WebUiController controller { processor, {}, [] { return 0.0; } };

    explicit Rig (const TraceCase& c)
    {
        for (const auto& s : c.settings)
        {
            auto* p = processor.getParameters().getParameter (s.id);
            p->setValueNotifyingHost (p->convertTo0to1 (s.value));
        }
        processor.prepareToPlay (c.hostRate, 512);
    }

    float real (const char* id) { return processor.getParameters().getRawParameterValue (id)->load(); }
};
} // namespace

TEST (EditorPhaseTrace, FiguresStayAsRecorded)
{
    for (const auto& c : kCases)
    {
        Rig rig (c);
        const auto text = rig.controller.phaseArray();
        EXPECT_EQ (fingerprint (text), c.expected)
            << c.name << ": now 0x" << std::hex << fingerprint (text) << "\n" << text.substring (0, 200);
    }
}

TEST (EditorPhaseTrace, IsTheResponseModelsPhaseOfDeckZero)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c);

        // Deck 0's settings in real units, read back from the parameters.
        const double base = fw::merrow::ladderBaseFromParameters (rig.real ("tuneOn"), rig.real ("tuneKey"), rig.real ("pitch"));
        fw::merrow::EqSettings settings;
        for (int band = 0; band < 4; ++band)
        {
            const juce::String stem = juce::String ("l") + merrow::params::kBandNames[band];
            settings.bandHz[(size_t) band] = fw::merrow::bandFrequencyFromParameter (base, rig.real ((stem + "Oct").toRawUTF8()));
            settings.gainDb[(size_t) band] = rig.real ((stem + "On").toRawUTF8()) >= 0.5f ? rig.real ((stem + "Gain").toRawUTF8()) : 0.0;
        }
        settings.hpfHz = rig.real ("lHpfFreq");
        settings.lpfHz = rig.real ("lLpfFreq");
        settings.hpfOn = settings.hpfHz >= 11.5;
        settings.lpfOn = settings.lpfHz <= 40000.5;
        // The editor takes the host's rate from the processor (48 kHz until a
        // host has set one: these rigs prepare without) and never processes
        // below it.
        const double hostRate = rig.processor.getSampleRate() > 0.0 ? rig.processor.getSampleRate() : 48000.0;
        settings.hostRate = hostRate;
        settings.processingRate = std::max (rig.processor.getOversampledRate(), hostRate);
        const fw::merrow::EqResponse model (settings);

        const auto items = juce::StringArray::fromTokens (rig.controller.phaseArray().removeCharacters ("[]"), ",", "");
        ASSERT_EQ (items.size(), WebUiController::kPhasePoints);
        const auto& f = WebUiController::phaseFrequencies();
        for (int k = 0; k < WebUiController::kPhasePoints; ++k)
        {
            const auto expected = f[(size_t) k] < settings.processingRate * 0.5
                                    ? juce::String (fw::merrow::EqResponse::wrappedDegrees (model.phaseSum (f[(size_t) k])), 1)
                                    : juce::String ("NaN");
            ASSERT_EQ (items[k], expected) << f[(size_t) k] << " Hz";
        }
    }
}
