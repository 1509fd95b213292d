// merrow-render: renders audio through the built Merrow plug-in the way a DAW
// bounces a track, runs ASSIST on a programme, saves and loads state files,
// plots the equaliser's response, and measures and merges loudness figures.

#include "AudioFiles.h"
#include "Commands.h"
#include "FactoryPresets.h"
#include "HostSession.h"

#include <iostream>

namespace
{
using namespace merrow::cli;

// Parses the command line and hands it to its command.
int run (int argc, char** argv)
{
    Options o;
    if (auto f = parseOptions (argc, argv, o))
        return fail (*f);
    setQuiet (o.quiet);

    merrow::host::ParameterTable table;
    Settings settings (table);

    if (o.listParameters)
        return listCommand (settings);
    if (o.listPresets)
    {
        listPresets (settings, std::cout);
        return 0;
    }
    if (o.preset.isNotEmpty())
    {
        juce::String error;
        if (! findPreset (o.preset, error).has_value())
            return fail ({ kExitUsage, error });
    }
    if (o.measure)
        return measureCommand (o);
    if (o.mergeReports)
        return mergeCommand (o);

    std::vector<Assignment> assignments;
    for (const auto& s : o.sets)
    {
        juce::String error;
        const auto a = settings.parse (s, error);
        if (! a.has_value())
            return fail ({ kExitUsage, error });
        assignments.push_back (*a);
    }

    if (o.writeDemo != juce::File())
        return writeDemoCommand (o);

    if (o.outDir == juce::File() && (o.format.has_value() || o.jobs.has_value() || o.batchItem >= 0))
        return fail ({ kExitUsage, "--format and --jobs go with --out-dir" });
    if (o.reference != juce::File() && ! (o.assist || o.assistOnly))
        return fail ({ kExitUsage, "--reference aims ASSIST: use it with --assist or --assist-only" });
    if (o.assist && o.assistOnly)
        return fail ({ kExitUsage, "use either --assist (then render) or --assist-only" });

    if (o.outDir != juce::File())
        return o.batchItem < 0 ? batchCommand (o, argc, argv) : workerCommand (o, settings, assignments);
    if (o.assistOnly)
        return assistOnlyCommand (o, settings, assignments);
    if (o.positional.isEmpty() && ! o.demo && ! o.assist && (o.plot != juce::File() || o.saveState != juce::File()))
        return settingsOnlyCommand (o, settings, assignments);
    return renderCommand (o, settings, assignments);
}
} // namespace

int main (int argc, char** argv)
{
    // The tool never opens a window, but the framework connects to an X
    // server all the same: the one DISPLAY names, or :0 when it names none.
    // When that server goes away Xlib ends the process, which kills a long
    // render or every worker of a batch on a headless or shared machine. A
    // display name that can't be reached keeps the tool (and the plug-in it
    // hosts) off X altogether.
    ::setenv ("DISPLAY", ":none", 1);
    installCleanupHandlers();
    juce::ScopedJuceInitialiser_GUI juceInit;
    return run (argc, argv);
}
