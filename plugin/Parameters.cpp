/*
 * Builds the parameter table once, on first use, and serves it three ways: in host order through
 * table(), indexed by page position through pageVocabulary(), and by identifier through find().
 * makeLayout() turns each Definition into a host parameter by its Type. The end filters get a
 * custom normalised range whose first (HPF) or last (LPF) 4% of travel is OFF and whose remaining
 * travel is logarithmic, plus text conversions that show and accept "OFF". The table lives for the
 * whole program, so pointers into it stay valid.
 */
#include "Parameters.h"

#include <cmath>

namespace merrow::params
{
namespace
{
using Range = juce::NormalisableRange<float>;

// The part of an end filter's travel that sweeps its working range.
constexpr double kSweep = 1.0 - kEndFilterDeadZone;

Range endFilterRange (bool isHighPass)
{
    if (isHighPass)
    {
        return Range (kHpfOff, kHpfMaxHz,
            [] (float, float, float p)
            {
                // The dead zone at the bottom of the travel reads as OFF (10 Hz), which sits below
                // the 12 Hz working minimum.
                if (p < (float) kEndFilterDeadZone)
                    return kHpfOff;
                // Keeps p above 1 from extrapolating past kHpfMaxHz.
                p = std::min (p, 1.0f);
                return (float) (kHpfMinHz * std::pow ((double) kHpfMaxHz / kHpfMinHz, (p - kEndFilterDeadZone) / kSweep));
            },
            [] (float, float, float f)
            {
                // Anything under 11.5 Hz, including OFF, goes to the very bottom of the travel.
                if (f < kHpfOnThreshold)
                    return 0.0f;
                // Values from 11.5 to 12 Hz land on the first working position, p = 0.04.
                f = std::max (f, kHpfMinHz);
                const double p = kEndFilterDeadZone + kSweep * std::log (f / (double) kHpfMinHz) / std::log ((double) kHpfMaxHz / kHpfMinHz);
                return (float) juce::jlimit (kEndFilterDeadZone, 1.0, p);
            },
            [] (float, float, float f)
            {
                // Whole hertz only; a value below the threshold snaps to OFF rather than to 12 Hz.
                if (f < kHpfOnThreshold)
                    return kHpfOff;
                return juce::jlimit (kHpfMinHz, kHpfMaxHz, std::round (f));
            });
    }

    return Range (kLpfMinHz, kLpfOff,
        [] (float, float, float p)
        {
            // Mirror of the HPF: the top 4% of travel reads as OFF (48000 Hz), above the 40000 Hz
            // working maximum.
            if (p > (float) kSweep)
                return kLpfOff;
            p = std::max (p, 0.0f);
            return (float) (kLpfMinHz * std::pow ((double) kLpfMaxHz / kLpfMinHz, p / kSweep));
        },
        [] (float, float, float f)
        {
            // Anything over 40000.5 Hz, including OFF, maps to the top of the travel.
            if (f > kLpfOnThreshold)
                return 1.0f;
            f = std::max (f, kLpfMinHz);
            const double p = kSweep * std::log (f / (double) kLpfMinHz) / std::log ((double) kLpfMaxHz / kLpfMinHz);
            // Capped at kSweep, so a working frequency never falls into the OFF zone.
            return (float) juce::jlimit (0.0, kSweep, p);
        },
        [] (float, float, float f)
        {
            if (f > kLpfOnThreshold)
                return kLpfOff;
            return juce::jlimit (kLpfMinHz, kLpfMaxHz, std::round (f));
        });
}

// The same thresholds as the DSP decides on/off, so the text says OFF exactly when the filter is
// bypassed.
juce::AudioParameterFloatAttributes endFilterText (bool isHighPass)
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("Hz")
        .withStringFromValueFunction ([isHighPass] (float v, int)
        {
            const bool off = isHighPass ? v < kHpfOnThreshold : v > kLpfOnThreshold;
            if (off)
                return juce::String ("OFF");
            return juce::String ((juce::int64) std::round ((double) v));
        })
        .withValueFromStringFunction ([isHighPass] (const juce::String& text)
        {
            const auto t = text.trim();
            if (t.equalsIgnoreCase ("OFF"))
                return isHighPass ? kHpfOff : kLpfOff;
            // Anything other than "OFF" is read as a number; the range's snapping then rounds and
            // clamps it.
            return t.getFloatValue();
        });
}

// The version hint becomes the parameter's version, which hosts such as AU use to order
// parameters.
juce::ParameterID pid (const juce::String& id, int hint) { return juce::ParameterID { id, hint }; }

// An octave takes a few whole values. The framework's integer parameter does
// not call itself discrete, so hosts would offer a continuous control (VST3
// step count 0, no LV2 scale points); this one does.
struct OctaveParameter final : juce::AudioParameterInt
{
    using juce::AudioParameterInt::AudioParameterInt;
    // Makes hosts offer whole steps from min to max instead of a continuous control.
    bool isDiscrete() const override { return true; }
};

} // namespace

// Any deck other than 0 gets "r".
juce::String deckPrefix (int deck) { return deck == 0 ? "l" : "r"; }

//==============================================================================
namespace
{
// Display names start with the deck: "L Low Gain", "R HPF".
juce::String deckDisplayPrefix (int deck) { return deck == 0 ? "L " : "R "; }

// Host order: 13 parameters per deck (4 bands × 3 plus OUTPUT), 9 globals, 4 end filters, then 5
// globals with version hints 2 or 4, making 44. Page order comes from pageOrder instead and covers
// 0 … 42 exactly once.
std::vector<Definition> buildTable()
{
    const juce::StringArray noLabels;
    const juce::StringArray notes (kNoteNames, 12);
    std::vector<Definition> t;

    // Page order: each deck's HPF, bands, LPF and OUTPUT (15 binds a deck),
    // then the globals from 30 on.
    auto deckBands = [&] (int deck)
    {
        const auto prefix = deckPrefix (deck);
        const auto display = deckDisplayPrefix (deck);
        const int page = 15 * deck;

        for (int band = 0; band < 4; ++band)
        {
            const juce::String name (kBandNames[band]);
            const auto id = prefix + name;
            const auto bind = prefix + "." + kBandBinds[band];
            // Deck 0's Low band takes pages 1–3 and its High band pages 10–12; deck 1 adds 15 to
            // each.
            const int p = page + 1 + 3 * band;
            t.push_back ({ id + "Gain", bind + ".gain", display + name + " Gain", Type::decibels, kGainMinDb, kGainMaxDb, 0.0f,
                           noLabels, "dB", 0, deck, band, PageKind::decibels, p });
            t.push_back ({ id + "Oct", bind + ".oct", display + name + " Octave", Type::octave, (float) kOctMin[band],
                           (float) kOctMax[band], (float) kOctDefault[band], noLabels, "", 0, deck, band, PageKind::octave, p + 1 });
            t.push_back ({ id + "On", bind + ".on", display + name + " On", Type::toggle, 0.0f, 1.0f, 1.0f,
                           noLabels, "", 0, deck, band, PageKind::toggle, p + 2 });
        }

        t.push_back ({ prefix + "Trim", prefix + ".trim", display + "Output", Type::decibels, kGainMinDb, kGainMaxDb, 0.0f,
                       noLabels, "dB", 0, deck, -1, PageKind::decibels, page + 14 });
    };

    auto deckEndFilters = [&] (int deck)
    {
        const auto prefix = deckPrefix (deck);
        const auto display = deckDisplayPrefix (deck);
        const int page = 15 * deck;

        t.push_back ({ prefix + "HpfFreq", prefix + ".hpf", display + "HPF", Type::highPass, kHpfMinHz, kHpfMaxHz, kHpfOff,
                       noLabels, "Hz", 2, deck, -1, PageKind::frequency, page });
        t.push_back ({ prefix + "LpfFreq", prefix + ".lpf", display + "LPF", Type::lowPass, kLpfMinHz, kLpfMaxHz, kLpfOff,
                       noLabels, "Hz", 2, deck, -1, PageKind::frequency, page + 13 });
    };

    auto global = [&] (const char* id, const char* bind, const char* name, Type type, juce::StringArray labels,
                       float defaultValue, int versionHint, PageKind kind, int pageOrder)
    {
        // A choice runs over label indices, e.g. osRender's 8 labels give 0 … 7; everything else
        // here is 0 … 1.
        const float max = type == Type::choice ? (float) (labels.size() - 1) : 1.0f;
        t.push_back ({ id, bind, name, type, 0.0f, max, defaultValue, std::move (labels), "", versionHint, -1, -1, kind, pageOrder });
    };

    deckBands (0);
    deckBands (1);

    global ("mode", "mode", "Mode", Type::choice, { "L/R", "M/S" }, 0, 0, PageKind::choice, 30);
    global ("link", "link", "Link", Type::toggle, {}, 1, 0, PageKind::toggle, 31);
    global ("osLive", "os.live", "Oversampling (Live)", Type::choice, { "Off", "2x", "4x", "8x", "16x" }, 2, 0, PageKind::osLive, 32);
    global ("osRender", "os.render", "Oversampling (Render)", Type::choice,
            { "Off", "2x", "4x", "8x", "16x", "32x", "64x", "128x" }, 4, 0, PageKind::osRender, 33);
    global ("osGlobal", "os.global", "Oversampling Global", Type::toggle, {}, 0, 0, PageKind::toggle, 34);
    global ("tuneOn", "tune.on", "Tune", Type::toggle, {}, 1, 0, PageKind::toggle, 35);
    global ("tuneKey", "tune.key", "Key", Type::choice, notes, 0, 0, PageKind::key, 36);
    global ("pitch", "pitch", "Pitch", Type::choice, { "440", "432" }, 0, 0, PageKind::pitch, 37);
    global ("response", "an.avg", "Analyser Averaging", Type::choice, { "MOM", "SHORT", "INT" }, 1, 0, PageKind::choice, 39);

    deckEndFilters (0);
    deckEndFilters (1);

    global ("auto_output", "out.auto", "Output Auto", Type::toggle, {}, 1, 2, PageKind::toggle, 38);
    global ("an_display", "an.display", "Analyser Display", Type::choice, { "BAR", "CURVE" }, 1, 2, PageKind::choice, 40);
    global ("assist_intensity", "assist.intensity", "ASSIST Intensity", Type::choice, { "MILD", "MODERATE", "AGGRESSIVE" }, 1, 2,
            PageKind::choice, 41);
    // No bind and pageOrder -1 keep this trigger off the page, which is why there are 43 binds for
    // 44 parameters.
    global ("assist_run", "", "ASSIST Run", Type::toggle, {}, 0, 2, PageKind::none, -1);
    global ("eqPhase", "eqPhase", "EQ Phase Trace", Type::toggle, {}, 0, 4, PageKind::toggle, 42);

    // Checked only in debug builds; kNumParameters must be updated along with the table.
    jassert ((int) t.size() == kNumParameters);
    return t;
}
} // namespace

const std::vector<Definition>& table()
{
    // A function-local static, so it is built exactly once, thread-safely, and never moves;
    // pageVocabulary() holds pointers into it.
    static const auto t = buildTable();
    return t;
}

const std::vector<const Definition*>& pageVocabulary()
{
    static const auto binds = []
    {
        // Every pageOrder must be below kNumBinds; a slot that no definition claims stays nullptr.
        std::vector<const Definition*> v ((size_t) kNumBinds, nullptr);
        for (const auto& s : table())
            if (s.pageOrder >= 0)
                v[(size_t) s.pageOrder] = &s;
        return v;
    }();
    return binds;
}

const Definition* find (const juce::String& id)
{
    // Linear scan over the 44 entries; an unknown or empty id gives nullptr.
    for (const auto& s : table())
        if (s.id == id)
            return &s;
    return nullptr;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& s : table())
    {
        const auto id = pid (s.id, s.versionHint);

        switch (s.type)
        {
            case Type::decibels:
                // The normalised range snaps gains and OUTPUT to 0.01 dB steps.
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, s.name, Range (s.min, s.max, kGainStepDb), s.defaultValue,
                    juce::AudioParameterFloatAttributes().withLabel (s.unit)));
                break;

            case Type::octave:
                layout.add (std::make_unique<OctaveParameter> (id, s.name, (int) s.min, (int) s.max, (int) s.defaultValue));
                break;

            case Type::toggle:
                // Defaults of 0.5 or more start switched on.
                layout.add (std::make_unique<juce::AudioParameterBool> (id, s.name, s.defaultValue >= 0.5f));
                break;

            case Type::choice:
                // The default is read as a label index, e.g. osLive's 2 selects "4x".
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, s.name, s.labels, (int) s.defaultValue));
                break;

            case Type::highPass:
            case Type::lowPass:
            {
                const bool highPass = s.type == Type::highPass;
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, s.name, endFilterRange (highPass), s.defaultValue, endFilterText (highPass)));
                break;
            }
        }
    }

    return layout;
}

} // namespace merrow::params
