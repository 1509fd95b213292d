/*
 * Implements --measure. It refuses any rendering option, reserves the JSON report and measures the
 * files on several threads, printing a progress line per file. It then prints a table with each
 * file's figures and a row for all measured files together. Failed files go into the JSON with
 * their error but stay out of the combined figures and the audio total. The exit code is
 * kExitError when any file failed or the report can't be written, else 0.
 */
#include "Commands.h"

#include "Batch.h"
#include "Measure.h"
#include "Report.h"

#include <iostream>

namespace merrow::cli
{
namespace
{
// What --measure does not go with: everything that renders or sets the
// plug-in up.
std::optional<Failure> checkMeasureOptions (const Options& o)
{
    if (o.positional.isEmpty())
        return Failure { kExitUsage, "--measure needs at least one FILE" };
    if (o.outDir != juce::File() || o.format.has_value() || o.demo || o.assist || o.assistOnly || o.matchLoudness
        || o.saveState != juce::File() || o.loadState != juce::File() || o.plot != juce::File() || o.reference != juce::File()
        || o.writeDemo != juce::File() || o.mergeReports || ! o.sets.isEmpty() || o.preset.isNotEmpty() || o.batchItem >= 0)
        return Failure { kExitUsage, "--measure reads files and writes no audio: it goes with --json, --jobs, --report and -q only" };
    return std::nullopt;
}

// Marks the record as not rendered and fills the input loudness and gating blocks only for a
// successful measurement.
FileRecord recordOf (const Measurement& m)
{
    FileRecord r;
    r.rendered = false;
    r.input = m.file.getFullPathName();
    r.ok = m.ok;
    r.error = m.error;
    r.seconds = m.seconds;
    r.sampleRate = m.sampleRate;
    r.channels = m.channels;
    if (m.ok)
    {
        r.inputLoudness = m.figures;
        r.inputBlocks = m.blocks;
    }
    return r;
}
} // namespace

int measureCommand (const Options& o)
{
    if (auto f = checkMeasureOptions (o))
        return fail (*f);

    const auto files = positionalFiles (o);
    PendingFile jsonOut;
    // The report is reserved before any file is read, so a report path that can't be used ends the
    // run first.
    if (auto f = reserveReport (o, files, jsonOut))
        return fail (*f);

    // More jobs than files would leave threads idle, so jobs is capped at the file count;
    // defaultJobs() decides when --jobs is absent.
    const int jobs = std::min (o.jobs.value_or (defaultJobs()), (int) files.size());
    info ("measuring " + juce::String ((int) files.size()) + " file" + (files.size() == 1 ? "" : "s") + ", "
          + juce::String (jobs) + " at a time");
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    // This runs on the worker threads, but only one call at a time, so the progress lines don't
    // interleave.
    const auto results = measureFiles (files, jobs, [] (const Measurement& m, int finished, int total)
    {
        const auto counter = "[" + juce::String (finished) + "/" + juce::String (total) + "] ";
        const auto name = m.file.getFileName();
        if (m.ok)
            info (counter + name + ": " + fixed (m.figures.integratedLufs, 1) + " LUFS, " + fixed (m.figures.rangeLu, 1) + " LU, "
                  + fixed (m.figures.truePeakDbtp, 1) + " dBTP");
        else
            std::cerr << "merrow-render: " << counter << name << ": FAILED: " << m.error << std::endl;
    });
    const double wall = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    // The files one by one, then as one programme.
    int failed = 0;
    BatchLoudness all;
    std::vector<ReportEntry> entries;
    std::vector<std::string> objects;
    for (const auto& m : results)
    {
        ReportEntry e;
        e.name = m.file.getFileName();
        if (m.ok)
        {
            e.input = m.figures;
            // Only measured files feed the combined row, with their gating blocks as well as their
            // figures.
            all.add (m.figures, m.blocks);
        }
        else
        {
            ++failed;
            e.failure = m.error;
        }
        entries.push_back (e);
        objects.push_back (fileJson (recordOf (m)));
    }

    BatchFigures figures;
    figures.files = (int) results.size();
    figures.failed = failed;
    figures.audioSeconds = 0.0;
    for (const auto& m : results)
        figures.audioSeconds += m.ok ? m.seconds : 0.0;
    figures.wallSeconds = wall;
    figures.jobs = jobs;
    // When every file failed there is no combined row, and figures.input is left unset.
    if (all.count() > 0)
    {
        figures.input = all.figures();
        ReportEntry e;
        e.name = "all (" + juce::String (all.count()) + " file" + (all.count() == 1 ? "" : "s") + ")";
        e.input = figures.input;
        entries.push_back (e);
    }
    std::cout << measureReport (entries) << std::flush;

    // The rates divide by at least 1e-9 s, so a run with no measurable wall time doesn't divide by
    // zero.
    const auto summary = juce::String ((int) results.size()) + " files: " + juce::String ((int) results.size() - failed)
                       + " measured, " + juce::String (failed) + " failed; " + fixed (figures.audioSeconds, 1) + " s of audio in "
                       + fixed (wall, 1) + " s with " + juce::String (jobs) + " job" + (jobs == 1 ? "" : "s") + ": "
                       + fixed ((double) results.size() / std::max (wall, 1e-9), 3) + " files/s, "
                       + fixed (figures.audioSeconds / std::max (wall, 1e-9), 1) + " audio s/s";
    // With failures the summary goes straight to stderr rather than through info.
    if (failed > 0)
        std::cerr << "merrow-render: " << summary << std::endl;
    else
        info (summary);

    if (o.json != juce::File())
    {
        const auto text = jsonDocument (objects, figures);
        juce::String why;
        // The report is written and committed only after the table is printed; a failure in either
        // step returns kExitError with its reason.
        if (! jsonOut.writeBytes (text.data(), text.size(), why) || ! jsonOut.commit (why))
            return fail ({ kExitError, why });
        info ("wrote the figures to " + jsonOut.target().getFullPathName());
    }
    return failed > 0 ? kExitError : 0;
}
} // namespace merrow::cli
