/*
 * Holds the command-line surface: the usage text, the stderr message helpers with a process-wide
 * quiet switch, the guard that keeps a JSON report from overwriting audio, and parseOptions, which
 * fills Options from argv. Parsing is a single pass. Each argument is matched first against the
 * options that take a value, then against the plain flags. Any argument not starting with '-'
 * becomes a positional path. Every problem comes back as a Failure carrying its exit code, which
 * the caller prints through fail.
 */
#include "Cli.h"

#include "Settings.h"

#include <cmath>
#include <iostream>

namespace merrow::cli
{
// Printed to standard output by -h and --help.
const char* const kUsage =
    "usage: merrow-render [options] INPUT OUTPUT        render INPUT through Merrow into OUTPUT\n"
    "       merrow-render [options] --demo OUTPUT       render the built-in demonstration programme\n"
    "       merrow-render --assist-only [options] INPUT|--demo\n"
    "                                                   run ASSIST and print its settings as --set lines\n"
    "       merrow-render [options] --out-dir DIR FILE...\n"
    "                                                   render every FILE into DIR, several at a time\n"
    "       merrow-render --measure [--json FILE] [--jobs N] FILE...\n"
    "                                                   measure loudness and peaks of every FILE, writing no audio\n"
    "       merrow-render --merge-reports REPORT.json... [--json FILE]\n"
    "                                                   the figures of several JSON reports as one batch\n"
    "       merrow-render [options] --plot FILE.svg     plot the EQ for the given settings\n"
    "       merrow-render --write-demo FILE             write the demonstration programme, unprocessed\n"
    "       merrow-render --list-parameters             show every parameter, its bind and its values\n"
    "       merrow-render --list-presets                show the factory presets\n"
    "\n"
    "Audio files are WAV (.wav), AIFF (.aif, .aiff) or FLAC (.flac), mono or stereo; the output\n"
    "keeps the input's sample rate and takes its format from its extension.\n"
    "\n"
    "Settings:\n"
    "  --preset NAME         start from a factory preset (--list-presets; --load-state and --set apply after it)\n"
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
    "  --jobs N              files rendered (or measured) at once, one plug-in instance each\n"
    "                        (default: the CPUs this process may use)\n"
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

namespace
{
// Set by setQuiet and read only by info.
bool quietMode = false;
} // namespace

void setQuiet (bool quiet) { quietMode = quiet; }

// All messages go to standard error, leaving standard output to --report and to the worker lines
// the batch reads.
void info (const juce::String& line)
{
    if (! quietMode)
        std::cerr << "merrow-render: " << line << std::endl;
}

// Warnings ignore --quiet.
void warn (const juce::String& line) { std::cerr << "merrow-render: warning: " << line << std::endl; }

// Never suppressed; returning the code lets callers write return fail (...).
int fail (const Failure& f)
{
    std::cerr << "merrow-render: " << f.message << std::endl;
    return f.code;
}

// Relative paths are resolved against the current directory; an absolute path is taken as it is.
juce::File fileArg (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// Any one of the three needs loudness measured.
bool wantsLoudness (const Options& o) { return o.report || o.json != juce::File() || o.matchLoudness; }

std::vector<juce::File> positionalFiles (const Options& o)
{
    std::vector<juce::File> files;
    for (const auto& path : o.positional)
        files.push_back (fileArg (path));
    return files;
}

// Returns nothing when no report was asked for, or when the checks pass and out now holds the
// reservation. Only the given reads are checked; no outputs are passed.
std::optional<Failure> reserveReport (const Options& o, const std::vector<juce::File>& reads, PendingFile& out)
{
    if (o.json == juce::File())
        return std::nullopt;
    if (auto f = checkReportPath (o.json, reads, {}))
        return f;
    juce::String why;
    if (! out.reserve (o.json, why))
        return Failure { kExitError, why };
    return std::nullopt;
}

// A forgotten report path makes the shell hand the first audio file over as
// the report; writing the report there would destroy that file.
std::optional<Failure> checkReportPath (const juce::File& report, const std::vector<juce::File>& inputs,
                                        const std::vector<juce::File>& outputs)
{
    // Checks each input, then each output, then an existing audio file; the first match is a usage
    // error. mayBeSameFile decides what counts as the same file, and unset File entries are
    // skipped.
    const auto path = report.getFullPathName();
    for (const auto& in : inputs)
        if (in != juce::File() && mayBeSameFile (report, in))
            return Failure { kExitUsage, "--json " + path + " is the input " + in.getFullPathName()
                                           + ": the report would overwrite it (give the report a name of its own)" };
    for (const auto& out : outputs)
        if (out != juce::File() && mayBeSameFile (report, out))
            return Failure { kExitUsage, "--json " + path + " is the output " + out.getFullPathName()
                                           + ": the report would overwrite it (give the report a name of its own)" };
    // An existing file whose extension names an audio kind is refused even when it is neither
    // input nor output; a path that doesn't exist yet passes.
    if (report.existsAsFile() && kindForPath (report) != FileKind::unknown)
        return Failure { kExitUsage, "--json " + path + " is an audio file: the report would overwrite it (give the report a name of its own)" };
    return std::nullopt;
}

// Returns the first problem and stops there, leaving in o what was parsed before it. A later value
// replaces an earlier one, except --set, which accumulates. A plain flag given with =value is an
// error, a lone "-" is positional, and any other unknown dash argument is refused.
std::optional<Failure> parseOptions (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        juce::String a = juce::String::fromUTF8 (argv[i]);
        juce::String inlineValue;
        bool hasInline = false;
        // Only "--" arguments are split, at the first '=', so --set=a=b gives the value a=b;
        // single-dash arguments are never split.
        if (a.startsWith ("--") && a.containsChar ('='))
        {
            inlineValue = a.fromFirstOccurrenceOf ("=", false, false);
            a = a.upToFirstOccurrenceOf ("=", false, false);
            hasInline = true;
        }

        // Without an inline value, this takes the next argument whatever it looks like, so
        // --plugin --live uses --live as the path.
        auto value = [&] () -> std::optional<juce::String>
        {
            if (hasInline)
                return inlineValue;
            if (i + 1 < argc)
                return juce::String::fromUTF8 (argv[++i]);
            return std::nullopt;
        };
        // Bounds are inclusive; a missing, non-numeric or out-of-range value gives nullopt,
        // reported through needs.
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
        // The message names the option without its inline value.
        auto needs = [&] (const juce::String& what) { return Failure { kExitUsage, a + " needs " + what }; };

        if (a == "-h" || a == "--help")
        {
            std::cout << kUsage;
            // Exits at once, without looking at the arguments after it.
            std::exit (0);
        }
        else if (a == "--set")
        {
            const auto v = value();
            if (! v.has_value())
                return needs ("ID=VALUE");
            o.sets.add (*v);
        }
        else if (a == "--preset")
        {
            const auto v = value();
            // A name made only of spaces is refused like a missing one.
            if (! v.has_value() || v->trim().isEmpty())
                return needs ("a preset name (--list-presets)");
            o.preset = *v;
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
            // An empty value, as in --save-state=, is refused.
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
            // Reuses kindForPath on a made-up path, so the value is judged as an extension after
            // trimming and lower-casing: FLAC gives flac, and any extension kindForPath knows is
            // accepted.
            const auto kind = v.has_value() ? kindForPath (juce::File ("/x." + v->trim().toLowerCase())) : FileKind::unknown;
            if (kind == FileKind::unknown)
                return needs ("wav, aiff or flac");
            o.format = kind;
        }
        else if (a == "--jobs")
        {
            const auto n = number (1, 64);
            // Fractional values such as 2.5 are refused.
            if (! n.has_value() || *n != std::floor (*n))
                return needs ("a whole number from 1 to 64");
            o.jobs = (int) *n;
        }
        else if (a == "--batch-item")
        {
            // --batch-item and --batch-parent are the two options spawnWorker appends for each
            // worker.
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
            // parseSampleFormat decides which spellings are accepted.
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
            // Fractions are allowed here, unlike the counts above.
            const auto n = number (1, 600);
            if (! n.has_value())
                return needs ("a length from 1 to 600 seconds");
            o.demoSeconds = *n;
        }
        else if (a == "--rate")
        {
            // A fractional sample rate passes this check.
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
            // Any time from zero upward within the bound; it is not checked against the input's
            // length here.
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
        else if (a == "--list-presets") o.listPresets = true;
        else if (a == "--report") o.report = true;
        else if (a == "--measure") o.measure = true;
        else if (a == "--merge-reports") o.mergeReports = true;
        else if (a == "--match-loudness") o.matchLoudness = true;
        else if (a.startsWith ("-") && a.length() > 1)
            return Failure { kExitUsage, "unknown option " + a + " (--help lists them)" };
        else
            o.positional.add (a);
    }
    // Every argument was accepted; which combinations make sense is left to the caller.
    return std::nullopt;
}
} // namespace merrow::cli
