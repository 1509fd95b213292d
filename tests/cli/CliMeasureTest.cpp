// --measure: the loudness figures of files without rendering them, the same
// a render reports for its input, with the errors and exit statuses of a
// render, several files at a time, and nothing written but the report.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

using namespace merrow::clitest;

namespace
{
// Used only to render the same files, so their reported input figures can be compared with those
// from --measure.
const std::string kPlugin = MERROW_VST3_PATH;

juce::var loadJson (const juce::File& f) { return juce::JSON::parse (f.loadFileAsString()); }

// A tone whose level steps every second, so that the gates and the range
// have something to do.
juce::AudioBuffer<float> steps (int channels, double rate, double seconds, double topDbfs)
{
    // Starts from a full-scale 997 Hz sine and scales it sample by sample below.
    auto b = sine (channels, rate, 997.0, seconds, 1.0f);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        // Truncating the sample index divided by the rate gives the whole second the sample falls
        // in.
        const int second = (int) (i / rate);
        // The level cycles through top, top-6, top-12 and top-18 dB, one step per second. For
        // example, with top -12 at second 5: 5 % 4 = 1, so the gain is 10^(-18/20), about 0.126.
        // Channel 1 is further scaled by 0.7 (about -3.1 dB), so the two stereo channels differ.
        const auto gain = (float) std::pow (10.0, (topDbfs - 6.0 * (second % 4)) / 20.0);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, b.getSample (c, i) * gain * (c == 1 ? 0.7f : 1.0f));
    }
    return b;
}

// Figures that must match between a measurement and a render's input. "seconds" makes the duration
// part of the comparison.
const char* const kFigures[] = { "integratedLufs", "rangeLu", "truePeakDbtp", "samplePeakDbfs", "seconds" };
} // namespace

TEST (CliMeasure, GivesTheFiguresARenderReportsForItsInputInEveryFormat)
{
    TempDir tmp;
    writeAudio (tmp.file ("mono.wav"), steps (1, 44100.0, 6.5, -12.0), 44100.0);
    writeAudio (tmp.file ("stereo.aiff"), steps (2, 48000.0, 5.0, -18.0), 48000.0, 16);
    writeAudio (tmp.file ("hires.flac"), steps (2, 96000.0, 4.2, -9.0), 96000.0);
    const std::vector<std::string> names { "mono.wav", "stereo.aiff", "hires.flac" };

    auto args = std::vector<std::string> { "--measure", "--jobs", "2", "--json", "m.json" };
    args.insert (args.end(), names.begin(), names.end());
    const auto measured = runTool (args, tmp.dir);
    ASSERT_EQ (measured.exitCode, 0) << measured.err;
    // The progress line goes to standard error, the summary to standard output.
    EXPECT_NE (measured.err.find ("measuring 3 files, 2 at a time"), std::string::npos) << measured.err;
    EXPECT_NE (measured.out.find ("all (3 files)"), std::string::npos) << measured.out;
    // Nothing but the report was written.
    EXPECT_EQ (tmp.names().joinIntoString (" "), "hires.flac m.json mono.wav stereo.aiff");

    const auto json = loadJson (tmp.file ("m.json"));
    ASSERT_EQ (json["files"].size(), 3);
    EXPECT_EQ ((int) json["batch"]["files"], 3);
    // Nothing is rendered, so the batch has no output side.
    EXPECT_TRUE (json["batch"]["loudness"]["output"].isVoid());
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE (names[i]);
        const auto file = json["files"][(int) i];
        EXPECT_EQ (file["status"].toString(), "ok");
        EXPECT_TRUE (file["blocks"]["input"]["momentary"].isString());

        // The same file rendered at neutral settings.
        const auto rendered = runTool ({ "--plugin", kPlugin, "--json", "r.json", names[i], "out.wav" }, tmp.dir);
        ASSERT_EQ (rendered.exitCode, 0) << rendered.err;
        const auto loudness = loadJson (tmp.file ("r.json"))["files"][0]["loudness"];
        for (const char* figure : kFigures)
        {
            // The input figures must be identical to within 1e-6, meaning the same measurement.
            // The output only needs to be within 0.05, since neutral settings leave the audio
            // almost unchanged.
            EXPECT_NEAR ((double) file["loudness"]["input"][figure], (double) loudness["input"][figure], 1.0e-6) << figure;
            EXPECT_NEAR ((double) file["loudness"]["input"][figure], (double) loudness["output"][figure], 0.05) << figure;
        }
        EXPECT_EQ (file["blocks"]["input"]["momentary"].toString(),
                   loadJson (tmp.file ("r.json"))["files"][0]["blocks"]["input"]["momentary"].toString());
    }
}

TEST (CliMeasure, ErrorsAndExitStatusesAreARendersAndNothingElseIsWritten)
{
    TempDir tmp;
    writeAudio (tmp.file ("a.wav"), steps (2, 48000.0, 3.5, -14.0), 48000.0);
    // The text starts like a RIFF header but is not a valid wave file.
    tmp.file ("bad.wav").replaceWithText ("RIFF but not really a wave file");

    struct Case { const char* name; std::vector<std::string> args; int exitCode; const char* message; };
    // The first case shows that failed files are reported one by one while the run goes on, ending
    // with status 1. In "the report over the input", --json takes a.wav as its report path, which
    // is refused. None of these cases asks for a report that would be written.
    const Case cases[] = {
        { "a bad file fails alone", { "--measure", "a.wav", "bad.wav", "missing.flac" }, 1, "missing.flac: FAILED: input file not found" },
        { "no files", { "--measure" }, 2, "--measure needs at least one FILE" },
        { "with a render's option", { "--measure", "--out-dir", "out", "a.wav" }, 2, "writes no audio" },
        { "with settings", { "--measure", "--set", "lLowGain=+1", "a.wav" }, 2, "writes no audio" },
        { "the report over the input", { "--measure", "--json", "a.wav", "bad.wav" }, 2, "--json" },
        { "jobs out of range", { "--measure", "--jobs", "0", "a.wav" }, 2, "--jobs needs" },
    };
    const auto before = tmp.names();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runTool (c.args, tmp.dir);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        // The listing must be unchanged even for the case that measured a.wav, because without
        // --json nothing is written.
        EXPECT_EQ (tmp.names(), before);
    }

    // The failed files are in the report, the good one is measured.
    const auto r = runTool ({ "--measure", "--json", "m.json", "a.wav", "bad.wav" }, tmp.dir);
    // A report is written, but one failed file still makes the exit status 1.
    EXPECT_EQ (r.exitCode, 1);
    const auto json = loadJson (tmp.file ("m.json"));
    // Entries keep command-line order, so bad.wav is at index 1.
    EXPECT_EQ (json["files"][1]["status"].toString(), "failed");
    EXPECT_EQ ((int) json["batch"]["failed"], 1);
    // The batch integrated loudness equals that of a.wav alone, so a failed file adds nothing to
    // the batch.
    EXPECT_NEAR ((double) json["batch"]["loudness"]["input"]["integratedLufs"],
                 (double) json["files"][0]["loudness"]["input"]["integratedLufs"], 1.0e-6);
}
