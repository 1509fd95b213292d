/*
 * Connects the processor's parameters to the web page in both directions. Page events arrive
 * through handleEvent; outgoing state leaves as scripts through seam.evaluate, driven by tick(),
 * which navigates, injects the bridge, pushes all values and then only changed ones, and sends
 * analyser, phase and ASSIST updates. parameterChanged may run on any thread and only sets a
 * per-parameter dirty byte, which the tick clears and sends; the page's own writes are fenced by
 * echoGuard so they are not echoed back. Gestures opened by continuous writes stay open until they
 * fall quiet, and close() must run before the processor's parameters go away; the destructor calls
 * it.
 */
#include "ui/WebUiController.h"

#include "plugin/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"
#include "link/OsGlobalLink.h"

#include <BinaryData.h>

#include <cmath>

const char* const WebUiController::kVersion = JucePlugin_VersionString;  // project() VERSION
const char* const WebUiController::kSiteAddress = "https://fenworth.example/merrow?from=merrow";
const char* const WebUiController::kManualFileName = "Merrow User Manual.pdf";

//==============================================================================
WebUiController::WebUiController (MerrowProcessor& p, Seam s, std::function<double()> clockMs)
    : processor (p), seam (std::move (s)), clock (std::move (clockMs)),
      messageThread (std::this_thread::get_id())
{
    // The embedded manual is installed only when neither manual folder has a copy.
    manualData = BinaryData::Merrow_User_Manual_pdf;
    manualSize = (size_t) BinaryData::Merrow_User_Manual_pdfSize;

    const auto& ids = getParamIds();
    // One dirty byte for each parameter id, in table order; paramIndex maps an id to its byte.
    dirty = std::make_unique<std::atomic<std::uint8_t>[]> ((size_t) ids.size());
    for (int i = 0; i < ids.size(); ++i)
        dirty[(size_t) i].store (0, std::memory_order_relaxed);

    // The map is complete before the first listener is registered: host
    // automation may call parameterChanged on the audio thread from then on.
    for (int i = 0; i < ids.size(); ++i)
        paramIndex[ids[i]] = i;
    for (int i = 0; i < ids.size(); ++i)
        processor.getParameters().addParameterListener (ids[i], this);

    // Starting from the current sequence keeps an outcome reached before this editor opened from
    // being announced.
    announcedSequence = processor.getAssistOutcome().sequence;
}

WebUiController::~WebUiController()
{
    close();
}

void WebUiController::close()
{
    // Safe to call twice: the destructor calls it again after an explicit close.
    if (closed)
        return;
    closed = true;

    // Silences the probe, since no page remains to send its heartbeat.
    processor.getProbe().setOn (false);
    processor.closeAnalyser();

    for (auto& id : getParamIds())
        processor.getParameters().removeParameterListener (id, this);

    // Ends every gesture that setFloat left open, so the host sees no gesture still running.
    for (auto& [id, lastTick] : openGestures)
        if (auto* p = processor.getParameters().getParameter (id))
            p->endChangeGesture();
    openGestures.clear();
}

//==============================================================================
// Vocabulary

const WebUiController::Entry* WebUiController::entryForBind (const juce::String& bind) const
{
    return vocabulary.forBind (bind);
}

const WebUiController::Entry* WebUiController::entryForParam (const juce::String& paramId) const
{
    return vocabulary.forParam (paramId);
}

bool WebUiController::isDirty (const juce::String& paramId) const
{
    const auto it = paramIndex.find (paramId);
    // Unknown ids read as clean. The acquire pairs with the release store in parameterChanged.
    return it != paramIndex.end() && dirty[(size_t) it->second].load (std::memory_order_acquire) != 0;
}

//==============================================================================
// Page values and the script encoder

bool WebUiController::toBool (const juce::var& value) { return merrow::editor::toBool (value); }
int WebUiController::choiceFromVar (const juce::var& value, const juce::StringArray& labels) { return merrow::editor::choiceFromVar (value, labels); }
int WebUiController::keyIndex (const juce::var& value) { return merrow::editor::keyIndex (value); }
int WebUiController::pitchIndex (const juce::var& value) { return merrow::editor::pitchIndex (value); }
juce::String WebUiController::jsString (const juce::String& text) { return merrow::editor::jsString (text); }

//==============================================================================
// Parameters

float WebUiController::param (const juce::String& paramId) const
{
    if (auto* raw = processor.getParameters().getRawParameterValue (paramId))
        return raw->load (std::memory_order_acquire);
    // An unknown id reads as 0, so a missing boolean reads as off.
    return 0.0f;
}

void WebUiController::setFloat (const juce::String& paramId, const juce::var& value)
{
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters().getParameter (paramId));
    if (p == nullptr)
        return;

    const double number = (double) value;
    if (! std::isfinite (number))
        return;  // no value to set; a non-number must never reach the parameter

    // A continuous control opens one gesture and keeps it open; each write records the tick, and
    // endQuietGestures() closes it once the control has been still for kGestureQuietTicks.
    if (openGestures.find (paramId) == openGestures.end())
        p->beginChangeGesture();
    openGestures[paramId] = tickCount;

    // Marks these writes as the page's own, so parameterChanged does not flag them to be sent
    // back.
    echoGuard = true;
    p->setValueNotifyingHost (p->convertTo0to1 ((float) number));
    echoGuard = false;
}

void WebUiController::setBool (const juce::String& paramId, const juce::var& value)
{
    auto* p = dynamic_cast<juce::AudioParameterBool*> (processor.getParameters().getParameter (paramId));
    if (p == nullptr)
        return;

    echoGuard = true;
    p->beginChangeGesture();
    p->setValueNotifyingHost (toBool (value) ? 1.0f : 0.0f);
    p->endChangeGesture();
    echoGuard = false;
}

void WebUiController::setChoiceIdx (const juce::String& paramId, int index)
{
    auto* p = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameters().getParameter (paramId));
    if (p == nullptr)
        return;

    // Out-of-range indices are clamped, and a parameter with no choices gets index 0.
    const int i = juce::jlimit (0, std::max (0, p->choices.size() - 1), index);

    echoGuard = true;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 ((float) i));
    p->endChangeGesture();
    echoGuard = false;
}

void WebUiController::setBoolDirect (const juce::String& paramId, bool on)
{
    auto* p = dynamic_cast<juce::AudioParameterBool*> (processor.getParameters().getParameter (paramId));
    if (p == nullptr)
        return;

    // No write and no gesture when the value already matches.
    if ((param (paramId) >= 0.5f) == on)
        return;

    // No echoGuard here: these changes come from the controller, so they are flagged dirty and
    // reach the page.
    p->beginChangeGesture();
    p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    p->endChangeGesture();
}

void WebUiController::setChoiceIdxDirect (const juce::String& paramId, int index)
{
    auto* p = dynamic_cast<juce::AudioParameterChoice*> (processor.getParameters().getParameter (paramId));
    if (p == nullptr)
        return;

    const int i = std::max (0, std::min (index, p->choices.size() - 1));

    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 ((float) i));
    p->endChangeGesture();
}

void WebUiController::parameterChanged (const juce::String& paramId, float)
{
    // Host automation may arrive here on the audio thread: a look-up in a map
    // that never changes after construction and one byte store.
    // echoGuard belongs to the message thread: the thread is checked first.
    if (std::this_thread::get_id() == messageThread && echoGuard)
        return;

    const auto it = paramIndex.find (paramId);
    if (it != paramIndex.end())
        dirty[(size_t) it->second].store (1, std::memory_order_release);
}

void WebUiController::adoptGlobalOs (bool force)
{
    if (const auto choice = osFollower.check (force, param ("osGlobal") >= 0.5f, globalLink()))
    {
        // Uses the Direct setters, so the adopted choices are flagged and shown on the page.
        setChoiceIdxDirect ("osLive", choice->live);
        setChoiceIdxDirect ("osRender", choice->render);
    }
}

fw::OsGlobalLink& WebUiController::globalLink() const
{
    // An injected link takes precedence over the shared instance.
    return osLink != nullptr ? *osLink : fw::OsGlobalLink::instance();
}

//==============================================================================
// Manual and web site

bool WebUiController::openFile (const juce::File& file) const
{
    // False when no opener is installed, which makes openManual fall back to the site.
    return seam.openExternal != nullptr && seam.openExternal (file.getFullPathName());
}

void WebUiController::openSite()
{
    if (seam.openExternal != nullptr)
        seam.openExternal (kSiteAddress);
}

void WebUiController::openManual()
{
    const auto open = [this] (const juce::File& file) { return openFile (file); };
    if (! merrow::editor::openManual (manualPlaces, kManualFileName, manualData, manualSize, open))
        openSite();
}

//==============================================================================
// Scripts

juce::String WebUiController::setParamJs (const juce::String& paramId) const
{
    const auto* entry = entryForParam (paramId);
    jassert (entry != nullptr);
    // In release builds an unknown id gives an empty script rather than a bad call.
    if (entry == nullptr)
        return {};

    return merrow::editor::setParamCall (*entry, param (paramId));
}

juce::String WebUiController::fullPushScript() const
{
    juce::String calls;
    // One call per shown parameter, in table order.
    for (auto& id : getParamIds())
        calls << setParamJs (id);
    return merrow::editor::fullPushScript (calls, processor.helpTooltips, kVersion);
}

juce::String WebUiController::bridgeScript() { return merrow::editor::bridgeScript(); }
juce::String WebUiController::embedStyleScript() { return merrow::editor::embedStyleScript(); }

//==============================================================================
// Phase trace

const std::array<double, WebUiController::kPhasePoints>& WebUiController::phaseFrequencies()
{
    return merrow::editor::phaseFrequencies();
}

double WebUiController::wrapPhase (double p)
{
    return fw::merrow::EqResponse::wrappedDegrees (p);
}

juce::String WebUiController::phaseArray() const
{
    // Before the processor is prepared the sample rate is 0, so 48000 Hz stands in. The processing
    // rate is never below the host rate.
    const double hostRate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const double rate = std::max (processor.getOversampledRate(), hostRate);

    // Deck 0 exactly as the processing chain sets it, without smoothing.
    const double base = fw::merrow::ladderBaseFromParameters (param ("tuneOn"), param ("tuneKey"), param ("pitch"));
    fw::merrow::EqSettings settings;
    for (int band = 0; band < 4; ++band)
    {
        settings.bandHz[(size_t) band] = fw::merrow::bandFrequencyFromParameter (base, param (MerrowProcessor::octId (0, band)));
        // A band that is switched off contributes 0 dB, whatever its gain knob reads.
        settings.gainDb[(size_t) band] = param (MerrowProcessor::onId (0, band)) >= 0.5f ? (double) param (MerrowProcessor::gainId (0, band)) : 0.0;
    }
    settings.hpfHz = param ("lHpfFreq");
    settings.lpfHz = param ("lLpfFreq");
    // Each filter counts as on only once its frequency is past its threshold.
    settings.hpfOn = settings.hpfHz >= merrow::params::kHpfOnThreshold;
    settings.lpfOn = settings.lpfHz <= merrow::params::kLpfOnThreshold;
    settings.hostRate = hostRate;
    settings.processingRate = rate;
    return merrow::editor::phaseArray (fw::merrow::EqResponse (settings), rate);
}

void WebUiController::pushPhase()
{
    auto text = phaseArray();
    // Sends only when the trace changes. tick() clears phaseSent while eqPhase is off, so
    // switching it back on always sends again.
    if (phaseSent && text == lastPhase)
        return;

    evaluate (merrow::editor::eqPhaseScript (text));
    phaseSent = true;
    lastPhase = std::move (text);
}

//==============================================================================
// Analyser

void WebUiController::openAnalyser()
{
    processor.openAnalyser();
}

void WebUiController::pushAnalyser()
{
    const double base = fw::merrow::ladderBaseFromParameters (param ("tuneOn"), param ("tuneKey"), param ("pitch"));
    const auto readout = analyserPush.compute (processor.getSpectrumTap(),
                                               fw::merrow::keyladder::truncate (param ("response")),
                                               base, processor.getAnalyserHub().core.meterDb);
    evaluate (fwan::AnalyserPush::readoutScript (readout));
}

//==============================================================================
// The tick

void WebUiController::announceAssist()
{
    if (processor.isAssistListening() && ! listeningShown)
    {
        listeningShown = true;
        evaluate (merrow::editor::assistListeningScript());
    }

    const auto& outcome = processor.getAssistOutcome();
    if (outcome.sequence == announcedSequence)
        return;

    announcedSequence = outcome.sequence;
    listeningShown = false;

    if (! outcome.ok)
    {
        evaluate (merrow::editor::assistFailedScript (outcome.reason));
        return;
    }

    // Opens the window in which trim writes from the page's ASSIST result leave AUTO on.
    autoGuardUntil = tickCount + kAutoGuardTicks;
    setBoolDirect ("auto_output", true);

    // The Side has no pink target: with LINK off in M/S only the first deck.
    const int decks = param ("link") >= 0.5f ? 2 : (fw::merrow::keyladder::truncate (param ("mode")) == 1 ? 1 : 2);
    for (int d = 0; d < decks; ++d)
    {
        // Switches on bands 0 and 3 of each deck concerned.
        setBoolDirect (MerrowProcessor::onId (d, 0), true);
        setBoolDirect (MerrowProcessor::onId (d, 3), true);
    }

    evaluate (merrow::editor::assistResultScript (outcome));
}

void WebUiController::endQuietGestures()
{
    for (auto it = openGestures.begin(); it != openGestures.end();)
    {
        // A gesture whose last write is kGestureQuietTicks old or more is ended and removed. The
        // erase returns the next iterator, so the loop stays valid.
        if (tickCount - it->second >= kGestureQuietTicks)
        {
            if (auto* p = processor.getParameters().getParameter (it->first))
                p->endChangeGesture();
            it = openGestures.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void WebUiController::injectScripts()
{
    evaluate (bridgeScript());
    evaluate (embedStyleScript());
}

void WebUiController::pushParameters()
{
    // True for the first kFullPushTicks ticks counted from readyTick: with readyTick 40 and 3
    // ticks, ticks 40 to 42 send everything.
    if (tickCount <= readyTick + kFullPushTicks - 1)
    {
        evaluate (fullPushScript());
        // The full push already carries every value, so the flags set before it are cleared.
        for (int i = 0; i < getParamIds().size(); ++i)
            dirty[(size_t) i].store (0, std::memory_order_release);
        return;
    }

    const auto& ids = getParamIds();
    juce::String calls;
    for (int i = 0; i < ids.size(); ++i)
        if (dirty[(size_t) i].exchange (0, std::memory_order_acq_rel) != 0)
            calls << setParamJs (ids[i]);

    if (calls.isNotEmpty())
        evaluate (merrow::editor::changedParamsScript (calls));
}

void WebUiController::tick()
{
    if (closed)
        return;

    if (! navigated)
    {
        // Navigation waits until kNavigateAtTick, counting ticks until then but doing nothing
        // else.
        if (tickCount >= kNavigateAtTick)
        {
            navigated = true;
            if (seam.navigate != nullptr)
                seam.navigate (juce::WebBrowserComponent::getResourceProviderRoot());
        }
        ++tickCount;
        return;
    }

    // The probe sounds only while the page keeps sending its heartbeat.
    auto& probe = processor.getProbe();
    // Turns off a probe whose page heartbeat is older than kProbeLeashMs.
    if (probe.isOn() && now() - lastProbeBeatMs > kProbeLeashMs)
        probe.setOn (false);

    // Analyser readouts are sent every tick after navigation, even before the page reports ready.
    pushAnalyser();

    if (pageReady)
    {
        if (param ("eqPhase") >= 0.5f)
            pushPhase();
        else
            phaseSent = false;

        announceAssist();
    }

    endQuietGestures();
    adoptGlobalOs (false);

    // Scripts are re-injected on every tick until the page is ready, and for kInjectTicks more
    // after that.
    if (! pageReady || tickCount < readyTick + kInjectTicks)
        injectScripts();

    if (pageReady)
        pushParameters();

    ++tickCount;
}

void WebUiController::evaluate (const juce::String& script) const
{
    // Scripts are dropped when no evaluator is installed.
    if (seam.evaluate != nullptr)
        seam.evaluate (script);
}
