// State files (the plug-in's own state block) and the response plot.

#include "cli/CliTestKit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

using namespace merrow::clitest;

namespace
{
// Returns the XML held in a saved state file, or null when the file can't be read, is too short to
// hold the four-byte marker, a length and some data, or doesn't start with the marker;
// getXmlFromBinary unpacks the rest.
std::unique_ptr<juce::XmlElement> stateXml (const juce::File& f)
{
    juce::MemoryBlock bytes;
    if (! f.loadFileAsData (bytes) || bytes.getSize() < 9)
        return nullptr;
    if (std::memcmp (bytes.getData(), "VC2!", 4) != 0)
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

// Returns the value attribute of the PARAM child whose id matches. A missing id records a
// non-fatal failure and returns -9999, which no checked parameter expects, so the caller's EXPECT
// fails as well and the test carries on.
double stateValue (const juce::XmlElement& xml, const char* id)
{
    for (auto* p : xml.getChildWithTagNameIterator ("PARAM"))
        if (p->getStringAttribute ("id") == id)
            return p->getDoubleAttribute ("value");
    ADD_FAILURE() << "no " << id << " in the state";
    return -9999.0;
}
} // namespace

TEST (CliState, SavedStateIsThePluginsBlockAndLoadsBack)
{
    TempDir tmp;
    // Each setting is spelled a different way the tool must accept: a leading plus sign, a choice
    // given by name, a dotted alias with a k suffix, and a word for a switch.
    const std::vector<std::string> sets { "--set", "lLowGain=+3.5", "--set", "mode=M/S", "--set", "tuneKey=F#",
                                          "--set", "l.lpf=12k", "--set", "link=off", "--set", "rHighGain=-2" };

    auto args = sets;
    args.insert (args.end(), { "--save-state", "a.state" });
    const auto saved = runTool (args, tmp.dir);
    ASSERT_EQ (saved.exitCode, 0) << saved.err;

    const auto a = stateXml (tmp.file ("a.state"));
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a->getTagName(), "PARAMS");
    EXPECT_EQ (a->getIntAttribute ("stateVersion"), 3);
    // The stored values are the plug-in's own numbers: "M/S" is kept as choice 1, F# as 6,
    // "l.lpf=12k" lands on lLpfFreq as 12000, off as 0, and assist_run was never set and reads 0.
    EXPECT_DOUBLE_EQ (stateValue (*a, "lLowGain"), 3.5);
    EXPECT_DOUBLE_EQ (stateValue (*a, "mode"), 1.0);
    EXPECT_DOUBLE_EQ (stateValue (*a, "tuneKey"), 6.0);
    EXPECT_DOUBLE_EQ (stateValue (*a, "lLpfFreq"), 12000.0);
    EXPECT_DOUBLE_EQ (stateValue (*a, "link"), 0.0);
    EXPECT_DOUBLE_EQ (stateValue (*a, "rHighGain"), -2.0);
    EXPECT_DOUBLE_EQ (stateValue (*a, "assist_run"), 0.0);

    // Loading it and changing one more value keeps everything else, the
    // second deck included (restoring LINK off copies nothing across).
    const auto resaved = runTool ({ "--load-state", "a.state", "--set", "lHighGain=1", "--save-state", "b.state" }, tmp.dir);
    ASSERT_EQ (resaved.exitCode, 0) << resaved.err;
    const auto b = stateXml (tmp.file ("b.state"));
    ASSERT_NE (b, nullptr);
    // Every value from a must come through the load unchanged; the id is streamed so that a
    // failure names the parameter.
    for (const char* id : { "lLowGain", "mode", "tuneKey", "lLpfFreq", "link", "rHighGain" })
        EXPECT_DOUBLE_EQ (stateValue (*b, id), stateValue (*a, id)) << id;
    EXPECT_DOUBLE_EQ (stateValue (*b, "lHighGain"), 1.0);

    // A render from the state sounds exactly like one from the same settings.
    writeAudio (tmp.file ("tone.wav"), sine (2, 44100.0, 3000.0, 0.3, 0.3f), 44100.0);
    // The same settings given directly on the command line, with the input and output names put in
    // front as the positional arguments.
    auto direct = sets;
    direct.insert (direct.begin(), { "tone.wav", "direct.wav" });
    ASSERT_EQ (runTool (direct, tmp.dir).exitCode, 0);
    ASSERT_EQ (runTool ({ "tone.wav", "fromstate.wav", "--load-state", "a.state" }, tmp.dir).exitCode, 0);
    juce::MemoryBlock x, y;
    tmp.file ("direct.wav").loadFileAsData (x);
    tmp.file ("fromstate.wav").loadFileAsData (y);
    // The two renders are compared byte for byte, headers included, so any parameter that differs
    // after loading shows up here.
    EXPECT_EQ (x, y);
}

TEST (CliState, AnOlderStateIsBroughtForwardByThePlugin)
{
    TempDir tmp;
    // Builds a version-2 state by hand, holding only lHpfFreq at 150, and packs it with
    // copyXmlToBinary so it has the binary framing that stateXml and the tool read.
    juce::XmlElement old ("PARAMS");
    old.setAttribute ("stateVersion", 2);
    auto* hpf = old.createNewChildElement ("PARAM");
    hpf->setAttribute ("id", "lHpfFreq");
    hpf->setAttribute ("value", 150.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (old, block);
    tmp.file ("v2.state").replaceWithData (block.getData(), block.getSize());

    const auto r = runTool ({ "--load-state", "v2.state", "--save-state", "v3.state" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    // Loading must report the old value on stderr. Saving again then writes version 3 with
    // lHpfFreq moved to 100.
    EXPECT_NE (r.err.find ("FENWORTH Merrow: a 1.1 session's lHpfFreq of 150 Hz"), std::string::npos) << r.err;
    const auto now = stateXml (tmp.file ("v3.state"));
    ASSERT_NE (now, nullptr);
    EXPECT_EQ (now->getIntAttribute ("stateVersion"), 3);
    EXPECT_DOUBLE_EQ (stateValue (*now, "lHpfFreq"), 100.0);
}

TEST (CliPlot, SvgShowsBothDecksTheirBandsAndTheLadder)
{
    TempDir tmp;
    const auto r = runTool ({ "--set", "link=off", "--set", "lLowGain=+6", "--set", "r.high.gain=-4", "--set", "r.mid1.on=off",
                              "--set", "tuneKey=A", "--set", "l.hpf=30", "--plot", "eq.svg" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;

    auto svg = juce::XmlDocument::parse (tmp.file ("eq.svg"));
    ASSERT_NE (svg, nullptr) << "not well-formed XML";
    EXPECT_EQ (svg->getTagName(), "svg");
    EXPECT_EQ (svg->getStringAttribute ("xmlns"), "http://www.w3.org/2000/svg");
    // Render oversampling 16x at the default 48 kHz.
    EXPECT_EQ (svg->getStringAttribute ("data-processing-rate"), "768000");

    // Visits every element depth first. Elements with an id are indexed, and a later duplicate id
    // replaces an earlier one. Band dots and octave labels are collected in document order, which
    // the octave checks below rely on.
    std::map<juce::String, juce::XmlElement*> byId;
    std::vector<juce::XmlElement*> dots, octaves;
    std::function<void (juce::XmlElement&)> walk = [&] (juce::XmlElement& e)
    {
        if (e.hasAttribute ("id"))
            byId[e.getStringAttribute ("id")] = &e;
        if (e.getStringAttribute ("class") == "band-dot")
            dots.push_back (&e);
        if (e.getStringAttribute ("class") == "octave-label")
            octaves.push_back (&e);
        for (auto* c : e.getChildIterator())
            walk (*c);
    };
    walk (*svg);

    // Each deck has a magnitude curve and a phase curve, each a path whose data starts with a
    // move. A curve of 600 points is one M followed by 599 L segments, which is what the count of
    // L characters checks.
    for (const char* id : { "magnitude-0", "magnitude-1", "phase-0", "phase-1" })
    {
        ASSERT_TRUE (byId.count (id)) << id;
        EXPECT_EQ (byId[id]->getTagName(), "path");
        EXPECT_TRUE (byId[id]->getStringAttribute ("d").startsWith ("M")) << id;
    }
    // 600 points per magnitude curve.
    EXPECT_EQ (byId["magnitude-0"]->getStringAttribute ("d").retainCharacters ("L").length(), 599);

    // Seven bands in: four on the left deck, three on the right (Mid1 out).
    ASSERT_EQ (dots.size(), 7u);
    // Each dot carries its deck, band, gain in dB and frequency as attributes; SCOPED_TRACE names
    // the dot in any failure below.
    for (auto* dot : dots)
    {
        const auto deck = dot->getStringAttribute ("data-deck");
        const auto band = dot->getStringAttribute ("data-band");
        const double db = dot->getDoubleAttribute ("data-db");
        const double hz = dot->getDoubleAttribute ("data-hz");
        SCOPED_TRACE ((deck + " " + band).toStdString());
        // The right Mid1 band was switched off, so it must have no dot.
        EXPECT_FALSE (deck == "R" && band == "Mid1");
        // A first-order shelf is at half its gain at its corner; key A puts
        // the low shelf's octave 2 on 110 Hz and the high shelf's 9 on 14080 Hz.
        if (deck == "L" && band == "Low")
        {
            // The left low shelf was set to +6 dB, so it reads half of that, 3 dB, at its corner.
            EXPECT_NEAR (hz, 110.0, 0.01);
            EXPECT_NEAR (db, 3.0, 0.1);  // plus a trace of the 30 Hz high-pass
        }
        if (deck == "R" && band == "High")
        {
            // r.high.gain was set to -4 dB, which halves to -2 dB at the corner.
            EXPECT_NEAR (hz, 14080.0, 0.01);
            EXPECT_NEAR (db, -2.0, 0.05);
        }
        if (deck == "R" && band == "Low")
        {
            // With link off, the left deck's +6 dB must not reach the right low shelf, so that dot
            // stays flat.
            EXPECT_NEAR (db, 0.0, 0.01);
        }
    }

    // The ladder of A: 27.5 Hz and its octaves up to 20 kHz (ten of eleven).
    ASSERT_EQ (octaves.size(), 10u);
    // Label k carries data-octave k and sits at 27.5 * 2^k Hz. k = 9 gives 14080 Hz, while k = 10
    // would be 28160 Hz, past 20 kHz, which is why ten labels appear.
    for (size_t k = 0; k < octaves.size(); ++k)
    {
        EXPECT_EQ (octaves[k]->getIntAttribute ("data-octave"), (int) k);
        EXPECT_NEAR (octaves[k]->getDoubleAttribute ("data-hz"), 27.5 * std::ldexp (1.0, (int) k), 0.01);
    }
    // Labels are printed short: 27.5 * 2^6 = 1760 Hz shows as "1.76k".
    EXPECT_EQ (octaves[0]->getAllSubText(), "27.5");
    EXPECT_EQ (octaves[6]->getAllSubText(), "1.76k");
}
