#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace merrow::params
{
// Band names, used verbatim inside identifiers and display names.
inline constexpr const char* kBandNames[4] = { "Low", "Mid1", "Mid2", "High" };

// The page's band names, used inside its binds ("l.mid1.gain").
inline constexpr const char* kBandBinds[4] = { "low", "mid1", "mid2", "high" };

// Octave selector ranges and defaults per band.
inline constexpr int kOctMin[4] = { 0, 2, 4, 7 };
inline constexpr int kOctMax[4] = { 3, 6, 8, 10 };
inline constexpr int kOctDefault[4] = { 2, 4, 6, 9 };

// End-filter OFF positions, the edges of their working ranges, and where a
// value counts as in (halfway between the first working value and OFF).
inline constexpr float kHpfOff = 10.0f;
inline constexpr float kLpfOff = 48000.0f;
inline constexpr float kHpfMinHz = 12.0f;
inline constexpr float kHpfMaxHz = 100.0f;
inline constexpr float kLpfMinHz = 7500.0f;
inline constexpr float kLpfMaxHz = 40000.0f;
inline constexpr float kHpfOnThreshold = 11.5f;     // on when value >= this
inline constexpr float kLpfOnThreshold = 40000.5f;  // on when value <= this

// The end filters' knob law: the first (HPF) or the last (LPF) part of the
// travel is OFF; the rest runs logarithmically over the working range.
inline constexpr double kEndFilterDeadZone = 0.04;

// Gains and OUTPUT.
inline constexpr float kGainMinDb = -12.0f;
inline constexpr float kGainMaxDb = 12.0f;
inline constexpr float kGainStepDb = 0.01f;

// The key's note names, C to B (the `tuneKey` choice's labels).
inline constexpr const char* kNoteNames[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

//==============================================================================
// The parameter vocabulary: every parameter once, with what the host, the
// editor's page and the command-line tool know of it. makeLayout() builds the
// host's parameters from it, the editor its binds, the tool its --set names,
// and the page reads the same facts from ui/page/src/lib/parameters.json
// (checked against this table by the tests).

// What a parameter holds, as the host sees it.
enum class Type
{
    decibels,   // float, kGainMinDb … kGainMaxDb in kGainStepDb steps
    octave,     // whole number, min … max
    toggle,     // on/off
    choice,     // one of labels
    highPass,   // Hz: OFF, or min … max
    lowPass     // Hz: min … max, or OFF
};

// How the page shows and sends it (the editor's conversions).
enum class PageKind
{
    none,       // no bind: the page never sees it
    toggle,
    decibels,
    octave,
    frequency,
    choice,     // one of labels, by name or index
    key,        // a note index 0 … 11
    pitch,      // 440 or 432
    osLive,     // an oversampling token
    osRender
};

struct Definition
{
    juce::String id;          // stored in sessions: never changes
    juce::String bind;        // the page's dotted name ("" when none)
    juce::String name;        // display name
    Type type;
    float min, max;           // real units; an end filter's working range
    float defaultValue;       // real units (choices: index; switches: 0 or 1)
    juce::StringArray labels; // choices, in index order
    const char* unit;         // "dB", "Hz" or ""
    int versionHint;
    int deck;                 // 0 or 1; -1 for a global
    int band;                 // 0 … 3; -1 when not a band's
    PageKind pageKind;
    int pageOrder;            // place in the page's vocabulary; -1 without a bind
};

// Every parameter, in the order the host enumerates them.
const std::vector<Definition>& table();

// The parameters the page has binds for, in the editor's push order.
const std::vector<const Definition*>& pageVocabulary();

// The parameter of an identifier, or nullptr.
const Definition* find (const juce::String& id);

inline constexpr int kNumParameters = 44;
inline constexpr int kNumBinds = 43;

juce::String deckPrefix (int deck);
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();
} // namespace merrow::params
