// ASSIST runs through the processor: synthetic programmes fed block by block,
// the service tick driven with a clock the test owns, the outcome, the
// standard-error line and the parameters it sets.

#include "assist/AssistAnalysis.h"
#include "plugin/PluginProcessor.h"
#include "support/ProcessorParameters.h"
#include "support/StderrCapture.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kProgrammeOrder = 18;  // 262144 samples, 5.46 s at 48 kHz

using Signal = std::vector<float>;

// Noise with an exact long-term shape: pink (power ∝ 1/f) times a gain in
// dB per frequency, random phases, made in one inverse transform, so it
// loops seamlessly. Scaled to the given RMS.
Signal shapedNoise (unsigned seed, const std::function<double (double)>& gainDb, double rmsDb = -20.0)
{
    const int n = 1 << kProgrammeOrder;
    std::vector<std::complex<float>> spectrum ((size_t) n), time ((size_t) n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * 3.141592653589793);

    for (int k = 1; k < n / 2; ++k)
    {
        const double f = k * kRate / n;
        const double magnitude = std::pow (10.0, gainDb (f) / 20.0) / std::sqrt (f);
        const auto z = std::polar (magnitude, phase (rng));
        spectrum[(size_t) k] = std::complex<float> ((float) z.real(), (float) z.imag());
        spectrum[(size_t) (n - k)] = std::conj (spectrum[(size_t) k]);
    }

    juce::dsp::FFT fft (kProgrammeOrder);
    fft.perform (spectrum.data(), time.data(), true);

    Signal x ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        x[(size_t) i] = time[(size_t) i].real();
        sum += (double) x[(size_t) i] * x[(size_t) i];
    }
    const double scale = std::pow (10.0, rmsDb / 20.0) / std::sqrt (sum / n);
    for (auto& v : x)
        v = (float) (v * scale);
    return x;
}

struct Programme
{
    Signal left, right;
};

// Pink with the lows (below 200 Hz) and highs (from 2 kHz) raised or
// lowered against the mids; made once per shape.
const Programme& tilted (double lowsDb, double highsDb)
{
    static std::map<std::pair<double, double>, Programme> made;
    auto& entry = made[{ lowsDb, highsDb }];
    if (entry.left.empty())
    {
        auto shape = [=] (double f) { return f < 200.0 ? lowsDb : f >= 2000.0 ? highsDb : 0.0; };
        entry = { shapedNoise (11, shape), shapedNoise (12, shape) };
    }
    return entry;
}

Programme constant (int samples, float value)
{
    return { Signal ((size_t) samples, value), Signal ((size_t) samples, value) };
}

using merrow::test::real;
using merrow::test::setReal;

// A processor at 48 kHz with a test clock, bands on octaves that keep both
// shelves inside their regions (low shelf 130.8 Hz, high shelf 4186 Hz).
// Oversampling is off unless a test asks for it (it only costs time here).
struct Rig
{
    std::unique_ptr<MerrowProcessor> p;
    double nowMs = 1000.0;

    explicit Rig (int oversampling = 0, std::unique_ptr<MerrowProcessor> processor = std::make_unique<MerrowProcessor>())
        : p (std::move (processor))
    {
        p->clockMs = [this] { return nowMs; };
        p->setRateAndBufferSizeDetails (kRate, kBlock);
        setReal (*p, "lHighOct", 7.0f);
        setReal (*p, "rHighOct", 7.0f);
        setReal (*p, "osLive", (float) oversampling);
        p->prepareToPlay (kRate, kBlock);
    }

    // Feeds a programme through processBlock, advancing the clock with the
    // audio; optionally keeps what comes out.
    void feed (const Programme& in, Programme* out = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        const int total = (int) in.left.size();
        if (out != nullptr)
            *out = { Signal ((size_t) total), Signal ((size_t) total) };

        for (int start = 0; start < total; start += kBlock)
        {
            const int n = std::min (kBlock, total - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            std::copy_n (in.left.data() + start, n, view.getWritePointer (0));
            std::copy_n (in.right.data() + start, n, view.getWritePointer (1));
            p->processBlock (view, midi);
            if (out != nullptr)
            {
                std::copy_n (view.getReadPointer (0), n, out->left.data() + start);
                std::copy_n (view.getReadPointer (1), n, out->right.data() + start);
            }
            nowMs += 1000.0 * n / kRate;
        }
    }

    // The service tick at a given time since the run started.
    void tickAt (double ms)
    {
        nowMs = ms;
        p->tick();
    }
};

using merrow::test::StderrCapture;

// One full run on a programme: start, feed, tick. Returns the log line.
std::string runOn (Rig& rig, const Programme& programme)
{
    rig.p->startAssist();
    rig.feed (programme);
    StderrCapture err;
    rig.p->tick();
    return err.finish();
}
} // namespace

TEST (AssistRun, PinkNoiseSuggestsShelvesOfAboutZeroAndIsApplied)
{
    Rig rig (2);  // 4x: the analysis models the shelves at the decks' rate
    rig.p->tempoBpm = 480.0;  // four seconds of listening
    setReal (*rig.p, "lLowOn", 0.0f);  // switched out before the run
    setReal (*rig.p, "rHighOn", 0.0f);
    setReal (*rig.p, "auto_output", 0.0f);
    setReal (*rig.p, "lTrim", 2.5f);
    setReal (*rig.p, "rTrim", -3.0f);

    const auto line = runOn (rig, tilted (0.0, 0.0));
    const auto& o = rig.p->getAssistOutcome();

    ASSERT_TRUE (o.ok);
    EXPECT_EQ (o.reason, 0);
    EXPECT_EQ (o.sequence, 1);
    EXPECT_NEAR (o.lowsVsMidsDb, 0.0, 0.2);
    EXPECT_NEAR (o.highsVsMidsDb, 0.0, 0.2);
    EXPECT_NEAR (o.lowShelfDb, 0.0, 0.2);
    EXPECT_NEAR (o.highShelfDb, 0.0, 0.2);
    EXPECT_FALSE (rig.p->isAssistListening());
    EXPECT_FALSE (rig.p->getScopeFlags().scopeArmed.load());
    EXPECT_EQ (line, fw::merrow::Assist::outcomeLine (o));
    EXPECT_EQ (line.rfind ("FENWORTH ASSIST [Merrow1]: LOWS ", 0), 0u) << line;

    // Applied with no panel: shelves on, gains set, trims 0, AUTO on.
    for (int d = 0; d < 2; ++d)
    {
        SCOPED_TRACE (d);
        EXPECT_EQ (real (*rig.p, MerrowProcessor::onId (d, 0)), 1.0f);
        EXPECT_EQ (real (*rig.p, MerrowProcessor::onId (d, 3)), 1.0f);
        EXPECT_NEAR (real (*rig.p, MerrowProcessor::gainId (d, 0)), o.lowShelfDb, 0.0051);
        EXPECT_NEAR (real (*rig.p, MerrowProcessor::gainId (d, 3)), o.highShelfDb, 0.0051);
    }
    EXPECT_EQ (real (*rig.p, "lTrim"), 0.0f);
    EXPECT_EQ (real (*rig.p, "rTrim"), 0.0f);
    EXPECT_EQ (real (*rig.p, "auto_output"), 1.0f);
}

TEST (AssistRun, AppliedSuggestionMovesTheRegionsByTheIntensityFraction)
{
    // Analyse a tilted programme, let the processor apply the suggestion,
    // play the programme through the equaliser so set, and analyse what
    // comes out. LOWS and HIGHS must have moved toward the mids by the
    // intensity's fraction, or by what a 4 dB shelf does when clamped.
    //
    // Tolerance: the bisection matches each shelf's average over its own
    // region only; the part of a shelf that reaches into the mids moves the
    // mids a little too (measured: the moves land within 0.12 dB of the
    // fraction for these programmes). 0.3 dB covers that, while a wrong
    // fraction (a third of the difference, 1 to 2 dB here) fails plainly.
    struct Case
    {
        const char* name;
        int intensity;
        double lows, highs;
        bool lowClamped, highClamped;
    };
    const Case cases[] = {
        { "MILD", 0, 6.0, -4.5, false, false },
        { "MODERATE", 1, 3.0, -3.0, false, false },
        { "AGGRESSIVE", 2, -2.0, 2.0, false, false },
        { "AGGRESSIVE beyond the clamp", 2, 9.0, -9.0, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.p->tempoBpm = 480.0;
        setReal (*rig.p, "assist_intensity", (float) c.intensity);
        const auto& programme = tilted (c.lows, c.highs);

        runOn (rig, programme);
        const auto first = rig.p->getAssistOutcome();
        ASSERT_TRUE (first.ok);
        EXPECT_NEAR (first.lowsVsMidsDb, c.lows, 0.5);    // the ladder reads the tilt that was made
        EXPECT_NEAR (first.highsVsMidsDb, c.highs, 0.5);
        EXPECT_EQ (first.lowClamped, c.lowClamped);
        EXPECT_EQ (first.highClamped, c.highClamped);

        Programme equalised;
        rig.feed (programme, &equalised);  // the suggestion is now in force
        runOn (rig, equalised);
        const auto second = rig.p->getAssistOutcome();
        ASSERT_TRUE (second.ok);
        EXPECT_EQ (second.sequence, 2);

        const double q = fw::merrow::Assist::intensityFraction (c.intensity);
        const fw::SpectrumBands bands;
        const double rate = rig.p->getOversampledRate();
        const double movedLows = second.lowsVsMidsDb - first.lowsVsMidsDb;
        const double movedHighs = second.highsVsMidsDb - first.highsVsMidsDb;

        if (c.lowClamped)
        {
            EXPECT_FLOAT_EQ (first.lowShelfDb, c.lows > 0 ? -4.0f : 4.0f);
            EXPECT_GT (std::abs (first.lowShelfRawDb), 4.005f);
            // Less than asked for, but in the right direction.
            // Moved by what a 4 dB shelf does, far less than was asked for.
            EXPECT_NEAR (movedLows, fw::merrow::Assist::shelfAverageDb (bands, true, rig.p->currentBandHz (0), first.lowShelfDb, rate), 0.3);
            EXPECT_LT (std::abs (movedLows), q * std::abs (first.lowsVsMidsDb) - 1.0);
        }
        else
        {
            EXPECT_NEAR (movedLows, -q * first.lowsVsMidsDb, 0.3);
        }

        if (c.highClamped)
        {
            EXPECT_FLOAT_EQ (first.highShelfDb, c.highs > 0 ? -4.0f : 4.0f);
            EXPECT_GT (std::abs (first.highShelfRawDb), 4.005f);
            EXPECT_NEAR (movedHighs, fw::merrow::Assist::shelfAverageDb (bands, false, rig.p->currentBandHz (3), first.highShelfDb, rate), 0.3);
            EXPECT_LT (std::abs (movedHighs), q * std::abs (first.highsVsMidsDb) - 1.0);
        }
        else
        {
            EXPECT_NEAR (movedHighs, -q * first.highsVsMidsDb, 0.3);
        }
    }
}

TEST (AssistRun, OneFullScaleSampleRefusesAsClipping)
{
    Rig rig;
    rig.p->tempoBpm = 480.0;
    setReal (*rig.p, "lLowGain", 1.5f);
    auto programme = tilted (0.0, 0.0);
    programme.right[100000] = 1.0f;

    const auto line = runOn (rig, programme);
    const auto& o = rig.p->getAssistOutcome();
    EXPECT_FALSE (o.ok);
    EXPECT_EQ (o.reason, 2);
    EXPECT_EQ (o.sequence, 1);
    EXPECT_EQ (o.lowShelfDb, 0.0f);
    EXPECT_EQ (line, "FENWORTH ASSIST [Merrow1]: no answer (input clipping during the capture)\n");
    EXPECT_EQ (real (*rig.p, "lLowGain"), 1.5f);  // a failed run changes nothing
}

TEST (AssistRun, DigitalSilenceWhilePlayingEndsAtTheMinimumTimeWithNoSignal)
{
    Rig rig;  // no tempo: 10 s minimum
    setReal (*rig.p, "lLowGain", -2.0f);
    const double start = rig.nowMs;
    rig.p->startAssist();
    rig.feed (constant ((int) (10 * kRate) - kBlock, 0.0f));

    rig.tickAt (start + 9990.0);  // one block short of the minimum
    EXPECT_TRUE (rig.p->isAssistListening());

    rig.feed (constant (kBlock, 0.0f));
    StderrCapture err;
    rig.tickAt (start + 10000.0);
    EXPECT_EQ (err.finish(), "FENWORTH ASSIST [Merrow1]: no answer (no signal (below -50 dBFS))\n");
    EXPECT_EQ (rig.p->getAssistOutcome().reason, 1);
    EXPECT_FALSE (rig.p->isAssistListening());
    EXPECT_EQ (real (*rig.p, "lLowGain"), -2.0f);
}

TEST (AssistRun, NoBlocksAndNoTempoTimesOutAfterSixteenSeconds)
{
    Rig rig;
    rig.p->hostPlaying = false;  // the host stopped its transport and its blocks
    const double start = rig.nowMs;
    rig.p->startAssist();

    for (double t = 100.0; t < 16000.0; t += 100.0)
    {
        rig.tickAt (start + t);
        ASSERT_TRUE (rig.p->isAssistListening()) << t;
    }

    StderrCapture err;
    rig.tickAt (start + 16000.0);
    EXPECT_EQ (err.finish(), "FENWORTH ASSIST [Merrow1]: no answer (timed out waiting for audio)\n");
    EXPECT_EQ (rig.p->getAssistOutcome().reason, 3);
    EXPECT_EQ (rig.p->getAssistOutcome().sequence, 1);
    EXPECT_FALSE (rig.p->isAssistListening());
}

TEST (AssistRun, HostTriggerStartsOneRunAndDropsBackWithinATick)
{
    Rig rig;
    rig.p->tempoBpm = 120.0;

    // Several raises before one tick start exactly one run.
    setReal (*rig.p, "assist_run", 1.0f);
    setReal (*rig.p, "assist_run", 0.0f);
    setReal (*rig.p, "assist_run", 1.0f);
    rig.tickAt (rig.nowMs + 100.0);
    EXPECT_TRUE (rig.p->isAssistListening());
    EXPECT_EQ (real (*rig.p, "assist_run"), 0.0f);
    EXPECT_FALSE (rig.p->isRunRequested());
    EXPECT_TRUE (rig.p->getScopeFlags().scopeArmed.load());
    EXPECT_DOUBLE_EQ (rig.p->getAssistEngine().minSeconds, 12.0);

    // Raised again while listening: not restarted (the capture goes on).
    rig.feed (constant (4 * kBlock, 0.1f));
    const double startedAt = rig.p->getAssistEngine().startMs;
    setReal (*rig.p, "assist_run", 1.0f);
    rig.tickAt (rig.nowMs + 100.0);
    EXPECT_EQ (real (*rig.p, "assist_run"), 0.0f);
    EXPECT_TRUE (rig.p->isAssistListening());
    EXPECT_EQ (rig.p->getAssistEngine().captured.load(), 4 * kBlock);
    EXPECT_DOUBLE_EQ (rig.p->getAssistEngine().startMs, startedAt);

    // The button, by contrast, restarts.
    rig.p->startAssist();
    EXPECT_EQ (rig.p->getAssistEngine().captured.load(), 0);
    EXPECT_GT (rig.p->getAssistEngine().startMs, startedAt);
}

TEST (AssistRun, TargetDecksFollowLinkAndMode)
{
    struct Case
    {
        const char* name;
        bool link;
        int mode;
        bool secondDeckChanges;
    };
    const Case cases[] = {
        { "LINK off, M/S", false, 1, false },
        { "LINK off, L/R", false, 0, true },
        { "LINK on, M/S", true, 1, true },
    };
    const auto& programme = tilted (4.0, -4.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.p->tempoBpm = 480.0;
        setReal (*rig.p, "link", c.link ? 1.0f : 0.0f);
        rig.p->tick();  // LINK mirroring settles before the run
        setReal (*rig.p, "mode", (float) c.mode);
        for (int d = 0; d < 2; ++d)
        {
            setReal (*rig.p, MerrowProcessor::onId (d, 0), 0.0f);
            setReal (*rig.p, MerrowProcessor::onId (d, 3), 0.0f);
        }
        setReal (*rig.p, "rTrim", 5.0f);
        setReal (*rig.p, "lTrim", 5.0f);
        setReal (*rig.p, "rLowGain", 7.0f);
        EXPECT_EQ (rig.p->assistTargetDecks(), c.secondDeckChanges ? 2 : 1);

        runOn (rig, programme);
        const auto& o = rig.p->getAssistOutcome();
        ASSERT_TRUE (o.ok);
        ASSERT_LT (o.lowShelfDb, -0.5f);

        EXPECT_EQ (real (*rig.p, "lLowOn"), 1.0f);
        EXPECT_EQ (real (*rig.p, "lHighOn"), 1.0f);
        EXPECT_NEAR (real (*rig.p, "lLowGain"), o.lowShelfDb, 0.0051);
        EXPECT_EQ (real (*rig.p, "lTrim"), 0.0f);

        if (c.secondDeckChanges)
        {
            EXPECT_EQ (real (*rig.p, "rLowOn"), 1.0f);
            EXPECT_EQ (real (*rig.p, "rHighOn"), 1.0f);
            EXPECT_NEAR (real (*rig.p, "rLowGain"), o.lowShelfDb, 0.0051);
            EXPECT_NEAR (real (*rig.p, "rHighGain"), o.highShelfDb, 0.0051);
            EXPECT_EQ (real (*rig.p, "rTrim"), 0.0f);
        }
        else
        {
            EXPECT_EQ (real (*rig.p, "rLowOn"), 0.0f);
            EXPECT_EQ (real (*rig.p, "rHighOn"), 0.0f);
            EXPECT_EQ (real (*rig.p, "rLowGain"), 7.0f);
            EXPECT_EQ (real (*rig.p, "rHighGain"), 0.0f);
            EXPECT_EQ (real (*rig.p, "rTrim"), 5.0f);
        }
    }
}

TEST (AssistRun, ShelfFrequenciesComeFromTheFirstDeck)
{
    // The second deck's octaves play no part; the first deck's do.
    const auto& programme = tilted (4.0, -4.0);
    auto lowShelfFor = [&] (float lowOct, float rLowOct)
    {
        Rig rig;
        rig.p->tempoBpm = 480.0;
        setReal (*rig.p, "link", 0.0f);
        rig.p->tick();
        setReal (*rig.p, "lLowOct", lowOct);
        setReal (*rig.p, "rLowOct", rLowOct);
        runOn (rig, programme);
        return rig.p->getAssistOutcome().lowShelfRawDb;
    };
    const float base = lowShelfFor (2.0f, 2.0f);
    EXPECT_FLOAT_EQ (lowShelfFor (2.0f, 0.0f), base);
    EXPECT_GT (std::abs (lowShelfFor (1.0f, 2.0f) - base), 0.1f);
}

TEST (AssistRun, CancelPathsRecordAndLogNothing)
{
    Rig rig;
    const auto quiet = constant (8 * kBlock, 0.1f);

    // From the panel's cancel.
    rig.p->startAssist();
    rig.feed (quiet);
    {
        StderrCapture err;
        rig.p->cancelAssist();
        rig.tickAt (rig.nowMs + 20000.0);
        EXPECT_EQ (err.finish(), "");
    }
    EXPECT_FALSE (rig.p->isAssistListening());
    EXPECT_FALSE (rig.p->getAssistEngine().capturing.load());
    EXPECT_FALSE (rig.p->getScopeFlags().scopeArmed.load());
    EXPECT_EQ (rig.p->getAssistOutcome().sequence, 0);

    // Knobs: shelf gains and trims cancel, other controls don't, and nothing
    // cancels when idle.
    struct Case { const char* bind; bool cancels; };
    const Case cases[] = {
        { "l.low.gain", true }, { "r.high.gain", true }, { "l.trim", true }, { "r.trim", true },
        { "l.mid1.gain", false }, { "r.mid2.gain", false }, { "l.low.oct", false }, { "auto", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bind);
        rig.p->startAssist();
        EXPECT_EQ (rig.p->cancelAssistForKnob (c.bind), c.cancels);
        EXPECT_EQ (rig.p->isAssistListening(), ! c.cancels);
        EXPECT_EQ (rig.p->getScopeFlags().scopeArmed.load(), ! c.cancels);
        rig.p->cancelAssist();
        EXPECT_FALSE (rig.p->cancelAssistForKnob (c.bind));
    }
    EXPECT_EQ (rig.p->getAssistOutcome().sequence, 0);
}

TEST (AssistRun, RepreparingWhileListeningEndsTheRunAtTheLimit)
{
    // prepareToPlay during a run (the host, or the output guard from inside a
    // block) stops the capture without leaving Listening: with under a second
    // heard afterwards, the run ends at its limit with "no signal" while the
    // transport plays.
    Rig rig;  // no tempo: 10 s, gives up at 16 s
    const double start = rig.nowMs;
    rig.p->startAssist();
    rig.feed (tilted (0.0, 0.0));  // 5.5 s heard
    rig.p->prepareToPlay (kRate, kBlock);
    EXPECT_TRUE (rig.p->isAssistListening());
    EXPECT_EQ (rig.p->getAssistEngine().captured.load(), 0);

    rig.feed (tilted (0.0, 0.0));  // not captured any more
    rig.tickAt (start + 15900.0);
    EXPECT_TRUE (rig.p->isAssistListening());
    StderrCapture err;
    rig.tickAt (start + 16000.0);
    EXPECT_EQ (err.finish(), "FENWORTH ASSIST [Merrow1]: no answer (no signal (below -50 dBFS))\n");
    EXPECT_EQ (rig.p->getAssistOutcome().reason, 1);

    // A new run after the re-preparation works as usual.
    rig.p->tempoBpm = 480.0;
    runOn (rig, tilted (0.0, 0.0));
    EXPECT_TRUE (rig.p->getAssistOutcome().ok);
    EXPECT_EQ (rig.p->getAssistOutcome().sequence, 2);
}

TEST (AssistRun, AnEditorOtherThanThePanelDoesNotStopTheProcessorApplying)
{
    // Only the panel editor takes the result over; with any other kind of
    // editor open the processor applies it itself. (The panel needs a web
    // view, which these tests do not start.)
    struct GenericEditorProcessor : MerrowProcessor
    {
        juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    };

    Rig rig (0, std::make_unique<GenericEditorProcessor>());
    rig.p->tempoBpm = 480.0;
    setReal (*rig.p, "lLowOn", 0.0f);
    setReal (*rig.p, "auto_output", 0.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.p->createEditorIfNeeded());
    ASSERT_NE (rig.p->getActiveEditor(), nullptr);

    runOn (rig, tilted (4.0, -4.0));
    EXPECT_TRUE (rig.p->getAssistOutcome().ok);
    EXPECT_EQ (real (*rig.p, "lLowOn"), 1.0f);
    EXPECT_NEAR (real (*rig.p, "lLowGain"), rig.p->getAssistOutcome().lowShelfDb, 0.0051);
    EXPECT_EQ (real (*rig.p, "auto_output"), 1.0f);

    editor.reset();
}
