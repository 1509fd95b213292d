#pragma once

// Loudness figures in the units the trade uses (ITU-R BS.1770 / EBU R128),
// measured by libebur128: integrated loudness, loudness range, true peak and
// sample peak. A meter is fed the audio in blocks as it streams past, so its
// memory does not depend on the length of the file beyond the gating blocks
// the library keeps.
//
// A batch is gated as one programme (album loudness): each meter keeps the
// energies of the gating blocks (400 ms, every 100 ms) and of the short-term
// blocks (3 s, every second) that the library itself gates, and
// `BatchLoudness` gates their union the way the library gates several states
// at once (ebur128_loudness_global_multiple, ebur128_loudness_range_multiple).
// The blocks travel between processes, which the library's states can't.

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace merrow::cli
{
struct LoudnessFigures
{
    static constexpr double kNone = -std::numeric_limits<double>::infinity();

    double integratedLufs = kNone;  // -inf: nothing above the absolute gate (silence)
    double rangeLu = 0.0;
    double truePeakDbtp = kNone;    // -inf: digital silence
    double samplePeakDbfs = kNone;
    double seconds = 0.0;
};

// The gating blocks of one measurement, as energies (mean square with the
// channel weights, before the -0.691 dB offset), already past the absolute
// gate of -70 LUFS.
struct LoudnessBlocks
{
    std::vector<double> momentary;  // 400 ms blocks, every 100 ms
    std::vector<double> shortTerm;  // 3 s blocks, every second
};

class LoudnessMeter
{
public:
    // channels: 1 or 2. keepBlocks: also collect the gating blocks for a batch.
    LoudnessMeter (int channels, double sampleRate, bool keepBlocks);
    ~LoudnessMeter();
    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    bool isValid() const noexcept { return state != nullptr; }

    // Feeds n samples of every channel of buffer from start.
    void add (const juce::AudioBuffer<float>& buffer, int start, int n);

    LoudnessFigures figures() const;
    const LoudnessBlocks& blocks() const noexcept { return kept; }

private:
    void feed (const float* interleaved, int frames);

    struct State;
    State* state = nullptr;
    int numChannels;
    double rate;
    bool keepBlocks;
    long long fed = 0;
    long long hundredMs = 0;
    std::vector<float> interleaved;
    LoudnessBlocks kept;
};

// Integrated loudness, loudness range and the peaks of several measurements
// taken as one programme. The figures don't depend on the order the
// measurements are added in: the energies are summed in sorted order, so
// reports merged in any order give the figures of one batch to the last bit.
class BatchLoudness
{
public:
    void add (const LoudnessFigures& figures, const LoudnessBlocks& blocks);
    LoudnessFigures figures() const;
    int count() const noexcept { return files; }

private:
    LoudnessBlocks all;
    LoudnessFigures peaks;
    int files = 0;
};

// --match-loudness: the gain that brings the output to the input's
// integrated loudness, held to what keeps the output's true peak at or below
// the ceiling (0 dBTP less a thousandth of a decibel for rounding) rather
// than letting it clip.
struct GainMatch
{
    static constexpr double kCeilingDbtp = -0.001;

    bool possible = false;   // both sides have an integrated loudness (not silence)
    double wantedDb = 0.0;   // input loudness minus output loudness
    double appliedDb = 0.0;  // what is applied: wanted, or the largest safe gain
    bool limited = false;    // the wanted gain would have passed the ceiling
    double peakIfWantedDbtp = LoudnessFigures::kNone; // the output's true peak at the wanted gain
};

GainMatch matchGain (const LoudnessFigures& input, const LoudnessFigures& output) noexcept;

double energyToLufs (double energy) noexcept;
double lufsToEnergy (double lufs) noexcept;

// Numbers for files, logs and scripts: fixed decimals with a '.' whatever
// the process locale, "-0.00" written as "0.00"; not-a-number and infinities
// as `none`.
std::string fixed (double value, int decimals, const char* none = "-inf");
// The same, signed ("+1.50").
std::string signedFixed (double value, int decimals, const char* none = "-inf");
// A number for JSON: fixed decimals, or null when it is not finite.
std::string jsonNumber (double value, int decimals);
// A string for JSON, quoted and escaped.
std::string jsonString (const juce::String& text);

// The energies of one list of blocks for a JSON report, compactly and
// exactly: their IEEE 754 doubles, little-endian, in base64 (about 10.7
// characters a block).
std::string energiesToBase64 (const std::vector<double>& energies);
bool energiesFromBase64 (const juce::String& text, std::vector<double>& energies);

// Writes and reads the blocks as one line of text (for the batch's workers).
std::string blocksToText (const LoudnessBlocks& blocks);
bool blocksFromText (const juce::String& text, LoudnessBlocks& blocks);
std::string figuresToText (const LoudnessFigures& f);
bool figuresFromText (const juce::String& text, LoudnessFigures& f);
} // namespace merrow::cli
