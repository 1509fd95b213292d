/*
 * Builds a fixed, two-way name table between parameter ids and the page's dotted binds, then turns
 * loosely typed page values into the booleans and indices the parameters need. The constructor
 * walks the parameter table once and files each entry by id and by bind; the look-ups only read
 * the maps afterwards. The free readers accept strings, numbers and booleans alike, and every
 * index they return is clamped into its valid range, so a malformed value still picks a legal
 * choice.
 */
#include "ui/EditorVocabulary.h"

#include "dsp/KeyLadder.h"
#include "plugin/Parameters.h"

namespace merrow::editor
{
namespace
{
// The leading integer of a text: an optional sign and decimal digits; 0 when
// the text does not start with one. Saturates instead of overflowing.
int leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 n = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Capping at one billion keeps n * 10 + 9 far inside the 64-bit range and the final value
        // inside int, so "99999999999" reads as 1000000000.
        n = std::min<juce::int64> (n * 10 + (juce::int64) (*p - '0'), 1000000000);
        ++p;
    }

    return (int) (negative ? -n : n);
}
} // namespace

//==============================================================================
Vocabulary::Vocabulary()
{
    using K = VocabularyEntry::Kind;
    using P = merrow::params::PageKind;

    for (const auto* spec : merrow::params::pageVocabulary())
    {
        // Only a default: every listed page kind overwrites it, and the none kind skips the entry
        // entirely.
        K kind = K::Bool;
        switch (spec->pageKind)
        {
            case P::toggle:    kind = K::Bool; break;
            case P::decibels:  kind = K::Float; break;
            case P::octave:    kind = K::Octave; break;
            case P::frequency: kind = K::Frequency; break;
            case P::choice:    kind = K::Choice; break;
            case P::key:       kind = K::Key; break;
            case P::pitch:     kind = K::Pitch; break;
            case P::osLive:    kind = K::OsLive; break;
            case P::osRender:  kind = K::OsRender; break;
            // Parameters the page does not show get no entry at all, so neither look-up finds
            // them.
            case P::none:      continue;
        }

        // Only plain choices are read and written by their labels.
        add (spec->id, spec->bind, kind, kind == K::Choice ? spec->labels : juce::StringArray());
    }

    // Checks that the entries kept after skipping the none kind match the bind count.
    jassert (ids.size() == merrow::params::kNumBinds);
}

void Vocabulary::add (const juce::String& paramId, const juce::String& bind, VocabularyEntry::Kind kind, juce::StringArray labels)
{
    // Each map holds its own copy of the entry. A repeated id or bind overwrites the earlier map
    // entry while ids keeps both.
    VocabularyEntry e { paramId, bind, kind, std::move (labels) };
    ids.add (paramId);
    byParam[paramId] = e;
    byBind[bind] = e;
}

const VocabularyEntry* Vocabulary::forBind (const juce::String& bind) const
{
    const auto it = byBind.find (bind);
    // The pointer points into the map and stays valid for the Vocabulary's lifetime, since the
    // maps are never changed after construction.
    return it != byBind.end() ? &it->second : nullptr;
}

const VocabularyEntry* Vocabulary::forParam (const juce::String& paramId) const
{
    const auto it = byParam.find (paramId);
    return it != byParam.end() ? &it->second : nullptr;
}

//==============================================================================
// Page values

bool toBool (const juce::var& value)
{
    if (value.isBool())
        return (bool) value;

    if (value.isString())
    {
        const auto text = value.toString();
        // Only these two exact spellings count as true, so "TRUE", "yes" or " 1" read as false.
        return text == "true" || text == "1";
    }

    if (value.isInt() || value.isInt64() || value.isDouble())
        return (double) value != 0.0;

    return false;  // void, undefined, objects, arrays
}

int choiceFromVar (const juce::var& value, const juce::StringArray& labels)
{
    // With no labels, last is 0 and every value maps to index 0.
    const int last = std::max (0, labels.size() - 1);

    if (value.isString())
    {
        const auto text = value.toString().trim();
        // Labels match whatever their case, so "hall" selects a "Hall" label. Only text matching
        // no label falls back to its leading number as an index.
        for (int i = 0; i < labels.size(); ++i)
            if (text.equalsIgnoreCase (labels[i]))
                return i;
        return juce::jlimit (0, last, leadingInteger (text));
    }

    const int whole = fw::merrow::keyladder::truncate ((double) value);
    const juce::String digits (whole);
    // A number is tried first as label text: with labels {"1","2","4"}, the value 4 gives index 2,
    // while 3 matches nothing and is clamped to index 2 as well.
    for (int i = 0; i < labels.size(); ++i)
        if (digits == labels[i])
            return i;

    return juce::jlimit (0, last, whole);
}

int keyIndex (const juce::var& value)
{
    if (value.isString())
    {
        // Upper-casing lets lower-case note names match the table. Text that is no note name is
        // read as a number and clamped, so "14" gives 11.
        const auto text = value.toString().trim().toUpperCase();
        for (int i = 0; i < 12; ++i)
            if (text == merrow::params::kNoteNames[i])
                return i;
        return juce::jlimit (0, 11, leadingInteger (text));
    }

    return juce::jlimit (0, 11, fw::merrow::keyladder::truncate ((double) value));
}

int pitchIndex (const juce::var& value)
{
    // A text's number is its leading number ("432 Hz" reads 432).
    return fw::merrow::keyladder::truncate ((double) value) == 432 ? 1 : 0;
}
} // namespace merrow::editor
