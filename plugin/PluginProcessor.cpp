#include "PluginProcessor.h"

#include "ui/WebUiEditor.h"

#include "dsp/KeyLadder.h"
#include "dsp/MidSide.h"
#include "dsp/OutputGuard.h"
#include "link/OsGlobalLink.h"

#include <cmath>

namespace
{
inline float load (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_acquire); }
inline bool isOn (const std::atomic<float>* p) noexcept { return load (p) >= 0.5f; }
} // namespace

//==============================================================================
MerrowProcessor::MerrowProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", makeLayout())
{
    auto raw = [this] (const juce::String& id)
    {
        auto* p = parameters.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };

    for (int deck = 0; deck < 2; ++deck)
    {
        auto& d = deckParams[(size_t) deck];
        for (int band = 0; band < 4; ++band) d.gain[(size_t) band] = raw (gainId (deck, band));
        for (int band = 0; band < 4; ++band) d.oct[(size_t) band] = raw (octId (deck, band));
        for (int band = 0; band < 4; ++band) d.on[(size_t) band] = raw (onId (deck, band));
        const auto prefix = merrow::params::deckPrefix (deck);
        d.trim = raw (prefix + "Trim");
        d.hpf = raw (prefix + "HpfFreq");
        d.lpf = raw (prefix + "LpfFreq");
    }

    pMode = raw ("mode");
    pLink = raw ("link");
    pTuneOn = raw ("tuneOn");
    pTuneKey = raw ("tuneKey");
    pPitch = raw ("pitch");
    pOsLive = raw ("osLive");
    pOsRender = raw ("osRender");
    pOsGlobal = raw ("osGlobal");
    pResponse = raw ("response");
    pAutoOutput = raw ("auto_output");

    parameters.addParameterListener ("assist_run", this);

    // The framework's listener list grows a small vector the first time it
    // calls its listeners. A host may change assist_run from the audio thread
    // (the LV2 wrapper does, on its first run): make that first call here, on
    // this thread, with the value it already has (off: nothing happens).
    if (auto* run = parameters.getParameter ("assist_run"))
        run->sendValueChangedMessageToListeners (run->getValue());

    rememberedLink.store (isOn (pLink) ? 1 : 0, std::memory_order_release);
    spectrumScope.prepare (48000.0);

    // The process-wide oversampling link lives from the first instance on.
    fw::OsGlobalLink::instance();

    // The service timer starts on the first turn of the message loop, unless
    // this instance is gone by then.
    juce::MessageManager::callAsync ([this, gate = alive]
    {
        if (gate->enter())
        {
            startTimer (100);
            gate->leave();
        }
    });
}

MerrowProcessor::~MerrowProcessor()
{
    // A host may take an instance apart on any thread, while the message loop
    // runs on another, is blocked waiting for this one, or never runs at all.
    // Nothing here waits for the loop. The deferred timer start is shut out
    // (or finished, if it was under way), and stopping a timer waits only for
    // a callback of that timer that is running right now (framework patch),
    // so no tick, hub or parameter-tree callback runs on a freed instance.
    alive->close();
    stopTimer();
    analyserHub.stopTimer();
    parameters.removeParameterListener ("assist_run", this);
}

//==============================================================================
juce::String MerrowProcessor::gainId (int deck, int band)
{
    jassert (band >= 0 && band < 4);
    return merrow::params::deckPrefix (deck) + merrow::params::kBandNames[juce::jlimit (0, 3, band)] + "Gain";
}

juce::String MerrowProcessor::octId (int deck, int band)
{
    jassert (band >= 0 && band < 4);
    return merrow::params::deckPrefix (deck) + merrow::params::kBandNames[juce::jlimit (0, 3, band)] + "Oct";
}

juce::String MerrowProcessor::onId (int deck, int band)
{
    jassert (band >= 0 && band < 4);
    return merrow::params::deckPrefix (deck) + merrow::params::kBandNames[juce::jlimit (0, 3, band)] + "On";
}

bool MerrowProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorEditor* MerrowProcessor::createEditor()
{
    return new WebUiEditor (*this);
}

//==============================================================================
void MerrowProcessor::AnalyserHub::timerCallback()
{
    core.tick (juce::Time::getMillisecondCounterHiRes(), owner.spectrumTap, owner.outputStage.meterPeak,
               (int) load (owner.pResponse));
}

void MerrowProcessor::openAnalyser()
{
    analyserHub.core.open (spectrumTap, juce::Time::getMillisecondCounterHiRes());
    analyserHub.startTimer (16);
}

void MerrowProcessor::closeAnalyser()
{
    analyserHub.stopTimer();
    fwan::AnalyserHubCore::close (spectrumTap);
}

//==============================================================================
void MerrowProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // May run on the audio thread (host automation): one atomic store, nothing else.
    if (parameterID == "assist_run" && newValue >= 0.5f)
        runRequested.store (true, std::memory_order_release);
}

void MerrowProcessor::tick()
{
    mirrorLink();

    // Once a second, pick up what other processes published.
    if (++tickCounter % 10 == 0)
        fw::OsGlobalLink::instance().poll();

    tickAssist();
}

// The settings LINK copies from deck 0 to deck 1, in copy order: per band the
// gain, the octave and the switch, then OUTPUT, HPF and LPF.
const std::array<juce::String, LinkRestoreSync::kDeckValues>& MerrowProcessor::linkedIds (int deck)
{
    static const auto ids = []
    {
        std::array<std::array<juce::String, LinkRestoreSync::kDeckValues>, 2> all;
        for (int d = 0; d < 2; ++d)
        {
            size_t i = 0;
            for (int band = 0; band < 4; ++band)
            {
                all[(size_t) d][i++] = gainId (d, band);
                all[(size_t) d][i++] = octId (d, band);
                all[(size_t) d][i++] = onId (d, band);
            }
            const auto prefix = merrow::params::deckPrefix (d);
            all[(size_t) d][i++] = prefix + "Trim";
            all[(size_t) d][i++] = prefix + "HpfFreq";
            all[(size_t) d][i++] = prefix + "LpfFreq";
        }
        return all;
    }();
    return ids[(size_t) (deck == 0 ? 0 : 1)];
}

bool MerrowProcessor::setRealIfDifferent (const juce::String& id, float value, bool asGesture)
{
    auto* dst = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (id));
    if (dst == nullptr)
        return false;

    // Read through the parameter's own conversion (which snaps), so that
    // equal settings compare equal.
    const float existing = dst->convertFrom0to1 (dst->getValue());
    if (std::abs (value - existing) < 0.000001f)
        return false;

    if (asGesture)
        dst->beginChangeGesture();
    dst->setValueNotifyingHost (dst->convertTo0to1 (value));
    if (asGesture)
        dst->endChangeGesture();
    return true;
}

void MerrowProcessor::mirrorLink()
{
    LinkRestoreSync::Pass pass (linkRestoreSync);
    if (! pass.mayRun())
        return; // a restore is under way: the next tick looks again

    if (pass.takeRepair())
    {
        putBackRestoredDeck (pass);
        return;
    }

    const int current = isOn (pLink) ? 1 : 0;
    const int remembered = rememberedLink.load (std::memory_order_acquire);

    if (remembered != -1 && remembered != current)
    {
        const auto& from = linkedIds (0);
        const auto& to = linkedIds (1);
        for (size_t i = 0; i < from.size(); ++i)
        {
            if (! pass.undisturbed())
                return; // a restore began: what it brings decides LINK now

            auto* src = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (from[i]));
            if (src != nullptr)
                setRealIfDifferent (to[i], src->convertFrom0to1 (src->getValue()), true);
        }
    }

    if (pass.undisturbed())
        rememberedLink.store (current, std::memory_order_release);
}

void MerrowProcessor::putBackRestoredDeck (LinkRestoreSync::Pass& pass)
{
    // A restore began while an earlier pass was copying: a copy may have
    // landed on top of what it restored. Put deck 1 back as restored, and let
    // the next tick adopt the restored LINK without copying.
    const auto& ids = linkedIds (1);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (! pass.undisturbed())
        {
            pass.repairAgain();
            return;
        }
        setRealIfDifferent (ids[i], pass.restoredValue ((int) i), false);
    }
    rememberedLink.store (-1, std::memory_order_release);
}

//==============================================================================
MerrowProcessor::DeckTargets MerrowProcessor::computeDeckTargets (int deck, bool linkInForce) const noexcept
{
    const auto& p = deckParams[(size_t) ((deck == 1 && linkInForce) ? 0 : deck)];
    const double base = fw::merrow::ladderBaseFromParameters (load (pTuneOn), load (pTuneKey), load (pPitch));

    DeckTargets t;
    for (size_t i = 0; i < 4; ++i)
    {
        t.freqs[i] = fw::merrow::bandFrequencyFromParameter (base, load (p.oct[i]));
        t.gains[i] = isOn (p.on[i]) ? (double) load (p.gain[i]) : 0.0;
    }
    return t;
}

void MerrowProcessor::setDeckTargets (int d, bool linkInForce, bool inPrepare)
{
    const auto t = computeDeckTargets (d, linkInForce);
    const auto& p = deckParams[(size_t) ((d == 1 && linkInForce) ? 0 : d)];
    auto& deck = decks[(size_t) d];
    auto& hpf = highPass[(size_t) d];
    auto& lpf = lowPass[(size_t) d];
    const int osSteps = (int) std::floor (oversampledRate * 0.03);

    const double hpfHz = load (p.hpf);
    const double lpfHz = load (p.lpf);
    const bool hpfOn = hpfHz >= merrow::params::kHpfOnThreshold;
    const bool lpfOn = lpfHz <= merrow::params::kLpfOnThreshold;

    if (inPrepare)
    {
        deck.setTargets (t.freqs, t.gains);
        deck.prepare (oversampledRate, osSteps);

        hpf.setTarget (hpfHz, hpfOn);
        hpf.prepare (fw::merrow::EndFilter::kHighPass, hostRate, (int) std::floor (hostRate * 0.03));

        lpf.setTarget (lpfHz, lpfOn);
        lpf.prepare (fw::merrow::EndFilter::kLowPass, oversampledRate, osSteps);

        outputStage.resetTrim (d, hostRate, load (p.trim));
        return;
    }

    if (std::abs (oversampledRate - deck.sampleRate) >= 0.000001)
        deck.rerate (oversampledRate, osSteps);
    deck.setTargets (t.freqs, t.gains);

    hpf.setTarget (hpfHz, hpfOn);

    if (std::abs (oversampledRate - lpf.sampleRate) >= 0.000001)
        lpf.rerate (oversampledRate, osSteps);
    lpf.setTarget (lpfHz, lpfOn);

    outputStage.setTrimTarget (d, load (p.trim));
}

//==============================================================================
void MerrowProcessor::buildOversamplers (int announcedBlockSize)
{
    // Blocks are processed in slices of at most kMaxSlice samples (see
    // processBlock), so that is all the oversamplers ever see, whatever the
    // host announces.
    const int block = std::clamp (announcedBlockSize, 16, kMaxSlice);
    preparedBlockSize = block;
    oversamplerChannels = std::max (getTotalNumInputChannels(), 2);

    for (int k = 1; k <= 7; ++k)
    {
        auto os = std::make_unique<juce::dsp::Oversampling<float>> (
            (size_t) oversamplerChannels, (size_t) k,
            juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
        os->initProcessing ((size_t) block);
        os->reset();
        oversamplers[(size_t) (k - 1)] = std::move (os);
    }
    factorIndex = 0;
}

int MerrowProcessor::latencyOf (int index) const noexcept
{
    if (index <= 0 || oversamplers[(size_t) (index - 1)] == nullptr)
        return 0;
    return (int) std::lround (oversamplers[(size_t) (index - 1)]->getLatencyInSamples());
}

int MerrowProcessor::selectOversampling (bool inPrepare)
{
    // The instance's own choice, or with GLOBAL on the process-wide one.
    const auto effective = fw::os::applyAudioSide (load (pOsLive), load (pOsRender), load (pOsGlobal),
                                                   rememberedOs, fw::OsRack::global());

    const int index = isNonRealtime() ? effective.render : effective.live;

    if (index != 0 && index != factorIndex && oversamplers[(size_t) (index - 1)] != nullptr)
        oversamplers[(size_t) (index - 1)]->reset();
    factorIndex = index;

    if (inPrepare || index != reportedIndex)
    {
        reportedIndex = index;
        setLatencySamples (latencyOf (index));
    }

    oversampledRate = hostRate * (double) (1 << factorIndex);
    publishedFactorIndex.store (factorIndex, std::memory_order_relaxed);
    publishedOversampledRate.store (oversampledRate, std::memory_order_relaxed);
    return factorIndex;
}

//==============================================================================
void MerrowProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    hostRate = sampleRate > 0.0 ? sampleRate : 48000.0;

    buildOversamplers (maximumExpectedSamplesPerBlock);
    restartAudioPath();
}

void MerrowProcessor::restartAudioPath() noexcept
{
    // Everything the audio path holds goes back to where a fresh prepare
    // leaves it, in the buffers it already has: nothing is allocated here, so
    // the output guard can run this on the audio thread. Only the oversampler
    // in use is cleared (selecting it from "none" resets it); any other is
    // reset when it is next selected.
    factorIndex = 0;
    selectOversampling (true);

    const bool link = isOn (pLink);
    for (int d = 0; d < 2; ++d)
        setDeckTargets (d, link, true);

    outputStage.reset (hostRate, isOn (pAutoOutput));
    spectrumTap.prepare (hostRate);
    probe.reset (hostRate);
    // The scope and the capture are cleared inside one reset window, so that a
    // service tick reading them meanwhile throws its reading away.
    assistEngine.beginReset();
    spectrumScope.prepare (hostRate);
    assistEngine.prepare (hostRate);
    assistEngine.endReset();
}

void MerrowProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Some hosts run a block before preparing: nothing is built yet, and the
    // audio passes as it came.
    if (oversamplers[0] == nullptr)
        return;

    juce::ScopedNoDenormals noDenormals;

    // A broken block restarts the audio path as prepared: the same state a
    // new prepare at the same rate and block size gives, without allocating.
    auto recover = [this]
    {
        probe.setOn (false);
        restartAudioPath();
        reset();
    };
    fw::OutputGuard::Scope<juce::AudioBuffer<float>, decltype (recover)> guard (buffer, recover);

    const int n = buffer.getNumChannels();
    const int N = buffer.getNumSamples();
    if (n == 0 || N == 0)
        return;

    // A host may hand over more samples than it announced, and the level
    // matcher's reference ring is exact only for blocks that leave room for
    // the latency: longer blocks are processed in slices.
    const int slice = std::min (preparedBlockSize, kMaxSlice);
    if (N <= slice)
    {
        processSlice (buffer);
        return;
    }

    for (int pos = 0; pos < N; pos += slice)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), n, pos, std::min (slice, N - pos));
        processSlice (view);
    }
}

void MerrowProcessor::runHighPass (float* const* x, int used, int numSamples) noexcept
{
    if (used == 2)
        fw::merrow::EndFilter::processPair (highPass[0], x[0], highPass[1], x[1], numSamples);
    else
        highPass[0].process (x[0], numSamples);
}

void MerrowProcessor::runFilters (float* const* x, int used, int numSamples, bool withHighPass) noexcept
{
    if (used < 2)
    {
        if (withHighPass)
            runHighPass (x, used, numSamples);
        decks[0].process (x[0], numSamples);
        lowPass[0].process (x[0], numSamples);
        return;
    }

    // Both channels in one pass (same arithmetic, bit for bit, as one
    // channel after the other), and steady end filters become more sections
    // of the decks' pass: the high-pass before them when it runs at the same
    // rate, the low-pass after them.
    const bool before = withHighPass && highPass[0].isSteadyOn() && highPass[1].isSteadyOn();
    const bool after = lowPass[0].isSteadyOn() && lowPass[1].isSteadyOn();
    if (before || after)
    {
        auto asSection = [] (const fw::merrow::EndFilter& f) {
            fw::merrow::BandSection s;
            s.b0 = f.b0; s.b1 = f.b1; s.b2 = f.b2; s.a1 = f.a1; s.a2 = f.a2;
            s.s1 = f.s1; s.s2 = f.s2;
            return s;
        };
        auto takeStates = [] (fw::merrow::EndFilter& f, const fw::merrow::BandSection& s) {
            f.s1 = s.s1; f.s2 = s.s2;
        };
        auto hpA = asSection (highPass[0]), hpB = asSection (highPass[1]);
        auto lpA = asSection (lowPass[0]), lpB = asSection (lowPass[1]);
        if (fw::merrow::MerrowDeck::processPairWithin (decks[0], x[0], decks[1], x[1],
                                                       before ? &hpA : nullptr, before ? &hpB : nullptr,
                                                       after ? &lpA : nullptr, after ? &lpB : nullptr, numSamples))
        {
            if (before) { takeStates (highPass[0], hpA); takeStates (highPass[1], hpB); }
            if (after)  { takeStates (lowPass[0], lpA);  takeStates (lowPass[1], lpB); }
            return;
        }
    }

    if (withHighPass)
        runHighPass (x, used, numSamples);
    fw::merrow::MerrowDeck::processPair (decks[0], x[0], decks[1], x[1], numSamples);
    fw::merrow::EndFilter::processPair (lowPass[0], x[0], lowPass[1], x[1], numSamples);
}

void MerrowProcessor::processSlice (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumChannels();
    const int N = buffer.getNumSamples();

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto bpm = position->getBpm())
                tempoBpm.store (*bpm, std::memory_order_relaxed);
            hostPlaying.store (position->getIsPlaying(), std::memory_order_relaxed);
        }
    }

    float* const* channels = buffer.getArrayOfWritePointers();
    const int used = std::min (n, 2);

    assistEngine.capture (channels, n, N);

    const int k = selectOversampling (false);

    const bool link = isOn (pLink) || rememberedLink.load (std::memory_order_acquire) == 1;
    for (int d = 0; d < 2; ++d)
        setDeckTargets (d, link, false);

    const bool midSide = (int) load (pMode) == 1 && n >= 2;
    if (midSide)
        fw::merrow::encodeMidSide (channels[0], channels[1], N);

    // The analysers read channel 0 and channel 1, or channel 0 twice on a
    // mono bus and in Mid/Side (where they show the Mid only).
    const float* second = (n == 1 || midSide) ? channels[0] : channels[1];
    // A scope reset that ASSIST asked for runs inside the engine's reset
    // window, so that a tick reading the scope meanwhile throws its reading away.
    const bool scopeReset = scopeFlags.scopeResetRequested.load (std::memory_order_acquire);
    if (scopeReset)
        assistEngine.beginReset();
    spectrumScope.process (scopeFlags, hostRate, channels[0], second, N);
    if (scopeReset)
        assistEngine.endReset();

    outputStage.recordInput (channels, used, N);

    if (k > 0)
    {
        runHighPass (channels, used, N);

        auto& os = *oversamplers[(size_t) (k - 1)];
        juce::dsp::AudioBlock<float> block (channels, (size_t) used, (size_t) N);
        auto up = os.processSamplesUp (block);
        const int upN = (int) up.getNumSamples();
        float* upChannels[2] = { up.getChannelPointer (0), used > 1 ? up.getChannelPointer (1) : nullptr };
        runFilters (upChannels, used, upN, false);
        os.processSamplesDown (block);
    }
    else
    {
        runFilters (channels, used, N, true);  // the high-pass runs at this rate too
    }

    spectrumTap.push (channels[0], second, N);

    outputStage.apply (channels, used, N, k > 0 ? latencyOf (k) : 0, isOn (pAutoOutput));

    if (midSide)
        fw::merrow::decodeMidSide (channels[0], channels[1], N);

    outputStage.meter (channels, used, N);
    probe.process (channels, used, N, hostPlaying.load (std::memory_order_relaxed), hostWasPlaying, isNonRealtime());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MerrowProcessor();
}
