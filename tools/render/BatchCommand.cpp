/*
 * Runs the --out-dir mode. First it rejects options that don't fit and plans one output per input.
 * It then checks, once, everything the workers would all share: sample format per output kind, the
 * report path, the output folder, the state file and the reference, and it reserves the report
 * file. Only then does it hand its own command line to runBatch, printing each file's outcome as
 * it finishes. Afterwards it walks the results in input order to total the audio, pool batch
 * loudness, print the summary and optional report, and write the JSON document.
 */
#include "Commands.h"

#include "Batch.h"
#include "PluginLocator.h"
#include "Report.h"
#include "StateFile.h"

#include <iostream>
#include <unistd.h>

namespace merrow::cli
{
// --out-dir without --batch-item: plans the outputs, checks what every file
// shares, and runs one worker per file.
int batchCommand (const Options& o, int argc, char** argv)
{
    // These modes don't render a set of files, so they are refused as usage errors.
    if (o.demo || o.assistOnly || o.saveState != juce::File() || o.plot != juce::File())
        return fail ({ kExitUsage, "--out-dir renders files; it doesn't go with --demo, --assist-only, --save-state or --plot" });
    if (o.positional.isEmpty())
        return fail ({ kExitUsage, "--out-dir needs at least one input FILE" });
    // A missing folder is fine here; it is made later, after the other checks pass.
    if (o.outDir.existsAsFile())
        return fail ({ kExitError, "can't write into " + o.outDir.getFullPathName() + ": it is not a folder" });

    std::vector<BatchFile> files;
    juce::String why;
    if (! planBatch (o.positional, o.outDir, o.format, files, why))
        return fail ({ kExitUsage, why });
    for (const auto& f : files)
    {
        // Only outputs whose extension names a known kind are checked against the sample format;
        // the first that can't hold it stops the whole batch.
        const auto kind = kindForPath (f.output);
        if (kind != FileKind::unknown && ! canHold (kind, o.sampleFormat, why))
            return fail ({ kExitUsage, why });
    }
    if (o.json != juce::File())
    {
        // Every worker reads the state file and the reference too, so the report must not be any
        // of them; checkReportPath skips empty entries, such as an unset reference.
        std::vector<juce::File> inputs { o.loadState, o.reference }, outputs;
        for (const auto& f : files)
        {
            inputs.push_back (f.input);
            outputs.push_back (f.output);
        }
        if (auto f = checkReportPath (o.json, inputs, outputs))
            return fail (*f);
    }

    if (! o.outDir.isDirectory())
    {
        const auto made = o.outDir.createDirectory();
        // The folder is checked again after creating it, since a result alone is not trusted to
        // mean it exists.
        if (made.failed() || ! o.outDir.isDirectory())
            return fail ({ kExitError, "can't make the folder " + o.outDir.getFullPathName() + ": " + made.getErrorMessage() });
    }

    // What every file shares is checked once, here.
    if (o.loadState != juce::File() && ! readStateFileForVst3 (o.loadState, why).has_value())
        return fail ({ kExitError, why });
    // A null reader is the failure; the message is prefixed so it says which file was meant.
    if (o.reference != juce::File() && openAudioFile (o.reference, why) == nullptr)
        return fail ({ kExitError, "the reference: " + why });

    // Reserved before any file is rendered, so an unusable report path fails first; it is written
    // and committed only after the batch.
    PendingFile jsonOut;
    if (o.json != juce::File() && ! jsonOut.reserve (o.json, why))
        return fail ({ kExitError, why });

    BatchRun run;
    // Never more jobs than files: 3 files with 8 usable CPUs give 3 jobs.
    run.jobs = std::min (o.jobs.value_or (defaultJobs()), (int) files.size());
    // The bar is drawn only when stderr is a terminal and --quiet wasn't given.
    run.progressBar = ! o.quiet && ::isatty (STDERR_FILENO) == 1;
    // argv[0] is left out because spawnWorker supplies the program. Each worker therefore sees
    // --out-dir too, along with the --batch-item it appends.
    for (int i = 1; i < argc; ++i)
        run.arguments.emplace_back (argv[i]);
    // Every worker hosts the plug-in the batch found when it started, even
    // if the program's own file is replaced meanwhile (where the installed
    // plug-in is looked for depends on where the program lives).
    if (o.plugin == juce::File())
        if (const auto search = locatePlugin (PluginLocatorInputs::current()); search.plugin != juce::File())
            run.arguments.insert (run.arguments.end(), { "--plugin", search.plugin.getFullPathName().toStdString() });
    // Captures by reference; runBatch calls it before returning, while these locals are alive.
    // Warnings get the file name after "warning: " (9 is that prefix's length); other messages get
    // the name in front.
    run.onFinished = [&] (const BatchResult& r, int finished, int total)
    {
        const auto counter = "[" + juce::String (finished) + "/" + juce::String (total) + "] ";
        const auto name = r.file.input.getFileName();
        for (const auto& m : r.messages)
            std::cerr << "merrow-render: " << (m.startsWith ("warning: ") ? "warning: " + name + ": " + m.substring (9)
                                                                           : name + ": " + m) << std::endl;
        // Successful lines go through info, so --quiet hides them; failures are always printed.
        if (r.ok)
            info (counter + name + " -> " + r.file.output.getFullPathName() + ": " + r.summary);
        else
            std::cerr << "merrow-render: " << counter << name << ": FAILED: " << r.error << std::endl;
    };

    info ("rendering " + juce::String ((int) files.size()) + " file" + (files.size() == 1 ? "" : "s") + " into "
          + o.outDir.getFullPathName() + ", " + juce::String (run.jobs) + " at a time");
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto results = runBatch (files, run);
    const double wall = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    int failed = 0;
    double audio = 0.0;
    BatchLoudness batchIn, batchOut;
    std::vector<ReportEntry> entries;
    std::vector<std::string> objects;
    // results is in input order, so entries and objects follow the command line, not the order the
    // files finished in.
    for (const auto& r : results)
    {
        ReportEntry e;
        e.name = r.file.input.getFileName();
        if (! r.ok)
        {
            ++failed;
            e.failure = r.error;
            FileRecord fr;
            fr.input = r.file.input.getFullPathName();
            fr.output = r.file.output.getFullPathName();
            fr.ok = false;
            fr.error = r.error;
            // A failed file's JSON object is built here from the plan and the error.
            objects.push_back (fileJson (fr));
        }
        else
        {
            audio += r.audioSeconds;
            // Only measured files feed the batch loudness and the figures shown for each entry.
            if (r.measured)
            {
                e.input = r.input;
                e.output = r.output;
                batchIn.add (r.input, r.inputBlocks);
                batchOut.add (r.output, r.outputBlocks);
            }
            // A worker that printed no json line leaves an empty object in its place.
            objects.push_back (r.json.empty() ? std::string ("{}") : r.json);
        }
        entries.push_back (e);
    }

    const int done = (int) results.size() - failed;
    // max (wall, 1e-9) keeps both rates finite when the wall time is zero.
    const auto summary = juce::String ((int) results.size()) + " files: " + juce::String (done) + " rendered, "
                       + juce::String (failed) + " failed; " + fixed (audio, 1) + " s of audio in " + fixed (wall, 1)
                       + " s with " + juce::String (run.jobs) + " job" + (run.jobs == 1 ? "" : "s") + ": "
                       + fixed (done / std::max (wall, 1e-9), 3) + " files/s, " + fixed (audio / std::max (wall, 1e-9), 1)
                       + " audio s/s";
    // When any file failed, the summary goes to stderr even under --quiet.
    if (failed > 0)
        std::cerr << "merrow-render: " << summary << std::endl;
    else
        info (summary);

    BatchFigures figures;
    figures.files = (int) results.size();
    figures.failed = failed;
    figures.audioSeconds = audio;
    figures.wallSeconds = wall;
    figures.jobs = run.jobs;
    // Without any measured file, the figures' loudness stays at its default.
    if (batchIn.count() > 0)
    {
        figures.input = batchIn.figures();
        figures.output = batchOut.figures();
    }

    if (o.report)
    {
        // A batch row is added only when at least one file was measured.
        if (batchIn.count() > 0)
        {
            ReportEntry e;
            e.name = "batch (" + juce::String (batchIn.count()) + " file" + (batchIn.count() == 1 ? "" : "s") + ")";
            e.input = figures.input;
            e.output = figures.output;
            entries.push_back (e);
        }
        std::cout << loudnessReport (entries) << std::flush;
    }

    if (o.json != juce::File())
    {
        const auto text = jsonDocument (objects, figures);
        // Writing and committing must both succeed; if either fails, the run returns kExitError
        // even though the audio was rendered.
        if (! jsonOut.writeBytes (text.data(), text.size(), why) || ! jsonOut.commit (why))
            return fail ({ kExitError, why });
    }
    // Any failed file makes the whole run exit with kExitError.
    return failed > 0 ? kExitError : 0;
}
} // namespace merrow::cli
