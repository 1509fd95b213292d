/*
 * Reads JSON reports written by fileJson and jsonDocument back into ReadReport values, and
 * combines several of them into one set of batch figures. For each file record whose status is ok,
 * readReport decodes the loudness figures and base64 gating blocks of each side. mergeReports then
 * feeds every side's blocks into one BatchLoudness per side, so the whole set is gated as a single
 * programme. Call readReport once per report first, then mergeReports on the collected results.
 */
#include "ReportMerge.h"

#include <cmath>

namespace merrow::cli
{
namespace
{
// Accepts int, int64 or double vars; anything else, including a missing key, yields none. Callers
// pass kNone for figures that may be absent and 0 for range and length.
double figureFrom (const juce::var& v, double none)
{
    return v.isDouble() || v.isInt() || v.isInt64() ? (double) v : none;
}

// Both the loudness and the blocks entries must be objects. Figures are filled before the block
// check, so side can hold figures even when false is returned. The result is true only if both
// block strings exist and both decode.
bool sideFrom (const juce::var& loudness, const juce::var& blocks, ReportedSide& side)
{
    if (! loudness.isObject() || ! blocks.isObject())
        return false;
    auto& f = side.figures;
    f.integratedLufs = figureFrom (loudness["integratedLufs"], LoudnessFigures::kNone);
    f.rangeLu = figureFrom (loudness["rangeLu"], 0.0);
    f.truePeakDbtp = figureFrom (loudness["truePeakDbtp"], LoudnessFigures::kNone);
    f.samplePeakDbfs = figureFrom (loudness["samplePeakDbfs"], LoudnessFigures::kNone);
    f.seconds = figureFrom (loudness["seconds"], 0.0);
    return blocks["momentary"].isString() && blocks["shortTerm"].isString()
        && energiesFromBase64 (blocks["momentary"].toString(), side.blocks.momentary)
        && energiesFromBase64 (blocks["shortTerm"].toString(), side.blocks.shortTerm);
}
} // namespace

bool readReport (const juce::File& file, ReadReport& report, juce::String& why)
{
    const auto path = file.getFullPathName();
    if (! file.existsAsFile())
    {
        why = "report not found: " + path;
        return false;
    }
    juce::var doc;
    const auto parsed = juce::JSON::parse (file.loadFileAsString(), doc);
    if (parsed.failed() || ! doc.isObject() || ! doc["files"].isArray())
    {
        why = path + " is not a merrow-render JSON report";
        return false;
    }

    // report is cleared only after the document parses, so a missing or unparsable file leaves it
    // as it was. A later per-file error returns with only the files read so far.
    report = {};
    for (const auto& f : *doc["files"].getArray())
    {
        ReportedFile r;
        r.object = f;
        r.input = f["input"].toString();
        // Any status other than "ok" marks the file failed, and its sides stay empty.
        r.ok = f["status"].toString() == "ok";
        if (r.ok)
        {
            const auto loudness = f["loudness"];
            const auto blocks = f["blocks"];
            ReportedSide in;
            if (! sideFrom (loudness["input"], blocks["input"], in))
            {
                why = path + ": " + r.input + " carries no gating blocks (a report of an earlier version?)";
                return false;
            }
            r.inputSide = in;
            // The output side is read only when the loudness object has a non-void output entry;
            // once it is read, its blocks are required too.
            if (! loudness["output"].isVoid() && ! loudness["output"].isUndefined())
            {
                ReportedSide out;
                if (! sideFrom (loudness["output"], blocks["output"], out))
                {
                    why = path + ": " + r.input + " carries no gating blocks for its output";
                    return false;
                }
                r.outputSide = out;
            }
        }
        report.files.push_back (std::move (r));
    }
    const auto batch = doc["batch"];
    // Without a batch object, the report counts as one job with no wall time.
    report.jobs = batch.isObject() ? (int) batch["jobs"] : 1;
    report.wallSeconds = batch.isObject() ? figureFrom (batch["wallSeconds"], 0.0) : 0.0;
    return true;
}

bool mergeReports (const std::vector<ReadReport>& reports, MergedReports& merged, juce::String& why)
{
    merged = {};
    BatchLoudness in, out;
    int withOutput = 0, measured = 0;
    auto& b = merged.figures;
    // jobs starts at 0 so that it sums the reports' jobs instead of keeping the default of 1.
    b.jobs = 0;
    for (const auto& report : reports)
    {
        b.jobs += report.jobs;
        b.wallSeconds += report.wallSeconds;
        for (const auto& f : report.files)
        {
            ++b.files;
            // Each record is re-serialised on one line with up to six decimals, ready for
            // jsonDocument.
            merged.fileObjects.push_back (juce::JSON::toString (f.object, true, 6).toStdString());
            if (! f.ok)
            {
                ++b.failed;
                continue;
            }
            ++measured;
            // inputSide is set for every ok file, because readReport fails otherwise.
            in.add (f.inputSide->figures, f.inputSide->blocks);
            b.audioSeconds += f.inputSide->figures.seconds;
            if (f.outputSide.has_value())
            {
                ++withOutput;
                out.add (f.outputSide->figures, f.outputSide->blocks);
            }
        }
    }
    // Either every measured file has an output or none does. Three ok files of which two carry an
    // output are refused, since the output figures would cover fewer files than the input figures.
    if (withOutput != 0 && withOutput != measured)
    {
        why = "the reports mix measurements (no output) with renders: merge the ones or the others";
        return false;
    }
    merged.measuredFiles = measured;
    // With no ok files, batch input and output stay empty, so jsonDocument writes no loudness
    // object.
    if (measured > 0)
        b.input = in.figures();
    if (withOutput > 0)
        b.output = out.figures();
    return true;
}
} // namespace merrow::cli
