// Batch rendering through the built tool: a bad file fails alone, the exit
// status says so, the outputs are the samples single renders give, and no
// partial file is ever left, even when a worker or the whole batch is killed.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace merrow::clitest;

namespace
{
const std::string kPlugin = MERROW_VST3_PATH;

bool hasPartialFile (const TempDir& tmp, const juce::String& folder)
{
    for (const auto& f : tmp.file (folder).findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileName().endsWith (".part"))
            return true;
    return false;
}

// The tool started in the background, for the tests that interrupt it.
struct Background
{
    pid_t pid = -1;
    juce::File err = juce::File::createTempFile (".err");

    Background (const std::vector<std::string>& args, const juce::File& cwd, const std::string& program = MERROW_RENDER_PATH)
    {
        std::vector<std::string> argv { program };
        argv.insert (argv.end(), args.begin(), args.end());
        pid = ::fork();
        if (pid == 0)
        {
            std::vector<char*> cargv;
            for (auto& a : argv)
                cargv.push_back (a.data());
            cargv.push_back (nullptr);
            const int e = ::open (err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int n = ::open ("/dev/null", O_WRONLY);
            ::dup2 (n, STDOUT_FILENO);
            ::dup2 (e, STDERR_FILENO);
            if (::chdir (cwd.getFullPathName().toRawUTF8()) != 0)
                ::_exit (126);
            ::execv (cargv[0], cargv.data());
            ::_exit (127);
        }
    }

    ~Background() { err.deleteFile(); }

    // Waits for the exit (at most 90 s); the exit code, 128 + signal.
    int wait()
    {
        int status = 0;
        const auto deadline = juce::Time::getMillisecondCounter() + 90000;
        while (::waitpid (pid, &status, WNOHANG) != pid)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                break;
            }
            juce::Thread::sleep (10);
        }
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    // The processes this one started (its batch workers).
    std::vector<pid_t> children() const
    {
        std::vector<pid_t> found;
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            juce::StringArray ids;
            ids.addTokens (task.getChildFile ("children").loadFileAsString(), " ", "");
            ids.removeEmptyStrings();
            for (const auto& id : ids)
                found.push_back ((pid_t) id.getIntValue());
        }
        return found;
    }
};

// Whether a process still runs (a zombie that nobody has reaped yet does not).
bool isRunning (pid_t pid)
{
    if (::kill (pid, 0) != 0)
        return false;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto afterName = stat.lastIndexOfChar (')');
    return afterName < 0 || ! stat.substring (afterName + 1).trimStart().startsWithChar ('Z');
}

// Waits until a temporary output shows up in the folder (a worker is
// writing); false after 60 s.
bool waitForPartialFile (const TempDir& tmp, const juce::String& folder)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (hasPartialFile (tmp, folder))
            return true;
        juce::Thread::sleep (5);
    }
    return false;
}
} // namespace

TEST (CliBatch, ABadFileFailsAloneAndTheExitStatusSaysSo)
{
    TempDir tmp;
    tmp.file ("out").createDirectory();
    writeAudio (tmp.file ("a.wav"), sine (2, 48000.0, 440.0, 1.5, 0.25f), 48000.0);
    writeAudio (tmp.file ("c.flac"), sine (1, 44100.0, 880.0, 1.0, 0.25f), 44100.0);
    tmp.file ("b.wav").replaceWithText ("RIFF but not really a wave file");

    const auto r = runTool ({ "--plugin", kPlugin, "--jobs", "2", "--out-dir", "out", "a.wav", "b.wav", "missing.wav", "c.flac" }, tmp.dir);
    EXPECT_EQ (r.exitCode, 1) << r.err;

    // Only the good files, complete, under their own names; nothing else.
    juce::StringArray names;
    for (const auto& f : tmp.file ("out").findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (" "), "a.wav c.flac");
    EXPECT_EQ (readAudio (tmp.file ("out/a.wav")).getNumSamples(), 72000);
    EXPECT_EQ (readAudio (tmp.file ("out/c.flac")).getNumSamples(), 44100);

    // One line per file, the failures with their reasons, and a summary.
    EXPECT_NE (r.err.find ("b.wav: FAILED: can't read"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("missing.wav: FAILED: input file not found"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("a.wav -> "), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("4 files: 2 rendered, 2 failed"), std::string::npos) << r.err;
    // Standard error is not a terminal here: no progress bar.
    EXPECT_EQ (r.err.find ('\r'), std::string::npos);
}

TEST (CliBatch, MakesAMissingOutputFolderButRefusesAFileInItsPlace)
{
    TempDir tmp;
    writeAudio (tmp.file ("a.wav"), sine (2, 48000.0, 440.0, 0.5, 0.25f), 48000.0);
    const auto made = runTool ({ "--plugin", kPlugin, "--jobs", "1", "--out-dir", "new/sub", "a.wav" }, tmp.dir);
    EXPECT_EQ (made.exitCode, 0) << made.err;
    EXPECT_EQ (readAudio (tmp.file ("new/sub/a.wav")).getNumSamples(), 24000);

    tmp.file ("plain").replaceWithText ("not a folder");
    const auto refused = runTool ({ "--plugin", kPlugin, "--out-dir", "plain", "a.wav" }, tmp.dir);
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_NE (refused.err.find ("it is not a folder"), std::string::npos) << refused.err;
}

TEST (CliBatch, ParallelJobsGiveTheSamplesOfSingleRenders)
{
    TempDir tmp;
    tmp.file ("out").createDirectory();
    const std::vector<std::string> names { "one.wav", "two.aiff", "three.wav" };
    for (size_t i = 0; i < names.size(); ++i)
        writeAudio (tmp.file (names[i]), sine (2, 48000.0, 110.0 * (double) (i + 1), 1.0 + 0.3 * (double) i, 0.3f), 48000.0);

    const std::vector<std::string> settings { "--plugin", kPlugin, "--set", "lLowGain=+3", "--set", "lHighGain=-2" };
    auto args = settings;
    args.insert (args.end(), { "--jobs", "2", "--format", "flac", "--out-dir", "out" });
    args.insert (args.end(), names.begin(), names.end());
    const auto r = runTool (args, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("3 files: 3 rendered, 0 failed"), std::string::npos) << r.err;

    for (const auto& name : names)
    {
        const auto stem = juce::File (tmp.path (name)).getFileNameWithoutExtension();
        auto single = settings;
        single.insert (single.end(), { name, (stem + ".flac").toStdString() });
        ASSERT_EQ (runTool (single, tmp.dir).exitCode, 0);
        expectSameSamples (readAudio (tmp.file ("out/" + stem + ".flac")), readAudio (tmp.file (stem + ".flac")), name);
    }
}

TEST (CliBatch, TwoInputsThatWouldShareAnOutputAreRefusedBeforeAnythingRuns)
{
    TempDir tmp;
    tmp.file ("out").createDirectory();
    tmp.file ("a").createDirectory();
    tmp.file ("b").createDirectory();
    writeAudio (tmp.file ("a/x.wav"), sine (2, 48000.0, 440.0, 0.5, 0.25f), 48000.0);
    writeAudio (tmp.file ("b/x.flac"), sine (2, 48000.0, 440.0, 0.5, 0.25f), 48000.0);

    const auto r = runTool ({ "--plugin", kPlugin, "--format", "wav", "--out-dir", "out", "a/x.wav", "b/x.flac" }, tmp.dir);
    EXPECT_EQ (r.exitCode, 2) << r.err;
    EXPECT_NE (r.err.find ("same output"), std::string::npos) << r.err;
    EXPECT_TRUE (tmp.file ("out").findChildFiles (juce::File::findFiles, false, "*").isEmpty());
}

TEST (CliBatch, AWorkerKilledOutrightLeavesNoPartialFileAndTheOthersFinish)
{
    TempDir tmp;
    tmp.file ("out").createDirectory();
    writeAudio (tmp.file ("long.wav"), sine (2, 48000.0, 440.0, 40.0, 0.25f), 48000.0);
    writeAudio (tmp.file ("short.wav"), sine (2, 48000.0, 440.0, 1.0, 0.25f), 48000.0);

    Background tool ({ "--plugin", kPlugin, "--jobs", "1", "--out-dir", "out", "long.wav", "short.wav" }, tmp.dir);
    ASSERT_TRUE (waitForPartialFile (tmp, "out"));
    const auto workers = tool.children();
    ASSERT_EQ (workers.size(), 1u);
    ::kill (workers[0], SIGKILL);

    EXPECT_EQ (tool.wait(), 1);
    const auto err = tool.err.loadFileAsString().toStdString();
    EXPECT_NE (err.find ("long.wav: FAILED: the worker stopped on signal 9"), std::string::npos) << err;
    EXPECT_FALSE (hasPartialFile (tmp, "out"));
    EXPECT_FALSE (tmp.file ("out/long.wav").exists());
    EXPECT_EQ (readAudio (tmp.file ("out/short.wav")).getNumSamples(), 48000);
}

// However the batch is stopped, its workers stop with it and no file is
// left: not a partial one, not a finished one. SIGKILL gives the tool no
// chance to act, so the workers must notice on their own.
class CliBatchInterrupted : public ::testing::TestWithParam<int> {};

TEST_P (CliBatchInterrupted, LeavesNoWorkerAndNoFileBehind)
{
    const int sig = GetParam();
    TempDir tmp;
    tmp.file ("out").createDirectory();
    writeAudio (tmp.file ("a.wav"), sine (2, 48000.0, 440.0, 40.0, 0.25f), 48000.0);
    writeAudio (tmp.file ("b.wav"), sine (2, 48000.0, 220.0, 40.0, 0.25f), 48000.0);

    Background tool ({ "--plugin", kPlugin, "--jobs", "2", "--out-dir", "out", "a.wav", "b.wav" }, tmp.dir);
    ASSERT_TRUE (waitForPartialFile (tmp, "out"));
    // The first worker may be writing before the second has been started.
    auto workers = tool.children();
    for (int i = 0; i < 500 && workers.size() < 2; ++i)
    {
        juce::Thread::sleep (10);
        workers = tool.children();
    }
    ASSERT_EQ (workers.size(), 2u);
    ::kill (tool.pid, sig);
    EXPECT_EQ (tool.wait(), 128 + sig);

    for (const auto w : workers)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (isRunning (w) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        EXPECT_FALSE (isRunning (w)) << "worker " << w << " still runs 10 s after the tool stopped";
    }
    juce::StringArray left;
    for (const auto& f : tmp.file ("out").findChildFiles (juce::File::findFiles, false, "*"))
        left.add (f.getFileName());
    EXPECT_TRUE (left.isEmpty()) << "left behind: " << left.joinIntoString (", ");
}

INSTANTIATE_TEST_SUITE_P (CliBatch, CliBatchInterrupted, ::testing::Values (SIGINT, SIGTERM, SIGHUP, SIGKILL),
                          [] (const auto& info) { return std::string (sigabbrev_np (info.param)); });

// The default number of jobs counts the CPUs the tool may run on, not the
// machine's.
TEST (CliBatch, UnderTasksetOneCpuTheBatchRunsOneFileAtATime)
{
    TempDir tmp;
    writeAudio (tmp.file ("a.wav"), sine (2, 48000.0, 440.0, 0.3, 0.25f), 48000.0);
    writeAudio (tmp.file ("b.wav"), sine (2, 48000.0, 220.0, 0.3, 0.25f), 48000.0);
    const auto r = runTool ({ "-c", "0", MERROW_RENDER_PATH, "--plugin", kPlugin, "--out-dir", "out", "a.wav", "b.wav" },
                            tmp.dir, "/usr/bin/taskset");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("rendering 2 files into " + tmp.path ("out") + ", 1 at a time"), std::string::npos) << r.err;
}

// A package upgrade replaces the program while a batch runs: the files still
// to come are rendered by the program that started the batch, not by
// whatever now carries its name (nor refused because the name has gone).
TEST (CliBatch, WorkersStartFromTheRunningProgramEvenWhenItsFileIsReplaced)
{
    TempDir tmp;
    tmp.file ("out").createDirectory();
    const auto program = tmp.file ("bin/merrow-render");
    ASSERT_TRUE (program.getParentDirectory().createDirectory());
    ASSERT_TRUE (juce::File (MERROW_RENDER_PATH).copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));
    writeAudio (tmp.file ("long.wav"), sine (2, 48000.0, 440.0, 8.0, 0.25f), 48000.0);
    writeAudio (tmp.file ("short.wav"), sine (2, 48000.0, 440.0, 1.0, 0.25f), 48000.0);

    Background tool ({ "--plugin", kPlugin, "--jobs", "1", "--out-dir", "out", "long.wav", "short.wav" }, tmp.dir,
                     program.getFullPathName().toStdString());
    ASSERT_TRUE (waitForPartialFile (tmp, "out"));
    // The upgrade: the old file unlinked, a new one (which fails) in its place.
    ASSERT_TRUE (program.deleteFile());
    ASSERT_TRUE (program.replaceWithText ("#!/bin/sh\necho 'merrow-render: the newer program' >&2\nexit 9\n"));
    ASSERT_TRUE (program.setExecutePermission (true));

    EXPECT_EQ (tool.wait(), 0) << tool.err.loadFileAsString();
    EXPECT_EQ (readAudio (tmp.file ("out/long.wav")).getNumSamples(), 8 * 48000);
    EXPECT_EQ (readAudio (tmp.file ("out/short.wav")).getNumSamples(), 48000);
}
