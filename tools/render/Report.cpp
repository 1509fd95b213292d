/*
 * Turns per-file and batch results into text: a one-line JSON object per file, a JSON document
 * wrapping those objects with optional batch figures, and fixed-width tables for the loudness and
 * measure reports. fileJson builds each object from a FileRecord and adds a section only when the
 * record holds it. jsonDocument only joins objects that are already built, so callers serialise
 * files one by one and assemble the document last. The two tables share the pad helpers and
 * figuresColumns, whose column widths line up with the headings the report functions print.
 */
#include "Report.h"

namespace merrow::cli
{
namespace
{
// Each figure is written with six decimals through jsonNumber, under the key names that readReport
// reads back.
std::string loudnessJson (const LoudnessFigures& f)
{
    return "{\"integratedLufs\":" + jsonNumber (f.integratedLufs, 6) + ",\"rangeLu\":" + jsonNumber (f.rangeLu, 6)
         + ",\"truePeakDbtp\":" + jsonNumber (f.truePeakDbtp, 6) + ",\"samplePeakDbfs\":" + jsonNumber (f.samplePeakDbfs, 6)
         + ",\"seconds\":" + jsonNumber (f.seconds, 6) + "}";
}

std::string blocksJson (const LoudnessBlocks& b)
{
    // Both block lists go out as base64 strings of their energies, which readReport decodes with
    // energiesFromBase64 under the same keys.
    return "{\"momentary\":\"" + energiesToBase64 (b.momentary) + "\",\"shortTerm\":\"" + energiesToBase64 (b.shortTerm) + "\"}";
}

const char* boolJson (bool b) { return b ? "true" : "false"; }

// Pads on the right up to width. A string already at or past width comes back unchanged and is
// never cut, so a long value pushes the rest of its row to the right.
std::string pad (std::string s, size_t width)
{
    if (s.size() < width)
        s += std::string (width - s.size(), ' ');
    return s;
}

// Right-aligns in width the same way: "-14.2" in a width of 7 becomes two spaces followed by
// "-14.2".
std::string padLeft (std::string s, size_t width)
{
    if (s.size() < width)
        s = std::string (width - s.size(), ' ') + s;
    return s;
}

// Writes four one-decimal figures, each right-aligned in 7 characters before its unit. This gives
// columns of 12, 10, 12 and 12 characters, matching the padLeft widths of the report headings;
// e.g. -14.2 becomes "  -14.2 LUFS".
std::string figuresColumns (const LoudnessFigures& f)
{
    return padLeft (fixed (f.integratedLufs, 1), 7) + " LUFS" + padLeft (fixed (f.rangeLu, 1), 7) + " LU"
         + padLeft (fixed (f.truePeakDbtp, 1), 7) + " dBTP" + padLeft (fixed (f.samplePeakDbfs, 1), 7) + " dBFS";
}
} // namespace

std::string describeMatch (const GainMatch& m)
{
    // Without an integrated loudness no gain exists, so the text says so instead of printing a
    // number.
    if (! m.possible)
        return "not applied (no integrated loudness: silence)";
    auto text = signedFixed (m.appliedDb, 2) + " dB";
    // Example: wanted +2.30 dB, applied +1.10 dB, true peak if wanted +1.20 dBTP, since the
    // applied gain already brings the peak to 0 dBTP.
    if (m.limited)
        text += " (wanted " + signedFixed (m.wantedDb, 2) + " dB, which would take the true peak to "
              + signedFixed (m.peakIfWantedDbtp, 2) + " dBTP; limited to keep it at 0 dBTP)";
    return text;
}

// Keys go out in a fixed order: input, output (renders only), status, then either error or the
// measured details. The object stays on one line so jsonDocument can place it after a two-space
// indent.
std::string fileJson (const FileRecord& r)
{
    std::string j = "{\"input\":" + jsonString (r.input);
    if (r.rendered)
        j += ",\"output\":" + jsonString (r.output);
    j += ",\"status\":" + (r.ok ? std::string ("\"ok\"") : std::string ("\"failed\""));
    // error appears only for a failed file, and a failed file gets nothing after it.
    if (! r.ok)
        j += ",\"error\":" + jsonString (r.error);
    if (r.ok)
    {
        j += ",\"seconds\":" + jsonNumber (r.seconds, 3) + ",\"sampleRate\":" + jsonNumber (r.sampleRate, 0)
           + ",\"channels\":" + std::to_string (r.channels);
        if (r.rendered)
            j += ",\"latencySamples\":" + std::to_string (r.latency);
        // The loudness object is written when either side was measured; the missing side is
        // written as null rather than left out.
        if (r.inputLoudness.has_value() || r.outputLoudness.has_value())
        {
            j += ",\"loudness\":{\"input\":" + (r.inputLoudness ? loudnessJson (*r.inputLoudness) : std::string ("null"))
               + ",\"output\":" + (r.outputLoudness ? loudnessJson (*r.outputLoudness) : std::string ("null")) + "}";
        }
        // Blocks follow the same rule. readReport requires blocks on every side it reads, so a
        // record with loudness figures but no blocks cannot be merged later.
        if (r.inputBlocks.has_value() || r.outputBlocks.has_value())
        {
            j += ",\"blocks\":{\"input\":" + (r.inputBlocks ? blocksJson (*r.inputBlocks) : std::string ("null"))
               + ",\"output\":" + (r.outputBlocks ? blocksJson (*r.outputBlocks) : std::string ("null")) + "}";
        }
        if (r.match.has_value())
        {
            const auto& m = *r.match;
            // applied mirrors possible; when no gain was possible, both gains are written as null
            // instead of numbers.
            j += ",\"matchLoudness\":{\"applied\":" + std::string (boolJson (m.possible))
               + ",\"wantedDb\":" + (m.possible ? jsonNumber (m.wantedDb, 2) : "null")
               + ",\"appliedDb\":" + (m.possible ? jsonNumber (m.appliedDb, 2) : "null")
               + ",\"limitedByTruePeak\":" + boolJson (m.limited) + "}";
        }
        if (r.assist.has_value())
        {
            const auto& a = *r.assist;
            const auto& o = a.outcome;
            j += ",\"assist\":{\"ok\":" + std::string (boolJson (o.ok)) + ",\"reason\":" + std::to_string (o.reason)
               + ",\"lowsVsMidsDb\":" + jsonNumber (o.lowsVsMidsDb, 2) + ",\"highsVsMidsDb\":" + jsonNumber (o.highsVsMidsDb, 2)
               + ",\"lowShelfDb\":" + jsonNumber (o.lowShelfDb, 2) + ",\"highShelfDb\":" + jsonNumber (o.highShelfDb, 2)
               + ",\"lowClamped\":" + boolJson (o.lowClamped) + ",\"highClamped\":" + boolJson (o.highClamped)
               + ",\"decks\":" + std::to_string (a.decks) + ",\"line\":" + jsonString (a.line);
            // The reference part appears only when a reference file was named.
            if (a.reference.isNotEmpty())
                j += ",\"reference\":{\"file\":" + jsonString (a.reference) + ",\"lowsVsMidsDb\":" + jsonNumber (a.referenceLows, 2)
                   + ",\"highsVsMidsDb\":" + jsonNumber (a.referenceHighs, 2) + ",\"mixLowsVsMidsDb\":" + jsonNumber (a.mixLows, 2)
                   + ",\"mixHighsVsMidsDb\":" + jsonNumber (a.mixHighs, 2) + "}";
            j += "}";
        }
        if (r.rendered)
        {
            j += ",\"settings\":{";
            // Settings keep the vector's order; a repeated identifier is written twice, each time
            // as its own string key.
            for (size_t i = 0; i < r.settings.size(); ++i)
                j += (i > 0 ? "," : "") + jsonString (r.settings[i].first) + ":" + jsonString (r.settings[i].second);
            j += "}";
        }
    }
    return j + "}";
}

// Each file object goes on its own line, indented two spaces, with a comma after every object but
// the last; an empty list gives an empty array. The batch part carries a loudness object only when
// either side exists.
std::string jsonDocument (const std::vector<std::string>& fileObjects, const std::optional<BatchFigures>& batch)
{
    std::string j = "{\n\"files\": [\n";
    for (size_t i = 0; i < fileObjects.size(); ++i)
        j += "  " + fileObjects[i] + (i + 1 < fileObjects.size() ? ",\n" : "\n");
    j += "]";
    if (batch.has_value())
    {
        const auto& b = *batch;
        j += ",\n\"batch\": {\"files\":" + std::to_string (b.files) + ",\"failed\":" + std::to_string (b.failed)
           + ",\"jobs\":" + std::to_string (b.jobs) + ",\"audioSeconds\":" + jsonNumber (b.audioSeconds, 3)
           + ",\"wallSeconds\":" + jsonNumber (b.wallSeconds, 3);
        if (b.input.has_value() || b.output.has_value())
            j += ",\"loudness\":{\"input\":" + (b.input ? loudnessJson (*b.input) : std::string ("null"))
               + ",\"output\":" + (b.output ? loudnessJson (*b.output) : std::string ("null")) + "}";
        j += "}";
    }
    return j + "\n}\n";
}

std::string measureReport (const std::vector<ReportEntry>& entries)
{
    // The name column is at least 12 wide, or the longest name plus two spaces: a 15-character
    // name makes it 17.
    size_t width = 12;
    for (const auto& e : entries)
        width = std::max (width, (size_t) e.name.toStdString().size() + 2);

    std::string out = pad ("", width) + padLeft ("integrated", 12) + padLeft ("range", 10) + padLeft ("true peak", 12)
                    + padLeft ("sample peak", 12) + "\n";
    for (const auto& e : entries)
    {
        const auto name = e.name.toStdString();
        // A failure replaces the figures; an entry without input figures shows a dash.
        if (e.failure.isNotEmpty())
            out += pad (name, width) + "failed: " + e.failure.toStdString() + "\n";
        else
            out += pad (name, width) + (e.input ? figuresColumns (*e.input) : std::string ("-")) + "\n";
    }
    return out;
}

std::string loudnessReport (const std::vector<ReportEntry>& entries)
{
    size_t width = 12;
    for (const auto& e : entries)
        width = std::max (width, (size_t) e.name.toStdString().size() + 2);

    // An extra 8-character column holds the row label (input, output or match).
    std::string out = pad ("", width) + pad ("", 8) + padLeft ("integrated", 12) + padLeft ("range", 10)
                    + padLeft ("true peak", 12) + padLeft ("sample peak", 12) + "\n";
    for (const auto& e : entries)
    {
        const auto name = e.name.toStdString();
        if (e.failure.isNotEmpty())
        {
            out += pad (name, width) + "failed: " + e.failure.toStdString() + "\n";
            // A failed entry gets this one line and no input, output or match rows.
            continue;
        }
        out += pad (name, width) + pad ("input", 8) + (e.input ? figuresColumns (*e.input) : std::string ("-")) + "\n";
        out += pad ("", width) + pad ("output", 8) + (e.output ? figuresColumns (*e.output) : std::string ("-")) + "\n";
        // A match row appears only for entries that carry a match result, possible or not.
        if (e.match.has_value())
            out += pad ("", width) + pad ("match", 8) + describeMatch (*e.match) + "\n";
    }
    return out;
}
} // namespace merrow::cli
