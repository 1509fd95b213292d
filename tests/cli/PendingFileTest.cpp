// An output survives a crash or a power cut once it carries its final name:
// its data reaches the disk before the rename, the rename before the tool
// says it is done; and a file it replaces keeps its permissions.

#include "tools/render/AudioFiles.h"
#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

using namespace merrow::cli;
using namespace merrow::clitest;

namespace
{
// The watched calls in the order they happened, appended by the wrappers below and cleared by each
// Watch.
std::vector<std::string> seen;

// Resolves a descriptor to its path through Linux's /proc/self/fd. readlink adds no terminator, so
// its length n is used; "?" is returned when the link can't be read.
std::string pathOf (int fd)
{
    char path[PATH_MAX] {};
    const auto n = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path, sizeof (path) - 1);
    return n > 0 ? std::string (path, (size_t) n) : "?";
}

int watchedFsync (int fd)
{
    seen.push_back ("fsync " + pathOf (fd));
    return ::fsync (fd);
}

int watchedRename (const char* from, const char* to)
{
    seen.push_back ("rename " + std::string (from) + " -> " + to);
    return ::rename (from, to);
}

// Swaps in the watching calls for the life of the object.
struct Watch
{
    // saved is initialised before this body runs, so it holds the calls that were in place before
    // the swap. The destructor puts them back when the test leaves its scope.
    Watch()
    {
        seen.clear();
        fileSystemCalls() = { watchedFsync, watchedRename };
    }
    ~Watch() { fileSystemCalls() = saved; }
    FileSystemCalls saved = fileSystemCalls();
};

mode_t modeOf (const juce::File& f)
{
    struct stat st {};
    ::stat (f.getFullPathName().toRawUTF8(), &st);
    // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
    // sticky bits. A failed stat leaves st zeroed and gives 0.
    return st.st_mode & 07777;
}
} // namespace

TEST (PendingFile, TheDataIsOnDiskBeforeTheRenameAndTheRenameBeforeTheEnd)
{
    TempDir tmp;
    PendingFile out;
    juce::String error;
    ASSERT_TRUE (out.reserve (tmp.file ("out.wav"), error)) << error;
    ASSERT_TRUE (out.writeBytes ("RIFF", 4, error)) << error;
    const auto temporary = out.temporary().getFullPathName().toStdString();
    const auto target = tmp.path ("out.wav");

    // Made after reserve and the write, so only commit's own calls are logged.
    Watch watch;
    ASSERT_TRUE (out.commit (error)) << error;
    const std::vector<std::string> expected {
        "fsync " + temporary,
        "rename " + temporary + " -> " + target,
        "fsync " + tmp.dir.getFullPathName().toStdString(),
    };
    // The data is flushed before the rename and the folder after it, so the new name is on disk
    // before commit returns.
    EXPECT_EQ (seen, expected);
    EXPECT_EQ (tmp.file ("out.wav").loadFileAsString(), "RIFF");
}

TEST (PendingFile, AReplacedFileKeepsItsModeAndANewOneGetsTheUsualOne)
{
    // With umask 022, a new file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask (022);
    struct Case { const char* name; int existing; mode_t expected; };
    const Case cases[] = {
        { "new file", -1, 0644 },
        { "private file", 0600, 0600 },
        { "group-readable file", 0640, 0640 },
        { "executable bit kept", 0755, 0755 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        const auto target = tmp.file ("out.wav");
        // -1 means no file exists beforehand; otherwise the old file is given that mode first.
        if (c.existing >= 0)
        {
            target.replaceWithText ("old");
            ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), (mode_t) c.existing), 0);
        }
        PendingFile out;
        juce::String error;
        ASSERT_TRUE (out.reserve (target, error)) << error;
        ASSERT_TRUE (out.writeBytes ("new", 3, error)) << error;
        ASSERT_TRUE (out.commit (error)) << error;
        EXPECT_EQ (target.loadFileAsString(), "new");
        EXPECT_EQ (modeOf (target), c.expected) << std::oct << modeOf (target);
    }
    ::umask (mask);
}
