// Every refused command line: one line on standard error, a non-zero exit
// status, and nothing new in the output folder (no file, no temporary).

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace merrow::clitest;

namespace
{
// One refused command line: the arguments go to the tool as given, relative to the temporary
// folder. In the table, status 1 goes with files that cannot be read or written, and status 2 with
// options the tool refuses.
struct ErrorCase
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    // Matched as a substring anywhere in the line, after the line has passed the "merrow-render: "
    // prefix check.
    const char* message;  // part of the one line on standard error
};

class CliErrors : public ::testing::Test
{
protected:
    // Builds every fixture once, before the loop runs. folder.wav and outdir.wav are directories
    // that carry an audio extension, so the tool must check what kind of entry a path is, not its
    // suffix. three.wav feeds the unsupported channel count case.
    void SetUp() override
    {
        writeAudio (tmp.file ("in.wav"), click (2, 4096, 1000, 0.5f), 44100.0);
        writeAudio (tmp.file ("three.wav"), click (3, 512, 10, 0.5f), 44100.0);
        tmp.file ("garbage.wav").replaceWithText ("this is not audio at all, just text pretending to be a WAV file\n");
        tmp.file ("song.mp3").replaceWithText ("ID3 not really");
        tmp.file ("folder.wav").createDirectory();
        tmp.file ("outdir.wav").createDirectory();
        tmp.file ("afile").replaceWithText ("x");
        tmp.file ("state.txt").replaceWithText ("<PARAMS/>");
        // The link target "in.wav" is relative, so it resolves against the link's own folder and
        // points at in.wav whatever the working directory. A fatal failure here skips the test
        // body, because the overwrite cases need both links.
        ASSERT_EQ (::symlink ("in.wav", tmp.path ("link.wav").c_str()), 0);
        // The hard link shares the file of in.wav under another name, so catching this case needs
        // a comparison of file identity, not of path strings.
        ASSERT_EQ (::link (tmp.path ("in.wav").c_str(), tmp.path ("hard.wav").c_str()), 0);
        tmp.file ("sub").createDirectory();
    }

    TempDir tmp;
};

TEST_F (CliErrors, EachErrorIsOneLineWithAStatusAndLeavesNoFile)
{
    // Three more cases reach in.wav through a different spelling: "sub/../in.wav", link.wav, and
    // link.wav given as the input.
    const ErrorCase cases[] = {
        { "missing input", { "nope.wav", "out.wav" }, 1, "input file not found" },
        { "unreadable input", { "garbage.wav", "out.wav" }, 1, "not a readable WAV file" },
        { "input is a folder", { "folder.wav", "out.wav" }, 1, "it is a folder" },
        { "unsupported input format", { "song.mp3", "out.wav" }, 1, "unsupported input format" },
        { "three channels", { "three.wav", "out.wav" }, 1, "unsupported channel count" },
        { "unsupported output format", { "in.wav", "out.ogg" }, 1, "unsupported output format" },
        { "float into FLAC", { "--bits", "32f", "in.wav", "out.flac" }, 2, "32-bit float output needs a .wav file" },
        { "unknown bits", { "--bits", "20", "in.wav", "out.wav" }, 2, "--bits needs 16, 24 or 32f" },
        { "unknown parameter", { "--set", "lLowGian=3", "in.wav", "out.wav" }, 2, "unknown parameter \"lLowGian\"" },
        { "unknown bind", { "--set", "l.bass.gain=3", "in.wav", "out.wav" }, 2, "unknown parameter \"l.bass.gain\"" },
        { "gain out of range", { "--set", "lLowGain=+13", "in.wav", "out.wav" }, 2, "is out of range" },
        { "gain unreadable", { "--set", "lLowGain=loud", "in.wav", "out.wav" }, 2, "is not readable" },
        { "gain with trailing text", { "--set", "lLowGain=3x", "in.wav", "out.wav" }, 2, "is not readable" },
        { "empty value", { "--set", "lTrim=", "in.wav", "out.wav" }, 2, "is not readable" },
        { "no equals sign", { "--set", "lTrim", "in.wav", "out.wav" }, 2, "--set needs ID=VALUE" },
        { "high-pass below its range", { "--set", "l.hpf=5", "in.wav", "out.wav" }, 2, "is out of range" },
        { "low-pass above its range", { "--set", "rLpfFreq=45k", "in.wav", "out.wav" }, 2, "is out of range" },
        { "octave outside its band", { "--set", "lLowOct=4", "in.wav", "out.wav" }, 2, "is out of range" },
        { "octave not whole", { "--set", "lLowOct=1.5", "in.wav", "out.wav" }, 2, "is not readable" },
        { "unknown choice", { "--set", "mode=XY", "in.wav", "out.wav" }, 2, "is not readable" },
        { "factor beyond the list", { "--set", "osRender=256x", "in.wav", "out.wav" }, 2, "is out of range" },
        { "live factor beyond live", { "--set", "os.live=32x", "in.wav", "out.wav" }, 2, "is out of range" },
        { "not a switch word", { "--set", "link=maybe", "in.wav", "out.wav" }, 2, "is not readable" },
        { "not a number", { "--set", "lTrim=nan", "in.wav", "out.wav" }, 2, "is not readable" },
        { "trigger", { "--set", "assist_run=1", "in.wav", "out.wav" }, 2, "use --assist" },
        { "missing folder", { "in.wav", "nowhere/out.wav" }, 1, "does not exist" },
        { "parent is a file", { "in.wav", "afile/out.wav" }, 1, "is not a folder" },
        { "output is a folder", { "in.wav", "outdir.wav" }, 1, "it is a folder" },
        { "overwrite the input", { "in.wav", "in.wav" }, 1, "would overwrite the input" },
        { "overwrite through another path", { "in.wav", "sub/../in.wav" }, 1, "would overwrite the input" },
        { "overwrite through a symlink", { "in.wav", "link.wav" }, 1, "would overwrite the input" },
        { "overwrite through a symlinked input", { "link.wav", "in.wav" }, 1, "would overwrite the input" },
        { "overwrite through a hard link", { "in.wav", "hard.wav" }, 1, "would overwrite the input" },
        { "plot onto the input", { "in.wav", "out.wav", "--plot", "in.wav" }, 1, "would overwrite the input" },
        { "two outputs, one file", { "in.wav", "out.wav", "--save-state", "out.wav" }, 2, "are the same file" },
        { "state file missing", { "--load-state", "none.state", "in.wav", "out.wav" }, 1, "state file not found" },
        { "state file not a state", { "--load-state", "state.txt", "in.wav", "out.wav" }, 1, "not a Merrow state file" },
        { "unknown option", { "--louder", "in.wav", "out.wav" }, 2, "unknown option --louder" },
        { "missing output", { "in.wav" }, 2, "missing OUTPUT file" },
        { "assist-only with an output", { "--assist-only", "in.wav", "out.wav" }, 2, "needs one INPUT file" },
    };

    // Taken once, before any case. A case that leaves a file behind therefore also fails the
    // listing check of every later case.
    const auto before = tmp.names();
    // A write through hard.wav or link.wav would change the bytes of in.wav without changing any
    // name, so the listing alone would not catch it.
    const auto inputBytes = tmp.file ("in.wav").loadFileAsString();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Runs the tool with tmp.dir as its working directory, which is why the bare names in the
        // table resolve inside the temporary folder.
        const auto r = runTool (c.args, tmp.dir);
        EXPECT_EQ (r.exitCode, c.exitCode);
        const auto lines = r.errLines();
        // ASSERT inside the loop ends the whole test at the first case with zero or several error
        // lines, and prints all of standard error.
        ASSERT_EQ (lines.size(), 1u) << r.err;
        // rfind from position 0 only matches at the start, so this checks for a prefix.
        EXPECT_EQ (lines[0].rfind ("merrow-render: ", 0), 0u) << lines[0];
        EXPECT_NE (lines[0].find (c.message), std::string::npos) << lines[0];
        // A refusal prints nothing at all on standard output.
        EXPECT_TRUE (r.out.empty()) << r.out;
        EXPECT_EQ (tmp.names(), before) << "files after: " << tmp.names().joinIntoString (" ");
        EXPECT_EQ (tmp.file ("in.wav").loadFileAsString(), inputBytes);
    }
}
} // namespace
