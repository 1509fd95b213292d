// The tool never writes over a file it was not asked to write: a --json path
// that names audio (an input, an output, any audio file) is refused before
// anything is written, and names that differ only in letter case count as one
// file, as they are on vfat, exFAT, SMB and casefolded folders.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

using namespace merrow::clitest;

namespace
{
const std::string kPlugin = MERROW_VST3_PATH;

// The file's bytes, hashed (FNV-1a): what must not change.
uint64_t digest (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        h = (h ^ (uint8_t) bytes[i]) * 1099511628211ull;
    return h;
}

struct Case
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;   // part of the error line
    const char* guarded;   // a file that must come out byte for byte the same
};

class CliOutputSafety : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : { "a.wav", "b.wav", "c.wav", "other.wav", "Take.wav" })
            writeAudio (tmp.file (name), sine (2, 48000.0, 440.0, 0.3, 0.25f), 48000.0);
        tmp.file ("A").createDirectory();
        tmp.file ("B").createDirectory();
        writeAudio (tmp.file ("A/Take.wav"), sine (2, 48000.0, 440.0, 0.3, 0.25f), 48000.0);
        writeAudio (tmp.file ("B/take.wav"), sine (2, 48000.0, 220.0, 0.3, 0.25f), 48000.0);
        writeAudio (tmp.file ("A/Mix.wav"), sine (2, 48000.0, 440.0, 0.3, 0.25f), 48000.0);
        writeAudio (tmp.file ("B/MIX.flac"), sine (2, 48000.0, 220.0, 0.3, 0.25f), 48000.0);
        // Earlier renders, which a new one may replace but a report may not.
        tmp.file ("out").createDirectory();
        writeAudio (tmp.file ("out/b.wav"), sine (2, 48000.0, 330.0, 0.3, 0.25f), 48000.0);
        writeAudio (tmp.file ("out.wav"), sine (2, 48000.0, 330.0, 0.3, 0.25f), 48000.0);
    }

    void check (const std::vector<Case>& cases)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto before = tmp.names();
            const auto outBefore = tmp.file ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size();
            const auto hash = digest (tmp.file (c.guarded));

            auto args = std::vector<std::string> { "--plugin", kPlugin };
            args.insert (args.end(), c.args.begin(), c.args.end());
            const auto r = runTool (args, tmp.dir);
            EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
            EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
            EXPECT_EQ (digest (tmp.file (c.guarded)), hash) << c.guarded << " changed";
            EXPECT_EQ (tmp.names(), before) << "files after: " << tmp.names().joinIntoString (" ");
            EXPECT_EQ (tmp.file ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), outBefore);
            EXPECT_FALSE (tmp.file ("new").exists()) << "a folder was made";
        }
    }

    TempDir tmp;
};
} // namespace

// The report path forgotten, the shell's first file taken for it: the audio
// stays. Single files and batches alike.
TEST_F (CliOutputSafety, AReportPathThatNamesAudioIsRefusedBeforeAnythingIsWritten)
{
    check ({
        { "batch: the report is an input", { "--out-dir", "new", "--json", "a.wav", "b.wav", "c.wav" }, 2, "--json", "a.wav" },
        { "batch: the report is a planned output", { "--out-dir", "out", "--json", "out/b.wav", "b.wav", "c.wav" }, 2, "--json", "out/b.wav" },
        { "batch: the report is other audio", { "--out-dir", "new", "--json", "other.wav", "b.wav", "c.wav" }, 2, "--json", "other.wav" },
        { "single: the report is the input", { "--json", "a.wav", "a.wav", "out.wav" }, 2, "--json", "a.wav" },
        { "single: the report is the output", { "--json", "out.wav", "a.wav", "out.wav" }, 2, "--json", "out.wav" },
        { "single: the report is other audio", { "--json", "other.wav", "a.wav", "out.wav" }, 2, "--json", "other.wav" },
    });
}

TEST_F (CliOutputSafety, NamesThatDifferOnlyInCaseAreOneFile)
{
    check ({
        { "batch: two inputs, one output", { "--out-dir", "new", "A/Take.wav", "B/take.wav" }, 2, "same output", "B/take.wav" },
        { "batch: two inputs, one output by format", { "--format", "wav", "--out-dir", "new", "A/Mix.wav", "B/MIX.flac" }, 2, "same output", "A/Mix.wav" },
        { "batch: the report is an output", { "--json", "out/B.WAV", "--out-dir", "out", "b.wav" }, 2, "--json", "out/b.wav" },
        { "single: the output is the input", { "Take.wav", "take.wav" }, 1, "would overwrite the input", "Take.wav" },
        { "single: the plot is the output", { "a.wav", "out.wav", "--plot", "OUT.wav" }, 2, "are the same file", "out.wav" },
        { "single: the report is the input", { "--json", "TAKE.WAV", "Take.wav", "out.wav" }, 2, "--json", "Take.wav" },
    });
}
