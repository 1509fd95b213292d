// Blocks that are cut short, corrupt or hostile. Each one either changes nothing
// or leaves every parameter finite and in range, and the instance still
// produces finite audio afterwards.

#include "StateTestSupport.h"

#include <random>

using namespace merrow::statetest;

namespace
{
// Each case names the outcome it expects. expectOutcome tells the two apart by the remembered LINK
// state, and for a refusal it also checks that every value equals the snapshot taken before the
// restore.
enum class Outcome
{
    refused,   // nothing changes
    accepted,  // restored; every parameter in range
};

// Builds n back-to-back copies of s, reserving the full length first so a 300000-copy string does
// not regrow as it is built; n of 0 gives an empty string, and repeat("<a>", 2) gives "<a><a>".
std::string repeat (const std::string& s, size_t n)
{
    std::string out;
    out.reserve (s.size() * n);
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// A present-format state with every parameter set away from its default.
std::string movedState()
{
    // lLowGain is set to 5.5 here while expectOutcome's target holds -7.25, so a block that is
    // wrongly accepted shows up as a change in that value.
    MerrowProcessor source;
    setAwayFromDefaults (source);
    setReal (source, "lLowGain", 5.5f);
    // LINK is saved off, so an accepted restore has a LINK state to carry over.
    setReal (source, "link", 0.0f);
    return save (source);
}

// Restores `block` into an instance whose parameters all differ from their
// defaults and from the values in movedState(), and checks the outcome.
void expectOutcome (const std::string& name, const std::string& block, Outcome expected,
                    const std::function<void (MerrowProcessor&)>& alsoCheck = {})
{
    // A fresh instance for each case, so no earlier case's restore can hide a refusal.
    MerrowProcessor p;
    setAwayFromDefaults (p);
    setReal (p, "lLowGain", -7.25f);
    // Snapshot taken after every change is made, so a refusal can be checked as exact equality.
    const auto before = allValues (p);

    restore (p, block);

    // A restore that goes through leaves the remembered LINK state for the next tick to adopt.
    const bool restored = p.getRememberedLink() == -1;
    EXPECT_EQ (restored, expected == Outcome::accepted) << name;
    if (expected == Outcome::refused)
        EXPECT_EQ (allValues (p), before) << name;

    // Range and run-request checks apply to both outcomes: even an accepted hostile block must
    // leave every parameter in range and must not ask for a run.
    expectEveryParameterInRange (p, name);
    EXPECT_FALSE (p.isRunRequested()) << name;
    if (alsoCheck)
        alsoCheck (p);
    // Audio is run last, after any extra checks, so the case also proves that the restored state
    // processes to finite samples.
    expectFiniteAudio (p, name);
}

// Strips the 8-byte header (4 magic bytes, then the 4-byte stored length) and the closing zero
// byte, leaving only the XML text; a 109-byte block gives 100 characters.
std::string text (const std::string& block) { return block.substr (8, block.size() - 9); }
} // namespace

TEST (StateHostile, ABlockCutShortAnywhereChangesNothing)
{
    const auto valid = movedState();
    const auto xml = text (valid);

    MerrowProcessor p;
    setAwayFromDefaults (p);
    setReal (p, "lLowGain", -7.25f);
    // One instance takes every cut block in turn, so each refusal is checked against the same
    // snapshot.
    const auto before = allValues (p);

    // The host hands over fewer bytes than were saved ...
    for (size_t size = 0; size + 1 < valid.size(); ++size)
    {
        p.setStateInformation (valid.data(), (int) size);
        ASSERT_EQ (allValues (p), before) << "cut to " << size << " bytes";
        // A refused block must also leave the remembered LINK state alone; a -1 here would mean a
        // partial restore started.
        ASSERT_NE (p.getRememberedLink(), -1) << "cut to " << size << " bytes";
    }

    // ... or the stored length itself is short.
    for (size_t length = 1; length < xml.size(); ++length)
    {
        restore (p, wrap (xml, (juce::uint32) length));
        ASSERT_EQ (allValues (p), before) << "length " << length;
    }

    expectFiniteAudio (p, "after cut blocks");

    // Without the closing zero byte the text is still complete.
    p.setStateInformation (valid.data(), (int) valid.size() - 1);
    MerrowProcessor expected;
    restore (expected, valid);
    EXPECT_EQ (allValues (p), allValues (expected));
}

TEST (StateHostile, CorruptedBytesLeaveEveryParameterInRange)
{
    const auto valid = movedState();
    // A fixed seed makes every round, and so any failure, the same on each run.
    std::mt19937 rng (20240611);
    std::uniform_int_distribution<size_t> position (0, valid.size() - 1);
    std::uniform_int_distribution<int> byte (0, 255);
    const char interesting[] = { '<', '>', '/', '"', '\'', '&', ';', '=', '#', '!', '?', '-', ' ', '\0', '\xff', '\xc0' };
    std::uniform_int_distribution<size_t> pick (0, sizeof interesting - 1);

    MerrowProcessor p;
    for (int round = 0; round < 1500; ++round)
    {
        auto block = valid;
        // One to four bytes are changed per round: round 0 changes 1, round 3 changes 4, round 4
        // changes 1 again. Even rounds write any byte, odd rounds one of the XML-significant
        // characters.
        const int changes = 1 + round % 4;
        for (int c = 0; c < changes; ++c)
            block[position (rng)] = round % 2 == 0 ? (char) byte (rng) : interesting[pick (rng)];

        restore (p, block);
        expectEveryParameterInRange (p, "round " + std::to_string (round));
        // Stops at the first failing round, so 1500 rounds cannot flood the log, and the round
        // number shows which block broke it.
        ASSERT_FALSE (HasFailure()) << "round " << round;
    }
    EXPECT_FALSE (p.isRunRequested());
    expectFiniteAudio (p, "after corrupted blocks");
}

TEST (StateHostile, OnlyACorrectlyFramedAndEncodedBlockIsAccepted)
{
    const auto valid = movedState();
    const auto xml = text (valid);

    struct Case
    {
        std::string name, block;
        Outcome outcome;
    };

    auto withZeroInside = xml;
    // A zero byte in mid-text inside an otherwise correct frame must be refused, not read as the
    // end of the text.
    withZeroInside[xml.size() / 2] = '\0';

    // A stored length larger than the text is accepted only if the whole XML is there; 0x80000000
    // is negative when read as a signed 32-bit value.
    const Case cases[] = {
        { "the plain block", valid, Outcome::accepted },
        { "stored length larger than the block", wrap (xml, (juce::uint32) xml.size() + 1000), Outcome::accepted },
        { "stored length larger, text cut", wrap (xml.substr (0, xml.size() - 3), (juce::uint32) xml.size()), Outcome::refused },
        { "stored length zero", wrap (xml, 0u), Outcome::refused },
        { "stored length negative", wrap (xml, 0x80000000u), Outcome::refused },
        { "stored length all ones", wrap (xml, 0xffffffffu), Outcome::refused },
        { "wrong magic", "VC3!" + valid.substr (4), Outcome::refused },
        { "magic big-endian", "!2CV" + valid.substr (4), Outcome::refused },
        { "a zero byte inside the text", wrap (withZeroInside), Outcome::refused },
        { "text that isn't XML", wrap ("hello, world"), Outcome::refused },
        { "nothing but the declaration", wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), Outcome::refused },
        { "binary junk", wrap (std::string ("\x01\x02\xfe\xff<\x80\x81>", 8)), Outcome::refused },
        { "a different root", wrap ("<FOO stateVersion=\"3\"/>"), Outcome::refused },
        { "the root in lower case", wrap ("<params stateVersion=\"3\"><PARAM id=\"lLowGain\" value=\"2\"/></params>"),
          Outcome::accepted },
        { "an empty root", wrap ("<PARAMS stateVersion=\"3\"/>"), Outcome::accepted },
        { "an overlong '<'", wrap (stateXml (3, {}, "\xc0\xbc" "PARAM id=\"lLowGain\" value=\"1\"/>")), Outcome::refused },
        { "a lone continuation byte", wrap (stateXml (3, { { "lLowGain", "1\x80" } })), Outcome::refused },
        { "a surrogate", wrap (stateXml (3, { { "lLowGain", "1\xed\xa0\x80" } })), Outcome::refused },
        { "a multi-byte character cut inside a value", wrap (stateXml (3, { { "lLowGain", "1\xe2\x80" } })), Outcome::refused },
        // Nothing after the root element is read.
        { "a multi-byte character cut after the root", wrap (xml + "\xe2\x80"), Outcome::accepted },
        { "a multi-byte character cut by the length", wrap (xml + " \xe2\x80\x94", (juce::uint32) xml.size() + 2), Outcome::accepted },
        { "well-formed text after the root", wrap (xml + "<PARAMS/> trailing words \xe2\x80\x94"), Outcome::accepted },
    };

    for (const auto& c : cases)
        expectOutcome (c.name, c.block, c.outcome);
}

TEST (StateHostile, DeepNestingAndEntitiesAreRefusedBeforeTheyAreRead)
{
    const auto params = std::vector<Param> { { "lLowGain", "2" } };
    // nested(depth) puts depth levels of <a> inside the root, so the root counts as one more:
    // nested(15) is 16 deep and accepted, nested(16) is 17 and refused.
    const auto nested = [&] (size_t depth)
    { return stateBlock (3, params, repeat ("<a>", depth) + repeat ("</a>", depth)); };

    struct Case
    {
        std::string name, block;
        Outcome outcome;
    };

    // Each construct here must be refused outright, whether it is too deep, uses entities, a
    // document type, CDATA or malformed syntax, or is a processing instruction before text or
    // between children.
    const Case cases[] = {
        { "nested 16 deep", nested (15), Outcome::accepted },
        { "nested 17 deep", nested (16), Outcome::refused },
        { "nested 300000 deep", nested (300000), Outcome::refused },
        { "unclosed nesting", stateBlock (3, params, repeat ("<a>", 300000)), Outcome::refused },
        { "elements inside an entity", stateBlock (3, params, "&" + repeat ("<a>", 100000) + ";"), Outcome::refused },
        { "an unknown entity", stateBlock (3, { { "lLowGain", "&foo;" } }), Outcome::refused },
        { "a self-referencing entity",
          wrap ("<?xml version=\"1.0\"?><!DOCTYPE PARAMS [<!ENTITY e \"<a>&e;</a>\">]><PARAMS stateVersion=\"3\">&e;</PARAMS>"),
          Outcome::refused },
        { "a document type", wrap ("<!DOCTYPE PARAMS><PARAMS stateVersion=\"3\"/>"), Outcome::refused },
        { "character data", stateBlock (3, params, "<![CDATA[<PARAM id=\"lLowGain\" value=\"9\"/>]]>"), Outcome::refused },
        { "an unquoted attribute", wrap ("<PARAMS stateVersion=3><PARAM id=\"lLowGain\" value=\"1\"/></PARAMS>"), Outcome::refused },
        { "a gap after '<'", wrap ("< PARAMS stateVersion=\"3\"/>"), Outcome::refused },
        { "a name starting with a digit", stateBlock (3, params, "<1a/>"), Outcome::refused },
        { "an unterminated comment", stateBlock (3, params, "<!-- "), Outcome::refused },
        // The framework's reader would go round forever on this one.
        { "a processing instruction before text", stateBlock (3, params, "<?pi?>text"), Outcome::refused },
        { "a processing instruction between children", stateBlock (3, params, "<?pi?><PARAM id=\"x\" value=\"1\"/>"),
          Outcome::refused },
        { "an unterminated quote", wrap ("<PARAMS stateVersion=\"3><PARAM id=\"lLowGain\" value=\"1\"/></PARAMS>"), Outcome::refused },
        { "reference to character zero", stateBlock (3, { { "lLowGain", "&#0;1" } }), Outcome::refused },
        { "reference beyond Unicode", stateBlock (3, { { "lLowGain", "&#x110000;" } }), Outcome::refused },
        { "reference to a surrogate", stateBlock (3, { { "lLowGain", "&#55296;" } }), Outcome::refused },
    };

    for (const auto& c : cases)
        expectOutcome (c.name, c.block, c.outcome);
}

TEST (StateHostile, PlainXmlVariantsAreRead)
{
    // Comments, processing instructions before the root, either quote, white
    // space around '=', line breaks, text between children and character
    // references are all XML that the plug-in's reader takes.
    const std::string xml = "<?xml version='1.0'?>\n<!-- saved by hand -->\n<?note ignored?><PARAMS stateVersion = '3' >\n"
                            "  <!-- first --><PARAM id='&#x6C;LowGain' value = \"&#51;.5\" /> some text\n"
                            "  <!-- <PARAM id=\"lLowGain\" value=\"9\"/> -->\n"
                            "  <PARAM id=\"rLowGain\" value=\"-1&#x2E;25\"/><PARAM id=\"futureSetting\" value=\"&lt;&amp;&gt;&quot;&apos;\"/>\n"
                            "</PARAMS>\n";
    // The expected values hold only if the character references in the id and value resolve, and
    // the commented-out PARAM with value 9 is skipped.
    expectOutcome ("hand-written XML", wrap (xml), Outcome::accepted, [] (MerrowProcessor& p)
    {
        EXPECT_EQ (real (p, "lLowGain"), 3.5f);
        EXPECT_EQ (real (p, "rLowGain"), -1.25f);

        // What was read can be saved and read again.
        MerrowProcessor again;
        restore (again, save (p));
        EXPECT_EQ (allValues (again), allValues (p));
        // The unknown futureSetting survives the round trip, and its special characters come back
        // escaped in the saved text.
        EXPECT_NE (save (again).find ("value=\"&lt;&amp;&gt;&quot;"), std::string::npos);
    });
}

TEST (StateHostile, HugeBlocksAreReadUpToTheSizeAndCountLimits)
{
    const auto params = std::vector<Param> { { "lLowGain", "2" } };

    // A long attribute value, padding after the root, and a short state followed
    // by a zero byte and megabytes of junk within the stored length are all read.
    const auto longValue = stateBlock (3, params, "<FUTURE data=\"" + std::string (3 << 20, 'x') + "\"/>");
    const auto junkAfterZero = [&]
    {
        auto block = stateBlock (3, params);
        block += std::string (6 << 20, '<');
        // The stored length is rewritten to cover the junk, so the junk lies inside the frame and
        // only the zero byte after the state ends the text.
        const auto length = (juce::uint32) (block.size() - 9);
        for (int i = 0; i < 4; ++i)
            block[(size_t) (4 + i)] = (char) ((length >> (8 * i)) & 0xff);
        return block;
    }();

    // n unknown children that all share the id "x", so only the element count grows.
    const auto many = [&] (size_t n) { return stateBlock (3, {}, repeat ("<PARAM id=\"x\" value=\"1\"/>", n)); };
    // The root carries n attributes plus stateVersion: manyAttributes(16295) puts 16296 on it.
    const auto manyAttributes = [&] (int n)
    {
        std::string s = "<PARAMS stateVersion=\"3\"";
        for (int i = 0; i < n; ++i)
            s += " a" + std::to_string (i) + "=\"1\"";
        return wrap (s + "><PARAM id=\"lLowGain\" value=\"2\"/></PARAMS>");
    };

    struct Case
    {
        std::string name, block;
        Outcome outcome;
    };

    // The 5 MB and 6 MB cases overrun the size limit, while 3 MB and junk after the zero byte stay
    // within what is read.
    const Case cases[] = {
        { "a 3 MB attribute", longValue, Outcome::accepted },
        { "a short state, then 6 MB of junk after a zero byte", junkAfterZero, Outcome::accepted },
        { "5 MB of text", stateBlock (3, params, std::string (5 << 20, ' ')), Outcome::refused },
        { "6 MB of junk", wrap (std::string (6 << 20, '<')), Outcome::refused },
        // The root, the 44 parameters the tree adds, and 4051 more make the limit of 4096 elements.
        { "4051 unknown children", many (4051), Outcome::accepted },
        { "4052 unknown children", many (4052), Outcome::refused },
        { "100000 children", many (100000), Outcome::refused },
        // 16296 on the root, 2 on the child and the 86 that the other 43 parameters'
        // children will carry make the limit of 16384 attributes.
        { "16296 attributes on the root", manyAttributes (16295), Outcome::accepted },
        { "16297 attributes on the root", manyAttributes (16296), Outcome::refused },
        { "300000 attributes", manyAttributes (300000), Outcome::refused },
    };

    for (const auto& c : cases)
        expectOutcome (c.name, c.block, c.outcome);
}

TEST (StateHostile, NonNumericTextReadsAsZeroAndNonFiniteValuesAsTheDefault)
{
    // Text that isn't a number reads as 0. A value that doesn't read as a finite
    // number counts as absent: the parameter takes its default.
    struct Case
    {
        const char* id;
        const char* stored;
        float restored;
    };

    // 1e30 and -1e30 land on 12 and -12, so out-of-range finite values are clamped, while nan, inf
    // and 1e999 fall back to each parameter's default, such as 2 for lLowOct.
    const Case cases[] = {
        { "lLowGain", "abc", 0.0f },
        { "lLowGain", " 3.5 dB", 3.5f },
        { "lLowGain", "1e30", 12.0f },
        { "lLowGain", "-1e30", -12.0f },
        { "lLowGain", "nan", 0.0f },
        { "lTrim", "NaN", 0.0f },
        { "rTrim", "inf", 0.0f },
        { "rLowGain", "-inf", 0.0f },
        { "lMid1Gain", "1e999", 0.0f },
        { "lLowOct", "nan", 2.0f },
        { "rHighOct", "-INF", 9.0f },
        { "lHpfFreq", "nan", 10.0f },
        { "rLpfFreq", "inf", 48000.0f },
        { "tuneKey", "nan", 0.0f },
        { "link", "nan", 1.0f },
        { "osRender", "1e300", 4.0f },
        { "osLive", "-nan", 2.0f },
    };

    // Each case is read under the present format and both older ones.
    for (const int version : { 3, 2, 0 })
    {
        for (const auto& c : cases)
        {
            const auto name = std::string (c.id) + " = " + c.stored + ", version " + std::to_string (version);
            const bool endFilter = std::string (c.id).find ("pfFreq") != std::string::npos;
            // The capture checks that reading these values writes nothing to standard error.
            StderrCapture capture;
            expectOutcome (name, stateBlock (version, { { c.id, c.stored } }), Outcome::accepted,
                           [&] (MerrowProcessor& p)
            {
                // The first format sets its end filters OFF whatever the block says.
                const float expected = version == 0 && endFilter ? (c.id[1] == 'H' ? 10.0f : 48000.0f) : c.restored;
                EXPECT_EQ (real (p, c.id), expected) << name;
            });
            EXPECT_EQ (capture.finish(), "") << name;
        }
    }
}

TEST (StateHostile, TheFirstOfDuplicateChildrenCountsAndOtherElementsAreIgnored)
{
    struct Case
    {
        std::string name, block;
        const char* id;
        float restored;
    };

    // A NaN first child counts as absent, so the second child supplies the value; the first-format
    // case expects 10 whatever its children say.
    const Case cases[] = {
        { "the first of two children counts", stateBlock (3, { { "lLowGain", "3" }, { "lLowGain", "5" } }), "lLowGain", 3.0f },
        { "a NaN first child leaves the second", stateBlock (3, { { "lLowGain", "nan" }, { "lLowGain", "5" } }), "lLowGain", 5.0f },
        { "another element type with a parameter's name", stateBlock (3, {}, "<FOO id=\"lLowGain\" value=\"7\"/>"), "lLowGain", 0.0f },
        { "it doesn't override the parameter's child",
          stateBlock (3, { { "lLowGain", "3" } }, "<FOO id=\"lLowGain\" value=\"7\"/>"), "lLowGain", 3.0f },
        { "second-format duplicates are mapped once",
          stateBlock (2, { { "rLpfFreq", "22000" }, { "rLpfFreq", "5000" } }), "rLpfFreq", 48000.0f },
        { "first-format duplicates", stateBlock (0, { { "lHpfFreq", "50" }, { "lHpfFreq", "60" } }), "lHpfFreq", 10.0f },
        { "duplicate attributes: the first counts",
          wrap ("<PARAMS stateVersion=\"3\"><PARAM id=\"lLowGain\" value=\"4\" value=\"6\"/></PARAMS>"), "lLowGain", 4.0f },
        { "duplicate attributes on an octave",
          wrap ("<PARAMS stateVersion=\"3\"><PARAM id=\"lLowOct\" value=\"1\" value=\"-3.25\"/></PARAMS>"), "lLowOct", 1.0f },
        { "a duplicate identifier attribute",
          wrap ("<PARAMS stateVersion=\"3\"><PARAM id=\"lLowGain\" id=\"rLowGain\" value=\"4\"/></PARAMS>"), "lLowGain", 4.0f },
    };

    for (const auto& c : cases)
    {
        StderrCapture capture;
        expectOutcome (c.name, c.block, Outcome::accepted, [&] (MerrowProcessor& p)
        {
            EXPECT_EQ (real (p, c.id), c.restored) << c.name;

            // One child per parameter, with one value, is saved, so a save restores the same way.
            const auto saved = save (p);
            size_t count = 0;
            // Moves one past each match before searching again, so every occurrence of the id is
            // counted once.
            for (size_t at = 0; (at = saved.find (std::string ("id=\"") + c.id + "\"", at)) != std::string::npos; ++at)
                ++count;
            EXPECT_EQ (count, 1u) << c.name;

            MerrowProcessor again;
            restore (again, saved);
            // A save holds one child per parameter, so restoring it must reproduce exactly what
            // the hostile block produced.
            EXPECT_EQ (allValues (again), allValues (p)) << c.name;
        });
        EXPECT_EQ (capture.finish(), "") << c.name;
    }
}
