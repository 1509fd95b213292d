// The parameter vocabulary, written once: the table against the parameter set
// the host must see (written out literally in support/ExpectedParameters.h),
// and the page's copy of it (ui/page/src/lib/parameters.json) against the
// table. After a change to the table, run this test with
// MERROW_WRITE_PAGE_PARAMETERS=1 to write the page's copy anew.

#include "plugin/Parameters.h"

#include "support/ExpectedParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace
{
using merrow::params::PageKind;
using merrow::params::Definition;
using merrow::params::Type;

// Gives the spelling of each Type that the page's copy carries in its "type" field. A value
// outside the six listed cases falls through to the empty string on the return below.
const char* typeName (Type t)
{
    switch (t)
    {
        case Type::decibels: return "decibels";
        case Type::octave:   return "octave";
        case Type::toggle:   return "toggle";
        case Type::choice:   return "choice";
        case Type::highPass: return "highPass";
        case Type::lowPass:  return "lowPass";
    }
    return "";
}

juce::String number (double v)
{
    // Whole values print without a decimal point and the rest print in full. For example, 10.0
    // becomes "10", 48000.0 becomes "48000", and 0.04 stays "0.04", so the written numbers read
    // like the table's.
    return std::floor (v) == v ? juce::String ((juce::int64) v) : juce::String (v);
}

// Goes through the framework's JSON writer, so quotes or backslashes in an id, name, label or unit
// come out escaped as a valid JSON string.
juce::String quoted (const juce::String& s) { return juce::JSON::toString (juce::var (s)); }

// The page's copy: what the page needs of each parameter, one to a line.
juce::String pageJson()
{
    namespace p = merrow::params;
    juce::String o;
    // PageCopyIsTheTable compares this text with the file character for character. Any change to
    // spacing, key order or line breaks here means the file must be written anew.
    o << "{\n"
      << "  \"gain\": { \"min\": " << number (p::kGainMinDb) << ", \"max\": " << number (p::kGainMaxDb) << " },\n"
      << "  \"endFilters\": { \"hpfOff\": " << number (p::kHpfOff) << ", \"hpfMin\": " << number (p::kHpfMinHz)
      << ", \"hpfMax\": " << number (p::kHpfMaxHz) << ", \"lpfMin\": " << number (p::kLpfMinHz)
      << ", \"lpfMax\": " << number (p::kLpfMaxHz) << ", \"lpfOff\": " << number (p::kLpfOff)
      << ", \"deadZone\": " << number (p::kEndFilterDeadZone) << " },\n"
      << "  \"parameters\": [\n";

    const auto& table = p::table();
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& s = table[i];
        juce::StringArray labels;
        for (const auto& l : s.labels)
            labels.add (quoted (l));
        o << "    { \"id\": " << quoted (s.id) << ", \"bind\": " << quoted (s.bind) << ", \"name\": " << quoted (s.name)
          << ", \"type\": \"" << typeName (s.type) << "\", \"min\": " << number (s.min) << ", \"max\": " << number (s.max)
          << ", \"default\": " << number (s.defaultValue) << ", \"labels\": [" << labels.joinIntoString (", ") << "]"
          << ", \"unit\": " << quoted (s.unit) << ", \"deck\": " << s.deck << ", \"band\": " << s.band << " }"
          << (i + 1 < table.size() ? ",\n" : "\n");
    }

    o << "  ]\n}\n";
    return o;
}
} // namespace

TEST (ParameterTable, IsTheParameterSetTheHostMustSee)
{
    const auto& table = merrow::params::table();
    // Asserted rather than expected, so the index loop below never reads past kExpected when the
    // two sizes differ.
    ASSERT_EQ (table.size(), std::size (merrow::test::kExpected));

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& s = table[i];
        const auto& e = merrow::test::kExpected[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (s.id, e.id);
        EXPECT_EQ (s.name, e.name);
        EXPECT_EQ (juce::String (s.unit), e.label);
        EXPECT_EQ (s.versionHint, e.versionHint);

        // Steps, and the default as the host writes it.
        juce::String defaultText;
        switch (s.type)
        {
            case Type::toggle:
                EXPECT_EQ (e.numSteps, 2);
                // The host shows a toggle as "On" or "Off", with 0.5 as the dividing line.
                defaultText = s.defaultValue >= 0.5f ? "On" : "Off";
                break;
            case Type::choice:
                EXPECT_EQ (s.labels.size(), e.numSteps);
                // A choice of n labels runs 0 to n − 1; three labels give a max of 2. The default
                // is then an index into the labels, and that label is the host's text.
                EXPECT_EQ (s.max, (float) (e.numSteps - 1));
                defaultText = s.labels[(int) s.defaultValue];
                break;
            case Type::octave:
                // Octave steps count both ends. A range of 0 to 3 has 4 steps.
                EXPECT_EQ ((int) (s.max - s.min) + 1, e.numSteps);
                defaultText = juce::String ((int) s.defaultValue);
                break;
            case Type::decibels:
                EXPECT_EQ (e.numSteps, 0);
                defaultText = juce::String (s.defaultValue, 2);
                break;
            case Type::highPass:
            case Type::lowPass:
                EXPECT_EQ (e.numSteps, 0);
                // Both end filters start at their OFF position, which the host writes as "OFF".
                EXPECT_EQ (s.defaultValue, s.type == Type::highPass ? merrow::params::kHpfOff : merrow::params::kLpfOff);
                defaultText = "OFF";
                break;
        }
        EXPECT_EQ (defaultText, e.defaultText);

        // Deck and band are those the identifier names.
        const bool deckOwn = s.id[0] == 'l' || s.id[0] == 'r';
        // A parameter belongs to a deck when its id starts with 'l' or 'r' followed by a capital.
        // For example, "lLowGain" gives deck 0 and "rTrim" gives deck 1, while "link" has a
        // lowercase second letter and so gives -1.
        const bool perDeck = deckOwn && juce::CharacterFunctions::isUpperCase (s.id[1]);
        EXPECT_EQ (s.deck, perDeck ? (s.id[0] == 'l' ? 0 : 1) : -1);
        // A band is set exactly when the id after the deck letter starts with that band's name.
        // std::max keeps the lookup index at 0 when band is -1.
        EXPECT_EQ (s.band >= 0, perDeck && s.id.substring (1).startsWith (merrow::params::kBandNames[std::max (0, s.band)]));
    }
}

TEST (ParameterTable, PageVocabularyHoldsEveryBindOnceInPushOrder)
{
    const auto& binds = merrow::params::pageVocabulary();
    // The vocabulary must hold exactly kNumBinds entries, one per bind.
    ASSERT_EQ ((int) binds.size(), merrow::params::kNumBinds);

    std::set<juce::String> seen;
    for (const auto* s : binds)
    {
        ASSERT_NE (s, nullptr);
        EXPECT_TRUE (s->bind.isNotEmpty()) << s->id;
        EXPECT_NE (s->pageKind, PageKind::none) << s->id;
        // insert reports false for a bind already seen, which catches duplicates.
        EXPECT_TRUE (seen.insert (s->bind).second) << s->bind;
        // find must return the table's own entry, the same pointer, not a match elsewhere.
        EXPECT_EQ (merrow::params::find (s->id), s);
    }

    // The one parameter without a bind is the momentary trigger.
    for (const auto& s : merrow::params::table())
        if (s.pageOrder < 0)
            EXPECT_EQ (s.id, "assist_run");

    // An unknown id yields null.
    EXPECT_EQ (merrow::params::find ("nothing"), nullptr);
}

TEST (ParameterTable, PageCopyIsTheTable)
{
    const juce::File file (MERROW_PAGE_PARAMETERS);
    const auto expected = pageJson();

    if (juce::SystemStats::getEnvironmentVariable ("MERROW_WRITE_PAGE_PARAMETERS", {}) == "1")
    {
        // The text goes to a temporary file beside the target and then replaces it in one step. A
        // failed write therefore leaves the old copy in place.
        juce::TemporaryFile temporary (file);
        // Forces "\n" line endings so the file matches pageJson on every platform.
        ASSERT_TRUE (temporary.getFile().replaceWithText (expected, false, false, "\n"));
        ASSERT_TRUE (temporary.overwriteTargetFileWithTemporary());
    }

    // Read after any rewrite, so in write mode the comparison checks what was just written.
    EXPECT_EQ (file.loadFileAsString(), expected)
        << file.getFullPathName() << " differs from the parameter table: run this test with MERROW_WRITE_PAGE_PARAMETERS=1";
    EXPECT_TRUE (juce::JSON::parse (file.loadFileAsString()).isObject());
}
