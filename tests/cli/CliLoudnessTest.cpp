// Loudness through the built tool: the report and the JSON record carry the
// figures of generated signals, --match-loudness matches them and never
// clips, and a batch is reported file by file and as one programme.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

using namespace merrow::clitest;

namespace
{
const std::string kPlugin = MERROW_VST3_PATH;

// A 1 kHz sine at a level per channel in dBFS, stereo.
juce::AudioBuffer<float> tone (double dbfs, double seconds)
{
    return sine (2, 48000.0, 1000.0, seconds, (float) std::pow (10.0, dbfs / 20.0));
}

juce::var loadJson (const juce::File& f) { return juce::JSON::parse (f.loadFileAsString()); }

double figure (const juce::var& loudness, const char* side, const char* name)
{
    return (double) loudness[side][name];
}
} // namespace

TEST (CliLoudness, ReportAndJsonCarryTheFiguresOfAGeneratedSine)
{
    TempDir tmp;
    writeAudio (tmp.file ("in.wav"), tone (-23.0, 10.0), 48000.0);

    const auto r = runTool ({ "--plugin", kPlugin, "--report", "--json", "f.json", "in.wav", "out.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // Flat settings: the output reads like the input.
    EXPECT_NE (r.out.find ("-23.0 LUFS"), std::string::npos) << r.out;
    const auto json = loadJson (tmp.file ("f.json"));
    ASSERT_TRUE (json["files"].isArray());
    ASSERT_EQ (json["files"].size(), 1);
    const auto file = json["files"][0];
    EXPECT_EQ (file["status"].toString(), "ok");
    const auto loudness = file["loudness"];
    for (const char* side : { "input", "output" })
    {
        EXPECT_NEAR (figure (loudness, side, "integratedLufs"), -23.0, 0.1) << side;
        EXPECT_NEAR (figure (loudness, side, "truePeakDbtp"), -23.0, 0.2) << side;
        EXPECT_NEAR (figure (loudness, side, "samplePeakDbfs"), -23.0, 0.1) << side;
        EXPECT_NEAR (figure (loudness, side, "rangeLu"), 0.0, 0.1) << side;
    }
    EXPECT_EQ (file["settings"]["lLowGain"].toString(), "0.00");
    EXPECT_EQ (file["settings"]["mode"].toString(), "L/R");
}

TEST (CliLoudness, MatchLoudnessBringsTheOutputBackToTheInput)
{
    TempDir tmp;
    writeAudio (tmp.file ("in.wav"), tone (-23.0, 8.0), 48000.0);

    const auto r = runTool ({ "--plugin", kPlugin, "--set", "link=off", "--set", "lTrim=-6", "--set", "rTrim=-6",
                              "--match-loudness", "--json", "f.json", "in.wav", "out.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto file = loadJson (tmp.file ("f.json"))["files"][0];
    EXPECT_NEAR ((double) file["matchLoudness"]["appliedDb"], 6.0, 0.1);
    EXPECT_FALSE ((bool) file["matchLoudness"]["limitedByTruePeak"]);
    EXPECT_NEAR (figure (file["loudness"], "output", "integratedLufs"), -23.0, 0.05);

    // The file holds what the record says.
    const auto out = readAudio (tmp.file ("out.wav"));
    EXPECT_NEAR (rmsDb (out, 0, 48000, out.getNumSamples()), -23.0 - 3.01, 0.1);
    EXPECT_EQ (tmp.names().joinIntoString (" "), "f.json in.wav out.wav");
}

TEST (CliLoudness, MatchLoudnessHoldsTheGainDownRatherThanClip)
{
    // The loudness sits in a high tone, the peak in a low one; cutting the
    // top takes loudness away but leaves the peak, so matching the loudness
    // would need more than the headroom.
    TempDir tmp;
    const int n = 48000 * 8;
    juce::AudioBuffer<float> in (2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            in.setSample (c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * i / 48000.0)
                                         + 0.45 * std::sin (2.0 * juce::MathConstants<double>::pi * 12000.0 * i / 48000.0)));
    writeAudio (tmp.file ("in.wav"), in, 48000.0);

    const auto r = runTool ({ "--plugin", kPlugin, "--set", "auto_output=off", "--set", "lHighGain=-12", "--set", "lLpfFreq=7500",
                              "--match-loudness", "--report", "--json", "f.json", "in.wav", "out.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("warning: --match-loudness"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("limited to keep it at 0 dBTP"), std::string::npos) << r.err;
    EXPECT_NE (r.out.find ("match"), std::string::npos) << r.out;

    const auto file = loadJson (tmp.file ("f.json"))["files"][0];
    EXPECT_TRUE ((bool) file["matchLoudness"]["limitedByTruePeak"]);
    EXPECT_LT ((double) file["matchLoudness"]["appliedDb"], (double) file["matchLoudness"]["wantedDb"]);
    const double peak = figure (file["loudness"], "output", "truePeakDbtp");
    EXPECT_LE (peak, 0.0);
    EXPECT_GT (peak, -0.05);
    EXPECT_LT (figure (file["loudness"], "output", "integratedLufs"), figure (file["loudness"], "input", "integratedLufs"));

    // Nothing in the file went past full scale.
    const auto out = readAudio (tmp.file ("out.wav"));
    EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), 1.0f);
}

TEST (CliLoudness, ABatchIsReportedFileByFileAndAsOneProgramme)
{
    TempDir tmp;
    tmp.file ("out").createDirectory();
    writeAudio (tmp.file ("loud.wav"), tone (-23.0, 6.0), 48000.0);
    writeAudio (tmp.file ("quiet.wav"), tone (-33.0, 6.0), 48000.0);

    const auto r = runTool ({ "--plugin", kPlugin, "--jobs", "2", "--report", "--json", "batch.json", "--out-dir", "out",
                              "loud.wav", "quiet.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.out.find ("batch (2 files)"), std::string::npos) << r.out;

    const auto json = loadJson (tmp.file ("batch.json"));
    ASSERT_EQ (json["files"].size(), 2);
    EXPECT_NEAR (figure (json["files"][0]["loudness"], "input", "integratedLufs"), -23.0, 0.1);
    EXPECT_NEAR (figure (json["files"][1]["loudness"], "input", "integratedLufs"), -33.0, 0.1);

    // As one programme: both files pass the relative gate, and the loudness
    // is their mean energy.
    const double expected = 10.0 * std::log10 ((std::pow (10.0, -2.3) + std::pow (10.0, -3.3)) / 2.0);
    const auto batch = json["batch"];
    EXPECT_EQ ((int) batch["files"], 2);
    EXPECT_EQ ((int) batch["failed"], 0);
    EXPECT_NEAR (figure (batch["loudness"], "input", "integratedLufs"), expected, 0.1);
    EXPECT_NEAR (figure (batch["loudness"], "input", "truePeakDbtp"), -23.0, 0.2);
}
