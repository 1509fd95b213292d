#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace merrow::editor
{
// One parameter as the page knows it: its dotted name ("bind") and how its
// value is read from and written to the page.
struct VocabularyEntry
{
    enum class Kind : int
    {
        Bool = 0,
        Float = 1,
        Octave = 2,
        Frequency = 3,
        Choice = 4,
        Key = 5,
        Pitch = 6,
        OsLive = 7,
        OsRender = 8
    };

    juce::String paramId;
    juce::String bind;
    Kind kind = Kind::Bool;
    juce::StringArray labels;  // choice labels in index order (Choice only)
};

// The page's names for the parameters, made from the parameter table. Never
// changes after construction, so any thread may read it.
class Vocabulary
{
public:
    Vocabulary();

    // Look-ups (nullptr when unknown).
    const VocabularyEntry* forBind (const juce::String& bind) const;
    const VocabularyEntry* forParam (const juce::String& paramId) const;

    // The parameters the page shows, in the table's order.
    const juce::StringArray& paramIds() const noexcept { return ids; }

private:
    void add (const juce::String& paramId, const juce::String& bind, VocabularyEntry::Kind kind, juce::StringArray labels);

    juce::StringArray ids;
    std::map<juce::String, VocabularyEntry> byParam;
    std::map<juce::String, VocabularyEntry> byBind;
};

// Values as the page sends them, read the way the parameters need them.
bool toBool (const juce::var& value);
int choiceFromVar (const juce::var& value, const juce::StringArray& labels);
int keyIndex (const juce::var& value);
int pitchIndex (const juce::var& value);
} // namespace merrow::editor
