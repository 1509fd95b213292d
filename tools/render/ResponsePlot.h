#pragma once

// The response plot: an SVG of the equaliser's magnitude and phase for a set
// of parameter values, computed from the same filter designs the plug-in
// runs (the decks and the low-pass at the processing rate, the high-pass at
// the host rate), with the band positions and the key ladder's octaves.

#include "dsp/EqResponse.h"
#include "plugin/Parameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <complex>
#include <functional>
#include <memory>

namespace merrow::cli
{
struct PlotDeck
{
    std::array<float, 4> gainDb {};
    std::array<int, 4> octave { merrow::params::kOctDefault[0], merrow::params::kOctDefault[1],
                                merrow::params::kOctDefault[2], merrow::params::kOctDefault[3] };
    std::array<bool, 4> on { true, true, true, true };
    float trimDb = 0.0f;
    float hpfHz = merrow::params::kHpfOff;
    float lpfHz = merrow::params::kLpfOff;
};

struct PlotSettings
{
    std::array<PlotDeck, 2> decks {};
    bool link = true;
    bool midSide = false;
    bool tuneOn = true;
    int key = 0;
    int pitch = 0;
    double hostRate = 48000.0;
    int factorIndex = 4;   // oversampling exponent in force
    bool live = false;     // which oversampling choice that is
    juce::String source;   // shown in the caption (file name), may be empty
};

// Settings from parameter values in real units, looked up by identifier.
PlotSettings plotSettingsFrom (const std::function<float (const juce::String&)>& valueOf,
                               double hostRate, bool live);

// The complete response of one deck as the processor runs it (the shared
// response model, dsp/EqResponse.h): band sections at the processing rate,
// the high-pass at the host rate, the low-pass at the processing rate. Deck 1
// follows deck 0 while LINK is on.
class DeckResponse
{
public:
    DeckResponse (const PlotSettings& settings, int deck);

    std::complex<double> at (double hz) const;
    double magnitudeDb (double hz) const { return 20.0 * std::log10 (std::max (std::abs (at (hz)), 1.0e-12)); }
    double phaseDegrees (double hz) const;
    // The bands alone, without the end filters.
    double bandsDb (double hz) const;
    double bandHz (int band) const { return bandFrequencies[(size_t) band]; }
    bool bandShown (int band) const { return bandOn[(size_t) band]; }

private:
    std::shared_ptr<const fw::merrow::EqResponse> response;
    std::array<double, 4> bandFrequencies {};
    std::array<bool, 4> bandOn {};
};

double processingRate (const PlotSettings& settings);

// The SVG document.
juce::String responseSvg (const PlotSettings& settings);

// A frequency written the way the panel writes it ("32.7", "523", "1.05k").
juce::String formatHz (double hz);
} // namespace merrow::cli
