/*
 * Receives each event object from the page, repairs its text, and sends it either to a dedicated
 * handler picked by its bind or to the vocabulary path, which writes the matching parameter.
 * Dedicated handlers cover the page's controls that are not plain parameters: the probe, ASSIST,
 * oversampling, the manual and the site. The vocabulary path also enforces two cross-parameter
 * rules: touching a knob can cancel a listening ASSIST run, and a hand-moved OUTPUT trim turns
 * AUTO off.
 */
#include "ui/WebUiController.h"

#include "link/OsGlobalLink.h"
#include "link/OsTokens.h"
#include "plugin/PluginProcessor.h"
#include "text/PlainText.h"

#include <cmath>
#include <cstring>
#include <string>

// The page's "fwparam" events: each is read, looked up and handed to its
// handler, or else to the vocabulary's parameter.

namespace
{
// Text from the page, made well-formed UTF-8 before anything reads it: the
// framework's string functions step through UTF-8 by lead byte and can walk
// past the end of a cut or malformed sequence. Malformed bytes become U+FFFD.
juce::String wellFormedText (const juce::String& text)
{
    // The raw UTF-8 is zero-terminated, so strlen measures the whole text up to the first zero
    // byte.
    const auto* utf8 = text.toRawUTF8();
    std::string replaced;
    // A false result keeps the original string as it came.
    if (! ::merrow::text::replaceMalformedUtf8 ({ utf8, std::strlen (utf8) }, replaced))
        return text;
    return juce::String::fromUTF8 (replaced.data(), (int) replaced.size());
}
} // namespace

void WebUiController::handleEvent (const juce::var& payload)
{
    // After close() the parameter listeners are gone, so events arriving late are dropped without
    // touching parameters or the processor.
    if (closed)
        return;

    // The observer sees the payload as it arrived, before any text is repaired.
    if (eventObserver != nullptr)
        eventObserver (payload);

    // A missing bind reads as an empty string, which matches no route and no vocabulary entry, so
    // the event does nothing.
    const auto bind = wellFormedText (payload.getProperty ("bind", juce::var()).toString());
    auto value = payload.getProperty ("value", juce::var());
    // Only string values are repaired; numbers and booleans pass through untouched.
    if (value.isString())
        value = wellFormedText (value.toString());

    if (const auto handler = handlerFor (bind))
        (this->*handler) (value);
    else
        handleVocabulary (bind, value);
}

WebUiController::EventHandler WebUiController::handlerFor (const juce::String& bind)
{
    struct Route
    {
        const char* bind;
        EventHandler handler;
    };

    // Matching is exact and case-sensitive, and the first route found wins.
    static constexpr Route routes[] = {
        { "__warmup__",    &WebUiController::onWarmup },
        { "brand.site",    &WebUiController::onSite },
        { "help.manual",   &WebUiController::onManual },
        { "help.tooltips", &WebUiController::onTooltips },
        { "copy",          &WebUiController::onCopy },
        { "probe.on",      &WebUiController::onProbeOn },
        { "probe.freq",    &WebUiController::onProbeFreq },
        { "probe.beat",    &WebUiController::onProbeBeat },
        { "assist.run",    &WebUiController::onAssistRun },
        { "assist.cancel", &WebUiController::onAssistCancel },
        { "os.live",       &WebUiController::onOsLive },
        { "os.render",     &WebUiController::onOsRender },
        { "os.global",     &WebUiController::onOsGlobal },
    };

    for (const auto& route : routes)
        if (bind == route.bind)
            return route.handler;

    return nullptr;
}

void WebUiController::onWarmup (const juce::var& value)
{
    // Only the first true warm-up counts; readyTick then anchors the full-push and
    // script-injection windows in tick().
    if (! pageReady && toBool (value))
    {
        pageReady = true;
        readyTick = tickCount;
    }
}

void WebUiController::onSite (const juce::var&) { openSite(); }
void WebUiController::onManual (const juce::var&) { openManual(); }
void WebUiController::onTooltips (const juce::var& value) { processor.helpTooltips = toBool (value); }

void WebUiController::onCopy (const juce::var&)
{
    // The page follows with the copied values as ordinary binds.
}

void WebUiController::onProbeOn (const juce::var& value)
{
    // Every probe event refreshes the heartbeat, so tick() keeps the probe sounding.
    lastProbeBeatMs = now();
    processor.getProbe().setOn (toBool (value));
}

void WebUiController::onProbeFreq (const juce::var& value)
{
    lastProbeBeatMs = now();
    // A value that converts to NaN or infinity is ignored; a finite one is clamped into the
    // probe's range.
    const auto hz = (float) (double) value;
    if (std::isfinite (hz))
        processor.getProbe().setFrequency (juce::jlimit (kProbeMinHz, kProbeMaxHz, hz));
}

void WebUiController::onProbeBeat (const juce::var&) { lastProbeBeatMs = now(); }

void WebUiController::onAssistRun (const juce::var&)
{
    // Setting this before starting keeps announceAssist() from sending the listening script a
    // second time.
    listeningShown = true;
    processor.startAssist();
}

void WebUiController::onAssistCancel (const juce::var&) { cancelAssist(); }
void WebUiController::onOsLive (const juce::var& value) { handleOversampling (true, value); }
void WebUiController::onOsRender (const juce::var& value) { handleOversampling (false, value); }

void WebUiController::onOsGlobal (const juce::var& value)
{
    // Turning the link on adopts the shared setting at once (forced). Turning it off only stores
    // the flag and leaves the local choices as they are.
    const bool on = toBool (value);
    setBool ("osGlobal", value);
    if (on)
        adoptGlobalOs (true);
}

void WebUiController::cancelAssist()
{
    listeningShown = false;
    processor.cancelAssist();
}

void WebUiController::handleOversampling (bool live, const juce::var& value)
{
    const int index = fw::os::tokenToIndex (value.toString());
    setChoiceIdx (live ? "osLive" : "osRender", index);

    // With the link on, the pair is published: the new index for the side that changed, the
    // current parameter for the other.
    if (param ("osGlobal") > 0.5f)
    {
        if (live)
            globalLink().publish (index, fw::os::indexFromRaw (param ("osRender")));
        else
            globalLink().publish (fw::os::indexFromRaw (param ("osLive")), index);
    }
}

void WebUiController::handleVocabulary (const juce::String& bind, const juce::var& value)
{
    const auto* entry = entryForBind (bind);
    // Binds that are neither routed nor in the vocabulary are ignored.
    if (entry == nullptr)
        return;

    // Touching a shelf or OUTPUT while ASSIST listens abandons the run.
    if (processor.cancelAssistForKnob (bind))
    {
        listeningShown = false;
        // listeningShown is cleared so a later run can announce its listening state again.
        evaluate (merrow::editor::assistKnobTouchedScript());
    }

    using K = Entry::Kind;
    switch (entry->kind)
    {
        case K::Float:
            setFloat (entry->paramId, value);
            // Moving OUTPUT by hand switches AUTO off, except while the page
            // applies an ASSIST result.
            if (bind.endsWith (".trim") && autoGuardUntil < tickCount && param ("auto_output") >= 0.5f)
                setBoolDirect ("auto_output", false);
            break;

        case K::Octave:
        case K::Frequency:
            setFloat (entry->paramId, value);
            break;

        case K::Bool:     setBool (entry->paramId, value); break;
        case K::Choice:   setChoiceIdx (entry->paramId, choiceFromVar (value, entry->labels)); break;
        case K::Key:      setChoiceIdx (entry->paramId, keyIndex (value)); break;
        case K::Pitch:    setChoiceIdx (entry->paramId, pitchIndex (value)); break;
        case K::OsLive:
        case K::OsRender: break;  // handled as events of their own
    }
}
