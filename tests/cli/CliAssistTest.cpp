// ASSIST run by the tool the way a host runs it: the trigger parameter, the
// programme fed in blocks, the plug-in's service timer deciding, the result
// read back from the parameters.

#include "cli/CliTestKit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace merrow::clitest;

namespace
{
// Every line of the tool's output must start with "--set "; substr(6) drops that prefix, and a
// repeated id keeps its last value.
std::map<std::string, std::string> setLines (const std::string& out)
{
    std::map<std::string, std::string> values;
    std::istringstream lines (out);
    std::string line;
    while (std::getline (lines, line))
    {
        // rfind from position 0 tests only the prefix.
        EXPECT_EQ (line.rfind ("--set ", 0), 0u) << line;
        const auto eq = line.find ('=');
        if (eq != std::string::npos)
            values[line.substr (6, eq - 6)] = line.substr (eq + 1);
    }
    return values;
}
} // namespace

TEST (CliAssist, OnTheDemonstrationProgrammeItPrintsSettingsTheToolReadsBack)
{
    TempDir tmp;
    const auto r = runTool ({ "--demo", "--assist-only", "--tempo", "480" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("FENWORTH ASSIST [Merrow1]: LOWS "), std::string::npos) << r.err;

    const auto values = setLines (r.out);
    for (const char* id : { "lLowOn", "lHighOn", "rLowOn", "rHighOn", "auto_output" })
        EXPECT_EQ (values.count (id) ? values.at (id) : "", "on") << id;
    for (const char* id : { "lTrim", "rTrim" })
        EXPECT_EQ (values.count (id) ? values.at (id) : "", "0.00") << id;
    ASSERT_TRUE (values.count ("lLowGain") && values.count ("lHighGain"));
    const double low = std::stod (values.at ("lLowGain"));
    const double high = std::stod (values.at ("lHighGain"));
    // Both ASSIST gains must lie within 4 of zero.
    EXPECT_LE (std::abs (low), 4.0);
    EXPECT_LE (std::abs (high), 4.0);
    // The right deck must carry the left deck's low gain.
    EXPECT_EQ (values.at ("rLowGain"), values.at ("lLowGain"));

    // The printed lines are valid input for the tool itself.
    std::vector<std::string> args { "--plot", "p.svg" };
    // The map iterates in id order, and each entry goes back to the tool as one --set argument.
    for (const auto& [id, v] : values)
        args.insert (args.end(), { "--set", id + "=" + v });
    const auto again = runTool (args, tmp.dir);
    EXPECT_EQ (again.exitCode, 0) << again.err;
}

TEST (CliAssist, AssistThenRenderUsesExactlyTheStateAssistLeft)
{
    TempDir tmp;
    // The demo mix lasts 12 s, which the sample count check below relies on.
    ASSERT_EQ (runTool ({ "--write-demo", "mix.wav", "--demo-seconds", "12" }, tmp.dir).exitCode, 0);

    // The state is saved after ASSIST, with osRender set to 2x on the command line.
    const auto r = runTool ({ "mix.wav", "assisted.wav", "--assist", "--tempo", "240", "--save-state", "after.state",
                              "--set", "osRender=2x" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("ASSIST result applied to both decks"), std::string::npos) << r.err;

    // The replay uses neither --assist nor --set, so byte-identical output shows that the saved
    // state alone reproduces the render, osRender included.
    const auto plain = runTool ({ "mix.wav", "replayed.wav", "--load-state", "after.state" }, tmp.dir);
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    juce::MemoryBlock a, b;
    tmp.file ("assisted.wav").loadFileAsData (a);
    tmp.file ("replayed.wav").loadFileAsData (b);
    // The whole files, headers included, must match byte for byte.
    EXPECT_EQ (a, b);
    EXPECT_EQ (readAudio (tmp.file ("assisted.wav")).getNumSamples(), 12 * 48000);
}

TEST (CliAssist, NoAnswerIsAnErrorAndWritesNothing)
{
    struct Case
    {
        const char* name;
        float level;
        bool spike;
        const char* message;
    };
    // One case is plain silence; the other is a 0.1 sine with a single full-scale sample at index
    // 30000, about 0.68 s in at 44.1 kHz.
    const Case cases[] = {
        { "silence", 0.0f, false, "ASSIST gave no answer: no signal (below -50 dBFS)" },
        { "one sample at full scale", 0.1f, true, "ASSIST gave no answer: input clipping during the capture" },
    };

    TempDir tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = sine (2, 44100.0, 440.0, 5.0, c.level);
        if (c.spike)
            audio.setSample (0, 30000, 1.0f);
        writeAudio (tmp.file ("in.wav"), audio, 44100.0, 24);
        const auto before = tmp.names();

        const auto r = runTool ({ "in.wav", "out.wav", "--assist", "--tempo", "480", "--plot", "p.svg" }, tmp.dir);
        // Exit code 3 means ASSIST found no answer, and the last stderr line gives the reason.
        EXPECT_EQ (r.exitCode, 3);
        const auto lines = r.errLines();
        ASSERT_FALSE (lines.empty());
        EXPECT_NE (lines.back().find (c.message), std::string::npos) << r.err;
        // The folder listing must be unchanged: neither out.wav nor p.svg may appear.
        EXPECT_EQ (tmp.names(), before);
    }
}
