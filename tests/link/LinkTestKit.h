#pragma once

// Shared pieces of the oversampling-link tests: a private preferences folder
// for the whole test binary, fresh folders per test, and the peer process.

#include "link/SharedPrefs.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace merrow::linktest
{

// The store's writers leave a lock file in the framework's shared temporary
// folder; tests remove the ones their folders caused.
inline void removeLockFileFor (const std::string& folder)
{
    if (folder.empty())
        return;

    const auto name = fw::SharedPrefs ("com.fenworth.suite", juce::File (juce::String (folder))).getLockName();
    if (name.isEmpty())
        return;

    std::error_code ignored;
    for (const char* tmp : { "/var/tmp/", "/tmp/" })
        std::filesystem::remove (tmp + name.toStdString(), ignored);
}

// The test binary never touches the real user's preferences: before main()
// runs, XDG_CONFIG_HOME points at a private folder, removed at exit. Anything
// in the binary that creates the process-wide link reads and writes there.
struct PrivateConfigHome
{
    static constexpr const char* kPrefix = "merrow-link-home-";
    std::string path;

    PrivateConfigHome()
    {
        removeLeftovers();

        std::string pattern = "/tmp/" + std::string (kPrefix) + std::to_string (::getpid()) + "-XXXXXX";
        if (const char* made = ::mkdtemp (pattern.data()))
        {
            path = made;
            ::setenv ("XDG_CONFIG_HOME", path.c_str(), 1);
        }
        else
        {
            // No folder: at least keep away from the real one.
            ::setenv ("XDG_CONFIG_HOME", "/nonexistent/merrow-link-tests", 1);
        }
    }

    ~PrivateConfigHome()
    {
        if (! path.empty())
        {
            removeLockFileFor (path);
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }
    }

    // Folders of test runs that were killed before they could clean up:
    // their process id is in the name and no longer exists.
    static void removeLeftovers()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator ("/tmp", error))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind (kPrefix, 0) != 0)
                continue;

            const auto pid = std::atol (name.c_str() + std::strlen (kPrefix));
            if (pid > 0 && ::kill ((pid_t) pid, 0) != 0 && errno == ESRCH)
            {
                std::error_code ignored;
                std::filesystem::remove_all (entry.path(), ignored);
            }
        }
    }
};

inline PrivateConfigHome privateConfigHome;

// A new empty folder, removed with everything in it at the end of the test.
struct TempFolder
{
    juce::File folder;

    TempFolder()
    {
        char pattern[] = "/tmp/merrow-link-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
            folder = juce::File (juce::String (made));
    }

    ~TempFolder()
    {
        for (const auto& other : otherPrefsFolders)
            removeLockFileFor (other.getFullPathName().toStdString());

        if (folder.getFullPathName().startsWith ("/tmp/merrow-link-"))
        {
            removeLockFileFor (folder.getFullPathName().toStdString());
            std::error_code ignored;
            std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
        }
    }

    // Further folders a test keeps preferences in, for the lock-file cleanup.
    std::vector<juce::File> otherPrefsFolders;

    juce::File prefsFile() const { return folder.getChildFile ("com.fenworth.suite.xml"); }

    // Everything in the folder apart from the preference file, e.g.
    // temporaries left behind by a writer.
    juce::StringArray strayFiles() const
    {
        juce::StringArray names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator (folder.getFullPathName().toStdString(), error))
            if (entry.path().filename() != "com.fenworth.suite.xml")
                names.add (entry.path().filename().string());
        return names;
    }
};

// The peer program built by tests/link: $MERROW_LINK_PEER, or next to this
// binary's folder (tests/link/merrow_link_peer beside tests/core/...).
inline juce::File peerProgram()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("MERROW_LINK_PEER", {});
    if (configured.isNotEmpty())
        return juce::File (configured);

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getParentDirectory()
        .getSiblingFile ("link")
        .getChildFile ("merrow_link_peer");
}

// Reads one line of a child's output; empty at the end of the output.
inline juce::String readLine (juce::ChildProcess& child)
{
    juce::String line;
    char c = 0;
    while (child.readProcessOutput (&c, 1) == 1)
    {
        if (c == '\n')
            return line;
        line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    }
    return line;
}

// A preference file with the given text.
inline void writeText (const juce::File& file, const std::string& text)
{
    ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
}

inline std::string prefsDocument (const std::string& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

inline std::string entry (const std::string& name, const std::string& value)
{
    return "  <VALUE name=\"" + name + "\" val=\"" + value + "\"/>\n";
}

inline std::string sharedValues (const std::string& serial, const std::string& live, const std::string& render)
{
    return prefsDocument (entry ("osGlobalSerial", serial) + entry ("osGlobalLive", live) + entry ("osGlobalRender", render));
}

} // namespace merrow::linktest
