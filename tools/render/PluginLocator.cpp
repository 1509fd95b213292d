/*
 * Finds the Merrow VST3 bundle when no --plugin is given. current() gathers the environment, this
 * program's resolved path, the home folder and the build paths compiled in. pluginCandidates turns
 * these into an ordered list with no duplicates. locatePlugin then picks the first candidate that
 * exists, or takes MERROW_PLUGIN as given.
 */
#include "PluginLocator.h"

#ifndef MERROW_BUILD_TOOL
 // Both build paths default to empty, and current() then leaves buildTool and buildPlugin unset.
 #define MERROW_BUILD_TOOL ""
#endif
#ifndef MERROW_BUILD_VST3
 #define MERROW_BUILD_VST3 ""
#endif

namespace merrow::cli
{
namespace
{
const char* const kBundleName = "Merrow.vst3";

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Both paths are resolved through symbolic links before comparing. An empty file never
    // matches, so two unset paths don't count as the same program.
    return a != juce::File() && b != juce::File() && a.getLinkedTarget() == b.getLinkedTarget();
}

// The plug-in that belongs with the program at exe, or juce::File().
juce::File ownCopy (const PluginLocatorInputs& in)
{
    if (in.buildPlugin != juce::File() && sameFile (in.executable, in.buildTool))
        return in.buildPlugin;

    const auto binDir = in.executable.getParentDirectory();
    // Only a program in a folder named bin has a prefix to derive from: /opt/x/bin/merrow-render
    // gives /opt/x/lib/vst3/Merrow.vst3.
    if (in.executable == juce::File() || binDir.getFileName() != "bin")
        return {};

    const auto prefix = binDir.getParentDirectory();
    // ~/.local/bin pairs with ~/.vst3, not with ~/.local/lib/vst3.
    if (in.home != juce::File() && prefix == in.home.getChildFile (".local"))
        return in.home.getChildFile (".vst3").getChildFile (kBundleName);

    return prefix.getChildFile ("lib").getChildFile ("vst3").getChildFile (kBundleName);
}
} // namespace

PluginLocatorInputs PluginLocatorInputs::current()
{
    PluginLocatorInputs in;
    in.environmentPlugin = juce::SystemStats::getEnvironmentVariable ("MERROW_PLUGIN", {});

   #if JUCE_LINUX || JUCE_BSD
    // /proc/self/exe links to the running binary even when it was started through a link. JUCE's
    // own lookup is the fallback where that link is missing.
    in.executable = juce::File ("/proc/self/exe").getLinkedTarget();
   #endif
    if (in.executable == juce::File() || ! in.executable.existsAsFile())
        in.executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getLinkedTarget();

    in.home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (juce::String (MERROW_BUILD_TOOL).isNotEmpty())
        in.buildTool = juce::File (MERROW_BUILD_TOOL);
    if (juce::String (MERROW_BUILD_VST3).isNotEmpty())
        in.buildPlugin = juce::File (MERROW_BUILD_VST3);
    in.systemFolders = { juce::File ("/usr/local/lib/vst3"), juce::File ("/usr/lib/vst3") };
    return in;
}

std::vector<juce::File> pluginCandidates (const PluginLocatorInputs& in)
{
    if (in.environmentPlugin.isNotEmpty())
        return { juce::File::getCurrentWorkingDirectory().getChildFile (in.environmentPlugin) };

    std::vector<juce::File> places;
    const auto add = [&places] (const juce::File& f)
    {
        // Empty files are skipped, and a place already listed keeps its earlier position.
        if (f != juce::File() && std::find (places.begin(), places.end(), f) == places.end())
            places.push_back (f);
    };

    add (ownCopy (in));
    if (in.home != juce::File())
        add (in.home.getChildFile (".vst3").getChildFile (kBundleName));
    for (const auto& folder : in.systemFolders)
        add (folder.getChildFile (kBundleName));
    return places;
}

PluginSearch locatePlugin (const PluginLocatorInputs& in)
{
    PluginSearch search;
    const auto places = pluginCandidates (in);
    for (const auto& place : places)
        search.looked.add (place.getFullPathName());

    if (in.environmentPlugin.isNotEmpty())
    {
        search.plugin = places.front();
        return search;
    }

    for (const auto& place : places)
        if (place.exists())
        {
            search.plugin = place;
            return search;
        }

    search.error = "no Merrow plug-in found; looked for " + search.looked.joinIntoString (", ")
                 + " (pass --plugin PATH, or set MERROW_PLUGIN)";
    return search;
}
} // namespace merrow::cli
