// --merge-reports: reports of parts of a catalogue, merged, give the figures
// of one batch over all of it (integrated loudness and range to 1e-6 LU, the
// largest peaks), in any order and however it was split; the GNU parallel
// recipe of docs/cli.md runs as written and agrees with the single batch.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace merrow::clitest;

namespace
{
const std::string kPlugin = MERROW_VST3_PATH;

juce::var loadJson (const juce::File& f) { return juce::JSON::parse (f.loadFileAsString()); }

// Small programmes that keep the gates busy: loud and quiet ones (the quiet
// ones fall under the album's relative gate), mono and stereo, two rates,
// a silent stretch, one too short for a short-term block.
struct Programme
{
    const char* name;
    int channels;
    double rate, seconds, levelDbfs, hz;
};
const Programme kProgrammes[] = {
    { "01 loud.wav", 2, 48000.0, 6.0, -9.0, 220.0 },
    { "02 quiet.wav", 2, 48000.0, 5.0, -38.0, 440.0 },
    { "03 mono.wav", 1, 44100.0, 4.5, -16.0, 880.0 },
    { "04 short.flac", 2, 48000.0, 1.2, -20.0, 330.0 },
    { "05 swell.aiff", 2, 44100.0, 7.0, -12.0, 110.0 },
    { "06 half silent.wav", 2, 48000.0, 4.0, -14.0, 1760.0 },
};

void writeProgrammes (const TempDir& tmp, const juce::String& folder)
{
    tmp.file (folder).createDirectory();
    for (const auto& p : kProgrammes)
    {
        auto audio = sine (p.channels, p.rate, p.hz, p.seconds, (float) std::pow (10.0, p.levelDbfs / 20.0));
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double t = i / p.rate;
            float g = 1.0f;
            if (juce::String (p.name).contains ("swell"))
                g = (float) std::pow (10.0, -24.0 * (1.0 - t / p.seconds) / 20.0);
            if (juce::String (p.name).contains ("silent") && t > p.seconds / 2)
                g = 0.0f;
            for (int c = 0; c < p.channels; ++c)
                audio.setSample (c, i, audio.getSample (c, i) * g);
        }
        writeAudio (tmp.file (folder + "/" + p.name), audio, p.rate);
    }
}

std::vector<std::string> programmePaths (const juce::String& folder)
{
    std::vector<std::string> paths;
    for (const auto& p : kProgrammes)
        paths.push_back ((folder + "/" + p.name).toStdString());
    return paths;
}

void expectSameAlbum (const juce::var& merged, const juce::var& single, const char* side)
{
    SCOPED_TRACE (side);
    const auto m = merged["batch"]["loudness"][side];
    const auto s = single["batch"]["loudness"][side];
    ASSERT_TRUE (m.isObject());
    ASSERT_TRUE (s.isObject());
    EXPECT_NEAR ((double) m["integratedLufs"], (double) s["integratedLufs"], 1.0e-6);
    EXPECT_NEAR ((double) m["rangeLu"], (double) s["rangeLu"], 1.0e-6);
    EXPECT_EQ ((double) m["truePeakDbtp"], (double) s["truePeakDbtp"]);
    EXPECT_EQ ((double) m["samplePeakDbfs"], (double) s["samplePeakDbfs"]);
    EXPECT_EQ ((int) merged["batch"]["files"], (int) single["batch"]["files"]);
}
} // namespace

TEST (CliMerge, ShardsMergeToTheFiguresOfOneBatchInAnyOrder)
{
    TempDir tmp;
    writeProgrammes (tmp, "cat");
    const auto paths = programmePaths ("cat");

    auto all = std::vector<std::string> { "--measure", "--json", "all.json" };
    all.insert (all.end(), paths.begin(), paths.end());
    ASSERT_EQ (runTool (all, tmp.dir).exitCode, 0);
    const auto single = loadJson (tmp.file ("all.json"));
    // The gates matter here: the album is not the mean of the files.
    ASSERT_LT ((double) single["batch"]["loudness"]["input"]["integratedLufs"], -10.0);
    ASSERT_GT ((double) single["batch"]["loudness"]["input"]["rangeLu"], 1.0);

    for (int shards : { 1, 2, 3 })
    {
        SCOPED_TRACE (std::to_string (shards) + " shards");
        // Round robin, so that every shard mixes loud and quiet files; merged
        // last shard first.
        std::vector<std::string> merge { "--merge-reports", "--json", "merged.json" };
        for (int s = shards - 1; s >= 0; --s)
        {
            const auto report = "shard" + std::to_string (s) + ".json";
            std::vector<std::string> args { "--measure", "-q", "--json", report };
            for (size_t i = (size_t) s; i < paths.size(); i += (size_t) shards)
                args.push_back (paths[i]);
            ASSERT_EQ (runTool (args, tmp.dir).exitCode, 0);
            merge.push_back (report);
        }
        const auto r = runTool (merge, tmp.dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find ("6 files from " + std::to_string (shards) + " report"), std::string::npos) << r.out;
        const auto merged = loadJson (tmp.file ("merged.json"));
        expectSameAlbum (merged, single, "input");
        EXPECT_TRUE (merged["batch"]["loudness"]["output"].isVoid());
        EXPECT_EQ (merged["files"].size(), 6);

        // A merged report merges again.
        ASSERT_EQ (runTool ({ "--merge-reports", "--json", "again.json", "merged.json" }, tmp.dir).exitCode, 0);
        expectSameAlbum (loadJson (tmp.file ("again.json")), single, "input");
    }
}

TEST (CliMerge, RefusesWhatItCantMergeExactly)
{
    TempDir tmp;
    writeProgrammes (tmp, "cat");
    ASSERT_EQ (runTool ({ "--measure", "-q", "--json", "m.json", "cat/01 loud.wav" }, tmp.dir).exitCode, 0);
    ASSERT_EQ (runTool ({ "--plugin", kPlugin, "-q", "--json", "r.json", "cat/02 quiet.wav", "out.wav" }, tmp.dir).exitCode, 0);
    tmp.file ("text.json").replaceWithText ("{\"not\": \"a report\"}");
    tmp.file ("old.json").replaceWithText (
        "{\"files\":[{\"input\":\"/a.wav\",\"status\":\"ok\",\"loudness\":{\"input\":{\"integratedLufs\":-20.0},\"output\":null}}]}");

    struct Case { const char* name; std::vector<std::string> args; int exitCode; const char* message; };
    const Case cases[] = {
        { "no reports", { "--merge-reports" }, 2, "needs at least one JSON report" },
        { "not a report", { "--merge-reports", "m.json", "text.json" }, 1, "is not a merrow-render JSON report" },
        { "missing", { "--merge-reports", "m.json", "gone.json" }, 1, "report not found" },
        { "without blocks", { "--merge-reports", "old.json" }, 1, "carries no gating blocks" },
        { "measurements and renders", { "--merge-reports", "m.json", "r.json" }, 1, "mix measurements" },
        { "the result over a report", { "--merge-reports", "--json", "m.json", "m.json" }, 2, "--json" },
        { "with a render's option", { "--merge-reports", "--out-dir", "x", "m.json" }, 2, "reads JSON reports" },
    };
    const auto before = tmp.names();
    const auto report = tmp.file ("m.json").loadFileAsString();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runTool (c.args, tmp.dir);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_EQ (tmp.names(), before);
        EXPECT_EQ (tmp.file ("m.json").loadFileAsString(), report);
    }
}

// The recipe is taken from the documentation as it stands and run with the
// one login it can have here, this machine (":").
TEST (CliMerge, TheGnuParallelRecipeOfTheDocsGivesTheFiguresOfOneBatch)
{
    if (! juce::File ("/usr/bin/parallel").existsAsFile())
        GTEST_SKIP() << "GNU parallel is not installed (scripts/bootstrap.sh installs it)";

    const auto docs = juce::File (MERROW_CLI_DOCS).loadFileAsString();
    const auto marker = juce::String ("<!-- recipe: gnu-parallel -->");
    ASSERT_TRUE (docs.contains (marker)) << "the recipe's marker is gone from " << MERROW_CLI_DOCS;
    const auto recipe = docs.fromFirstOccurrenceOf (marker, false, false)
                            .fromFirstOccurrenceOf ("```sh\n", false, false)
                            .upToFirstOccurrenceOf ("```", false, false);
    ASSERT_TRUE (recipe.contains ("--merge-reports")) << recipe;
    ASSERT_TRUE (recipe.contains ("merrow-render -q --set lLowGain=+1 --json")) << "the batch below uses the recipe's settings";

    TempDir tmp;
    writeProgrammes (tmp, "catalogue");
    tmp.file ("nodes.txt").replaceWithText (":\n", false, false, "\n");
    tmp.file ("recipe.sh").replaceWithText ("set -eu\n" + recipe, false, false, "\n");

    // merrow-render on the PATH, as on every node; the plug-in beside it.
    const auto tool = juce::File (MERROW_RENDER_PATH);
    const auto path = tool.getParentDirectory().getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    const auto r = runTool ({ "-c", "cd \"$1\" && PATH=\"$2\" MERROW_PLUGIN=\"$3\" exec bash recipe.sh < /dev/null", "recipe",
                              tmp.dir.getFullPathName().toStdString(), path.toStdString(), kPlugin },
                            tmp.dir, "/bin/bash");
    ASSERT_EQ (r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE (tmp.file ("album.json").existsAsFile()) << r.err;

    // The same catalogue in one batch, with the recipe's settings.
    std::vector<std::string> batch { "--plugin", kPlugin, "-q", "--set", "lLowGain=+1", "--format", "flac",
                                     "--out-dir", "batch", "--json", "batch.json" };
    // The files the recipe took.
    juce::StringArray files;
    files.addLines (tmp.file ("files.txt").loadFileAsString());
    files.removeEmptyStrings();
    ASSERT_GE (files.size(), 3);
    for (const auto& f : files)
        batch.push_back (f.toStdString());
    ASSERT_EQ (runTool (batch, tmp.dir).exitCode, 0);

    const auto merged = loadJson (tmp.file ("album.json"));
    const auto single = loadJson (tmp.file ("batch.json"));
    expectSameAlbum (merged, single, "input");
    expectSameAlbum (merged, single, "output");
    // The rendered files came back beside their inputs.
    for (const auto& f : files)
        EXPECT_TRUE (tmp.file (f.upToLastOccurrenceOf (".", false, false) + ".eq.flac").existsAsFile()) << f;
}
