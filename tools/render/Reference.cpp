/*
 * Aims ASSIST at a reference master. readLadder meters a stretch of a source on the plug-in's
 * spectrum scope and refuses clipped or silent audio. compareWithReference runs the plug-in's
 * shelf analysis on the band-by-band difference between two ladders. runReferenceAssist reads both
 * sources with the session's settings, writes the suggested shelves into the session and checks
 * that they took.
 */
#include "Reference.h"

#include "analysis/SpectrumScope.h"
#include "dsp/KeyLadder.h"
#include "plugin/Parameters.h"
#include "Loudness.h"

#include <cmath>

namespace merrow::cli
{
LadderReading readLadder (AudioSource& source, juce::int64 start, juce::int64 length, bool midOnly)
{
    LadderReading reading;
    const auto total = source.length();
    if (total <= 0)
    {
        reading.failure = "it holds no audio";
        return reading;
    }
    // A length of zero or less means the whole source from its first sample, whatever start was
    // given.
    if (length <= 0)
    {
        start = 0;
        length = total;
    }
    // start is clamped into the source, so a start past the end reads from the last sample and
    // then wraps.
    start = juce::jlimit<juce::int64> (0, total - 1, start);
    reading.looped = total - start < length;

    fw::SpectrumScope scope;
    scope.prepare (source.sampleRate());

    constexpr int kBlock = 4096;
    const int channels = source.channels();
    juce::AudioBuffer<float> buffer (channels, kBlock);
    std::vector<float> mid ((size_t) kBlock);
    double sumSquares = 0.0;
    float peak = 0.0f;

    for (juce::int64 done = 0; done < length;)
    {
        const auto at = (start + done) % total;
        // Each block stops at the end of the source, so the next read wraps to sample 0. With
        // total 10000, start 9000 and length 4096, it reads 1000 samples, then 3096 from 0.
        const int n = (int) std::min<juce::int64> ({ (juce::int64) kBlock, length - done, total - at });
        source.read (buffer, at, n);

        const float* a = buffer.getReadPointer (0);
        // A mono source uses its one channel for both sides, so the scope gets it on both inputs.
        const float* b = channels > 1 ? buffer.getReadPointer (1) : a;
        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak, std::max (std::abs (a[i]), std::abs (b[i])));
            // Stereo power is the mean of the two channels' squares, so identical channels give
            // the same figure as mono.
            sumSquares += channels > 1 ? 0.5 * ((double) a[i] * a[i] + (double) b[i] * b[i]) : (double) a[i] * a[i];
        }

        if (midOnly && channels > 1)
        {
            for (int i = 0; i < n; ++i)
                mid[(size_t) i] = 0.5f * (a[i] + b[i]);
            scope.feed (mid.data(), mid.data(), n);
        }
        else
            scope.feed (a, b, n);
        done += n;
    }

    if (peak >= fw::AssistEngine::kClipLevel)
    {
        reading.failure = "input clipping";
        return reading;
    }
    const double meanSquare = sumSquares / (double) length;
    // Floored at 1e-12 (-120 dB), so digital silence never takes the log of zero.
    if (10.0 * std::log10 (std::max (meanSquare, 1e-12)) < fw::AssistEngine::kSilenceDb)
    {
        reading.failure = "no signal (below -50 dBFS)";
        return reading;
    }

    const fw::SpectrumBands bands;
    bands.readLadder (scope, reading.levels, true);
    using B = fw::SpectrumBands;
    const double low = B::regionMean (reading.levels, B::kLowFirst, B::kLowLast);
    const double midLevel = B::regionMean (reading.levels, B::kMidFirst, B::kMidLast);
    const double high = B::regionMean (reading.levels, B::kHighFirst, B::kHighLast);
    reading.lowsVsMidsDb = low - midLevel;
    reading.highsVsMidsDb = high - midLevel;
    reading.ok = true;
    return reading;
}

AssistOutcome compareWithReference (const LadderReading& programme, const LadderReading& reference,
                                    const fw::merrow::Assist::Settings& settings)
{
    // Against pink every band's target is 0 dB; against a reference it is
    // the reference's own level in that band.
    Ladder difference {};
    // Band by band, the programme's level minus the reference's: a band 2 dB above the reference
    // gives +2 dB.
    for (size_t k = 0; k < difference.size(); ++k)
        difference[k] = programme.levels[k] - reference.levels[k];

    AssistOutcome outcome;
    const fw::SpectrumBands bands;
    fw::merrow::Assist::analyseLevels (bands, difference, settings, outcome);
    outcome.ok = true;
    // Silence and clipping are refused earlier by readLadder, so the comparison itself always
    // counts as a success.
    outcome.reason = fw::AssistEngine::kSuccess;
    return outcome;
}

ReferenceAssist runReferenceAssist (HostSession& session, AudioSource& programme, AudioSource& reference,
                                    const juce::String& referenceName, const AssistRequest& request)
{
    using fw::merrow::keyladder::truncate;
    ReferenceAssist result;
    auto value = [&] (const char* id) { return session.value (juce::String (id)); };

    // A mode value of 1 is M/S, and only then is the scope fed the Mid alone.
    const bool midSide = truncate (value ("mode")) == 1;
    const double rate = programme.sampleRate();
    const auto start = (juce::int64) std::llround (request.startSeconds * rate);
    const auto length = (juce::int64) std::ceil (assistListeningSeconds (request.tempoBpm) * rate);

    const auto mix = readLadder (programme, start, length, midSide);
    result.looped = mix.looped;
    if (! mix.ok)
    {
        result.answered = true;
        result.failure = "ASSIST gave no answer: " + mix.failure;
        return result;
    }
    // The reference is read whole from its start, whatever start and length the programme uses.
    const auto ref = readLadder (reference, 0, 0, midSide);
    if (! ref.ok)
    {
        result.answered = true;
        result.failure = "ASSIST gave no answer: the reference " + referenceName + ": " + ref.failure;
        return result;
    }

    // What the plug-in's analysis takes from the processor: the intensity,
    // the first deck's shelf frequencies and the rate the decks run at while
    // ASSIST listens (real time: the live oversampling).
    fw::merrow::Assist::Settings settings;
    settings.intensity = truncate (value ("assist_intensity"));
    const double base = fw::merrow::ladderBase (value ("tuneOn") >= 0.5f, truncate (value ("tuneKey")), truncate (value ("pitch")));
    settings.lowShelfHz = fw::merrow::bandFrequency (base, truncate (value ("lLowOct")));
    settings.highShelfHz = fw::merrow::bandFrequency (base, truncate (value ("lHighOct")));
    // The deck rate is the sample rate times 2 to the oversampling setting, held between 0 and 4:
    // at 48 kHz a setting of 2 gives 192 kHz.
    settings.deckRate = rate * std::ldexp (1.0, juce::jlimit (0, 4, truncate (value ("osLive"))));

    auto& record = result.record;
    record.outcome = compareWithReference (mix, ref, settings);
    record.reference = referenceName;
    record.referenceLows = ref.lowsVsMidsDb;
    record.referenceHighs = ref.highsVsMidsDb;
    record.mixLows = mix.lowsVsMidsDb;
    record.mixHighs = mix.highsVsMidsDb;
    record.line = juce::String (fw::merrow::Assist::outcomeLine (record.outcome)).trimEnd()
                      .fromFirstOccurrenceOf (": ", false, false);
    record.decks = (value ("link") < 0.5f && midSide) ? 1 : 2;

    // Apply as the plug-in applies its own result.
    const auto& o = record.outcome;
    for (int d = 0; d < record.decks; ++d)
    {
        const auto p = merrow::params::deckPrefix (d);
        session.set (p + "LowOn", 1.0f);
        session.set (p + "HighOn", 1.0f);
        session.set (p + "LowGain", o.lowShelfDb);
        session.set (p + "HighGain", o.highShelfDb);
        session.set (p + "Trim", 0.0f);
    }
    session.set ("auto_output", 1.0f);
    // The values are read back below only after a silent block has been processed and the session
    // pumped.
    session.processSilence();
    HostSession::pump (30);

    // Only the first deck's gains and AUTO are read back, within 0.011 dB. A mismatch is an error
    // rather than a refusal, so answered stays false.
    const bool applied = std::abs (session.value ("lLowGain") - o.lowShelfDb) < 0.011f
                      && std::abs (session.value ("lHighGain") - o.highShelfDb) < 0.011f
                      && session.value ("auto_output") >= 0.5f;
    if (! applied)
    {
        result.failure = "the ASSIST result did not reach the plug-in's parameters";
        return result;
    }
    result.ok = true;
    result.answered = true;
    return result;
}

std::string regionFigures (double lowsVsMids, double highsVsMids)
{
    return "LOWS " + fixed (lowsVsMids, 2) + " dB, HIGHS " + fixed (highsVsMids, 2) + " dB vs MIDS";
}
} // namespace merrow::cli
