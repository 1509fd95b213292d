/*
 * Builds an SVG page of the EQ response of both decks: magnitude in dB on top and phase below,
 * over a logarithmic frequency axis. plotSettingsFrom reads parameter values through a lookup
 * callback into PlotSettings, and DeckResponse turns one deck's settings into an EqResponse. The
 * private Plot struct computes the sweep, the scales and both responses once, and the draw
 * functions read it while appending markup to one string. responseSvg calls them in a fixed order,
 * which is also the stacking order, because later SVG elements paint over earlier ones.
 */
#include "ResponsePlot.h"

#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"
#include "plugin/Parameters.h"

#include <cmath>
#include <vector>

namespace merrow::cli
{
namespace
{
using merrow::params::kBandNames;

// Page geometry.
constexpr double kWidth = 1000, kHeight = 660;
// Both panels span x from kLeft to kRight.
constexpr double kLeft = 70, kRight = 960;
// The gap between kMagBottom and kPhaseTop holds the key ladder ticks and labels, drawn at
// kMagBottom plus 6, 20 and 36.
constexpr double kMagTop = 56, kMagBottom = 336;
constexpr double kPhaseTop = 390, kPhaseBottom = 570;

// Indexed by deck: 0 for the first deck (L or M), 1 for the second.
const char* const kDeckColour[2] = { "#D4537E", "#EBEBEB" };
const char* const kDotColour[2] = { "#F4C0D1", "#EBEBEB" };

// Coordinates are written with one decimal.
juce::String num (double v) { return juce::String (v, 1); }

// The ampersand is replaced first, so the entities added by the later replacements are not escaped
// again.
juce::String escaped (const juce::String& s)
{
    return s.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

// Rounds to two decimals and shows values within 0.005 of zero as 0.00 without a sign: 0.004 and
// -0.003 both give "0.00", and 1.1 gives "+1.10".
juce::String signedDb (double v) { return (v > 0.0049 ? "+" : "") + juce::String (std::abs (v) < 0.005 ? 0.0 : v, 2); }
} // namespace

// Precision shrinks as frequency grows: 63.5 gives "63.5", 440 gives "440", 2500 gives "2.50k" and
// 12000 gives "12.0k".
juce::String formatHz (double hz)
{
    if (hz < 100.0)
        return juce::String (hz, 1);
    if (hz < 1000.0)
        return juce::String ((int) std::lround (hz));
    if (hz < 10000.0)
        return juce::String (hz / 1000.0, 2) + "k";
    return juce::String (hz / 1000.0, 1) + "k";
}

// Reads each parameter by identifier through valueOf. Switch values count as on from 0.5 up, and
// choice values are truncated to integers. A host rate of zero or less falls back to 48000, and
// the oversampling index is held to 0..4 for live and 0..7 for render.
PlotSettings plotSettingsFrom (const std::function<float (const juce::String&)>& valueOf, double hostRate, bool live)
{
    PlotSettings s;
    for (int d = 0; d < 2; ++d)
    {
        // Each deck's identifiers are its prefix followed by a band name and a suffix, e.g. prefix
        // + band + "Gain".
        const auto p = merrow::params::deckPrefix (d);
        auto& deck = s.decks[(size_t) d];
        for (int b = 0; b < 4; ++b)
        {
            const auto stem = p + kBandNames[b];
            deck.gainDb[(size_t) b] = valueOf (stem + "Gain");
            deck.octave[(size_t) b] = fw::merrow::keyladder::truncate (valueOf (stem + "Oct"));
            deck.on[(size_t) b] = valueOf (stem + "On") >= 0.5f;
        }
        deck.trimDb = valueOf (p + "Trim");
        deck.hpfHz = valueOf (p + "HpfFreq");
        deck.lpfHz = valueOf (p + "LpfFreq");
    }
    s.link = valueOf ("link") >= 0.5f;
    s.midSide = fw::merrow::keyladder::truncate (valueOf ("mode")) == 1;
    s.tuneOn = valueOf ("tuneOn") >= 0.5f;
    s.key = fw::merrow::keyladder::truncate (valueOf ("tuneKey"));
    s.pitch = fw::merrow::keyladder::truncate (valueOf ("pitch"));
    s.hostRate = hostRate > 0.0 ? hostRate : 48000.0;
    s.live = live;
    s.factorIndex = juce::jlimit (0, live ? 4 : 7, fw::merrow::keyladder::truncate (valueOf (live ? "osLive" : "osRender")));
    return s;
}

// Host rate times 2 to the power of the clamped index: 48000 Hz at index 2 gives 192000 Hz.
double processingRate (const PlotSettings& s)
{
    return s.hostRate * std::ldexp (1.0, juce::jlimit (0, 7, s.factorIndex));
}

//==============================================================================
DeckResponse::DeckResponse (const PlotSettings& s, int deckIndex)
{
    // While LINK is on the second deck runs on the first deck's settings.
    const auto& d = s.decks[(size_t) ((s.link || deckIndex == 0) ? 0 : 1)];
    // One ladder base is shared by both decks, and each band takes the frequency of its octave on
    // that ladder.
    const double base = fw::merrow::ladderBase (s.tuneOn, s.key, s.pitch);

    fw::merrow::EqSettings settings;
    for (size_t b = 0; b < 4; ++b)
    {
        bandFrequencies[b] = fw::merrow::bandFrequency (base, d.octave[b]);
        bandOn[b] = d.on[b];
        settings.bandHz[b] = bandFrequencies[b];
        // An off band keeps its frequency but contributes 0 dB, so it has no effect on the
        // response.
        settings.gainDb[b] = d.on[b] ? (double) d.gainDb[b] : 0.0;
    }
    settings.hpfHz = d.hpfHz;
    // Each end filter counts as on only past its threshold: the HPF at or above it, the LPF at or
    // below it.
    settings.hpfOn = d.hpfHz >= merrow::params::kHpfOnThreshold;
    settings.lpfHz = d.lpfHz;
    settings.lpfOn = d.lpfHz <= merrow::params::kLpfOnThreshold;
    settings.hostRate = s.hostRate;
    settings.processingRate = processingRate (s);

    // The response is held through a shared pointer to const, so copies of a DeckResponse, such as
    // those stored in Plot, share one object that cannot change.
    response = std::make_shared<const fw::merrow::EqResponse> (settings);
}

std::complex<double> DeckResponse::at (double hz) const
{
    return response->at (hz);
}

double DeckResponse::phaseDegrees (double hz) const
{
    return fw::merrow::EqResponse::wrappedDegrees (std::arg (at (hz)));
}

double DeckResponse::bandsDb (double hz) const { return response->bandsDb (hz); }

//==============================================================================
namespace
{
// The plot's frequency sweep, scales and responses, shared by every part.
struct Plot
{
    explicit Plot (const PlotSettings& settings);

    // Maps frequency on a log scale: fMin lands on kLeft, fMax on kRight, and each doubling moves
    // the same distance.
    double x (double hz) const { return kLeft + (kRight - kLeft) * std::log (hz / fMin) / std::log (fMax / fMin); }
    // +range maps to the panel top, -range to the bottom, and 0 dB to the middle (196 with this
    // geometry).
    double yMag (double db) const { return kMagTop + (kMagBottom - kMagTop) * (range - db) / (2.0 * range); }
    // +180 degrees maps to the phase panel top and -180 to its bottom.
    double yPhase (double deg) const { return kPhaseTop + (kPhaseBottom - kPhaseTop) * (180.0 - deg) / 360.0; }

    // Held by reference, so a Plot must not outlive the settings it was built from.
    const PlotSettings& s;
    const double fMin = 20.0;
    // The top of the sweep is half the host rate, capped at 20 kHz: 16000 Hz at a 32000 Hz host
    // rate.
    const double fMax;
    const double rate;
    // With LINK on, deck 1 is built from deck 0's settings as well.
    const std::array<DeckResponse, 2> decks;
    std::vector<double> freqs;
    // Half-height of the dB scale, set in the constructor body from the band responses.
    double range = 0.0;
    // Labels depend on midSide: L/R or M/S, and LEFT/RIGHT or MID/SIDE.
    const juce::String deckName[2];
    const juce::String deckLong[2];
};

Plot::Plot (const PlotSettings& settings)
    : s (settings),
      fMax (std::min (20000.0, settings.hostRate * 0.5)),
      rate (processingRate (settings)),
      decks { DeckResponse (settings, 0), DeckResponse (settings, 1) },
      deckName { settings.midSide ? "M" : "L", settings.midSide ? "S" : "R" },
      deckLong { settings.midSide ? "MID" : "LEFT", settings.midSide ? "SIDE" : "RIGHT" }
{
    // 600 points spaced evenly on the log scale from fMin to fMax inclusive; every curve uses
    // these same points.
    constexpr int kPoints = 600;
    freqs.resize ((size_t) kPoints);
    for (int i = 0; i < kPoints; ++i)
        freqs[(size_t) i] = fMin * std::pow (fMax / fMin, i / (double) (kPoints - 1));

    // The dB scale fits the bands (not the end filters' slopes) in steps of 6 dB.
    double peak = 0.0;
    for (const auto& deck : decks)
        for (double f : freqs)
            peak = std::max (peak, std::abs (deck.bandsDb (f)));
    // Rounds the largest band magnitude up to a multiple of 6 and holds it to 12..30: a peak of
    // 7.2 dB gives 12, 13 dB gives 18, and 40 dB gives 30. The small epsilon keeps an exact
    // multiple such as 12.0 from climbing a step through rounding error.
    range = juce::jlimit (12.0, 30.0, 6.0 * std::ceil (peak / 6.0 - 1.0e-9));
}

void openDocument (juce::String& o, const Plot& p)
{
    // The root element records the processing rate, host rate and dB range as data attributes next
    // to the visible drawing.
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << (int) kWidth << "\" height=\"" << (int) kHeight
      << "\" viewBox=\"0 0 " << (int) kWidth << " " << (int) kHeight << "\" font-family=\"Helvetica, Arial, sans-serif\""
      << " data-processing-rate=\"" << juce::String (p.rate, 0) << "\" data-host-rate=\"" << juce::String (p.s.hostRate, 0)
      << "\" data-db-range=\"" << juce::String (p.range, 0) << "\">\n";
    o << "<title>Merrow EQ response</title>\n";
}

// A plain-text summary of the settings.
void describeSettings (juce::String& o, const Plot& p)
{
    const auto& s = p.s;
    juce::String desc;
    for (int d = 0; d < 2; ++d)
    {
        // With LINK on, both summary entries show the first deck's settings, which matches what
        // DeckResponse plots.
        const auto& deck = s.decks[(size_t) ((s.link || d == 0) ? 0 : 1)];
        desc << p.deckName[d] << ":";
        for (int b = 0; b < 4; ++b)
            desc << " " << kBandNames[b] << (deck.on[(size_t) b] ? " " + signedDb (deck.gainDb[(size_t) b]) + " dB at " + formatHz (p.decks[(size_t) d].bandHz (b)) + " Hz" : juce::String (" off")) << ";";
        desc << " HPF " << (deck.hpfHz >= merrow::params::kHpfOnThreshold ? juce::String (deck.hpfHz, 0) + " Hz" : juce::String ("off"))
             << "; LPF " << (deck.lpfHz <= merrow::params::kLpfOnThreshold ? juce::String (deck.lpfHz, 0) + " Hz" : juce::String ("off"))
             << "; OUTPUT " << signedDb (deck.trimDb) << " dB. ";
    }
    // trim drops the space left after the last deck's entry.
    o << "<desc>" << escaped (desc.trim()) << "</desc>\n";
}

// The background and the panels' clip paths.
void drawBackground (juce::String& o)
{
    o << "<rect x=\"0\" y=\"0\" width=\"" << (int) kWidth << "\" height=\"" << (int) kHeight << "\" fill=\"#141414\"/>\n";
    // The clip rectangles match the panel frames, so curves that leave the scale are cut off at
    // the frame.
    o << "<defs>\n"
      << "<clipPath id=\"magnitude-clip\"><rect x=\"" << num (kLeft) << "\" y=\"" << num (kMagTop) << "\" width=\"" << num (kRight - kLeft) << "\" height=\"" << num (kMagBottom - kMagTop) << "\"/></clipPath>\n"
      << "<clipPath id=\"phase-clip\"><rect x=\"" << num (kLeft) << "\" y=\"" << num (kPhaseTop) << "\" width=\"" << num (kRight - kLeft) << "\" height=\"" << num (kPhaseBottom - kPhaseTop) << "\"/></clipPath>\n"
      << "</defs>\n";
}

void drawCaption (juce::String& o, const Plot& p)
{
    const auto& s = p.s;
    // Index 0 reads as no oversampling; otherwise the factor is 2 to the power of the index, so
    // index 3 shows 8x.
    const juce::String factorText = s.factorIndex == 0 ? juce::String ("no oversampling")
                                                       : juce::String (1 << s.factorIndex) + "x " + (s.live ? "live" : "render") + " oversampling";
    juce::String caption = "MERROW  " + juce::String (s.midSide ? "M / S" : "L / R") + juce::String::fromUTF8 (" \xc2\xb7 ")
                         + (s.link ? "LINKED" : "UNLINKED") + juce::String::fromUTF8 (" \xc2\xb7 ") + factorText
                         + ", processing at " + juce::String (p.rate / 1000.0, 1) + " kHz";
    if (s.source.isNotEmpty())
        caption << juce::String::fromUTF8 (" \xc2\xb7 ") << s.source;
    o << "<text x=\"" << num (kLeft) << "\" y=\"28\" fill=\"#EBEBEB\" font-size=\"15\" font-weight=\"600\">" << escaped (caption) << "</text>\n";
}

// Frequency grid (both panels) and labels.
void drawFrequencyAxis (juce::String& o, const Plot& p)
{
    o << "<g id=\"frequency-grid\" stroke=\"#FFFFFF\" stroke-opacity=\"0.08\" stroke-width=\"1\">\n";
    // Grid lines fall at every step from 1 to 9 within each decade. Each one is skipped outside
    // the swept range and otherwise drawn once per panel.
    const double gridHz[] = { 20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900,
                              1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000 };
    for (double f : gridHz)
    {
        if (f < p.fMin || f > p.fMax)
            continue;
        for (auto [top, bottom] : { std::pair { kMagTop, kMagBottom }, std::pair { kPhaseTop, kPhaseBottom } })
            o << "<line x1=\"" << num (p.x (f)) << "\" y1=\"" << num (top) << "\" x2=\"" << num (p.x (f)) << "\" y2=\"" << num (bottom) << "\"/>\n";
    }
    o << "</g>\n";
    o << "<g id=\"frequency-labels\" fill=\"#9A9A9A\" font-size=\"11\" text-anchor=\"middle\">\n";
    // Only the 1-2-5 values get labels, written as whole numbers, or in thousands with k from 1000
    // up.
    for (double f : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
        if (f >= p.fMin && f <= p.fMax)
            o << "<text x=\"" << num (p.x (f)) << "\" y=\"" << num (kPhaseBottom + 16) << "\">"
              << (f >= 1000.0 ? juce::String ((int) (f / 1000)) + "k" : juce::String ((int) f)) << "</text>\n";
    o << "<text x=\"" << num (kRight) << "\" y=\"" << num (kPhaseBottom + 30) << "\" text-anchor=\"end\">Hz</text>\n";
    o << "</g>\n";
}

// The magnitude panel's frame and its dB lines and labels.
void drawMagnitudeScale (juce::String& o, const Plot& p)
{
    o << "<rect x=\"" << num (kLeft) << "\" y=\"" << num (kMagTop) << "\" width=\"" << num (kRight - kLeft) << "\" height=\"" << num (kMagBottom - kMagTop)
      << "\" fill=\"none\" stroke=\"#3A3A3A\"/>\n";
    const double range = p.range;
    // The grid step is 3 dB while the range is 12 and 6 dB above that: range 12 gives nine lines
    // from -12 to +12, and range 18 gives seven. The epsilon keeps +range included despite the
    // repeated addition.
    const double step = range <= 12.0 ? 3.0 : 6.0;
    for (double db = -range; db <= range + 1.0e-9; db += step)
    {
        // The 0 dB line is drawn dashed and more visible than the others.
        const bool zero = std::abs (db) < 1.0e-9;
        o << "<line x1=\"" << num (kLeft) << "\" y1=\"" << num (p.yMag (db)) << "\" x2=\"" << num (kRight) << "\" y2=\"" << num (p.yMag (db))
          << "\" stroke=\"" << (zero ? "#ED93B1" : "#FFFFFF") << "\" stroke-opacity=\"" << (zero ? "0.6" : "0.07") << "\""
          << (zero ? " stroke-dasharray=\"3 4\"" : "") << "/>\n";
        o << "<text x=\"" << num (kLeft - 8) << "\" y=\"" << num (p.yMag (db) + 4) << "\" fill=\"#9A9A9A\" font-size=\"11\" text-anchor=\"end\">"
          << (db > 0 ? "+" : "") << juce::String ((int) db) << "</text>\n";
    }
    o << "<text x=\"" << num (kLeft - 8) << "\" y=\"" << num (kMagTop - 10) << "\" fill=\"#9A9A9A\" font-size=\"11\" text-anchor=\"end\">dB</text>\n";
}

void drawMagnitudeCurves (juce::String& o, const Plot& p)
{
    // The second deck is drawn first, so the first deck's thicker curve paints on top.
    for (int d = 1; d >= 0; --d)
    {
        juce::String path;
        for (size_t i = 0; i < p.freqs.size(); ++i)
        {
            // Values are held to 20 dB beyond the scale so steep filter slopes still give bounded
            // coordinates; the clip path hides whatever leaves the panel.
            const double db = juce::jlimit (-p.range - 20.0, p.range + 20.0, p.decks[(size_t) d].magnitudeDb (p.freqs[i]));
            path << (i == 0 ? "M" : " L") << num (p.x (p.freqs[i])) << "," << num (p.yMag (db));
        }
        o << "<path id=\"magnitude-" << d << "\" class=\"magnitude\" data-deck=\"" << p.deckName[d] << "\" d=\"" << path
          << "\" fill=\"none\" stroke=\"" << kDeckColour[d] << "\" stroke-width=\"" << (d == 0 ? "1.8" : "1.2")
          << "\" stroke-opacity=\"" << (d == 0 ? "1" : "0.9") << "\" clip-path=\"url(#magnitude-clip)\"/>\n";
    }
}

// Band dots: where each band that is in sits on its deck's curve.
void drawBandDots (juce::String& o, const Plot& p)
{
    for (int d = 1; d >= 0; --d)
        for (int b = 0; b < 4; ++b)
        {
            const auto& deck = p.decks[(size_t) d];
            const double f = deck.bandHz (b);
            // Bands that are not shown, or lie outside the sweep, get no dot.
            if (! deck.bandShown (b) || f < p.fMin || f > p.fMax)
                continue;
            const double db = deck.magnitudeDb (f);
            // An off-scale dot is kept on the panel edge, while data-db keeps the unclamped level.
            const double cy = p.yMag (juce::jlimit (-p.range, p.range, db));
            o << "<circle class=\"band-dot\" data-deck=\"" << p.deckName[d] << "\" data-band=\"" << kBandNames[b]
              << "\" data-hz=\"" << juce::String (f, 2) << "\" data-db=\"" << juce::String (db, 3)
              << "\" cx=\"" << num (p.x (f)) << "\" cy=\"" << num (cy) << "\" r=\"3.2\" fill=\"" << kDotColour[d]
              << "\" stroke=\"" << kDeckColour[d] << "\" stroke-opacity=\"0.35\" stroke-width=\"3.8\"/>\n";
        }
}

// The key ladder's octaves along the axis under the magnitude panel.
void drawKeyLadder (juce::String& o, const Plot& p)
{
    const auto& s = p.s;
    // Ticks use the same ladder base as DeckResponse, so each tick lines up with any band set to
    // that octave.
    const double base = fw::merrow::ladderBase (s.tuneOn, s.key, s.pitch);
    o << "<g id=\"key-ladder\" font-size=\"11\" text-anchor=\"middle\">\n";
    for (int k = 0; k <= fw::merrow::keyladder::kMaxOctave; ++k)
    {
        const double f = fw::merrow::bandFrequency (base, k);
        if (f < p.fMin || f > p.fMax)
            continue;
        // Octave 5 gets the accent colour; octaves outside the sweep were skipped above.
        const char* colour = k == 5 ? "#ED93B1" : "#8A8A8A";
        o << "<line class=\"octave-tick\" x1=\"" << num (p.x (f)) << "\" y1=\"" << num (kMagBottom) << "\" x2=\"" << num (p.x (f))
          << "\" y2=\"" << num (kMagBottom + 6) << "\" stroke=\"" << colour << "\"/>\n";
        o << "<text class=\"octave-label\" data-octave=\"" << k << "\" data-hz=\"" << juce::String (f, 3) << "\" x=\"" << num (p.x (f))
          << "\" y=\"" << num (kMagBottom + 20) << "\" fill=\"" << colour << "\">" << formatHz (f) << "</text>\n";
    }
    // With TUNE off the label names C. With it on, the key indexes the note names, held to 0..11;
    // a pitch value of 1 labels the reference as 432 and any other value as 440.
    const juce::String ladderName = s.tuneOn ? juce::String (merrow::params::kNoteNames[juce::jlimit (0, 11, s.key)])
                                             : juce::String ("C (TUNE off)");
    o << "<text x=\"" << num (kRight) << "\" y=\"" << num (kMagBottom + 36) << "\" fill=\"#6B6B6B\" text-anchor=\"end\">OCTAVES OF "
      << escaped (ladderName) << " AT " << (s.pitch == 1 ? "432" : "440") << " HZ</text>\n";
    o << "</g>\n";
}

void drawPhasePanel (juce::String& o, const Plot& p)
{
    o << "<g id=\"phase\">\n";
    o << "<rect x=\"" << num (kLeft) << "\" y=\"" << num (kPhaseTop) << "\" width=\"" << num (kRight - kLeft) << "\" height=\"" << num (kPhaseBottom - kPhaseTop)
      << "\" fill=\"none\" stroke=\"#3A3A3A\"/>\n";
    // Five grid lines from -180 to +180 degrees in steps of 90, with the 0 line brighter.
    for (int deg : { -180, -90, 0, 90, 180 })
    {
        o << "<line x1=\"" << num (kLeft) << "\" y1=\"" << num (p.yPhase (deg)) << "\" x2=\"" << num (kRight) << "\" y2=\"" << num (p.yPhase (deg))
          << "\" stroke=\"#FFFFFF\" stroke-opacity=\"" << (deg == 0 ? "0.18" : "0.07") << "\"/>\n";
        o << "<text x=\"" << num (kLeft - 8) << "\" y=\"" << num (p.yPhase (deg) + 4) << "\" fill=\"#9A9A9A\" font-size=\"11\" text-anchor=\"end\">"
          << (deg > 0 ? "+" : "") << deg << juce::String::fromUTF8 ("\xc2\xb0") << "</text>\n";
    }
    for (int d = 1; d >= 0; --d)
    {
        // A wrap from -180 to +180 starts a new stroke instead of a vertical line.
        juce::String path;
        double previous = 0.0;
        for (size_t i = 0; i < p.freqs.size(); ++i)
        {
            const double deg = p.decks[(size_t) d].phaseDegrees (p.freqs[i]);
            // A step of more than 180 degrees between neighbouring sweep points is taken as a
            // wrap.
            const bool jump = i == 0 || std::abs (deg - previous) > 180.0;
            path << (i == 0 ? "M" : (jump ? " M" : " L")) << num (p.x (p.freqs[i])) << "," << num (p.yPhase (deg));
            previous = deg;
        }
        o << "<path id=\"phase-" << d << "\" class=\"phase\" data-deck=\"" << p.deckName[d] << "\" d=\"" << path
          << "\" fill=\"none\" stroke=\"" << kDeckColour[d] << "\" stroke-width=\"1.2\" stroke-opacity=\"" << (d == 0 ? "0.9" : "0.7")
          << "\" stroke-dasharray=\"4 3\" clip-path=\"url(#phase-clip)\"/>\n";
    }
    o << "<text x=\"" << num (kLeft) << "\" y=\"" << num (kPhaseTop - 10) << "\" fill=\"#9A9A9A\" font-size=\"11\">PHASE "
      << juce::String::fromUTF8 ("\xc2\xb1") << "180" << juce::String::fromUTF8 ("\xc2\xb0") << "</text>\n";
    o << "</g>\n";
}

void drawLegend (juce::String& o, const Plot& p)
{
    o << "<g id=\"legend\" font-size=\"12\">\n";
    double lx = kLeft;
    const double ly = kHeight - 30;
    for (int d = 0; d < 2; ++d)
    {
        o << "<line x1=\"" << num (lx) << "\" y1=\"" << num (ly - 4) << "\" x2=\"" << num (lx + 24) << "\" y2=\"" << num (ly - 4)
          << "\" stroke=\"" << kDeckColour[d] << "\" stroke-width=\"2\"/>\n";
        juce::String label = p.deckLong[d];
        if (d == 1 && p.s.link)
            label << " (follows " << p.deckLong[0] << ": LINK on)";
        o << "<text x=\"" << num (lx + 30) << "\" y=\"" << num (ly) << "\" fill=\"#C8C8C8\">" << escaped (label) << "</text>\n";
        // The next entry starts after an estimated width: 70 units for the swatch and gap plus 7.5
        // per character of the label.
        lx += 70 + 7.5 * label.length();
    }
    o << "<text x=\"" << num (kRight) << "\" y=\"" << num (ly) << "\" fill=\"#7A7A7A\" text-anchor=\"end\">solid: EQ magnitude, dashed: EQ phase; OUTPUT trim and AUTO not included</text>\n";
    o << "</g>\n";
}
} // namespace

juce::String responseSvg (const PlotSettings& s)
{
    // The Plot is built once and passed to every part. The call order below sets both element
    // order and stacking, so the magnitude group, with its dots last, paints over the frequency
    // grid.
    const Plot plot (s);

    juce::String o;
    openDocument (o, plot);
    describeSettings (o, plot);
    drawBackground (o);
    drawCaption (o, plot);
    drawFrequencyAxis (o, plot);

    o << "<g id=\"magnitude\">\n";
    drawMagnitudeScale (o, plot);
    drawMagnitudeCurves (o, plot);
    drawBandDots (o, plot);
    o << "</g>\n";

    drawKeyLadder (o, plot);
    drawPhasePanel (o, plot);
    drawLegend (o, plot);

    o << "</svg>\n";
    return o;
}
} // namespace merrow::cli
