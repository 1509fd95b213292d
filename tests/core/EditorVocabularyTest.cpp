// The editor's control vocabulary, the page-value conversions, the script
// text of each kind of value, and the JavaScript string encoder.

#include "plugin/PluginProcessor.h"
#include "ui/WebUiController.h"

#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

namespace
{
using C = WebUiController;
using Kind = C::Entry::Kind;

// Holds a processor and a controller over it; members are built in declaration order, so the
// processor and the script list both exist before the controller that refers to them.
struct Bench
{
    MerrowProcessor processor;
    std::vector<juce::String> scripts;
    // The first callback appends every script the controller sends to scripts, so tests can
    // inspect it; the other two callbacks are empty and the clock always reads 0.0.
    C controller { processor, { [this] (const juce::String& s) { scripts.push_back (s); }, {}, {} }, [] { return 0.0; } };

    void set (const juce::String& id, float value) { merrow::test::setReal (processor, id, value); }
};

// Builds a string var from UTF-8 bytes, so a case such as "1" is tested as text rather than as a
// number or a bool.
juce::var text (const char* s) { return juce::var (juce::String::fromUTF8 (s)); }
} // namespace

// The list is 15 left-deck ids (indices 0 to 14), the same 15 for the right deck (15 to 29) and 13
// globals (30 to 42), giving 43 in all.
TEST (EditorVocabulary, FortyThreeEntriesInPushOrder)
{
    Bench b;
    const auto& ids = b.controller.getParamIds();
    ASSERT_EQ (ids.size(), 43);

    const char* const deck[] = { "HpfFreq", "LowGain", "LowOct", "LowOn", "Mid1Gain", "Mid1Oct", "Mid1On", "Mid2Gain",
                                 "Mid2Oct", "Mid2On", "HighGain", "HighOct", "HighOn", "LpfFreq", "Trim" };
    // Each deck name lands in two slots: for example, i = 13 puts lLpfFreq at 13 and rLpfFreq at
    // 28.
    for (int i = 0; i < 15; ++i)
    {
        EXPECT_EQ (ids[i], juce::String ("l") + deck[i]);
        EXPECT_EQ (ids[15 + i], juce::String ("r") + deck[i]);
    }

    const char* const globals[] = { "mode", "link", "osLive", "osRender", "osGlobal", "tuneOn", "tuneKey",
                                    "pitch", "auto_output", "response", "an_display", "assist_intensity", "eqPhase" };
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (ids[30 + i], globals[i]);

    // Every identifier is a real parameter, and the trigger has no bind.
    for (auto& id : ids)
        EXPECT_NE (b.processor.getParameters().getParameter (id), nullptr) << id;
    // assist_run is found in neither direction, so it has no entry in the vocabulary.
    EXPECT_EQ (b.controller.entryForParam ("assist_run"), nullptr);
    EXPECT_EQ (b.controller.entryForBind ("assist_run"), nullptr);
}

TEST (EditorVocabulary, EachBindMapsToItsParameterAndKindBothWays)
{
    Bench b;
    struct Row { const char* bind; const char* id; Kind kind; };
    // The rows cover each Kind; a bind can differ from its id in form, such as "out.auto" for
    // auto_output, so the lookup is checked both ways.
    const Row rows[] = {
        { "l.low.gain", "lLowGain", Kind::Float },      { "l.mid2.on", "lMid2On", Kind::Bool },
        { "r.hpf", "rHpfFreq", Kind::Frequency },       { "r.trim", "rTrim", Kind::Float },
        { "r.high.oct", "rHighOct", Kind::Octave },     { "l.lpf", "lLpfFreq", Kind::Frequency },
        { "mode", "mode", Kind::Choice },               { "os.live", "osLive", Kind::OsLive },
        { "os.render", "osRender", Kind::OsRender },    { "tune.key", "tuneKey", Kind::Key },
        { "pitch", "pitch", Kind::Pitch },              { "out.auto", "auto_output", Kind::Bool },
        { "an.avg", "response", Kind::Choice },         { "an.display", "an_display", Kind::Choice },
        { "assist.intensity", "assist_intensity", Kind::Choice }, { "eqPhase", "eqPhase", Kind::Bool },
    };

    for (auto& r : rows)
    {
        const auto* byBind = b.controller.entryForBind (r.bind);
        const auto* byParam = b.controller.entryForParam (r.id);
        ASSERT_NE (byBind, nullptr) << r.bind;
        ASSERT_NE (byParam, nullptr) << r.id;
        EXPECT_EQ (byBind->paramId, r.id);
        EXPECT_EQ (byParam->bind, r.bind);
        EXPECT_EQ (byBind->kind, r.kind) << r.bind;
    }

    // Choice entries carry their labels in order, while a Float entry carries none.
    EXPECT_EQ (b.controller.entryForBind ("an.avg")->labels, juce::StringArray ({ "MOM", "SHORT", "INT" }));
    EXPECT_EQ (b.controller.entryForBind ("assist.intensity")->labels,
               juce::StringArray ({ "MILD", "MODERATE", "AGGRESSIVE" }));
    EXPECT_TRUE (b.controller.entryForBind ("l.low.gain")->labels.isEmpty());
    EXPECT_EQ (b.controller.entryForBind ("L.low.gain"), nullptr);  // binds are case-sensitive
}

// True only for a true bool, any non-zero number, or text that is exactly "true" or "1"; case and
// surrounding spaces count, so "TRUE" and " 1" are false, and an empty var is false.
TEST (EditorVocabulary, SwitchValuesAreTrueOnlyForTrueOneOrNonZeroNumbers)
{
    const std::pair<juce::var, bool> cases[] = {
        { juce::var (true), true },   { juce::var (1), true },       { juce::var (0.5), true },
        { text ("true"), true },      { text ("1"), true },          { juce::var ((juce::int64) 7), true },
        { juce::var (false), false }, { juce::var (0), false },      { text ("false"), false },
        { text ("TRUE"), false },     { text ("yes"), false },       { text (" 1"), false },
        { juce::var(), false },       { juce::var (0.0), false },    { text (""), false },
    };
    for (auto& [value, expected] : cases)
        EXPECT_EQ (C::toBool (value), expected) << value.toString();
}

// Text is matched against the labels ignoring case and outer spaces; numbers are truncated and
// clamped to the label range. For example, 1.9 gives 1, 5 clamps to 1, -3 to 0, the text "2" to 1,
// unmatched text to 0, and true reads as 1.
TEST (EditorVocabulary, ChoicesReadFromLabelsOrNumbersAndSaturate)
{
    const juce::StringArray mode { "L/R", "M/S" };
    const std::pair<juce::var, int> cases[] = {
        { text ("m/s"), 1 }, { text (" M/S "), 1 }, { text ("L/R"), 0 }, { juce::var (1), 1 },
        { juce::var (1.9), 1 }, { juce::var (5), 1 }, { juce::var (-3), 0 }, { text ("2"), 1 },
        { text ("abc"), 0 }, { text ("-4"), 0 }, { juce::var(), 0 }, { juce::var (true), 1 },
    };
    for (auto& [value, expected] : cases)
        EXPECT_EQ (C::choiceFromVar (value, mode), expected) << value.toString();

    // A number is first compared with the labels as its decimal digits.
    const juce::StringArray numbers { "440", "432" };
    // 432 matches the label "432" at index 1 before any use as an index. 440.7 is truncated to 440
    // and matches index 0. 1 matches no label, so it is taken as index 1.
    EXPECT_EQ (C::choiceFromVar (juce::var (432), numbers), 1);
    EXPECT_EQ (C::choiceFromVar (juce::var (440.7), numbers), 0);
    EXPECT_EQ (C::choiceFromVar (juce::var (1), numbers), 1);

    // Absurd numbers saturate rather than overflow.
    EXPECT_EQ (C::choiceFromVar (juce::var (1.0e300), mode), 1);
    EXPECT_EQ (C::choiceFromVar (text ("99999999999999999999"), mode), 1);
}

// Note names match ignoring case and outer spaces, and "Db" falls to 0; numbers are truncated and
// clamped to 0 to 11, so 14 gives 11 and 9.8 gives 9. Pitch is 1 only when the leading integer is
// 432, so "432 Hz" and 432.9 both count.
TEST (EditorVocabulary, KeysReadFromNamesOrNumbersAndOnly432SelectsThe432Pitch)
{
    const std::pair<juce::var, int> keys[] = {
        { text ("c#"), 1 }, { text ("  C#  "), 1 }, { text ("B"), 11 }, { text ("Db"), 0 }, { juce::var (14), 11 },
        { text ("7"), 7 },  { juce::var (-1), 0 },  { text ("a"), 9 },  { juce::var (9.8), 9 }, { text ("x"), 0 },
    };
    for (auto& [value, expected] : keys)
        EXPECT_EQ (C::keyIndex (value), expected) << value.toString();

    const std::pair<juce::var, int> pitches[] = {
        { juce::var (432), 1 }, { juce::var (432.9), 1 }, { text ("432"), 1 }, { text ("432 Hz"), 1 },
        { juce::var (440), 0 }, { juce::var (431), 0 },   { juce::var (433), 0 }, { text ("abc"), 0 },
    };
    for (auto& [value, expected] : pitches)
        EXPECT_EQ (C::pitchIndex (value), expected) << value.toString();
}

// Each kind has its own text. Float uses two decimals, Frequency and Octave whole numbers, Bool
// true or false, Choice its quoted label, Key its index, Pitch 440 or 432 Hz. The oversampling
// kinds use a quoted factor: osRender 7 shows as 128×, osLive 1 as 2×, and osLive 0 as "Off".
TEST (EditorVocabulary, EachKindIsPushedInItsOwnValueText)
{
    Bench b;
    b.set ("lLowGain", -3.5f);
    b.set ("rTrim", 12.0f);
    b.set ("mode", 1.0f);
    b.set ("tuneKey", 9.0f);
    b.set ("pitch", 1.0f);
    b.set ("lMid2On", 0.0f);
    b.set ("osLive", 1.0f);
    b.set ("osRender", 7.0f);
    b.set ("rLpfFreq", 12345.0f);

    // Parameters not set above, such as lMid1Gain, lHpfFreq, lLpfFreq, lHighOct and lLowOn, appear
    // with the values they start with.
    const std::pair<const char*, const char*> cases[] = {
        { "lLowGain", "FW.setParam(\"l.low.gain\",-3.50);" },
        { "lMid1Gain", "FW.setParam(\"l.mid1.gain\",0.00);" },
        { "rTrim", "FW.setParam(\"r.trim\",12.00);" },
        { "lHpfFreq", "FW.setParam(\"l.hpf\",10);" },
        { "lLpfFreq", "FW.setParam(\"l.lpf\",48000);" },
        { "rLpfFreq", "FW.setParam(\"r.lpf\",12345);" },
        { "lHighOct", "FW.setParam(\"l.high.oct\",9);" },
        { "lMid2On", "FW.setParam(\"l.mid2.on\",false);" },
        { "lLowOn", "FW.setParam(\"l.low.on\",true);" },
        { "mode", "FW.setParam(\"mode\",\"M/S\");" },
        { "tuneKey", "FW.setParam(\"tune.key\",9);" },
        { "pitch", "FW.setParam(\"pitch\",432);" },
        { "response", "FW.setParam(\"an.avg\",\"SHORT\");" },
        { "osLive", "FW.setParam(\"os.live\",\"2\\u00d7\");" },
        { "osRender", "FW.setParam(\"os.render\",\"128\\u00d7\");" },
    };
    for (auto& [id, expected] : cases)
        EXPECT_EQ (b.controller.setParamJs (id), expected) << id;

    b.set ("osLive", 0.0f);
    b.set ("pitch", 0.0f);
    EXPECT_EQ (b.controller.setParamJs ("osLive"), "FW.setParam(\"os.live\",\"Off\");");
    EXPECT_EQ (b.controller.setParamJs ("pitch"), "FW.setParam(\"pitch\",440);");
}

TEST (EditorVocabulary, JsStringEscapesQuotesControlsAndLineSeparators)
{
    const std::pair<juce::String, const char*> cases[] = {
        { "a\"b\\c\nd\te", R"("a\"b\\c\nd\u0009e")" },
        { "it's", R"("it's")" },
        { "\r", R"("\r")" },
        { juce::String::fromUTF8 ("2\xc3\x97"), R"("2\u00d7")" },
        { juce::String::fromUTF8 ("\xe2\x80\xa8"), R"("\u2028")" },          // a line separator ends a JS line
        { juce::String::fromUTF8 ("</script>"), R"("</script>")" },
        { juce::String::charToString (0x7f), R"("\u007f")" },
        { juce::String::charToString (0x1f600), R"("\ud83d\ude00")" },       // beyond the basic plane: a surrogate pair
        { "", R"("")" },
    };
    for (auto& [input, expected] : cases)
        EXPECT_EQ (C::jsString (input), expected);
}
