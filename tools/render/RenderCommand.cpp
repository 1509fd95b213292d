// The commands that run the plug-in over one input (or none): a render, a
// batch's worker, ASSIST alone, and the settings alone (a plot, a state file).

#include "Commands.h"

#include "Batch.h"
#include "DemoProgramme.h"
#include "FactoryPresets.h"
#include "HostSession.h"
#include "Loudness.h"
#include "PluginLocator.h"
#include "Reference.h"
#include "Report.h"
#include "ResponsePlot.h"
#include "StateFile.h"
#include "plugin/Parameters.h"

#include <iostream>
#include <unistd.h>

namespace merrow::cli
{
namespace
{
// Applies --set values through the host. LINK goes first: switching it makes
// the plug-in copy the first deck onto the second on its next service tick,
// which must not overwrite second-deck values set on the same command line.
void applySettings (HostSession& session, const std::vector<Assignment>& assignments)
{
    // The loop keeps the last "link" assignment, so when --set link is given twice, the later
    // value is the one used for the switch.
    const Assignment* link = nullptr;
    for (const auto& a : assignments)
        if (a.id == "link")
            link = &a;

    // The switch is made first only when it would flip: with link at 0 and 1 asked for, the
    // difference is 1 > 0.5. When link already reads as asked, there is no copy to wait for and
    // the 350 ms pump is skipped.
    if (link != nullptr && std::abs (session.value ("link") - link->value) > 0.5f)
    {
        // Setting link, running one silent block and pumping for 350 ms lets the first-to-second
        // deck copy finish before any second-deck value below is set.
        session.set (link->index, link->value);
        session.processSilence();
        HostSession::pump (350);
    }

    // All other assignments go in command-line order, so a repeated id is set more than once and
    // its last value stays in the plug-in.
    for (const auto& a : assignments)
        if (a.id != "link")
            session.set (a.index, a.value);
    // One silent block and a short pump let the plug-in take in the new values before they are
    // read back for the check below.
    session.processSilence();
    HostSession::pump (30);

    const auto& settings = session.settings();
    // Walking backwards with a list of ids already seen checks each id only against its last
    // assignment, the one that took effect. For --set x=1 --set x=2, only 2 is checked.
    juce::StringArray checked;
    for (auto it = assignments.rbegin(); it != assignments.rend(); ++it)
    {
        if (checked.contains (it->id))
            continue;
        checked.add (it->id);
        const float now = session.value (it->index);
        // The values are compared as formatted text, so a difference below display precision
        // raises no warning. A value the plug-in clamped or rounded to another shown value does.
        if (settings.format (it->index, now) != settings.format (it->index, it->value))
            warn (it->id + " reads " + settings.format (it->index, now) + " in the plug-in, not " + settings.format (it->index, it->value));
    }

    // Link is read back from the plug-in rather than from the command line, so the warning also
    // covers link turned on by a preset or a loaded state.
    if (session.value ("link") >= 0.5f)
    {
        juce::StringArray followers;
        // Ids starting with "r" (except "response") are treated as second-deck settings. Each one
        // is listed only once, however often it was set.
        for (const auto& a : assignments)
            if (a.id.startsWith ("r") && a.id != "response")
                followers.addIfNotAlreadyThere (a.id);
        if (! followers.isEmpty())
            warn ("LINK is on, so the second deck runs on the first deck's settings: "
                  + followers.joinIntoString (", ") + " take effect only with --set link=off");
    }
}

// Any channel count other than 1 is described as stereo.
juce::String describeChannels (int channels) { return channels == 1 ? "mono" : "stereo"; }

// Draws a single line on standard error that overwrites itself with a carriage return, and clears
// that line when the work ends.
class ProgressBar
{
public:
    // The bar is enabled only when asked for, when the audio lasts at least 5 s, and when standard
    // error is a terminal. Redirected logs therefore never receive carriage-return lines.
    ProgressBar (bool wanted, double seconds) : enabled (wanted && seconds >= 5.0 && ::isatty (STDERR_FILENO) == 1), total (seconds) {}

    void update (double done)
    {
        if (! enabled)
            return;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // Redraws are limited to one every 100 ms. lastDraw starts at 0, so the first call is
        // measured against the counter's start.
        if (now - lastDraw < 100.0)
            return;
        lastDraw = now;
        // The fraction is clamped to 0..1 and scaled to 30 cells. For 12.5 s done of 50 s, the
        // fraction is 0.25, lround(7.5) gives 8 filled cells, and the line shows "25%  12.5 / 50.0
        // s".
        const double fraction = juce::jlimit (0.0, 1.0, done / total);
        const int width = 30;
        const int filled = (int) std::lround (fraction * width);
        juce::String bar = "\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled) + "] "
                         + juce::String ((int) std::lround (fraction * 100)).paddedLeft (' ', 3) + "%  "
                         + juce::String (done, 1) + " / " + juce::String (total, 1) + " s";
        std::cerr << bar << std::flush;
        drawn = true;
    }

    // Writes 60 spaces between carriage returns so the next message starts on an empty line. This
    // happens only if a bar was drawn, and drawn is reset so a second finish writes nothing.
    void finish()
    {
        if (drawn)
            std::cerr << "\r" << juce::String::repeatedString (" ", 60) << "\r" << std::flush;
        drawn = false;
    }

private:
    bool enabled;
    double total;
    double lastDraw = 0.0;
    bool drawn = false;
};

// The figures of one render, filled in by render and, with --match-loudness, partly overwritten by
// writeWithGain's second pass.
struct RenderResult
{
    // The latency is in samples, as the plug-in reports it after preparing.
    int latency = 0;
    // Wall-clock time of the whole render, including any second pass. It is not the length of the
    // audio.
    double seconds = 0.0;
    // Samples the writer clipped in the file as finally written.
    juce::int64 clipped = 0;
    std::optional<LoudnessFigures> input, output;  // output: as written, after any match gain
    // Stays empty unless the meters were built to keep their gating blocks.
    LoudnessBlocks inputBlocks, outputBlocks;
    // Set only with --match-loudness.
    std::optional<GainMatch> match;
};

// --match-loudness, second pass: the rendered audio (a float file) is copied
// into the output with the gain, and measured again as written.
std::optional<Failure> writeWithGain (PendingFile& scratch, PendingFile& out, SampleFormat format, double gainDb,
                                      int channels, RenderResult& result, bool keepBlocks)
{
    juce::WavAudioFormat wav;
    // The reader is given ownership of the stream it reads the scratch file from.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (scratch.temporary()), true));
    if (reader == nullptr)
        return Failure { kExitError, "can't read back the rendered audio for --match-loudness" };

    juce::String error;
    AudioFileWriter writer;
    if (! writer.open (out, kindForPath (out.target()), reader->sampleRate, channels, format, error))
        return Failure { kExitError, error };

    LoudnessMeter meter (channels, reader->sampleRate, keepBlocks);
    // Decibels at or below -1000 give a gain of 0. For example, -6.02 dB gives about 0.5.
    const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
    constexpr int kBlock = 8192;
    juce::AudioBuffer<float> buffer (channels, kBlock);
    // The audio is copied in chunks of 8192 samples, with a shorter last chunk. For 20000 samples,
    // the chunks are 8192, 8192 and 3616.
    for (juce::int64 at = 0; at < reader->lengthInSamples; at += kBlock)
    {
        const int n = (int) std::min<juce::int64> (kBlock, reader->lengthInSamples - at);
        // The left channel is always read. The right is read only when there is more than one
        // channel.
        reader->read (&buffer, 0, n, at, true, channels > 1);
        buffer.applyGain (0, n, gain);
        // The gain is applied before measuring, so the output figures describe the file as
        // written.
        meter.add (buffer, 0, n);
        if (! writer.write (buffer, 0, n))
            return Failure { kExitError, "can't write " + out.target().getFullPathName() + " (disk full?)" };
    }
    // Replaces the first pass's clip count, which came from the float scratch file, with the count
    // in the requested format.
    result.clipped = writer.clippedSamples();
    if (! writer.close (error))
        return Failure { kExitError, "can't write " + out.target().getFullPathName() + ": " + error };
    // Overwrites the output figures and blocks measured in the first pass, which came before the
    // gain.
    result.output = meter.figures();
    result.outputBlocks = meter.blocks();
    return std::nullopt;
}

std::optional<Failure> render (HostSession& session, AudioSource& source, PendingFile& out, SampleFormat format,
                               const Options& o, RenderResult& result)
{
    juce::String error;
    const bool measure = wantsLoudness (o);
    // The gating blocks go into the JSON record and to the batch.
    const bool keepBlocks = o.batchItem >= 0 || o.json != juce::File();
    const int channels = source.channels();
    const double rate = source.sampleRate();

    // With --match-loudness the render goes to a float file first: the gain
    // is known only once the whole output has been measured.
    PendingFile scratch;
    AudioFileWriter writer;
    // The scratch file is reserved next to the output's target and written as 32-bit WAV. The real
    // format is produced only by writeWithGain.
    if (o.matchLoudness)
    {
        if (! scratch.reserve (out.target(), error)
            || ! writer.open (scratch, FileKind::wav, rate, channels, SampleFormat { 32, true }, error))
            return Failure { kExitError, error };
    }
    else if (! writer.open (out, kindForPath (out.target()), rate, channels, format, error))
        return Failure { kExitError, error };

    // Without measuring, the meters stay null and every add below is skipped.
    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
    if (measure)
    {
        inputMeter = std::make_unique<LoudnessMeter> (channels, rate, keepBlocks);
        outputMeter = std::make_unique<LoudnessMeter> (channels, rate, keepBlocks);
        // An invalid meter means the sample rate is one the meter cannot handle. The render stops
        // before the plug-in processes anything.
        if (! inputMeter->isValid() || ! outputMeter->isValid())
            return Failure { kExitError, "the loudness meter can't measure at " + juce::String (rate) + " Hz" };
    }

    session.setTempo (o.tempo);
    // Prepares offline unless --live is given, then lets the plug-in settle before its latency is
    // read. The latency must be read after preparing because the skip below depends on it.
    session.prepare (! o.live);
    session.settleAfterPrepare();
    const int latency = session.latency();
    result.latency = latency;

    const auto total = source.length();
    // With compensation, the loop feeds `latency` extra samples past the input's end so the
    // delayed tail comes out. For a latency of 64 and 48000 input samples, it feeds 48064 and
    // writes 48000.
    const juce::int64 delay = o.compensate ? latency : 0;
    const auto feedTotal = total + delay;

    juce::AudioBuffer<float> buffer (channels, session.blockSize());
    // Workers show no bar; they report progress to their batch instead.
    ProgressBar progress (! o.quiet && o.batchItem < 0, (double) total / rate);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    double lastReport = startMs;

    for (juce::int64 fed = 0; fed < feedTotal;)
    {
        const int n = (int) std::min<juce::int64> (session.blockSize(), feedTotal - fed);
        source.read (buffer, fed, n);
        // The input meter counts only real input samples, never the extra samples fed for
        // compensation.
        if (inputMeter != nullptr && fed < total)
            inputMeter->add (buffer, 0, (int) std::min<juce::int64> (n, total - fed));
        session.process (buffer, n);

        // Output sample k comes from input sample k: the first `delay`
        // samples the plug-in returns are its latency and are dropped.
        const int skip = (int) juce::jlimit<juce::int64> (0, n, delay - fed);
        // The output meter sees exactly the samples that are written.
        if (outputMeter != nullptr)
            outputMeter->add (buffer, skip, n - skip);
        if (! writer.write (buffer, skip, n - skip))
        {
            // The bar line is cleared before the error is reported, so the message is not printed
            // over the bar.
            progress.finish();
            return Failure { kExitError, "can't write " + out.target().getFullPathName() + " (disk full?)" };
        }
        fed += n;
        // Progress counts seconds of output written, so samples still inside the latency count as
        // 0.
        const double done = (double) juce::jmax<juce::int64> (0, fed - delay) / rate;
        progress.update (done);
        // A batch worker sends its progress at most every 250 ms.
        if (o.batchItem >= 0)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (now - lastReport >= 250.0)
            {
                WorkerReport::progress (done);
                lastReport = now;
            }
        }
    }
    progress.finish();

    // With --match-loudness, this count is for the float scratch file and is replaced in
    // writeWithGain.
    result.clipped = writer.clippedSamples();
    if (! writer.close (error))
        return Failure { kExitError, "can't write " + out.target().getFullPathName() + ": " + error };

    if (measure)
    {
        result.input = inputMeter->figures();
        result.inputBlocks = inputMeter->blocks();
        result.output = outputMeter->figures();
        result.outputBlocks = outputMeter->blocks();
    }
    if (o.matchLoudness)
    {
        // Both loudness figures are dereferenced here, so this relies on measuring being on
        // whenever --match-loudness is given.
        result.match = matchGain (*result.input, *result.output);
        // When no match is possible, the scratch file is still copied at 0 dB, so the output
        // always gets the requested format.
        if (auto f = writeWithGain (scratch, out, format, result.match->possible ? result.match->appliedDb : 0.0,
                                    channels, result, keepBlocks))
            return f;
    }
    // The timing is taken after the second pass, so it includes the copy with gain.
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    return std::nullopt;
}

// The plug-in's own ASSIST line, taken apart for the JSON record.
AssistRecord assistRecordFrom (const AssistReport& report)
{
    AssistRecord r;
    // Takes the text after the first "]: ". If that marker is missing, body is empty and every
    // figure parsed from it reads 0.
    const auto body = report.line.fromFirstOccurrenceOf ("]: ", false, false);
    r.line = body;
    auto& o = r.outcome;
    // Set unconditionally: this is called only after runAssist reported success.
    o.ok = true;
    // Each figure is the number that follows its label in the line.
    o.lowsVsMidsDb = body.fromFirstOccurrenceOf ("LOWS ", false, false).getFloatValue();
    o.highsVsMidsDb = body.fromFirstOccurrenceOf ("HIGHS ", false, false).getFloatValue();
    // The shelf gains come from the report's own fields, not from the text.
    o.lowShelfDb = report.lowShelfDb;
    o.highShelfDb = report.highShelfDb;
    // The low part ends at the first comma after "low shelf ", so a "clamped" that belongs to the
    // high shelf is not counted for the low one.
    const auto lowPart = body.fromFirstOccurrenceOf ("low shelf ", false, false).upToFirstOccurrenceOf (",", false, false);
    const auto highPart = body.fromFirstOccurrenceOf ("high shelf ", false, false);
    o.lowClamped = lowPart.contains ("clamped");
    o.highClamped = highPart.contains ("clamped");
    r.decks = report.decks;
    return r;
}


// One run of the plug-in over one input (or none): the steps every command
// below takes some of, in this order.
class SingleRun
{
public:
    // The run owns one HostSession, built from the settings, so each command loads the plug-in at
    // most once.
    SingleRun (const Options& options, Settings& s, const std::vector<Assignment>& a)
        : o (options), settings (s), table (s.table()), assignments (a), session (s)
    {
        wantsPlot = o.plot != juce::File();
        wantsState = o.saveState != juce::File();
        worker = o.batchItem >= 0;
    }

    // Set by the command before any step runs. An empty File means there is no such file.
    juce::File inputFile, outputFile;

    // What the command line asks of these files, before anything is read.
    std::optional<Failure> checkCommandLine()
    {
        // The product is checked even without --demo, using 48000 when --rate is absent. For
        // example, 600 s at 96000 Hz gives 5.76e7 samples, which is refused.
        if (o.demoSeconds * o.rate.value_or (48000.0) > 5.0e7)
            return Failure { kExitUsage, "the demonstration programme is held in memory: keep --demo-seconds times --rate under 50 million samples" };
        if (outputFile == juce::File() && (wantsLoudness (o)))
            return Failure { kExitUsage, "--report, --json and --match-loudness measure a render: give an OUTPUT (or --out-dir)" };
        if (o.rate.has_value() && inputFile != juce::File())
            return Failure { kExitUsage, "--rate sets the rate of --demo or of a plot without audio; an input file keeps its own" };

        // The output format, before anything is read or loaded.
        if (outputFile != juce::File())
        {
            // The output kind is decided by the file extension.
            const auto kind = kindForPath (outputFile);
            juce::String why;
            if (kind == FileKind::unknown)
                return Failure { kExitError, "unsupported output format \"" + outputFile.getFileExtension() + "\" for "
                                               + outputFile.getFullPathName() + " (use .wav, .aif, .aiff or .flac)" };
            // canHold refuses sample formats the chosen file kind cannot store, and fills in why.
            if (! canHold (kind, o.sampleFormat, why))
                return Failure { kExitUsage, why };
        }
        return std::nullopt;
    }

    // The input: a file, the demonstration programme, or none.
    std::optional<Failure> openInput()
    {
        // With neither an input file nor --demo, source stays null. Steps that dereference it
        // (ASSIST, render, figures, describeRender) are then not run by settingsOnlyCommand.
        if (inputFile != juce::File())
        {
            juce::String error;
            source = openAudioFile (inputFile, error);
            if (source == nullptr)
                return Failure { kExitError, error };
            sourceName = inputFile.getFileName();
        }
        else if (o.demo)
        {
            const double demoRate = o.rate.value_or (48000.0);
            source = makeBufferSource (makeDemoProgramme (demoRate, o.demoSeconds), demoRate);
            sourceName = "demonstration programme";
        }
        return std::nullopt;
    }

    // Every output: never the input, never twice the same file, and a place
    // to write it before any work is done.
    std::optional<Failure> reserveOutputs()
    {
        // Collects every file this run will write, with a name to use in messages.
        struct Target { juce::File file; const char* what; };
        std::vector<Target> targets;
        if (outputFile != juce::File()) targets.push_back ({ outputFile, "the output" });
        if (wantsState) targets.push_back ({ o.saveState, "the state file" });
        if (wantsPlot) targets.push_back ({ o.plot, "the plot" });
        // A worker writes no JSON file of its own; its record goes to the batch through
        // tellTheBatch.
        if (o.json != juce::File() && ! worker) targets.push_back ({ o.json, "the JSON file" });
        if (o.json != juce::File() && ! worker)
            if (auto f = checkReportPath (o.json, { inputFile, o.loadState, o.reference }, { outputFile, o.saveState, o.plot }))
                return f;

        // Each target is compared with the input and with every earlier target, so each pair is
        // checked once. Hitting the input is an error, while two outputs with the same file is a
        // usage error.
        for (size_t i = 0; i < targets.size(); ++i)
        {
            if (inputFile != juce::File() && mayBeSameFile (targets[i].file, inputFile))
                return Failure { kExitError, juce::String (targets[i].what) + " " + targets[i].file.getFullPathName()
                                               + " would overwrite the input " + inputFile.getFullPathName() };
            for (size_t j = 0; j < i; ++j)
                if (mayBeSameFile (targets[i].file, targets[j].file))
                    return Failure { kExitUsage, juce::String (targets[j].what) + " and " + targets[i].what + " are the same file: "
                                                   + targets[i].file.getFullPathName() };
        }

        juce::String error;
        // Files are reserved only after every check has passed, so a clash leaves nothing
        // reserved.
        if (o.json != juce::File() && ! worker && ! jsonOut.reserve (o.json, error))
            return Failure { kExitError, error };
        if (outputFile != juce::File() && ! audioOut.reserve (outputFile, error))
            return Failure { kExitError, error };
        if (wantsState && ! stateOut.reserve (o.saveState, error))
            return Failure { kExitError, error };
        if (wantsPlot && ! plotOut.reserve (o.plot, error))
            return Failure { kExitError, error };
        return std::nullopt;
    }

    // The reference and the state to start from, then the plug-in with the
    // settings applied.
    std::optional<Failure> startPlugin()
    {
        if (o.reference != juce::File())
        {
            juce::String error;
            referenceSource = openAudioFile (o.reference, error);
            if (referenceSource == nullptr)
                return Failure { kExitError, "the reference: " + error };
        }

        std::optional<juce::MemoryBlock> startState;
        if (o.loadState != juce::File())
        {
            juce::String error;
            startState = readStateFileForVst3 (o.loadState, error);
            if (! startState.has_value())
                return Failure { kExitError, error };
        }

        // Without an input, the plug-in runs at --rate (or 48000) with 2 channels.
        rate = source != nullptr ? source->sampleRate() : o.rate.value_or (48000.0);
        channels = source != nullptr ? source->channels() : 2;
        auto plugin = o.plugin;
        if (plugin == juce::File())
        {
            const auto search = locatePlugin (PluginLocatorInputs::current());
            if (search.plugin == juce::File())
                return Failure { kExitError, search.error };
            plugin = search.plugin;
        }
        {
            juce::String error;
            if (! session.load (plugin, rate, o.block, channels, error))
                return Failure { kExitError, error };
        }
        // This check comes after loading because the plug-in's format is known only then.
        if ((startState.has_value() || wantsState) && ! session.isVst3())
            return Failure { kExitUsage, "state files need the VST3 plug-in (this is " + session.formatName() + ")" };

        session.setTempo (o.tempo);
        // Preparing comes before the preset, the state and --set are applied, in that order. A
        // later one wins over an earlier one, so --set overrides both the state and the preset.
        session.prepare (! o.live);
        if (o.preset.isNotEmpty())
        {
            juce::String error;
            if (const auto preset = findPreset (o.preset, error))
                applyPreset (session, *preset);
        }
        if (startState.has_value())
            session.setHostState (*startState);
        applySettings (session, assignments);
        return std::nullopt;
    }

    // ASSIST listens to the input (against the reference, when there is
    // one) and its result is applied.
    std::optional<Failure> listenWithAssist()
    {
        AssistRequest request;
        request.tempoBpm = o.tempo;
        request.startSeconds = o.assistStart;
        // ASSIST needs an input, and its start must lie inside it. At 48000 Hz, a start of 30 s
        // against 25 s of input gives 1,440,000 ≥ 1,200,000 samples and is refused.
        if (o.assistStart * rate >= (double) source->length())
            return Failure { kExitUsage, "--assist-start " + juce::String (o.assistStart) + " s is past the end of the input ("
                                           + juce::String ((double) source->length() / rate, 2) + " s)" };

        info ("ASSIST is listening to " + sourceName + " for " + juce::String (assistListeningSeconds (o.tempo), 1) + " s"
              + (o.tempo.has_value() ? " (" + juce::String (*o.tempo) + " BPM)" : juce::String())
              + (referenceSource != nullptr ? " against the reference " + o.reference.getFileName() : juce::String()));
        if (referenceSource != nullptr)
        {
            const auto aimed = runReferenceAssist (session, *source, *referenceSource, o.reference.getFileName(), request);
            // A run that got an answer which was not usable returns kExitNoAnswer; any other
            // failure returns kExitError.
            if (! aimed.ok)
                return Failure { aimed.answered ? kExitNoAnswer : kExitError, aimed.failure };
            const auto& r = aimed.record;
            // The two readings side by side, then the suggestion in the
            // plug-in's own form.
            info (juce::String ("region figures    reference        mix"));
            info ("  LOWS vs MIDS  " + juce::String (signedFixed (r.referenceLows, 2)).paddedLeft (' ', 9) + " dB"
                  + juce::String (signedFixed (r.mixLows, 2)).paddedLeft (' ', 9) + " dB");
            info ("  HIGHS vs MIDS " + juce::String (signedFixed (r.referenceHighs, 2)).paddedLeft (' ', 9) + " dB"
                  + juce::String (signedFixed (r.mixHighs, 2)).paddedLeft (' ', 9) + " dB");
            std::cerr << "merrow-render: ASSIST against the reference: " << r.line << std::endl;
            // The reference result is copied into assistReport so the code after this branch, and
            // printAssistSettings, treat both paths the same way.
            assistReport.ok = true;
            assistReport.line = r.line;
            assistReport.lowShelfDb = r.outcome.lowShelfDb;
            assistReport.highShelfDb = r.outcome.highShelfDb;
            assistReport.decks = r.decks;
            assistReport.looped = aimed.looped;
            assistRecord = r;
        }
        else
        {
            assistReport = runAssist (session, *source, request);
            if (! assistReport.ok)
                return Failure { assistReport.answered ? kExitNoAnswer : kExitError, assistReport.failure };
            assistRecord = assistRecordFrom (assistReport);
        }
        if (assistReport.looped)
            info ("the input is shorter than the listening time; ASSIST heard it looped");

        // Any deck count other than 2 is described as the first deck only.
        const juce::String decks = assistReport.decks == 2 ? "both decks" : "the first deck";
        // The shelf values printed are read back from the first deck's parameters.
        info ("ASSIST result applied to " + decks + ": low shelf " + settings.format (table.indexOf ("lLowGain"), session.value ("lLowGain"))
              + " dB, high shelf " + settings.format (table.indexOf ("lHighGain"), session.value ("lHighGain"))
              + " dB, OUTPUT 0 dB, AUTO on");
        return std::nullopt;
    }

    // ASSIST's result as --set lines on standard output.
    void printAssistSettings()
    {
        // Prints five settings for each deck ASSIST set, plus auto_output. With one deck, that
        // makes 6 lines, each read back from the plug-in and formatted so it can be pasted as
        // --set.
        juce::StringArray ids;
        for (int d = 0; d < assistReport.decks; ++d)
        {
            const auto p = merrow::params::deckPrefix (d);
            ids.addArray ({ p + "LowOn", p + "LowGain", p + "HighOn", p + "HighGain", p + "Trim" });
        }
        ids.add ("auto_output");
        for (const auto& id : ids)
        {
            const int index = table.indexOf (id);
            std::cout << "--set " << id << "=" << settings.format (index, session.value (index)) << "\n";
        }
        std::cout << std::flush;
    }

    std::optional<Failure> renderAudio()
    {
        return render (session, *source, audioOut, o.sampleFormat, o, rendered);
    }

    // The state file (the plug-in's own block) and the plot, as asked for.
    std::optional<Failure> writeStateAndPlot()
    {
        if (wantsState)
        {
            // The state file holds the plug-in's own block, taken out of the VST3 host state. A
            // missing block is a failure.
            const auto block = pluginBlockFromVst3HostState (session.hostState());
            juce::String error;
            if (! block.has_value())
                return Failure { kExitError, "the plug-in returned no state block" };
            if (! stateOut.writeBytes (block->getData(), block->getSize(), error))
                return Failure { kExitError, error };
        }
        if (wantsPlot)
        {
            // The plot reads each setting from the plug-in through the lambda, at the run's rate
            // and in live or offline mode.
            auto plot = plotSettingsFrom ([&] (const juce::String& id) { return session.value (id); }, rate, o.live);
            plot.source = sourceName;
            const auto svg = responseSvg (plot).toStdString();
            juce::String error;
            if (! plotOut.writeBytes (svg.data(), svg.size(), error))
                return Failure { kExitError, error };
        }
        return std::nullopt;
    }

    // The figures of the render: the record, the match gain's warnings, and
    // the JSON document.
    std::optional<Failure> recordFigures()
    {
        // For --demo, the record names the source "demonstration programme" instead of a path.
        record.input = inputFile != juce::File() ? inputFile.getFullPathName() : sourceName;
        record.output = audioOut.target().getFullPathName();
        record.seconds = (double) source->length() / rate;
        record.sampleRate = rate;
        record.channels = channels;
        record.latency = rendered.latency;
        record.inputLoudness = rendered.input;
        record.outputLoudness = rendered.output;
        // Gating blocks are recorded only when both loudness figures exist.
        if (rendered.input.has_value() && rendered.output.has_value())
        {
            record.inputBlocks = rendered.inputBlocks;
            record.outputBlocks = rendered.outputBlocks;
        }
        record.match = rendered.match;
        record.assist = assistRecord;
        // Every parameter except assist_run goes into the record, formatted as the plug-in shows
        // it.
        for (int i = 0; i < table.size(); ++i)
            if (table.idAt (i) != "assist_run")
                record.settings.emplace_back (table.idAt (i), settings.format (i, session.value (i)));

        if (rendered.match.has_value())
        {
            const auto& m = *rendered.match;
            // When the match is limited, the result is shown as a warning; a plain match is shown
            // as info.
            if (! m.possible)
                warn ("--match-loudness: the input or the output has no integrated loudness (silence); no gain applied");
            else if (m.limited)
                warn ("--match-loudness: " + juce::String (describeMatch (m)));
            else
                info ("--match-loudness: applied " + juce::String (describeMatch (m)));
        }
        // The JSON file is written only to its reserved place here. It appears under its name in
        // commitOutputs.
        if (o.json != juce::File() && ! worker)
        {
            const auto text = jsonDocument ({ fileJson (record) }, std::nullopt);
            juce::String error;
            if (! jsonOut.writeBytes (text.data(), text.size(), error))
                return Failure { kExitError, error };
        }
        return std::nullopt;
    }

    // Everything worked: the files appear under their names.
    std::optional<Failure> commitOutputs()
    {
        // Commits in the order audio, state, plot, JSON, skipping any that were never reserved. It
        // stops at the first failure, after the earlier ones have already been committed.
        for (auto* pending : { &audioOut, &stateOut, &plotOut, &jsonOut })
        {
            juce::String error;
            if (pending->isReserved() && ! pending->commit (error))
                return Failure { kExitError, error };
        }
        return std::nullopt;
    }

    void describeRender()
    {
        const double seconds = (double) source->length() / rate;
        // The setting is a power of two: 0 means no oversampling, and 2 gives 1 << 2, or 4x.
        const int factor = (int) session.value (o.live ? "osLive" : "osRender");
        info ("rendered " + sourceName + " (" + juce::String (seconds, 2) + " s, " + describeChannels (channels) + ", "
              + juce::String (rate, 0) + " Hz) through " + session.pluginName() + " " + session.formatName() + ", "
              + (o.live ? "live" : "offline") + ", " + (factor == 0 ? juce::String ("no oversampling") : juce::String (1 << factor) + "x oversampling")
              + ", in " + juce::String (rendered.seconds, 2) + " s");
        // For example, 64 samples at 48000 Hz is printed as 1.33 ms.
        info ("latency " + juce::String (rendered.latency) + " samples (" + juce::String (1000.0 * rendered.latency / rate, 2) + " ms), "
              + (o.compensate ? "compensated" : "not compensated: the output is late by that much"));
        info ("wrote " + audioOut.target().getFullPathName() + " (" + o.sampleFormat.name() + " " + kindName (kindForPath (outputFile)) + ")");
        // Clipping can happen only when the file format cannot hold values past full scale, which
        // is why the message suggests 32f.
        if (rendered.clipped > 0)
            warn (juce::String (rendered.clipped) + " samples went past full scale and were clipped in the "
                  + o.sampleFormat.name() + " file (lower OUTPUT, or use --bits 32f)");
    }

    void describeStateAndPlot()
    {
        if (wantsState)
            info ("saved the state to " + stateOut.target().getFullPathName());
        if (wantsPlot)
            info ("wrote the response plot to " + plotOut.target().getFullPathName());
    }

    // --report on standard output, and where the JSON went.
    void printFigures()
    {
        // The report goes to standard output, while info and warnings go to standard error.
        if (o.report)
        {
            ReportEntry e;
            e.name = sourceName;
            e.input = rendered.input;
            e.output = rendered.output;
            e.match = rendered.match;
            std::cout << loudnessReport ({ e }) << std::flush;
        }
        if (o.json != juce::File())
            info ("wrote the figures to " + jsonOut.target().getFullPathName());
    }

    // A worker's lines for its batch (WorkerReport).
    void tellTheBatch()
    {
        // The summary reads, for example, "180.0 s in 12.3 s", followed by any ASSIST shelves,
        // match gain and clip count.
        std::string summary = fixed (record.seconds, 1) + " s in " + fixed (rendered.seconds, 1) + " s";
        if (assistRecord.has_value())
            summary += ", ASSIST low shelf " + fixed (assistRecord->outcome.lowShelfDb, 2) + ", high shelf "
                     + fixed (assistRecord->outcome.highShelfDb, 2);
        if (rendered.match.has_value())
            summary += ", match gain " + (rendered.match->possible ? signedFixed (rendered.match->appliedDb, 2) + " dB" : std::string ("none"))
                     + (rendered.match->limited ? " (held down by the true peak)" : "");
        if (rendered.clipped > 0)
            summary += ", " + std::to_string (rendered.clipped) + " samples clipped";
        // Seconds are sent with six decimals, so the batch can add up lengths without the rounding
        // the summary uses.
        WorkerReport::line ("seconds", fixed (record.seconds, 6));
        WorkerReport::line ("summary", summary);
        if (rendered.input.has_value() && rendered.output.has_value())
        {
            WorkerReport::line ("loudness", "input " + figuresToText (*rendered.input));
            WorkerReport::line ("loudness", "output " + figuresToText (*rendered.output));
            WorkerReport::line ("blocks", "input " + blocksToText (rendered.inputBlocks));
            WorkerReport::line ("blocks", "output " + blocksToText (rendered.outputBlocks));
        }
        // The worker's JSON record goes to the batch as a line, instead of into a file.
        WorkerReport::line ("json", fileJson (record));
    }

    bool wantsAssist() const { return o.assist || o.assistOnly; }
    bool wantsStateFile() const { return wantsState; }

private:
    const Options& o;
    Settings& settings;
    const merrow::host::ParameterTable& table;
    const std::vector<Assignment>& assignments;
    // Built in the constructor's list after the settings. It is used by every step from
    // startPlugin on.
    HostSession session;
    bool wantsPlot = false, wantsState = false, worker = false;

    std::unique_ptr<AudioSource> source, referenceSource;
    juce::String sourceName;
    // Placeholder values until startPlugin sets them from the source or from --rate.
    double rate = 48000.0;
    int channels = 2;
    // Each is reserved in reserveOutputs, written by the steps and made visible only by
    // commitOutputs.
    PendingFile audioOut, stateOut, plotOut, jsonOut;
    AssistReport assistReport;
    std::optional<AssistRecord> assistRecord;
    RenderResult rendered;
    FileRecord record;
};

// The steps of a render, shared by a single render and a batch's worker.
std::optional<Failure> renderSteps (SingleRun& run)
{
    // Any failure returns before commitOutputs, so reserved files never appear under their names.
    // The descriptions are printed only after the commit succeeds.
    if (auto f = run.checkCommandLine()) return f;
    if (auto f = run.openInput()) return f;
    if (auto f = run.reserveOutputs()) return f;
    if (auto f = run.startPlugin()) return f;
    // ASSIST runs before the render so its result is in the plug-in when the audio is processed.
    if (run.wantsAssist())
        if (auto f = run.listenWithAssist()) return f;
    if (auto f = run.renderAudio()) return f;
    if (auto f = run.writeStateAndPlot()) return f;
    if (auto f = run.recordFigures()) return f;
    if (auto f = run.commitOutputs()) return f;
    run.describeRender();
    run.describeStateAndPlot();
    return std::nullopt;
}
} // namespace

int renderCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments)
{
    SingleRun run (o, settings, assignments);
    // --demo takes only OUTPUT; otherwise INPUT and OUTPUT are needed.
    const int expected = o.demo ? 1 : 2;
    // With --assist and no files, this check passes, and the next one reports the missing OUTPUT.
    if (o.positional.isEmpty() && ! o.demo && ! o.assist)
    {
        std::cerr << kUsage;
        return kExitUsage;
    }
    if (o.positional.size() < expected)
        return fail ({ kExitUsage, "missing OUTPUT file (usage: merrow-render [options] "
                                       + juce::String (o.demo ? "--demo OUTPUT" : "INPUT OUTPUT") + ")" });
    if (o.positional.size() > expected)
        return fail ({ kExitUsage, "too many files: " + o.positional.joinIntoString (" ") });
    if (! o.demo)
        run.inputFile = fileArg (o.positional[0]);
    // The output is always the last file given.
    run.outputFile = fileArg (o.positional[expected - 1]);

    if (auto f = renderSteps (run))
        return fail (*f);
    // The figures are printed only after every step has succeeded.
    run.printFigures();
    return 0;
}

int workerCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments)
{
    // One file of a batch: its input and the output planned for it.
    setQuiet (true);
    // A positive parent process id ties the worker's life to its batch.
    if (o.batchParent > 0)
        stopWithParent (o.batchParent);
    std::vector<BatchFile> files;
    juce::String why;
    // The worker rebuilds the batch plan from its own arguments and takes item batchItem. An index
    // past the end is a usage error.
    if (! planBatch (o.positional, o.outDir, o.format, files, why) || o.batchItem >= (int) files.size())
        return fail ({ kExitUsage, why.isNotEmpty() ? why : "no such file in the batch" });

    SingleRun run (o, settings, assignments);
    run.inputFile = files[(size_t) o.batchItem].input;
    run.outputFile = files[(size_t) o.batchItem].output;
    if (auto f = renderSteps (run))
        return fail (*f);
    run.tellTheBatch();
    return 0;
}

int assistOnlyCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments)
{
    // --demo takes no files; otherwise exactly one INPUT is needed. With no output file,
    // checkCommandLine refuses --report, --json and --match-loudness here.
    if (o.positional.size() != (o.demo ? 0 : 1))
        return fail ({ kExitUsage, o.demo ? "--assist-only --demo takes no files (add --save-state FILE to keep the result)"
                                          : "--assist-only needs one INPUT file (or --demo)" });
    SingleRun run (o, settings, assignments);
    if (! o.demo)
        run.inputFile = fileArg (o.positional[0]);

    // Each step returns an optional Failure, so the steps can be run in a loop through member
    // pointers, stopping at the first failure.
    for (auto step : { &SingleRun::checkCommandLine, &SingleRun::openInput, &SingleRun::reserveOutputs,
                       &SingleRun::startPlugin, &SingleRun::listenWithAssist })
        if (auto f = (run.*step)())
            return fail (*f);
    // When the result is saved to a state file, the --set lines are not printed.
    if (! run.wantsStateFile())
        run.printAssistSettings();
    // No audio is rendered, so only the state, plot and JSON files that were reserved are written
    // and committed.
    for (auto step : { &SingleRun::writeStateAndPlot, &SingleRun::commitOutputs })
        if (auto f = (run.*step)())
            return fail (*f);
    run.describeStateAndPlot();
    return 0;
}

int settingsOnlyCommand (const Options& o, Settings& settings, const std::vector<Assignment>& assignments)
{
    SingleRun run (o, settings, assignments);
    // Runs without ASSIST and without a render. With --demo, the demonstration source is still
    // opened, and only its name reaches the plot.
    for (auto step : { &SingleRun::checkCommandLine, &SingleRun::openInput, &SingleRun::reserveOutputs,
                       &SingleRun::startPlugin, &SingleRun::writeStateAndPlot, &SingleRun::commitOutputs })
        if (auto f = (run.*step)())
            return fail (*f);
    run.describeStateAndPlot();
    return 0;
}
} // namespace merrow::cli
