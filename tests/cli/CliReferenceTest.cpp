// ASSIST aimed at a reference: a programme made from the reference by a known
// shelf gets the shelf that undoes it, the reference against itself gets
// nothing, and a reference ASSIST can't hear gives no answer.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace merrow::clitest;

namespace
{
const std::string kPlugin = MERROW_VST3_PATH;

std::map<std::string, std::string> setLines (const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines (out);
    std::string line;
    while (std::getline (lines, line))
        if (const auto eq = line.find ('='); line.rfind ("--set ", 0) == 0 && eq != std::string::npos)
            values[line.substr (6, eq - 6)] = line.substr (eq + 1);
    return values;
}

struct TiltCase
{
    const char* name;
    const char* shelf;   // the shelf that makes the mix from the reference
    const char* undone;  // the shelf that must undo it
    double gain;         // its expected gain
};

class CliReferenceTilt : public ::testing::TestWithParam<TiltCase> {};
} // namespace

TEST_P (CliReferenceTilt, TheSuggestionUndoesAKnownShelfWithinHalfADecibel)
{
    const auto& c = GetParam();
    TempDir tmp;
    ASSERT_EQ (runTool ({ "--write-demo", "ref.wav" }, tmp.dir).exitCode, 0);
    const auto made = runTool ({ "--plugin", kPlugin, "--set", "auto_output=off", "--set", c.shelf, "ref.wav", "mix.wav" }, tmp.dir);
    ASSERT_EQ (made.exitCode, 0) << made.err;

    // All the way (AGGRESSIVE): the suggestion is meant to undo the tilt, not
    // to move part of the way.
    const auto r = runTool ({ "--plugin", kPlugin, "--assist-only", "--reference", "ref.wav", "--set", "assist_intensity=AGGRESSIVE",
                              "mix.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto values = setLines (r.out);
    ASSERT_TRUE (values.count (c.undone) && values.count ("rLowGain")) << r.out;
    EXPECT_NEAR (std::stod (values.at (c.undone)), c.gain, 0.5) << r.err;
    EXPECT_EQ (values.at ("rLowGain"), values.at ("lLowGain"));
    EXPECT_EQ (values.at ("auto_output"), "on");

    // Both readings side by side, then the suggestion in ASSIST's form.
    EXPECT_NE (r.err.find ("reference        mix"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("LOWS vs MIDS"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("ASSIST against the reference: LOWS "), std::string::npos) << r.err;
    EXPECT_NE (r.err.find (" dB vs MIDS -> low shelf "), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P (
    Shelves, CliReferenceTilt,
    // (The other shelf is not held to 0: a low cut also lowers the bottom of
    // the mid region, and the high shelf, an octave near the top of its
    // region, answers that shift of HIGHS vs MIDS with a gain of its own.)
    ::testing::Values (TiltCase { "LowShelfCut", "lLowGain=-3", "lLowGain", 3.0 },
                       TiltCase { "HighShelfBoost", "lHighGain=+3", "lHighGain", -3.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (CliReference, TheReferenceAgainstItselfSuggestsNothing)
{
    TempDir tmp;
    ASSERT_EQ (runTool ({ "--write-demo", "ref.wav" }, tmp.dir).exitCode, 0);
    const auto r = runTool ({ "--plugin", kPlugin, "--assist-only", "--reference", "ref.wav", "ref.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    auto values = setLines (r.out);
    EXPECT_EQ (values["lLowGain"], "0.00");
    EXPECT_EQ (values["lHighGain"], "0.00");
    EXPECT_NE (r.err.find ("LOWS 0.00 dB, HIGHS 0.00 dB vs MIDS -> low shelf 0.00, high shelf 0.00"), std::string::npos) << r.err;
}

TEST (CliReference, AssistThenRenderRecordsTheReferenceInTheJson)
{
    TempDir tmp;
    ASSERT_EQ (runTool ({ "--write-demo", "ref.wav" }, tmp.dir).exitCode, 0);
    ASSERT_EQ (runTool ({ "--plugin", kPlugin, "--set", "auto_output=off", "--set", "lLowGain=-3", "ref.wav", "mix.wav" }, tmp.dir).exitCode, 0);
    const auto r = runTool ({ "--plugin", kPlugin, "--assist", "--reference", "ref.wav", "--json", "f.json", "mix.wav", "out.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const auto file = juce::JSON::parse (tmp.file ("f.json").loadFileAsString())["files"][0];
    const auto assist = file["assist"];
    EXPECT_TRUE ((bool) assist["ok"]);
    EXPECT_EQ (assist["reference"]["file"].toString(), "ref.wav");
    EXPECT_LT ((double) assist["reference"]["mixLowsVsMidsDb"], (double) assist["reference"]["lowsVsMidsDb"]);
    EXPECT_GT ((double) assist["lowShelfDb"], 0.0);
    // The render used the suggestion.
    EXPECT_EQ (file["settings"]["lLowGain"].toString(), juce::String ((double) assist["lowShelfDb"], 2));
}

TEST (CliReference, AReferenceAssistCannotHearGivesNoAnswer)
{
    TempDir tmp;
    ASSERT_EQ (runTool ({ "--write-demo", "mix.wav" }, tmp.dir).exitCode, 0);
    juce::AudioBuffer<float> silence (2, 48000 * 3);
    silence.clear();
    writeAudio (tmp.file ("silent.wav"), silence, 48000.0);

    const auto r = runTool ({ "--plugin", kPlugin, "--assist", "--reference", "silent.wav", "mix.wav", "out.wav" }, tmp.dir);
    EXPECT_EQ (r.exitCode, 3) << r.err;
    EXPECT_NE (r.err.find ("the reference silent.wav: no signal"), std::string::npos) << r.err;
    EXPECT_FALSE (tmp.file ("out.wav").exists());
}
