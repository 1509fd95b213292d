// merrow-render: renders audio through the built Merrow plug-in the way a DAW
// bounces a track, runs ASSIST on a programme, saves and loads state files,
// and plots the equaliser's response.

#include "AudioFiles.h"
#include "Batch.h"
#include "DemoProgramme.h"
#include "HostSession.h"
#include "Loudness.h"
#include "PluginLocator.h"
#include "Reference.h"
#include "Report.h"
#include "ResponsePlot.h"
#include "Settings.h"
#include "StateFile.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
using namespace merrow::cli;

constexpr int kExitError = 1;     // files, the plug-in, processing
constexpr int kExitUsage = 2;     // the command line: options, parameters, values
constexpr int kExitNoAnswer = 3;  // ASSIST gave no answer

const char* const kUsage =
    "usage: merrow-render [options] INPUT OUTPUT        render INPUT through Merrow into OUTPUT\n"
    "       merrow-render [options] --demo OUTPUT       render the built-in demonstration programme\n"
    "       merrow-render --assist-only [options] INPUT|--demo\n"
    "                                                   run ASSIST and print its settings as --set lines\n"
    "       merrow-render [options] --out-dir DIR FILE...\n"
    "                                                   render every FILE into DIR, several at a time\n"
    "       merrow-render [options] --plot FILE.svg     plot the EQ for the given settings\n"
    "       merrow-render --write-demo FILE             write the demonstration programme, unprocessed\n"
    "       merrow-render --list-parameters             show every parameter, its bind and its values\n"
    "\n"
    "Audio files are WAV (.wav), AIFF (.aif, .aiff) or FLAC (.flac), mono or stereo; the output\n"
    "keeps the input's sample rate and takes its format from its extension.\n"
    "\n"
    "Settings:\n"
    "  --set ID=VALUE        set a parameter by identifier or panel bind, in its own units:\n"
    "                        lLowGain=+3  mode=M/S  l.hpf=40  lHpfFreq=off  osRender=128x  tuneKey=F#\n"
    "                        (repeatable; later ones win)\n"
    "  --load-state FILE     start from a saved state (the plug-in's own state block)\n"
    "  --save-state FILE     save the state after settings and ASSIST\n"
    "\n"
    "Processing:\n"
    "  --live                process in real-time mode (live oversampling) instead of offline\n"
    "  --no-latency-compensation\n"
    "                        keep the plug-in's delay (by default the output lines up with the input)\n"
    "  --bits 16|24|32f      output sample format (default 24; 32f is float, WAV only)\n"
    "  --block N             block size in samples (default 512)\n"
    "  --plugin PATH         the plug-in to host: a .vst3 bundle (default: $MERROW_PLUGIN, else the installed one) or an .lv2 folder\n"
    "\n"
    "Batch:\n"
    "  --out-dir DIR         render each FILE into DIR under its own name\n"
    "  --format wav|aiff|flac\n"
    "                        the outputs' format with --out-dir (default: each input's own)\n"
    "  --jobs N              files rendered at once, one plug-in instance each (default: the cores)\n"
    "\n"
    "Loudness:\n"
    "  --report              print integrated loudness, range, true peak and sample peak of the input\n"
    "                        and the output (and of the whole batch) on standard output\n"
    "  --json FILE           write the same figures, the settings and ASSIST's outcome as JSON\n"
    "  --match-loudness      gain-match the output to the input's integrated loudness, never past\n"
    "                        0 dBTP (the gain is held down and the tool says so)\n"
    "\n"
    "ASSIST:\n"
    "  --assist              run ASSIST on the input first, then render with its result\n"
    "  --assist-only         run ASSIST and print the result as --set lines (or save it with --save-state)\n"
    "  --tempo BPM           host tempo the plug-in sees (sets the listening time: 4 to 12 s; none: 10 s)\n"
    "  --assist-start SEC    where in the input ASSIST starts listening (default 0)\n"
    "  --reference REF       aim ASSIST at a reference master instead of pink noise\n"
    "\n"
    "Other:\n"
    "  --demo                use the built-in demonstration programme as the input\n"
    "  --demo-seconds S      its length (default 10)\n"
    "  --rate HZ             sample rate of the demonstration programme or of a plot without audio\n"
    "                        (default 48000)\n"
    "  --plot FILE.svg       write the EQ curve and phase of both decks as SVG\n"
    "  -q, --quiet           print errors and warnings only\n"
    "  -h, --help            show this text\n"
    "\n"
    "Exit status: 0 done, 1 a file, plug-in or processing error, 2 a command-line error,\n"
    "3 ASSIST gave no answer; with --out-dir, 1 when any file failed. A failed run leaves\n"
    "no output file behind.\n";

struct Options
{
    juce::StringArray positional;
    juce::StringArray sets;
    juce::File plugin;  // none given: PluginLocator finds the installed one
    bool live = false, demo = false, assist = false, assistOnly = false;
    bool compensate = true, quiet = false, listParameters = false;
    int block = 512;
    SampleFormat sampleFormat;
    double demoSeconds = 10.0;
    std::optional<double> rate;
    std::optional<double> tempo;
    double assistStart = 0.0;
    juce::File loadState, saveState, plot, writeDemo;
    juce::File outDir, json, reference;
    std::optional<FileKind> format;
    std::optional<int> jobs;
    bool report = false, matchLoudness = false;
    int batchItem = -1;  // a batch worker: the index of its one file
    int batchParent = -1;  // and the process that started it
};

struct Failure
{
    int code;
    juce::String message;
};

bool quietMode = false;

void info (const juce::String& line)
{
    if (! quietMode)
        std::cerr << "merrow-render: " << line << std::endl;
}

void warn (const juce::String& line) { std::cerr << "merrow-render: warning: " << line << std::endl; }

juce::File fileArg (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// The --json path, checked before anything is written: never a file the run
// reads, never one it writes, never an existing audio file. A forgotten
// report path makes the shell hand the first audio file over as the report;
// writing the report there would destroy that file.
std::optional<Failure> checkReportPath (const juce::File& report, const std::vector<juce::File>& inputs,
                                        const std::vector<juce::File>& outputs)
{
    const auto path = report.getFullPathName();
    for (const auto& in : inputs)
        if (in != juce::File() && mayBeSameFile (report, in))
            return Failure { kExitUsage, "--json " + path + " is the input " + in.getFullPathName()
                                           + ": the report would overwrite it (give the report a name of its own)" };
    for (const auto& out : outputs)
        if (out != juce::File() && mayBeSameFile (report, out))
            return Failure { kExitUsage, "--json " + path + " is the output " + out.getFullPathName()
                                           + ": the report would overwrite it (give the report a name of its own)" };
    if (report.existsAsFile() && kindForPath (report) != FileKind::unknown)
        return Failure { kExitUsage, "--json " + path + " is an audio file: the report would overwrite it (give the report a name of its own)" };
    return std::nullopt;
}

std::optional<Failure> parseOptions (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        juce::String a = juce::String::fromUTF8 (argv[i]);
        juce::String inlineValue;
        bool hasInline = false;
        if (a.startsWith ("--") && a.containsChar ('='))
        {
            inlineValue = a.fromFirstOccurrenceOf ("=", false, false);
            a = a.upToFirstOccurrenceOf ("=", false, false);
            hasInline = true;
        }

        auto value = [&] () -> std::optional<juce::String>
        {
            if (hasInline)
                return inlineValue;
            if (i + 1 < argc)
                return juce::String::fromUTF8 (argv[++i]);
            return std::nullopt;
        };
        auto number = [&] (double lo, double hi) -> std::optional<double>
        {
            const auto v = value();
            if (! v.has_value())
                return std::nullopt;
            const auto n = parseStrictNumber (*v);
            if (! n.has_value() || *n < lo || *n > hi)
                return std::nullopt;
            return n;
        };
        auto needs = [&] (const juce::String& what) { return Failure { kExitUsage, a + " needs " + what }; };

        if (a == "-h" || a == "--help")
        {
            std::cout << kUsage;
            std::exit (0);
        }
        else if (a == "--set")
        {
            const auto v = value();
            if (! v.has_value())
                return needs ("ID=VALUE");
            o.sets.add (*v);
        }
        else if (a == "--plugin")
        {
            const auto v = value();
            if (! v.has_value())
                return needs ("a path");
            o.plugin = fileArg (*v);
        }
        else if (a == "--load-state" || a == "--save-state" || a == "--plot" || a == "--write-demo")
        {
            const auto v = value();
            if (! v.has_value() || v->isEmpty())
                return needs ("a file");
            (a == "--load-state" ? o.loadState : a == "--save-state" ? o.saveState : a == "--plot" ? o.plot : o.writeDemo) = fileArg (*v);
        }
        else if (a == "--out-dir" || a == "--json" || a == "--reference")
        {
            const auto v = value();
            if (! v.has_value() || v->isEmpty())
                return needs (a == "--out-dir" ? "a folder" : "a file");
            (a == "--out-dir" ? o.outDir : a == "--json" ? o.json : o.reference) = fileArg (*v);
        }
        else if (a == "--format")
        {
            const auto v = value();
            const auto kind = v.has_value() ? kindForPath (juce::File ("/x." + v->trim().toLowerCase())) : FileKind::unknown;
            if (kind == FileKind::unknown)
                return needs ("wav, aiff or flac");
            o.format = kind;
        }
        else if (a == "--jobs")
        {
            const auto n = number (1, 64);
            if (! n.has_value() || *n != std::floor (*n))
                return needs ("a whole number from 1 to 64");
            o.jobs = (int) *n;
        }
        else if (a == "--batch-item")
        {
            const auto n = number (0, 1.0e6);
            if (! n.has_value() || *n != std::floor (*n))
                return needs ("an index");
            o.batchItem = (int) *n;
        }
        else if (a == "--batch-parent")
        {
            const auto n = number (1, 4194304);
            if (! n.has_value() || *n != std::floor (*n))
                return needs ("a process id");
            o.batchParent = (int) *n;
        }
        else if (a == "--bits")
        {
            const auto v = value();
            const auto f = v.has_value() ? parseSampleFormat (*v) : std::nullopt;
            if (! f.has_value())
                return needs ("16, 24 or 32f");
            o.sampleFormat = *f;
        }
        else if (a == "--block")
        {
            const auto n = number (16, 16384);
            if (! n.has_value() || *n != std::floor (*n))
                return needs ("a whole number of samples from 16 to 16384");
            o.block = (int) *n;
        }
        else if (a == "--demo-seconds")
        {
            const auto n = number (1, 600);
            if (! n.has_value())
                return needs ("a length from 1 to 600 seconds");
            o.demoSeconds = *n;
        }
        else if (a == "--rate")
        {
            const auto n = number (8000, 384000);
            if (! n.has_value())
                return needs ("a sample rate from 8000 to 384000 Hz");
            o.rate = *n;
        }
        else if (a == "--tempo")
        {
            const auto n = number (20, 999);
            if (! n.has_value())
                return needs ("a tempo from 20 to 999 BPM");
            o.tempo = *n;
        }
        else if (a == "--assist-start")
        {
            const auto n = number (0, 1.0e7);
            if (! n.has_value())
                return needs ("a time in seconds");
            o.assistStart = *n;
        }
        else if (hasInline)
            return Failure { kExitUsage, "unknown option " + a + " (or it takes no value)" };
        else if (a == "--live") o.live = true;
        else if (a == "--offline") o.live = false;
        else if (a == "--demo") o.demo = true;
        else if (a == "--assist") o.assist = true;
        else if (a == "--assist-only") o.assistOnly = true;
        else if (a == "--no-latency-compensation") o.compensate = false;
        else if (a == "--latency-compensation") o.compensate = true;
        else if (a == "-q" || a == "--quiet") o.quiet = true;
        else if (a == "--list-parameters") o.listParameters = true;
        else if (a == "--report") o.report = true;
        else if (a == "--match-loudness") o.matchLoudness = true;
        else if (a.startsWith ("-") && a.length() > 1)
            return Failure { kExitUsage, "unknown option " + a + " (--help lists them)" };
        else
            o.positional.add (a);
    }
    return std::nullopt;
}

void listParameters (const Settings& settings)
{
    const auto& table = settings.table();
    std::cout << juce::String ("identifier").paddedRight (' ', 18) << juce::String ("bind").paddedRight (' ', 19)
              << juce::String ("default").paddedRight (' ', 10) << "values\n";
    for (int i = 0; i < table.size(); ++i)
    {
        const auto id = table.idAt (i);
        auto& p = table.at (i);
        const auto def = settings.format (i, p.convertFrom0to1 (p.getDefaultValue()));
        auto bind = settings.bindOf (id);
        if (bind.isEmpty())
            bind = "-";
        auto values = settings.describe (i);
        if (id == "assist_run")
            values = "(momentary trigger: use --assist)";
        std::cout << id.paddedRight (' ', 18) << bind.paddedRight (' ', 19) << def.paddedRight (' ', 10) << values << "\n";
    }
}

// Applies --set values through the host. LINK goes first: switching it makes
// the plug-in copy the first deck onto the second on its next service tick,
// which must not overwrite second-deck values set on the same command line.
void applySettings (HostSession& session, const std::vector<Assignment>& assignments)
{
    const Assignment* link = nullptr;
    for (const auto& a : assignments)
        if (a.id == "link")
            link = &a;

    if (link != nullptr && std::abs (session.value ("link") - link->value) > 0.5f)
    {
        session.set (link->index, link->value);
        session.processSilence();
        HostSession::pump (350);
    }

    for (const auto& a : assignments)
        if (a.id != "link")
            session.set (a.index, a.value);
    session.processSilence();
    HostSession::pump (30);

    const auto& settings = session.settings();
    juce::StringArray checked;
    for (auto it = assignments.rbegin(); it != assignments.rend(); ++it)
    {
        if (checked.contains (it->id))
            continue;
        checked.add (it->id);
        const float now = session.value (it->index);
        if (settings.format (it->index, now) != settings.format (it->index, it->value))
            warn (it->id + " reads " + settings.format (it->index, now) + " in the plug-in, not " + settings.format (it->index, it->value));
    }

    if (session.value ("link") >= 0.5f)
    {
        juce::StringArray followers;
        for (const auto& a : assignments)
            if (a.id.startsWith ("r") && a.id != "response")
                followers.addIfNotAlreadyThere (a.id);
        if (! followers.isEmpty())
            warn ("LINK is on, so the second deck runs on the first deck's settings: "
                  + followers.joinIntoString (", ") + " take effect only with --set link=off");
    }
}

juce::String describeChannels (int channels) { return channels == 1 ? "mono" : "stereo"; }

class ProgressBar
{
public:
    ProgressBar (bool wanted, double seconds) : enabled (wanted && seconds >= 5.0 && ::isatty (STDERR_FILENO) == 1), total (seconds) {}

    void update (double done)
    {
        if (! enabled)
            return;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastDraw < 100.0)
            return;
        lastDraw = now;
        const double fraction = juce::jlimit (0.0, 1.0, done / total);
        const int width = 30;
        const int filled = (int) std::lround (fraction * width);
        juce::String bar = "\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled) + "] "
                         + juce::String ((int) std::lround (fraction * 100)).paddedLeft (' ', 3) + "%  "
                         + juce::String (done, 1) + " / " + juce::String (total, 1) + " s";
        std::cerr << bar << std::flush;
        drawn = true;
    }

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

struct RenderResult
{
    int latency = 0;
    double seconds = 0.0;
    juce::int64 clipped = 0;
    std::optional<LoudnessFigures> input, output;  // output: as written, after any match gain
    LoudnessBlocks inputBlocks, outputBlocks;
    std::optional<GainMatch> match;
};

bool wantsLoudness (const Options& o) { return o.report || o.json != juce::File() || o.matchLoudness; }

// --match-loudness, second pass: the rendered audio (a float file) is copied
// into the output with the gain, and measured again as written.
std::optional<Failure> writeWithGain (PendingFile& scratch, PendingFile& out, SampleFormat format, double gainDb,
                                      int channels, RenderResult& result, bool keepBlocks)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (scratch.temporary()), true));
    if (reader == nullptr)
        return Failure { kExitError, "can't read back the rendered audio for --match-loudness" };

    juce::String error;
    AudioFileWriter writer;
    if (! writer.open (out, kindForPath (out.target()), reader->sampleRate, channels, format, error))
        return Failure { kExitError, error };

    LoudnessMeter meter (channels, reader->sampleRate, keepBlocks);
    const auto gain = (float) juce::Decibels::decibelsToGain (gainDb, -1000.0);
    constexpr int kBlock = 8192;
    juce::AudioBuffer<float> buffer (channels, kBlock);
    for (juce::int64 at = 0; at < reader->lengthInSamples; at += kBlock)
    {
        const int n = (int) std::min<juce::int64> (kBlock, reader->lengthInSamples - at);
        reader->read (&buffer, 0, n, at, true, channels > 1);
        buffer.applyGain (0, n, gain);
        meter.add (buffer, 0, n);
        if (! writer.write (buffer, 0, n))
            return Failure { kExitError, "can't write " + out.target().getFullPathName() + " (disk full?)" };
    }
    result.clipped = writer.clippedSamples();
    if (! writer.close (error))
        return Failure { kExitError, "can't write " + out.target().getFullPathName() + ": " + error };
    result.output = meter.figures();
    result.outputBlocks = meter.blocks();
    return std::nullopt;
}

std::optional<Failure> render (HostSession& session, AudioSource& source, PendingFile& out, SampleFormat format,
                               const Options& o, RenderResult& result)
{
    juce::String error;
    const bool measure = wantsLoudness (o);
    const bool keepBlocks = o.batchItem >= 0;
    const int channels = source.channels();
    const double rate = source.sampleRate();

    // With --match-loudness the render goes to a float file first: the gain
    // is known only once the whole output has been measured.
    PendingFile scratch;
    AudioFileWriter writer;
    if (o.matchLoudness)
    {
        if (! scratch.reserve (out.target(), error)
            || ! writer.open (scratch, FileKind::wav, rate, channels, SampleFormat { 32, true }, error))
            return Failure { kExitError, error };
    }
    else if (! writer.open (out, kindForPath (out.target()), rate, channels, format, error))
        return Failure { kExitError, error };

    std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
    if (measure)
    {
        inputMeter = std::make_unique<LoudnessMeter> (channels, rate, keepBlocks);
        outputMeter = std::make_unique<LoudnessMeter> (channels, rate, keepBlocks);
        if (! inputMeter->isValid() || ! outputMeter->isValid())
            return Failure { kExitError, "the loudness meter can't measure at " + juce::String (rate) + " Hz" };
    }

    session.setTempo (o.tempo);
    session.prepare (! o.live);
    session.settleAfterPrepare();
    const int latency = session.latency();
    result.latency = latency;

    const auto total = source.length();
    const juce::int64 delay = o.compensate ? latency : 0;
    const auto feedTotal = total + delay;

    juce::AudioBuffer<float> buffer (channels, session.blockSize());
    ProgressBar progress (! o.quiet && o.batchItem < 0, (double) total / rate);
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    double lastReport = startMs;

    for (juce::int64 fed = 0; fed < feedTotal;)
    {
        const int n = (int) std::min<juce::int64> (session.blockSize(), feedTotal - fed);
        source.read (buffer, fed, n);
        if (inputMeter != nullptr && fed < total)
            inputMeter->add (buffer, 0, (int) std::min<juce::int64> (n, total - fed));
        session.process (buffer, n);

        // Output sample k comes from input sample k: the first `delay`
        // samples the plug-in returns are its latency and are dropped.
        const int skip = (int) juce::jlimit<juce::int64> (0, n, delay - fed);
        if (outputMeter != nullptr)
            outputMeter->add (buffer, skip, n - skip);
        if (! writer.write (buffer, skip, n - skip))
        {
            progress.finish();
            return Failure { kExitError, "can't write " + out.target().getFullPathName() + " (disk full?)" };
        }
        fed += n;
        const double done = (double) juce::jmax<juce::int64> (0, fed - delay) / rate;
        progress.update (done);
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
        result.match = matchGain (*result.input, *result.output);
        if (auto f = writeWithGain (scratch, out, format, result.match->possible ? result.match->appliedDb : 0.0,
                                    channels, result, keepBlocks))
            return f;
    }
    result.seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    return std::nullopt;
}

int fail (const Failure& f)
{
    std::cerr << "merrow-render: " << f.message << std::endl;
    return f.code;
}

// The plug-in's own ASSIST line, taken apart for the JSON record.
AssistRecord assistRecordFrom (const AssistReport& report)
{
    AssistRecord r;
    const auto body = report.line.fromFirstOccurrenceOf ("]: ", false, false);
    r.line = body;
    auto& o = r.outcome;
    o.ok = true;
    o.lowsVsMidsDb = body.fromFirstOccurrenceOf ("LOWS ", false, false).getFloatValue();
    o.highsVsMidsDb = body.fromFirstOccurrenceOf ("HIGHS ", false, false).getFloatValue();
    o.lowShelfDb = report.lowShelfDb;
    o.highShelfDb = report.highShelfDb;
    const auto lowPart = body.fromFirstOccurrenceOf ("low shelf ", false, false).upToFirstOccurrenceOf (",", false, false);
    const auto highPart = body.fromFirstOccurrenceOf ("high shelf ", false, false);
    o.lowClamped = lowPart.contains ("clamped");
    o.highClamped = highPart.contains ("clamped");
    r.decks = report.decks;
    return r;
}

// --out-dir without --batch-item: plans the outputs, checks what every file
// shares, and runs one worker per file.
int runBatchCommand (const Options& o, int argc, char** argv)
{
    if (o.demo || o.assistOnly || o.saveState != juce::File() || o.plot != juce::File())
        return fail ({ kExitUsage, "--out-dir renders files; it doesn't go with --demo, --assist-only, --save-state or --plot" });
    if (o.positional.isEmpty())
        return fail ({ kExitUsage, "--out-dir needs at least one input FILE" });
    if (o.outDir.existsAsFile())
        return fail ({ kExitError, "can't write into " + o.outDir.getFullPathName() + ": it is not a folder" });

    std::vector<BatchFile> files;
    juce::String why;
    if (! planBatch (o.positional, o.outDir, o.format, files, why))
        return fail ({ kExitUsage, why });
    for (const auto& f : files)
    {
        const auto kind = kindForPath (f.output);
        if (kind != FileKind::unknown && ! canHold (kind, o.sampleFormat, why))
            return fail ({ kExitUsage, why });
    }
    if (o.json != juce::File())
    {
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
        if (made.failed() || ! o.outDir.isDirectory())
            return fail ({ kExitError, "can't make the folder " + o.outDir.getFullPathName() + ": " + made.getErrorMessage() });
    }

    // What every file shares is checked once, here.
    if (o.loadState != juce::File() && ! readStateFileForVst3 (o.loadState, why).has_value())
        return fail ({ kExitError, why });
    if (o.reference != juce::File() && openAudioFile (o.reference, why) == nullptr)
        return fail ({ kExitError, "the reference: " + why });

    PendingFile jsonOut;
    if (o.json != juce::File() && ! jsonOut.reserve (o.json, why))
        return fail ({ kExitError, why });

    BatchRun run;
    run.jobs = std::min (o.jobs.value_or (defaultJobs()), (int) files.size());
    run.progressBar = ! o.quiet && ::isatty (STDERR_FILENO) == 1;
    for (int i = 1; i < argc; ++i)
        run.arguments.emplace_back (argv[i]);
    // Every worker hosts the plug-in the batch found when it started, even
    // if the program's own file is replaced meanwhile (where the installed
    // plug-in is looked for depends on where the program lives).
    if (o.plugin == juce::File())
        if (const auto search = locatePlugin (PluginLocatorInputs::current()); search.plugin != juce::File())
            run.arguments.insert (run.arguments.end(), { "--plugin", search.plugin.getFullPathName().toStdString() });
    run.onFinished = [&] (const BatchResult& r, int finished, int total)
    {
        const auto counter = "[" + juce::String (finished) + "/" + juce::String (total) + "] ";
        const auto name = r.file.input.getFileName();
        for (const auto& m : r.messages)
            std::cerr << "merrow-render: " << (m.startsWith ("warning: ") ? "warning: " + name + ": " + m.substring (9)
                                                                           : name + ": " + m) << std::endl;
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
            objects.push_back (fileJson (fr));
        }
        else
        {
            audio += r.audioSeconds;
            if (r.measured)
            {
                e.input = r.input;
                e.output = r.output;
                batchIn.add (r.input, r.inputBlocks);
                batchOut.add (r.output, r.outputBlocks);
            }
            objects.push_back (r.json.empty() ? std::string ("{}") : r.json);
        }
        entries.push_back (e);
    }

    const int done = (int) results.size() - failed;
    const auto summary = juce::String ((int) results.size()) + " files: " + juce::String (done) + " rendered, "
                       + juce::String (failed) + " failed; " + fixed (audio, 1) + " s of audio in " + fixed (wall, 1)
                       + " s with " + juce::String (run.jobs) + " job" + (run.jobs == 1 ? "" : "s") + ": "
                       + fixed (done / std::max (wall, 1e-9), 3) + " files/s, " + fixed (audio / std::max (wall, 1e-9), 1)
                       + " audio s/s";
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
    if (batchIn.count() > 0)
    {
        figures.input = batchIn.figures();
        figures.output = batchOut.figures();
    }

    if (o.report)
    {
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
        if (! jsonOut.writeBytes (text.data(), text.size(), why) || ! jsonOut.commit (why))
            return fail ({ kExitError, why });
    }
    return failed > 0 ? kExitError : 0;
}

int run (int argc, char** argv)
{
    Options o;
    if (auto f = parseOptions (argc, argv, o))
        return fail (*f);
    quietMode = o.quiet;

    merrow::host::ParameterTable table;
    Settings settings (table);

    if (o.listParameters)
    {
        listParameters (settings);
        return 0;
    }

    std::vector<Assignment> assignments;
    for (const auto& s : o.sets)
    {
        juce::String error;
        const auto a = settings.parse (s, error);
        if (! a.has_value())
            return fail ({ kExitUsage, error });
        assignments.push_back (*a);
    }

    // --write-demo: the programme itself, nothing else.
    if (o.writeDemo != juce::File())
    {
        if (o.demoSeconds * o.rate.value_or (48000.0) > 5.0e7)
            return fail ({ kExitUsage, "the demonstration programme is held in memory: keep --demo-seconds times --rate under 50 million samples" });
        if (! o.positional.isEmpty() || o.demo || o.assist || o.assistOnly || o.plot != juce::File() || o.saveState != juce::File())
            return fail ({ kExitUsage, "--write-demo writes the programme only; use --demo to process it" });
        const auto kind = kindForPath (o.writeDemo);
        juce::String why;
        if (kind == FileKind::unknown)
            return fail ({ kExitError, "unsupported output format \"" + o.writeDemo.getFileExtension() + "\" for "
                                         + o.writeDemo.getFullPathName() + " (use .wav, .aif, .aiff or .flac)" });
        if (! canHold (kind, o.sampleFormat, why))
            return fail ({ kExitUsage, why });
        PendingFile out;
        if (! out.reserve (o.writeDemo, why))
            return fail ({ kExitError, why });
        const double rate = o.rate.value_or (48000.0);
        auto source = makeBufferSource (makeDemoProgramme (rate, o.demoSeconds), rate);
        AudioFileWriter writer;
        juce::AudioBuffer<float> all (2, (int) source->length());
        source->read (all, 0, all.getNumSamples());
        if (! writer.open (out, kind, rate, 2, o.sampleFormat, why) || ! writer.write (all, 0, all.getNumSamples())
            || ! writer.close (why) || ! out.commit (why))
            return fail ({ kExitError, why.isNotEmpty() ? why : "can't write " + o.writeDemo.getFullPathName() });
        info ("wrote " + juce::String (o.demoSeconds, 1) + " s of the demonstration programme to " + out.target().getFullPathName());
        return 0;
    }

    if (o.outDir == juce::File() && (o.format.has_value() || o.jobs.has_value() || o.batchItem >= 0))
        return fail ({ kExitUsage, "--format and --jobs go with --out-dir" });
    if (o.reference != juce::File() && ! (o.assist || o.assistOnly))
        return fail ({ kExitUsage, "--reference aims ASSIST: use it with --assist or --assist-only" });
    if (o.assist && o.assistOnly)
        return fail ({ kExitUsage, "use either --assist (then render) or --assist-only" });
    if (o.outDir != juce::File() && o.batchItem < 0)
        return runBatchCommand (o, argc, argv);

    // What to do with which files.
    const bool wantsPlot = o.plot != juce::File();
    const bool wantsState = o.saveState != juce::File();
    const bool worker = o.batchItem >= 0;
    juce::File inputFile, outputFile;

    if (worker)
    {
        // One file of a batch: its input and the output planned for it.
        quietMode = true;
        if (o.batchParent > 0)
            stopWithParent (o.batchParent);
        std::vector<BatchFile> files;
        juce::String why;
        if (! planBatch (o.positional, o.outDir, o.format, files, why) || o.batchItem >= (int) files.size())
            return fail ({ kExitUsage, why.isNotEmpty() ? why : "no such file in the batch" });
        inputFile = files[(size_t) o.batchItem].input;
        outputFile = files[(size_t) o.batchItem].output;
    }
    else if (o.assistOnly)
    {
        if (o.positional.size() != (o.demo ? 0 : 1))
            return fail ({ kExitUsage, o.demo ? "--assist-only --demo takes no files (add --save-state FILE to keep the result)"
                                              : "--assist-only needs one INPUT file (or --demo)" });
        if (! o.demo)
            inputFile = fileArg (o.positional[0]);
    }
    else
    {
        const int expected = o.demo ? 1 : 2;
        if (o.positional.size() == expected)
        {
            if (! o.demo)
                inputFile = fileArg (o.positional[0]);
            outputFile = fileArg (o.positional[expected - 1]);
        }
        else if (o.positional.isEmpty() && ! o.demo && ! o.assist && (wantsPlot || wantsState))
        {
            // Settings only: a plot or a state file.
        }
        else if (o.positional.isEmpty() && ! o.demo && ! o.assist)
        {
            std::cerr << kUsage;
            return kExitUsage;
        }
        else if (o.positional.size() < expected)
            return fail ({ kExitUsage, "missing OUTPUT file (usage: merrow-render [options] "
                                           + juce::String (o.demo ? "--demo OUTPUT" : "INPUT OUTPUT") + ")" });
        else
            return fail ({ kExitUsage, "too many files: " + o.positional.joinIntoString (" ") });
    }

    if (o.demoSeconds * o.rate.value_or (48000.0) > 5.0e7)
        return fail ({ kExitUsage, "the demonstration programme is held in memory: keep --demo-seconds times --rate under 50 million samples" });

    if (outputFile == juce::File() && (wantsLoudness (o)))
        return fail ({ kExitUsage, "--report, --json and --match-loudness measure a render: give an OUTPUT (or --out-dir)" });

    if (o.rate.has_value() && inputFile != juce::File())
        return fail ({ kExitUsage, "--rate sets the rate of --demo or of a plot without audio; an input file keeps its own" });

    // The output format, before anything is read or loaded.
    if (outputFile != juce::File())
    {
        const auto kind = kindForPath (outputFile);
        juce::String why;
        if (kind == FileKind::unknown)
            return fail ({ kExitError, "unsupported output format \"" + outputFile.getFileExtension() + "\" for "
                                         + outputFile.getFullPathName() + " (use .wav, .aif, .aiff or .flac)" });
        if (! canHold (kind, o.sampleFormat, why))
            return fail ({ kExitUsage, why });
    }

    // The input.
    std::unique_ptr<AudioSource> source;
    juce::String sourceName;
    if (inputFile != juce::File())
    {
        juce::String error;
        source = openAudioFile (inputFile, error);
        if (source == nullptr)
            return fail ({ kExitError, error });
        sourceName = inputFile.getFileName();
    }
    else if (o.demo)
    {
        const double rate = o.rate.value_or (48000.0);
        source = makeBufferSource (makeDemoProgramme (rate, o.demoSeconds), rate);
        sourceName = "demonstration programme";
    }

    // Every output: never the input, never twice the same file, and a place
    // to write it before any work is done.
    struct Target { juce::File file; const char* what; };
    std::vector<Target> targets;
    if (outputFile != juce::File()) targets.push_back ({ outputFile, "the output" });
    if (wantsState) targets.push_back ({ o.saveState, "the state file" });
    if (wantsPlot) targets.push_back ({ o.plot, "the plot" });
    if (o.json != juce::File() && ! worker) targets.push_back ({ o.json, "the JSON file" });
    if (o.json != juce::File() && ! worker)
        if (auto f = checkReportPath (o.json, { inputFile, o.loadState, o.reference }, { outputFile, o.saveState, o.plot }))
            return fail (*f);

    for (size_t i = 0; i < targets.size(); ++i)
    {
        if (inputFile != juce::File() && mayBeSameFile (targets[i].file, inputFile))
            return fail ({ kExitError, juce::String (targets[i].what) + " " + targets[i].file.getFullPathName()
                                         + " would overwrite the input " + inputFile.getFullPathName() });
        for (size_t j = 0; j < i; ++j)
            if (mayBeSameFile (targets[i].file, targets[j].file))
                return fail ({ kExitUsage, juce::String (targets[j].what) + " and " + targets[i].what + " are the same file: "
                                             + targets[i].file.getFullPathName() });
    }

    PendingFile audioOut, stateOut, plotOut, jsonOut;
    {
        juce::String error;
        if (o.json != juce::File() && ! worker && ! jsonOut.reserve (o.json, error))
            return fail ({ kExitError, error });
        if (outputFile != juce::File() && ! audioOut.reserve (outputFile, error))
            return fail ({ kExitError, error });
        if (wantsState && ! stateOut.reserve (o.saveState, error))
            return fail ({ kExitError, error });
        if (wantsPlot && ! plotOut.reserve (o.plot, error))
            return fail ({ kExitError, error });
    }

    // The reference for ASSIST.
    std::unique_ptr<AudioSource> referenceSource;
    if (o.reference != juce::File())
    {
        juce::String error;
        referenceSource = openAudioFile (o.reference, error);
        if (referenceSource == nullptr)
            return fail ({ kExitError, "the reference: " + error });
    }

    // The state to start from.
    std::optional<juce::MemoryBlock> startState;
    if (o.loadState != juce::File())
    {
        juce::String error;
        startState = readStateFileForVst3 (o.loadState, error);
        if (! startState.has_value())
            return fail ({ kExitError, error });
    }

    // The plug-in.
    const double rate = source != nullptr ? source->sampleRate() : o.rate.value_or (48000.0);
    const int channels = source != nullptr ? source->channels() : 2;
    HostSession session (settings);
    if (o.plugin == juce::File())
    {
        const auto search = locatePlugin (PluginLocatorInputs::current());
        if (search.plugin == juce::File())
            return fail ({ kExitError, search.error });
        o.plugin = search.plugin;
    }
    {
        juce::String error;
        if (! session.load (o.plugin, rate, o.block, channels, error))
            return fail ({ kExitError, error });
    }
    if ((startState.has_value() || wantsState) && ! session.isVst3())
        return fail ({ kExitUsage, "state files need the VST3 plug-in (this is " + session.formatName() + ")" });

    session.setTempo (o.tempo);
    session.prepare (! o.live);
    if (startState.has_value())
        session.setHostState (*startState);
    applySettings (session, assignments);

    // ASSIST.
    std::optional<AssistRecord> assistRecord;
    if (o.assist || o.assistOnly)
    {
        AssistRequest request;
        request.tempoBpm = o.tempo;
        request.startSeconds = o.assistStart;
        if (o.assistStart * rate >= (double) source->length())
            return fail ({ kExitUsage, "--assist-start " + juce::String (o.assistStart) + " s is past the end of the input ("
                                         + juce::String ((double) source->length() / rate, 2) + " s)" });

        info ("ASSIST is listening to " + sourceName + " for " + juce::String (assistListeningSeconds (o.tempo), 1) + " s"
              + (o.tempo.has_value() ? " (" + juce::String (*o.tempo) + " BPM)" : juce::String())
              + (referenceSource != nullptr ? " against the reference " + o.reference.getFileName() : juce::String()));
        AssistReport report;
        if (referenceSource != nullptr)
        {
            const auto aimed = runReferenceAssist (session, *source, *referenceSource, o.reference.getFileName(), request);
            if (! aimed.ok)
                return fail ({ aimed.answered ? kExitNoAnswer : kExitError, aimed.failure });
            const auto& r = aimed.record;
            // The two readings side by side, then the suggestion in the
            // plug-in's own form.
            info (juce::String ("region figures    reference        mix"));
            info ("  LOWS vs MIDS  " + juce::String (signedFixed (r.referenceLows, 2)).paddedLeft (' ', 9) + " dB"
                  + juce::String (signedFixed (r.mixLows, 2)).paddedLeft (' ', 9) + " dB");
            info ("  HIGHS vs MIDS " + juce::String (signedFixed (r.referenceHighs, 2)).paddedLeft (' ', 9) + " dB"
                  + juce::String (signedFixed (r.mixHighs, 2)).paddedLeft (' ', 9) + " dB");
            std::cerr << "merrow-render: ASSIST against the reference: " << r.line << std::endl;
            report.ok = true;
            report.line = r.line;
            report.lowShelfDb = r.outcome.lowShelfDb;
            report.highShelfDb = r.outcome.highShelfDb;
            report.decks = r.decks;
            report.looped = aimed.looped;
            assistRecord = r;
        }
        else
        {
            report = runAssist (session, *source, request);
            if (! report.ok)
                return fail ({ report.answered ? kExitNoAnswer : kExitError, report.failure });
            assistRecord = assistRecordFrom (report);
        }
        if (report.looped)
            info ("the input is shorter than the listening time; ASSIST heard it looped");

        const juce::String decks = report.decks == 2 ? "both decks" : "the first deck";
        info ("ASSIST result applied to " + decks + ": low shelf " + settings.format (table.indexOf ("lLowGain"), session.value ("lLowGain"))
              + " dB, high shelf " + settings.format (table.indexOf ("lHighGain"), session.value ("lHighGain"))
              + " dB, OUTPUT 0 dB, AUTO on");

        if (o.assistOnly && ! wantsState)
        {
            juce::StringArray ids;
            for (int d = 0; d < report.decks; ++d)
            {
                const juce::String p = d == 0 ? "l" : "r";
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
    }

    // The render.
    RenderResult rendered;
    if (outputFile != juce::File())
    {
        if (auto f = render (session, *source, audioOut, o.sampleFormat, o, rendered))
            return fail (*f);
    }

    // The state file: the plug-in's own block.
    if (wantsState)
    {
        const auto block = pluginBlockFromVst3HostState (session.hostState());
        juce::String error;
        if (! block.has_value())
            return fail ({ kExitError, "the plug-in returned no state block" });
        if (! stateOut.writeBytes (block->getData(), block->getSize(), error))
            return fail ({ kExitError, error });
    }

    // The plot.
    if (wantsPlot)
    {
        auto plot = plotSettingsFrom ([&] (const juce::String& id) { return session.value (id); }, rate, o.live);
        plot.source = sourceName;
        const auto svg = responseSvg (plot).toStdString();
        juce::String error;
        if (! plotOut.writeBytes (svg.data(), svg.size(), error))
            return fail ({ kExitError, error });
    }

    // The figures: the report, the JSON record, and a worker's lines for
    // its batch.
    FileRecord record;
    if (outputFile != juce::File())
    {
        record.input = inputFile != juce::File() ? inputFile.getFullPathName() : sourceName;
        record.output = audioOut.target().getFullPathName();
        record.seconds = (double) source->length() / rate;
        record.sampleRate = rate;
        record.channels = channels;
        record.latency = rendered.latency;
        record.inputLoudness = rendered.input;
        record.outputLoudness = rendered.output;
        record.match = rendered.match;
        record.assist = assistRecord;
        for (int i = 0; i < table.size(); ++i)
            if (table.idAt (i) != "assist_run")
                record.settings.emplace_back (table.idAt (i), settings.format (i, session.value (i)));

        if (rendered.match.has_value())
        {
            const auto& m = *rendered.match;
            if (! m.possible)
                warn ("--match-loudness: the input or the output has no integrated loudness (silence); no gain applied");
            else if (m.limited)
                warn ("--match-loudness: " + juce::String (describeMatch (m)));
            else
                info ("--match-loudness: applied " + juce::String (describeMatch (m)));
        }
        if (o.json != juce::File() && ! worker)
        {
            const auto text = jsonDocument ({ fileJson (record) }, std::nullopt);
            juce::String error;
            if (! jsonOut.writeBytes (text.data(), text.size(), error))
                return fail ({ kExitError, error });
        }
    }

    // Everything worked: the files appear under their names.
    for (auto* pending : { &audioOut, &stateOut, &plotOut, &jsonOut })
    {
        juce::String error;
        if (pending->isReserved() && ! pending->commit (error))
            return fail ({ kExitError, error });
    }

    if (outputFile != juce::File())
    {
        const double seconds = (double) source->length() / rate;
        const int factor = (int) session.value (o.live ? "osLive" : "osRender");
        info ("rendered " + sourceName + " (" + juce::String (seconds, 2) + " s, " + describeChannels (channels) + ", "
              + juce::String (rate, 0) + " Hz) through " + session.pluginName() + " " + session.formatName() + ", "
              + (o.live ? "live" : "offline") + ", " + (factor == 0 ? juce::String ("no oversampling") : juce::String (1 << factor) + "x oversampling")
              + ", in " + juce::String (rendered.seconds, 2) + " s");
        info ("latency " + juce::String (rendered.latency) + " samples (" + juce::String (1000.0 * rendered.latency / rate, 2) + " ms), "
              + (o.compensate ? "compensated" : "not compensated: the output is late by that much"));
        info ("wrote " + audioOut.target().getFullPathName() + " (" + o.sampleFormat.name() + " " + kindName (kindForPath (outputFile)) + ")");
        if (rendered.clipped > 0)
            warn (juce::String (rendered.clipped) + " samples went past full scale and were clipped in the "
                  + o.sampleFormat.name() + " file (lower OUTPUT, or use --bits 32f)");
    }
    if (wantsState)
        info ("saved the state to " + stateOut.target().getFullPathName());
    if (wantsPlot)
        info ("wrote the response plot to " + plotOut.target().getFullPathName());

    if (o.report && ! worker)
    {
        ReportEntry e;
        e.name = sourceName;
        e.input = rendered.input;
        e.output = rendered.output;
        e.match = rendered.match;
        std::cout << loudnessReport ({ e }) << std::flush;
    }
    if (o.json != juce::File() && ! worker)
        info ("wrote the figures to " + jsonOut.target().getFullPathName());

    if (worker)
    {
        std::string summary = fixed (record.seconds, 1) + " s in " + fixed (rendered.seconds, 1) + " s";
        if (assistRecord.has_value())
            summary += ", ASSIST low shelf " + fixed (assistRecord->outcome.lowShelfDb, 2) + ", high shelf "
                     + fixed (assistRecord->outcome.highShelfDb, 2);
        if (rendered.match.has_value())
            summary += ", match gain " + (rendered.match->possible ? signedFixed (rendered.match->appliedDb, 2) + " dB" : std::string ("none"))
                     + (rendered.match->limited ? " (held down by the true peak)" : "");
        if (rendered.clipped > 0)
            summary += ", " + std::to_string (rendered.clipped) + " samples clipped";
        WorkerReport::line ("seconds", fixed (record.seconds, 6));
        WorkerReport::line ("summary", summary);
        if (rendered.input.has_value() && rendered.output.has_value())
        {
            WorkerReport::line ("loudness", "input " + figuresToText (*rendered.input));
            WorkerReport::line ("loudness", "output " + figuresToText (*rendered.output));
            WorkerReport::line ("blocks", "input " + blocksToText (rendered.inputBlocks));
            WorkerReport::line ("blocks", "output " + blocksToText (rendered.outputBlocks));
        }
        WorkerReport::line ("json", fileJson (record));
    }
    return 0;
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
