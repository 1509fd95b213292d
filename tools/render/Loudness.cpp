/*
 * Measures loudness by streaming audio into libebur128 and, when asked, keeps the energies of its
 * momentary and short-term blocks. BatchLoudness merges those energies across files and gates them
 * again to give album loudness and range. The rest of the file works out the gain for loudness
 * matching, formats numbers and JSON strings without depending on locale, and converts figures and
 * blocks to and from text and base64 without loss, so separate worker processes can pass them
 * along. A meter is used in this order: it is constructed, then add() interleaves the audio and
 * passes it to feed(), then figures() reads the results.
 */
#include "Loudness.h"
#include "text/PlainText.h"

#include <ebur128.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace merrow::cli
{
namespace
{
// Absolute gate in LUFS; the relative gates are in LU below the mean of the gated energies.
constexpr double kAbsoluteGateLufs = -70.0;
constexpr double kRelativeGateLu = -10.0;      // integrated loudness
constexpr double kRangeRelativeGateLu = -20.0; // loudness range
// The lengths are counted in tenths: a full momentary block exists from the 4th tenth, a
// short-term block from the 30th.
constexpr int kMomentaryTenths = 4;            // a gating block is 400 ms
constexpr int kShortTermTenths = 30;           // a short-term block is 3 s ...
constexpr int kShortTermHopTenths = 10;        // ... taken every second

// A peak of 0 (digital silence) gives kNone and is never passed to log10; for example, 0.5 gives
// about -6.02 dB.
double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : LoudnessFigures::kNone; }
} // namespace

double energyToLufs (double energy) noexcept
{
    // For example, energy 1.0 gives -0.691 LUFS; an energy of zero or below gives kNone.
    return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : LoudnessFigures::kNone;
}

// The exact inverse of energyToLufs; -70 LUFS gives about 1.17e-7, the energy at the absolute
// gate.
double lufsToEnergy (double lufs) noexcept { return std::pow (10.0, (lufs + 0.691) / 10.0); }

GainMatch matchGain (const LoudnessFigures& input, const LoudnessFigures& output) noexcept
{
    GainMatch m;
    // If either side is silent (integrated -inf), no gain can be matched, and both gains stay at
    // 0.
    m.possible = std::isfinite (input.integratedLufs) && std::isfinite (output.integratedLufs);
    if (! m.possible)
        return m;
    // Worked example: input -16 LUFS and output -20 LUFS want +4 dB; with an output true peak of
    // -2 dBTP that would reach +2, so the applied gain is -0.001 - (-2) = 1.999 dB, and limited is
    // set.
    m.wantedDb = input.integratedLufs - output.integratedLufs;
    m.appliedDb = m.wantedDb;
    m.peakIfWantedDbtp = output.truePeakDbtp + m.wantedDb;
    // An output with no true peak (-inf) is never limited.
    if (std::isfinite (output.truePeakDbtp) && m.peakIfWantedDbtp > GainMatch::kCeilingDbtp)
    {
        m.appliedDb = GainMatch::kCeilingDbtp - output.truePeakDbtp;
        m.limited = true;
    }
    return m;
}

// The header only forward-declares State, so no libebur128 type appears outside this file.
struct LoudnessMeter::State
{
    ebur128_state* st = nullptr;
};

LoudnessMeter::LoudnessMeter (int channels, double sampleRate, bool keep)
    : numChannels (channels), rate (sampleRate), keepBlocks (keep)
{
    // The library takes a whole-hertz rate; 44100.0 gives 44100, and 48000 gives hundredMs of
    // 4800.
    const auto hz = (unsigned long) std::lround (sampleRate);
    auto* st = ebur128_init ((unsigned int) channels, hz,
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK
                                 | EBUR128_MODE_M | EBUR128_MODE_S);
    // If init fails, state stays null: isValid() is false, add() does nothing and figures()
    // returns the defaults.
    if (st == nullptr)
        return;
    state = new State { st };
    // The library's gating blocks fall on whole tenths of a second of its
    // own counting: every (rate + 5) / 10 frames.
    hundredMs = (long long) ((hz + 5) / 10);
}

LoudnessMeter::~LoudnessMeter()
{
    // state exists only when init succeeded; ebur128_destroy takes the handle's address.
    if (state != nullptr)
        ebur128_destroy (&state->st);
    delete state;
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    if (state == nullptr || n <= 0)
        return;
    // The scratch buffer is kept between calls, so a steady block size allocates only once.
    interleaved.resize ((size_t) (n * numChannels));
    const int available = buffer.getNumChannels();
    for (int c = 0; c < numChannels; ++c)
    {
        // A buffer with fewer channels than the meter repeats its last channel; a mono buffer
        // feeds both channels of a stereo meter.
        const float* x = buffer.getReadPointer (std::min (c, available - 1), start);
        for (int i = 0; i < n; ++i)
            interleaved[(size_t) (i * numChannels + c)] = x[i];
    }
    feed (interleaved.data(), n);
}

void LoudnessMeter::feed (const float* data, int frames)
{
    // Called only from add(), after state has been checked for null.
    auto* st = state->st;
    // Without kept blocks, the whole run goes to the library in one call; fed still counts frames
    // for figures().seconds.
    if (! keepBlocks)
    {
        ebur128_add_frames_float (st, data, (size_t) frames);
        fed += frames;
        return;
    }

    // Feed up to each tenth of a second, where the library completes its
    // blocks, and read the block it has just taken: the momentary (and
    // short-term) loudness of the audio up to that point is that block.
    while (frames > 0)
    {
        // Worked example at 48 kHz: fed 4700 and 512 frames give toBoundary 100, so 100 frames go
        // in and hit the boundary; the other 412 go in on the next pass.
        const long long toBoundary = hundredMs - (fed % hundredMs);
        const int take = (int) std::min<long long> (frames, toBoundary);
        ebur128_add_frames_float (st, data, (size_t) take);
        data += (size_t) (take * numChannels);
        frames -= take;
        fed += take;

        if (fed % hundredMs != 0)
            continue;
        const long long tenths = fed / hundredMs;
        // Readings below -70 LUFS are dropped here, so the batch only ever sees blocks that pass
        // the absolute gate.
        const double gate = lufsToEnergy (kAbsoluteGateLufs);
        // Before the 4th tenth, less than 400 ms has been fed, so no full momentary block exists
        // yet.
        if (tenths >= kMomentaryTenths)
        {
            double lufs = 0.0;
            // A failed or non-finite reading (silence gives -inf) is not kept.
            if (ebur128_loudness_momentary (st, &lufs) == EBUR128_SUCCESS && std::isfinite (lufs))
            {
                const double e = lufsToEnergy (lufs);
                if (e >= gate)
                    kept.momentary.push_back (e);
            }
        }
        // Short-term blocks are taken at tenths 30, 40, 50 and so on; tenth 35, for example, is
        // skipped.
        if (tenths >= kShortTermTenths && (tenths - kShortTermTenths) % kShortTermHopTenths == 0)
        {
            double lufs = 0.0;
            if (ebur128_loudness_shortterm (st, &lufs) == EBUR128_SUCCESS && std::isfinite (lufs))
            {
                const double e = lufsToEnergy (lufs);
                if (e >= gate)
                    kept.shortTerm.push_back (e);
            }
        }
    }
}

LoudnessFigures LoudnessMeter::figures() const
{
    LoudnessFigures f;
    if (state == nullptr)
        return f;
    auto* st = state->st;
    // For example, 96000 frames at 48 kHz gives 2.0 s.
    f.seconds = (double) fed / rate;

    double v = 0.0;
    // Integrated loudness and range keep their defaults (-inf and 0) when the library reports an
    // error or a non-finite value.
    if (ebur128_loudness_global (st, &v) == EBUR128_SUCCESS && std::isfinite (v))
        f.integratedLufs = v;
    if (ebur128_loudness_range (st, &v) == EBUR128_SUCCESS && std::isfinite (v))
        f.rangeLu = v;

    double truePeak = 0.0, samplePeak = 0.0;
    // The peaks are the largest linear amplitude over all channels, converted to dB once at the
    // end.
    for (int c = 0; c < numChannels; ++c)
    {
        if (ebur128_true_peak (st, (unsigned int) c, &v) == EBUR128_SUCCESS)
            truePeak = std::max (truePeak, v);
        if (ebur128_sample_peak (st, (unsigned int) c, &v) == EBUR128_SUCCESS)
            samplePeak = std::max (samplePeak, v);
    }
    // The true peak is never below the sample peak (the library's
    // oversampled reading can miss a sample peak by a hair).
    f.truePeakDbtp = toDb (std::max (truePeak, samplePeak));
    f.samplePeakDbfs = toDb (samplePeak);
    return f;
}

//==============================================================================
void BatchLoudness::add (const LoudnessFigures& f, const LoudnessBlocks& blocks)
{
    // Blocks are simply appended; the order of files doesn't matter because figures() sorts before
    // summing.
    all.momentary.insert (all.momentary.end(), blocks.momentary.begin(), blocks.momentary.end());
    all.shortTerm.insert (all.shortTerm.end(), blocks.shortTerm.begin(), blocks.shortTerm.end());
    // The peaks default to -inf, so a silent file leaves the batch's peaks unchanged; seconds add
    // up to the batch's total length.
    peaks.truePeakDbtp = std::max (peaks.truePeakDbtp, f.truePeakDbtp);
    peaks.samplePeakDbfs = std::max (peaks.samplePeakDbfs, f.samplePeakDbfs);
    peaks.seconds += f.seconds;
    ++files;
}

LoudnessFigures BatchLoudness::figures() const
{
    // Starts from the collected peaks and total length; integrated loudness stays -inf when no
    // block was kept.
    LoudnessFigures f = peaks;

    // Integrated: the mean of the blocks past the absolute gate sets a
    // relative gate 10 LU below it; the mean of the blocks at or above that
    // is the programme's loudness.
    auto m = all.momentary;
    // Sorting first makes the floating-point sum identical whatever order the files were added in.
    std::sort (m.begin(), m.end());
    if (! m.empty())
    {
        double sum = 0.0;
        for (double e : m)
            sum += e;
        // The relative gate is the mean times 0.1. Worked example: energies 1.0, 1.0 and 0.01 have
        // a mean of 0.67 and a gate of 0.067, so 0.01 is dropped and the result is -0.691 LUFS.
        const double relative = sum / (double) m.size() * std::pow (10.0, kRelativeGateLu / 10.0);
        double gated = 0.0;
        size_t count = 0;
        for (double e : m)
            if (e >= relative)
            {
                gated += e;
                ++count;
            }
        if (count > 0)
            f.integratedLufs = energyToLufs (gated / (double) count);
    }

    // Range: the short-term blocks at or above 20 LU below their mean, from
    // the 10th to the 95th percentile.
    auto s = all.shortTerm;
    // The range is 0 when there is no short-term block, for example a batch shorter than 3 s.
    f.rangeLu = 0.0;
    if (! s.empty())
    {
        std::sort (s.begin(), s.end());
        double sum = 0.0;
        for (double e : s)
            sum += e;
        const double relative = sum / (double) s.size() * std::pow (10.0, kRangeRelativeGateLu / 10.0);
        // In the sorted energies, lower_bound finds the first block at or above the gate; that
        // block and everything after it are the gated set.
        const auto first = std::lower_bound (s.begin(), s.end(), relative);
        const auto n = (size_t) (s.end() - first);
        if (n > 0)
        {
            // Percentile indices round to the nearest: with n = 21, high is index 19 and low is
            // index 2. The 0.691 offsets cancel in the difference.
            const double high = first[(std::ptrdiff_t) ((double) (n - 1) * 0.95 + 0.5)];
            const double low = first[(std::ptrdiff_t) ((double) (n - 1) * 0.10 + 0.5)];
            f.rangeLu = energyToLufs (high) - energyToLufs (low);
        }
    }
    return f;
}

//==============================================================================
std::string fixed (double value, int decimals, const char* none)
{
    // Non-finite values print as `none`; everything else is formatted by fixedUnsignedZero.
    if (! std::isfinite (value))
        return none;
    return merrow::text::fixedUnsignedZero (value, decimals);
}

std::string signedFixed (double value, int decimals, const char* none)
{
    auto s = fixed (value, decimals, none);
    // Only finite values that don't already start with '-' get a '+'; for example, 1.5 at 2
    // decimals gives "+1.50", and `none` stays unsigned.
    if (std::isfinite (value) && ! s.empty() && s[0] != '-')
        s = "+" + s;
    return s;
}

// JSON has no infinity or NaN, so these become null.
std::string jsonNumber (double value, int decimals) { return fixed (value, decimals, "null"); }

std::string jsonString (const juce::String& text)
{
    std::string out = "\"";
    for (const char c : text.toStdString())
    {
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if ((unsigned char) c < 0x20)
                {
                    char hex[8];
                    std::snprintf (hex, sizeof (hex), "\\u%04x", (unsigned) (unsigned char) c);
                    out += hex;
                }
                else
                    out += c;
        }
    }
    return out + "\"";
}

namespace
{
// to_chars with no precision writes the shortest text that reads back as the same double, so text
// round trips lose nothing.
std::string exact (double v)
{
    char text[64];
    const auto r = std::to_chars (text, text + sizeof (text), v);
    return std::string (text, r.ptr);
}

bool parseExact (const juce::String& token, double& v)
{
    const auto s = token.toStdString();
    // "-inf" is what figuresToText writes for a non-finite figure; it reads back as kNone.
    if (s == "-inf")
    {
        v = LoudnessFigures::kNone;
        return true;
    }
    const auto r = std::from_chars (s.data(), s.data() + s.size(), v);
    // The whole token must parse: "1.5x" fails instead of giving 1.5.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

void appendList (std::string& out, const std::vector<double>& values)
{
    // A list is written as its count and then its values; {0.5, 2} becomes "2 0.5 2".
    out += std::to_string (values.size());
    for (double v : values)
        out += " " + exact (v);
}
} // namespace

// Each double goes out as its 8 bytes, least significant first, whatever the machine's byte order,
// so any reader decodes the same values.
std::string energiesToBase64 (const std::vector<double>& energies)
{
    juce::MemoryBlock bytes (energies.size() * 8);
    auto* out = static_cast<uint8_t*> (bytes.getData());
    for (double e : energies)
    {
        uint64_t bits = 0;
        std::memcpy (&bits, &e, 8);
        for (int k = 0; k < 8; ++k)
            *out++ = (uint8_t) (bits >> (8 * k));
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize()).toStdString();
}

bool energiesFromBase64 (const juce::String& text, std::vector<double>& energies)
{
    energies.clear();
    juce::MemoryOutputStream bytes;
    // The text must decode to a whole number of 8-byte doubles.
    if (! juce::Base64::convertFromBase64 (bytes, text) || bytes.getDataSize() % 8 != 0)
        return false;
    const auto* in = static_cast<const uint8_t*> (bytes.getData());
    energies.reserve (bytes.getDataSize() / 8);
    for (size_t i = 0; i < bytes.getDataSize() / 8; ++i)
    {
        uint64_t bits = 0;
        for (int k = 0; k < 8; ++k)
            bits |= (uint64_t) in[i * 8 + (size_t) k] << (8 * k);
        double e = 0.0;
        std::memcpy (&e, &bits, 8);
        // A NaN, an infinity or a negative energy fails the whole list; on failure, energies keeps
        // only the values read so far.
        if (! std::isfinite (e) || e < 0.0)
            return false;
        energies.push_back (e);
    }
    return true;
}

std::string blocksToText (const LoudnessBlocks& b)
{
    std::string out;
    appendList (out, b.momentary);
    out += " ";
    appendList (out, b.shortTerm);
    return out;
}

bool blocksFromText (const juce::String& text, LoudnessBlocks& b)
{
    juce::StringArray tokens;
    // Splits on spaces; the empty tokens left by repeated spaces are removed.
    tokens.addTokens (text, " ", "");
    tokens.removeEmptyStrings();
    int at = 0;
    // Reads the momentary list first, then the short-term list, each as a count and then that many
    // values, matching the order blocksToText writes them.
    for (auto* list : { &b.momentary, &b.shortTerm })
    {
        list->clear();
        if (at >= tokens.size())
            return false;
        const int n = tokens[at++].getIntValue();
        // The count must fit in the tokens that remain, so a truncated line fails before anything
        // is read past its end.
        if (n < 0 || at + n > tokens.size())
            return false;
        list->reserve ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            double v = 0.0;
            if (! parseExact (tokens[at++], v))
                return false;
            list->push_back (v);
        }
    }
    // Tokens left over after both lists mean the line is malformed.
    return at == tokens.size();
}

std::string figuresToText (const LoudnessFigures& f)
{
    // Any non-finite figure, NaN included, is written as "-inf".
    auto e = [] (double v) { return std::isfinite (v) ? exact (v) : std::string ("-inf"); };
    return e (f.integratedLufs) + " " + e (f.rangeLu) + " " + e (f.truePeakDbtp) + " " + e (f.samplePeakDbfs) + " " + e (f.seconds);
}

bool figuresFromText (const juce::String& text, LoudnessFigures& f)
{
    juce::StringArray t;
    t.addTokens (text, " ", "");
    t.removeEmptyStrings();
    // The line must hold exactly figuresToText's five tokens, in its order. If parsing fails
    // partway, f keeps the fields that were already parsed.
    if (t.size() != 5)
        return false;
    return parseExact (t[0], f.integratedLufs) && parseExact (t[1], f.rangeLu) && parseExact (t[2], f.truePeakDbtp)
        && parseExact (t[3], f.samplePeakDbfs) && parseExact (t[4], f.seconds);
}
} // namespace merrow::cli
