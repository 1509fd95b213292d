// Where merrow-render finds the plug-in without --plugin: the search order on
// made-up folders, and the built tool copied into install prefixes.

#include "cli/CliTestKit.h"
#include "tools/render/PluginLocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace merrow::cli;
using namespace merrow::clitest;

namespace
{
// A made-up machine: a home, two system folders, a build folder and
// install prefixes, all inside one temporary folder.
struct Machine
{
    // Owns the temporary folder; every path this machine hands out lies under it, so rel can strip
    // it off and the tests compare against short relative strings.
    TempDir tmp;
    juce::File home = tmp.file ("home");
    juce::File build = tmp.file ("build");

    // Builds the locator's inputs for a tool placed at exe under the temporary folder. Home, the
    // build tool, the build plug-in and the two system folders stay fixed, so only the
    // executable's place differs between cases; environmentPlugin is left as constructed, and
    // tests that want it set it on the result.
    PluginLocatorInputs inputs (const juce::String& exe) const
    {
        PluginLocatorInputs in;
        in.executable = tmp.dir.getChildFile (exe);
        in.home = home;
        in.buildTool = build.getChildFile ("tools/merrow-render");
        in.buildPlugin = build.getChildFile ("VST3/Merrow.vst3");
        // This order is the order searched after home: usr/local before usr/lib, as every expected
        // list in the first test shows.
        in.systemFolders = { tmp.file ("usr/local/lib/vst3"), tmp.file ("usr/lib/vst3") };
        return in;
    }

    // Marks a bundle as present by creating its Contents folder together with the bundle folder
    // and its parents. ASSERT_TRUE in a void helper records a fatal failure and returns from the
    // helper only.
    void install (const juce::String& bundle) const
    {
        ASSERT_TRUE (tmp.dir.getChildFile (bundle).getChildFile ("Contents").createDirectory());
    }

    juce::String rel (const juce::File& f) const { return f.getRelativePathFrom (tmp.dir); }
};
} // namespace

TEST (PluginLocator, OwnCopyComesFirstThenHomeThenSystemFolders)
{
    struct Case
    {
        const char* name;
        const char* exe;
        std::vector<const char*> expected;
    };
    // A tool in a bin folder puts its prefix's lib/vst3 first. A prefix that is already a system
    // folder is not listed twice, so prefix_usr gives three places and prefix_opt four.
    // home/.local/bin and a folder not named bin add no place of their own, and the build tool
    // maps to build/VST3.
    const Case cases[] = {
        { "prefix_usr", "usr/bin/merrow-render",
          { "usr/lib/vst3/Merrow.vst3", "home/.vst3/Merrow.vst3", "usr/local/lib/vst3/Merrow.vst3" } },
        { "prefix_usr_local", "usr/local/bin/merrow-render",
          { "usr/local/lib/vst3/Merrow.vst3", "home/.vst3/Merrow.vst3", "usr/lib/vst3/Merrow.vst3" } },
        { "prefix_opt", "opt/merrow/bin/merrow-render",
          { "opt/merrow/lib/vst3/Merrow.vst3", "home/.vst3/Merrow.vst3", "usr/local/lib/vst3/Merrow.vst3", "usr/lib/vst3/Merrow.vst3" } },
        { "user_local_bin", "home/.local/bin/merrow-render",
          { "home/.vst3/Merrow.vst3", "usr/local/lib/vst3/Merrow.vst3", "usr/lib/vst3/Merrow.vst3" } },
        { "build_folder", "build/tools/merrow-render",
          { "build/VST3/Merrow.vst3", "home/.vst3/Merrow.vst3", "usr/local/lib/vst3/Merrow.vst3", "usr/lib/vst3/Merrow.vst3" } },
        { "not_in_a_bin_folder", "somewhere/merrow-render",
          { "home/.vst3/Merrow.vst3", "usr/local/lib/vst3/Merrow.vst3", "usr/lib/vst3/Merrow.vst3" } },
    };

    Machine m;
    // Created once for all cases; the build_folder case's executable names this same file. No
    // bundle is installed, so every expected place is listed whether or not it holds a bundle.
    ASSERT_TRUE (m.build.getChildFile ("tools/merrow-render").create());
    for (const auto& c : cases)
    {
        // Adds the case name to any failure reported inside this loop body.
        SCOPED_TRACE (c.name);
        juce::StringArray got;
        for (const auto& f : pluginCandidates (m.inputs (c.exe)))
            got.add (m.rel (f));
        juce::StringArray expected;
        for (auto* e : c.expected)
            expected.add (e);
        // Joining with newlines compares the whole ordered list at once, so a missing, extra or
        // reordered place fails with both lists printed.
        EXPECT_EQ (got.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    }
}

TEST (PluginLocator, FindsTheFirstPlaceThatHoldsTheBundle)
{
    Machine m;
    // For a tool in usr/local/bin the order is usr/local, home, usr/lib. Each install adds a
    // bundle earlier in that order, so the result moves forward: usr/lib, then home, then
    // usr/local, which wins while the other two are still present.
    m.install ("usr/lib/vst3/Merrow.vst3");
    EXPECT_EQ (m.rel (locatePlugin (m.inputs ("usr/local/bin/merrow-render")).plugin), "usr/lib/vst3/Merrow.vst3");

    m.install ("home/.vst3/Merrow.vst3");
    EXPECT_EQ (m.rel (locatePlugin (m.inputs ("usr/local/bin/merrow-render")).plugin), "home/.vst3/Merrow.vst3");

    m.install ("usr/local/lib/vst3/Merrow.vst3");
    const auto s = locatePlugin (m.inputs ("usr/local/bin/merrow-render"));
    EXPECT_EQ (m.rel (s.plugin), "usr/local/lib/vst3/Merrow.vst3");
    // A found bundle leaves error empty.
    EXPECT_TRUE (s.error.isEmpty());
}

TEST (PluginLocator, NothingFoundNamesEveryPlaceLooked)
{
    Machine m;
    // A tool in usr/bin has three places (usr/lib, home, usr/local) and none holds a bundle, so
    // plugin is the default File and looked has three entries. The message must name each of them
    // and both ways of naming the plug-in directly.
    const auto s = locatePlugin (m.inputs ("usr/bin/merrow-render"));
    EXPECT_EQ (s.plugin, juce::File());
    ASSERT_EQ (s.looked.size(), 3);
    for (const auto& place : s.looked)
        EXPECT_TRUE (s.error.contains (place)) << s.error;
    EXPECT_TRUE (s.error.contains ("--plugin")) << s.error;
    EXPECT_TRUE (s.error.contains ("MERROW_PLUGIN")) << s.error;
}

TEST (PluginLocator, EnvironmentVariableIsTakenAsItIs)
{
    Machine m;
    m.install ("usr/lib/vst3/Merrow.vst3");
    auto in = m.inputs ("usr/bin/merrow-render");

    // Even when it names nothing: the loader's message then names it,
    // instead of another copy being used behind the user's back.
    in.environmentPlugin = m.tmp.file ("elsewhere/Merrow.vst3").getFullPathName();
    // Only the variable's path is considered: looked holds one entry even though usr/lib holds a
    // bundle, and error stays empty although the named bundle does not exist.
    const auto s = locatePlugin (in);
    EXPECT_EQ (m.rel (s.plugin), "elsewhere/Merrow.vst3");
    EXPECT_TRUE (s.error.isEmpty());
    EXPECT_EQ (s.looked.size(), 1);
}

//==============================================================================
// The built tool copied into an install prefix, its plug-in beside it.
namespace
{
// Sets an environment variable for its own lifetime. On destruction it puts back the earlier
// value, or removes the variable if there was none. key keeps the pointer it was given, so the
// name must outlive the object; the string literals used here do.
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const juce::String& value) : key (name)
    {
        // The old value is copied into saved before setenv runs, because a later setenv may change
        // the storage that getenv's pointer refers to.
        if (const char* old = std::getenv (name))
            saved = juce::String (old);
        ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        if (saved.has_value())
            ::setenv (key, saved->toRawUTF8(), 1);
        else
            ::unsetenv (key);
    }

private:
    const char* key;
    std::optional<juce::String> saved;
};

juce::File builtPlugin()
{
    // The build's VST3, as the tool compiled from this tree finds it.
    return juce::File (MERROW_VST3_PATH);
}
} // namespace

TEST (PluginLocator, InstalledToolRendersWithoutPluginOption)
{
    struct Case
    {
        const char* name;
        const char* tool;    // where the tool is copied
        const char* plugin;  // where its plug-in is put
    };
    const Case cases[] = {
        { "system_prefix", "prefix/bin/merrow-render", "prefix/lib/vst3/Merrow.vst3" },
        { "user_local_bin", "home/.local/bin/merrow-render", "home/.vst3/Merrow.vst3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempDir tmp;
        // HOME points into this case's temporary folder, so the home candidate lies inside the
        // test. MERROW_PLUGIN is removed so that the variable cannot bypass the search.
        const ScopedEnv home ("HOME", tmp.file ("home").getFullPathName());
        ::unsetenv ("MERROW_PLUGIN");

        const auto tool = tmp.file (c.tool);
        ASSERT_TRUE (tool.getParentDirectory().createDirectory());
        // The built tool and the built VST3 bundle are copied to the place that this case expects
        // the copied tool to find first.
        ASSERT_TRUE (juce::File (MERROW_RENDER_PATH).copyFileTo (tool));
        ASSERT_TRUE (tool.setExecutePermission (true));
        ASSERT_TRUE (tmp.file (c.plugin).getParentDirectory().createDirectory());
        ASSERT_TRUE (builtPlugin().copyDirectoryTo (tmp.file (c.plugin)));

        // The working folder is tmp.dir, so the relative out.wav is written there, and the copied
        // tool runs instead of the built one.
        const auto r = runTool ({ "--demo", "--demo-seconds", "1", "out.wav" }, tmp.dir, tool.getFullPathName().toStdString());
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (tmp.file ("out.wav").existsAsFile());

        // Without its plug-in (and none in the home folder), the message
        // lists where it looked.
        ASSERT_TRUE (tmp.file (c.plugin).deleteRecursively());
        if (juce::File ("/usr/lib/vst3/Merrow.vst3").exists() || juce::File ("/usr/local/lib/vst3/Merrow.vst3").exists())
            continue;  // a system-wide copy would be found
        const auto missing = runTool ({ "--demo", "--demo-seconds", "1", "out2.wav" }, tmp.dir, tool.getFullPathName().toStdString());
        // Exit code 1 and a message naming both the case's own place and the system folder show
        // that the search list is reported; out2.wav must not be created.
        EXPECT_EQ (missing.exitCode, 1);
        EXPECT_NE (missing.err.find (tmp.file (c.plugin).getFullPathName().toStdString()), std::string::npos) << missing.err;
        EXPECT_NE (missing.err.find ("/usr/lib/vst3/Merrow.vst3"), std::string::npos) << missing.err;
        EXPECT_FALSE (tmp.file ("out2.wav").exists());
    }
}

TEST (PluginLocator, EnvironmentVariableChoosesThePlugin)
{
    TempDir tmp;
    // Names a bundle that does not exist. The tool then fails with code 1 and its message names
    // that path, which shows the variable was used instead of any installed copy.
    const ScopedEnv plugin ("MERROW_PLUGIN", tmp.file ("nowhere/Merrow.vst3").getFullPathName());
    const auto r = runTool ({ "--demo", "--demo-seconds", "1", "out.wav" }, tmp.dir);
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_NE (r.err.find (tmp.file ("nowhere/Merrow.vst3").getFullPathName().toStdString()), std::string::npos) << r.err;
}
