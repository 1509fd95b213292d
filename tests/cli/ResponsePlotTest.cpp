// The response plot for a table of settings, byte for byte: the recorded
// fingerprints were taken from the SVG as it has always been drawn, so a
// change to the response model that moves one figure in the document shows
// here. And the plot's curves are the shared response model's.

#include "tools/render/ResponsePlot.h"

#include "support/TextFingerprint.h"

#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

using merrow::cli::PlotSettings;

namespace
{
using merrow::test::fingerprint;

// One named table of settings: set changes a default PlotSettings, and expected is the fingerprint
// of the SVG drawn from the result.
struct PlotCase
{
    const char* name;
    std::function<void (PlotSettings&)> set;
    std::uint64_t expected;
};

// Both tests read these cases, so a new case needs a recorded fingerprint and also has its curves
// checked against the model.
const PlotCase kCases[] = {
    { "defaults", [] (PlotSettings&) {}, 0xeebf30251543a2abull },
    { "linked boosts and cuts", [] (PlotSettings& s)
      {
          s.decks[0].gainDb = { 6.0f, -3.0f, 4.5f, -6.0f };
          s.decks[1].gainDb = { -12.0f, 0.0f, 0.0f, 12.0f };  // not drawn: LINK on
          s.source = "take <1> & \"mix\".wav";
      }, 0x9ef8396c67be9396ull },
    { "unlinked M/S, end filters in, 44.1 kHz without oversampling", [] (PlotSettings& s)
      {
          s.link = false;
          s.midSide = true;
          s.hostRate = 44100.0;
          s.factorIndex = 0;
          s.live = true;
          // The third band is off here, so in the model built by the second test its 1.5 dB cut
          // counts as 0 dB.
          s.decks[0] = { { 2.25f, 0.0f, -1.5f, 3.0f }, { 1, 3, 5, 8 }, { true, true, false, true }, -2.0f, 40.0f, 12000.0f };
          s.decks[1] = { { -12.0f, 12.0f, -12.0f, 12.0f }, { 3, 6, 8, 10 }, { true, false, true, true }, 1.5f, 100.0f, 7500.0f };
      }, 0x4add3a5efef71126ull },
    { "another key at 432 Hz, 96 kHz at 2x", [] (PlotSettings& s)
      {
          s.key = 6;
          s.pitch = 1;
          s.hostRate = 96000.0;
          s.factorIndex = 1;
          s.decks[0].gainDb = { 12.0f, 12.0f, 12.0f, 12.0f };
          // Both filters sit at the edges of their ranges: by the model's thresholds 12 >= 11.5
          // switches the high-pass in and 40000 <= 40000.5 switches the low-pass in.
          s.decks[0].hpfHz = 12.0f;
          s.decks[0].lpfHz = 40000.0f;
      }, 0x6e236ae409f309afull },
    { "TUNE off, 22.05 kHz, 128x", [] (PlotSettings& s)
      {
          s.tuneOn = false;
          s.key = 3;
          s.hostRate = 22050.0;
          // The factor index is a power of two: index 7 means 22050 × 128 = 2822400 Hz processing
          // rate.
          s.factorIndex = 7;
          s.decks[0].gainDb = { -12.0f, 0.004f, -0.004f, -12.0f };
          s.decks[0].octave = { 0, 2, 4, 7 };
          s.decks[0].trimDb = -0.004f;
      }, 0xd3445aa68620dc02ull },
};
} // namespace

TEST (ResponsePlot, SvgStaysAsRecorded)
{
    for (const auto& c : kCases)
    {
        PlotSettings s;
        c.set (s);
        const auto svg = merrow::cli::responseSvg (s);
        // On a mismatch the current fingerprint is printed in hex, the same form as the recorded
        // values.
        EXPECT_EQ (fingerprint (svg), c.expected) << c.name << ": now 0x" << std::hex << fingerprint (svg);
    }
}

TEST (ResponsePlot, CurvesAreTheResponseModelsOfEachDeck)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        PlotSettings s;
        c.set (s);

        for (int d = 0; d < 2; ++d)
        {
            // The deck drawn: the first deck's settings while LINK is on.
            const auto& deck = s.decks[(size_t) (s.link ? 0 : d)];
            const double base = fw::merrow::ladderBase (s.tuneOn, s.key, s.pitch);
            fw::merrow::EqSettings settings;
            for (size_t b = 0; b < 4; ++b)
            {
                settings.bandHz[b] = fw::merrow::bandFrequency (base, deck.octave[b]);
                settings.gainDb[b] = deck.on[b] ? deck.gainDb[b] : 0.0;
            }
            settings.hpfHz = deck.hpfHz;
            settings.lpfHz = deck.lpfHz;
            // A filter counts as in only inside its range, so a frequency just past either
            // threshold switches that filter out instead of being drawn.
            settings.hpfOn = deck.hpfHz >= 11.5;
            settings.lpfOn = deck.lpfHz <= 40000.5;
            settings.hostRate = s.hostRate;
            // factorIndex 0 keeps the host rate; factorIndex 1 at 96 kHz gives 192 kHz.
            settings.processingRate = s.hostRate * (1 << s.factorIndex);
            const fw::merrow::EqResponse model (settings);

            const merrow::cli::DeckResponse plotted (s, d);
            // About 73 frequencies from 20 Hz, each 10% above the last. Exact equality means the
            // plot must use the same model and not an approximation of it.
            for (double hz = 20.0; hz <= 20000.0; hz *= 1.1)
            {
                EXPECT_EQ (plotted.at (hz), model.at (hz)) << hz;
                EXPECT_EQ (plotted.bandsDb (hz), model.bandsDb (hz)) << hz;
                // The plotted phase is the model's complex value's angle, passed through the
                // model's own wrapping.
                EXPECT_EQ (plotted.phaseDegrees (hz), fw::merrow::EqResponse::wrappedDegrees (std::arg (model.at (hz)))) << hz;
            }
        }
    }
}
