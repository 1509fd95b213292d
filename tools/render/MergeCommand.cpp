/*
 * Implements --merge-reports. It reads every JSON report named on the command line and merges
 * their per-file records and figures. It prints one row for the merged set and can write the
 * merged JSON report. A report that can't be read or merged stops the run with kExitError before
 * anything is printed.
 */
#include "Commands.h"

#include "ReportMerge.h"

#include <iostream>
#include <set>

namespace merrow::cli
{
namespace
{
std::optional<Failure> checkMergeOptions (const Options& o)
{
    if (o.positional.isEmpty())
        return Failure { kExitUsage, "--merge-reports needs at least one JSON report" };
    if (o.outDir != juce::File() || o.format.has_value() || o.jobs.has_value() || o.demo || o.assist || o.assistOnly
        || o.matchLoudness || o.saveState != juce::File() || o.loadState != juce::File() || o.plot != juce::File()
        || o.reference != juce::File() || o.writeDemo != juce::File() || ! o.sets.isEmpty() || o.preset.isNotEmpty() || o.batchItem >= 0)
        return Failure { kExitUsage, "--merge-reports reads JSON reports: it goes with --json, --report and -q only" };
    return std::nullopt;
}
} // namespace

int mergeCommand (const Options& o)
{
    if (auto f = checkMergeOptions (o))
        return fail (*f);

    const auto paths = positionalFiles (o);
    PendingFile jsonOut;
    // Reserved before any report is read, so a report path that can't be used fails first.
    if (auto f = reserveReport (o, paths, jsonOut))
        return fail (*f);

    // Every report, read whole before anything is merged.
    std::vector<ReadReport> reports (paths.size());
    // A file input that appears in an earlier report only draws a warning; it is not dropped.
    std::set<juce::String> seen;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        juce::String why;
        if (! readReport (paths[i], reports[i], why))
            return fail ({ kExitError, why });
        for (const auto& f : reports[i].files)
            if (! seen.insert (f.input).second)
                warn (f.input + " is in more than one report: it counts once for each");
    }

    MergedReports merged;
    juce::String why;
    if (! mergeReports (reports, merged, why))
        return fail ({ kExitError, why });

    const auto& b = merged.figures;
    const auto name = juce::String (merged.measuredFiles) + " file" + (merged.measuredFiles == 1 ? "" : "s") + " from "
                    + juce::String ((int) reports.size()) + " report" + (reports.size() == 1 ? "" : "s");
    ReportEntry e;
    e.name = name;
    e.input = b.input;
    e.output = b.output;
    // The loudness table with output columns is used when the merged figures carry output loudness
    // from rendered runs. The measure table is used when they hold input figures only.
    std::cout << (b.output.has_value() ? loudnessReport ({ e }) : measureReport ({ e })) << std::flush;
    if (b.failed > 0)
        warn (juce::String (b.failed) + " of the " + juce::String (b.files) + " files failed in their runs and are not in the figures");

    if (o.json != juce::File())
    {
        const auto text = jsonDocument (merged.fileObjects, b);
        if (! jsonOut.writeBytes (text.data(), text.size(), why) || ! jsonOut.commit (why))
            return fail ({ kExitError, why });
        info ("wrote the merged figures to " + jsonOut.target().getFullPathName());
    }
    // Failed files only draw a warning above, so the exit code stays 0.
    return 0;
}
} // namespace merrow::cli
