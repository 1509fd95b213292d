// Saving, restoring and bringing older states forward: the block layout, the
// second-format end-filter mapping with its messages, the first-format defaults,
// the dropped legacy children, and restores that must not act on anything.

#include "StateTestSupport.h"

#include <map>

using namespace merrow::statetest;

namespace
{
// Builds the exact standard-error line expected when a second-format end filter is moved. It must
// match byte for byte, including the escaped bytes and the closing newline, because the tests
// compare the whole captured text.
std::string migrationLine (const std::string& id, const std::string& from, const std::string& to)
{
    return "FENWORTH Merrow: a 1.1 session's " + id + " of " + from + " Hz is outside 1.2's range \xe2\x80\x94 loaded at "
         + to + " Hz\n";
}

// Reads bytes 4 to 7 of the block as a little-endian length. The loop starts at the highest byte
// and shifts left, so bytes 0x2A, 0x01, 0x00, 0x00 give 0x12A = 298. The block must hold at least
// 8 bytes.
juce::uint32 storedLength (const std::string& block)
{
    juce::uint32 n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | (unsigned char) block[(size_t) (4 + i)];
    return n;
}

// The "PARAM" children of a saved block, by identifier (the last one of an identifier wins).
std::map<std::string, juce::String> savedChildren (const std::string& block, juce::String* version = nullptr)
{
    // Takes the text after the 8-byte header. If the stored length runs past the end, substr stops
    // at the block's end. An unparsable text returns an empty map, and version is left untouched.
    auto xml = juce::parseXML (block.substr (8, storedLength (block)));
    std::map<std::string, juce::String> children;
    if (xml == nullptr)
        return children;
    if (version != nullptr)
        *version = xml->getStringAttribute ("stateVersion");
    // Every child element is keyed by its id attribute, whatever its tag, so the values of a later
    // duplicate overwrite earlier ones.
    for (auto* child : xml->getChildIterator())
        children[child->getStringAttribute ("id").toStdString()] = child->getStringAttribute ("value");
    return children;
}
} // namespace

// ASSIST is switched on before saving, yet the block must carry it as 0. The layout is a 4-byte
// magic, a 4-byte length, the text, and one zero byte, so the stored length is the size minus 9.
TEST (StateSave, WritesTheDocumentedBlockWithAssistRunOff)
{
    MerrowProcessor p;
    setAwayFromDefaults (p);
    setReal (p, "assist_run", 1.0f);
    const auto block = save (p);

    // Guarantees the header, the trailing zero and some text exist before the substr and back
    // calls below.
    ASSERT_GT (block.size(), 9u);
    EXPECT_EQ (block.substr (0, 4), "VC2!");
    EXPECT_EQ (storedLength (block), block.size() - 9);
    EXPECT_EQ (block.back(), '\0');

    const auto text = block.substr (8, block.size() - 9);
    // rfind with position 0 is a starts-with test on the XML declaration and the opening PARAMS
    // tag.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS ", 0), 0u) << text.substr (0, 60);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    juce::String version;
    const auto children = savedChildren (block, &version);
    EXPECT_EQ (version, "3");
    // With count 1 for each expected id and an equal size, the saved children are exactly the
    // registered parameters.
    EXPECT_EQ (children.size(), std::size (merrow::test::kExpected));
    for (const auto& e : merrow::test::kExpected)
        EXPECT_EQ (children.count (e.id), 1u) << e.id;
    EXPECT_EQ (children.at ("assist_run").getDoubleValue(), 0.0);
}

TEST (StateSave, RestoringIntoAnotherInstanceReproducesEveryValue)
{
    // When freshSource is true, the target has been moved away and the source keeps its defaults,
    // so restore must also write default values over changed ones. When it is false, the moved
    // values travel onto a fresh target.
    for (const bool freshSource : { true, false })
    {
        MerrowProcessor source, target;
        setAwayFromDefaults (freshSource ? target : source);
        const auto block = save (source);

        restore (target, block);
        EXPECT_EQ (allValues (target), allValues (source)) << (freshSource ? "fresh" : "moved");

        // The restored state saves as version 3 again, child for child.
        EXPECT_EQ (savedChildren (save (target)), savedChildren (block));
    }
}

// None of the malformed inputs below may change a value or the remembered link.
TEST (StateRestore, ShortOrForeignBlocksChangeNothing)
{
    MerrowProcessor source;
    const auto valid = save (source);

    MerrowProcessor p;
    setAwayFromDefaults (p);
    const auto before = allValues (p);
    const int link = p.getRememberedLink();

    // Sizes 0 to 8 cover everything up to a bare header with no text.
    for (int size = 0; size <= 8; ++size)
        p.setStateInformation (valid.data(), size);
    p.setStateInformation (nullptr, (int) valid.size());
    p.setStateInformation (valid.data(), -1);

    auto foreign = valid;
    // Alters the last magic byte, so the block is no longer recognised.
    foreign[3] = '?';
    restore (p, foreign);

    // Forged lengths with valid text: zero, and two far larger than the block.
    for (const juce::uint32 length : { 0u, 0x80000000u, 0xffffffffu })
        restore (p, wrap (valid.substr (8, valid.size() - 9), length));

    EXPECT_EQ (allValues (p), before);
    EXPECT_EQ (p.getRememberedLink(), link);
}

TEST (StateMigration, SecondFormatEndFiltersAreMappedWithAMessageWhenAWorkingValueMoves)
{
    struct Case
    {
        const char* id;
        const char* stored;
        float restored;
        std::string message;
    };

    // Each row gives the text stored in a version-2 block, the real value expected after restore,
    // and the expected stderr (empty means silent). For example, 100.4 loads as 100 silently while
    // 100.6 loads as 100 with a line, and both 22000 and 21000 become 48000 silently.
    const Case cases[] = {
        { "lHpfFreq", "150", 100.0f, migrationLine ("lHpfFreq", "150", "100") },
        { "lHpfFreq", "100.4", 100.0f, "" },
        { "lHpfFreq", "100.6", 100.0f, migrationLine ("lHpfFreq", "100.6", "100") },
        { "lHpfFreq", "20.6", 21.0f, "" },  // a working value; the parameter snaps it to whole hertz
        { "lHpfFreq", "20.5", 10.0f, "" },  // the old OFF position
        { "lHpfFreq", "11", 10.0f, "" },
        { "lHpfFreq", "abc", 10.0f, "" },   // reads as 0
        { "rHpfFreq", "1000", 100.0f, migrationLine ("rHpfFreq", "1000", "100") },
        { "rLpfFreq", "22000", 48000.0f, "" },
        { "rLpfFreq", "21000", 48000.0f, "" },
        { "rLpfFreq", "20999", 20999.0f, "" },
        { "rLpfFreq", "5000", 7500.0f, migrationLine ("rLpfFreq", "5000", "7500") },
        { "rLpfFreq", "7500.4", 7500.0f, "" },
        { "lLpfFreq", "abc", 7500.0f, migrationLine ("lLpfFreq", "0", "7500") },
        { "lLpfFreq", "-50000", 7500.0f, migrationLine ("lLpfFreq", "-50000", "7500") },
    };

    for (const auto& c : cases)
    {
        MerrowProcessor p;
        StderrCapture capture;
        // A single child is restored, so every other parameter stays at its default.
        restore (p, stateBlock (2, { { c.id, c.stored } }));
        EXPECT_EQ (capture.finish(), c.message) << c.id << " = " << c.stored;
        EXPECT_EQ (real (p, c.id), c.restored) << c.id << " = " << c.stored;
    }
}

TEST (StateMigration, SecondFormatMessagesComeDeckByDeckInChildOrder)
{
    MerrowProcessor p;
    StderrCapture capture;
    // The children arrive r before l and LPF before HPF. The expected lines come deck l first,
    // then deck r, and each deck's lines follow child order. The non-filter gain passes through
    // without a message.
    restore (p, stateBlock (2, { { "rLpfFreq", "5000" }, { "lLpfFreq", "6000" }, { "rHpfFreq", "150" },
                                 { "lHpfFreq", "250" }, { "lLowGain", "3" } }));
    EXPECT_EQ (capture.finish(), migrationLine ("lLpfFreq", "6000", "7500") + migrationLine ("lHpfFreq", "250", "100")
                                     + migrationLine ("rLpfFreq", "5000", "7500") + migrationLine ("rHpfFreq", "150", "100"));
    EXPECT_EQ (real (p, "lLowGain"), 3.0f);
}

TEST (StateMigration, OnlySecondFormatEndFiltersAreMapped)
{
    // The present format keeps its values (the parameter's own range limits them);
    // the first format had no end filters and opens with both OFF.
    struct Case
    {
        int version;
        float hpf, lpf;
    };
    // Version 3 stores 150 and 5000, which the parameter range brings to 100 and 7500 without any
    // message. Versions 1 and 0 ignore the stored filters and load 10 and 48000.
    for (const auto& c : { Case { 3, 100.0f, 7500.0f }, Case { 1, 10.0f, 48000.0f }, Case { 0, 10.0f, 48000.0f } })
    {
        MerrowProcessor p;
        StderrCapture capture;
        restore (p, stateBlock (c.version, { { "lHpfFreq", "150" }, { "lLpfFreq", "5000" } }));
        EXPECT_EQ (capture.finish(), "") << c.version;
        EXPECT_EQ (real (p, "lHpfFreq"), c.hpf) << c.version;
        EXPECT_EQ (real (p, "lLpfFreq"), c.lpf) << c.version;
    }
}

TEST (StateMigration, FirstFormatOpensWithFiltersOffAutoOffAndTheOldDisplay)
{
    struct Case
    {
        const char* name;
        int version;  // 0: no stateVersion at all
        std::string legacy;
        float display;
    };

    // Builds a legacy spectrumStyle child. Only "1" yields 1 for an_display; "0", "2" or no child
    // yield 0. With duplicates the first one counts, unlike savedChildren's last-wins.
    const auto style = [] (const char* v) { return "<PARAM id=\"spectrumStyle\" value=\"" + std::string (v) + "\"/>"; };
    const Case cases[] = {
        { "curve chosen", 0, style ("1"), 1.0f },
        { "no old display", 0, "", 0.0f },
        { "explicit version 1", 1, style ("1"), 1.0f },
        { "version 0", 0, style ("1"), 1.0f },
        { "bars chosen", 0, style ("0"), 0.0f },
        { "unknown style", 0, style ("2"), 0.0f },
        { "first of two wins (curve)", 0, style ("1") + style ("0"), 1.0f },
        { "first of two wins (bars)", 0, style ("0") + style ("1"), 0.0f },
    };

    for (const auto& c : cases)
    {
        MerrowProcessor p;
        setAwayFromDefaults (p);
        // The stored filters, auto_output and an_display are all overridden for the first format.
        // In the "no old display" row, an_display loads as 0 despite being stored as 1.
        const std::vector<Param> params { { "lLowGain", "4" }, { "lHpfFreq", "50" }, { "rLpfFreq", "9000" },
                                          { "auto_output", "1" }, { "an_display", "1" } };
        auto block = stateXml (c.version, params, c.legacy);
        // Inserts an explicit stateVersion="0" right after the 7 characters of "<PARAMS", so a
        // missing attribute and an explicit 0 are both exercised.
        if (std::string (c.name) == "version 0")
            block.replace (block.find ("<PARAMS") + 7, 0, " stateVersion=\"0\"");

        restore (p, wrap (block));
        EXPECT_EQ (real (p, "an_display"), c.display) << c.name;
        EXPECT_EQ (real (p, "lLowGain"), 4.0f) << c.name;
        EXPECT_EQ (real (p, "rLowGain"), 0.0f) << c.name;  // absent: default
        EXPECT_EQ (real (p, "lHpfFreq"), 10.0f) << c.name;
        EXPECT_EQ (real (p, "rHpfFreq"), 10.0f) << c.name;
        EXPECT_EQ (real (p, "lLpfFreq"), 48000.0f) << c.name;
        EXPECT_EQ (real (p, "rLpfFreq"), 48000.0f) << c.name;
        EXPECT_EQ (real (p, "auto_output"), 0.0f) << c.name;

        juce::String version;
        // Re-saving writes version 3 and carries no spectrumStyle child.
        const auto saved = savedChildren (save (p), &version);
        EXPECT_EQ (version, "3") << c.name;
        EXPECT_EQ (saved.count ("spectrumStyle"), 0u) << c.name;
    }
}

TEST (StateMigration, LegacyChildrenAreDroppedAndEverythingElseKept)
{
    MerrowProcessor p;
    const std::string legacy = "<PARAM id=\"skin\" value=\"2\"/><PARAM id=\"an_range\" value=\"1\"/>"
                               "<PARAM id=\"spectrumSource\" value=\"1\"/><PARAM id=\"spectrumStyle\" value=\"1\"/>";
    const std::string kept = "<PARAM id=\"futureSetting\" value=\"7\"/><NOTE text=\"hello\"/>";
    // The four legacy ids must vanish from the next save. The unknown PARAM and the NOTE element
    // must survive it verbatim.
    restore (p, stateBlock (3, { { "lLowGain", "-2.5" }, { "an_display", "0" } }, legacy + kept));

    EXPECT_EQ (real (p, "lLowGain"), -2.5f);
    EXPECT_EQ (real (p, "an_display"), 0.0f);  // the old display setting only counts for the first format

    const auto block = save (p);
    for (const char* id : { "skin", "an_range", "spectrumSource", "spectrumStyle" })
        EXPECT_EQ (block.find (std::string ("\"") + id + "\""), std::string::npos) << id;
    EXPECT_NE (block.find ("<PARAM id=\"futureSetting\" value=\"7\"/>"), std::string::npos);
    EXPECT_NE (block.find ("<NOTE text=\"hello\"/>"), std::string::npos);
}

TEST (StateRestore, NeverStartsAssist)
{
    // Covers the present, first and second formats; a duplicate whose later value is 1; and a
    // non-PARAM element with that id, alone and followed by a PARAM 0.
    const std::string blocks[] = {
        stateBlock (3, { { "assist_run", "1" } }),
        stateBlock (0, { { "assist_run", "1" } }),
        stateBlock (2, { { "assist_run", "1" } }),
        stateBlock (3, { { "assist_run", "0" }, { "assist_run", "1" } }),
        stateBlock (3, {}, "<FOO id=\"assist_run\" value=\"1\"/>"),
        stateBlock (3, {}, "<FOO id=\"assist_run\" value=\"1\"/><PARAM id=\"assist_run\" value=\"0\"/>"),
    };

    for (const auto& block : blocks)
    {
        MerrowProcessor p;
        p.tick();
        restore (p, block);
        EXPECT_FALSE (p.isRunRequested()) << block.substr (8);
        EXPECT_EQ (real (p, "assist_run"), 0.0f) << block.substr (8);
        // A tick after restore shows that nothing starts listening on the next pass either.
        p.tick();
        EXPECT_FALSE (p.isAssistListening()) << block.substr (8);
    }
}

TEST (StateRestore, ChangingLinkCopiesNothingOntoDeckOne)
{
    for (const bool linkBefore : { true, false })
    {
        MerrowProcessor p;
        setReal (p, "link", linkBefore ? 1.0f : 0.0f);
        p.tick();

        // The restored link is the opposite of the current one, and the l and r deck values
        // differ. Any mirroring would show in the r values checked below.
        restore (p, stateBlock (3, { { "link", linkBefore ? "0" : "1" }, { "lLowGain", "3" }, { "rLowGain", "-5" },
                                     { "lTrim", "1" }, { "rTrim", "-1" }, { "lHpfFreq", "40" }, { "rHpfFreq", "80" } }));
        // Right after restore the remembered link reads -1. After the next tick it records the
        // restored value (0 or 1) without copying the r values.
        EXPECT_EQ (p.getRememberedLink(), -1);
        p.tick();

        EXPECT_EQ (real (p, "rLowGain"), -5.0f) << linkBefore;
        EXPECT_EQ (real (p, "rTrim"), -1.0f) << linkBefore;
        EXPECT_EQ (real (p, "rHpfFreq"), 80.0f) << linkBefore;
        EXPECT_EQ (p.getRememberedLink(), linkBefore ? 0 : 1);

        // A later change of LINK mirrors as usual.
        setReal (p, "link", linkBefore ? 1.0f : 0.0f);
        p.tick();
        EXPECT_EQ (real (p, "rLowGain"), 3.0f) << linkBefore;
        EXPECT_EQ (real (p, "rHpfFreq"), 40.0f) << linkBefore;
    }
}
