#include "ui/WebUiController.h"

#include "plugin/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"
#include "link/OsGlobalLink.h"
#include "link/OsRack.h"
#include "link/OsTokens.h"
#include "text/PlainText.h"

#include <BinaryData.h>
#include <cstring>
#include <string>

#include <cmath>
#include <complex>
#include <limits>

namespace
{
constexpr const char* kListeningScript = "if(window.FW&&FW.setAssist)FW.setAssist('listening');";
constexpr const char* kKnobTouchedScript = "if(window.FW&&FW.setAssist)FW.setAssist('idle','knob touched');";

// The leading integer of a text: an optional sign and decimal digits; 0 when
// the text does not start with one. Saturates instead of overflowing.
int leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    juce::int64 n = 0;
    while (*p >= '0' && *p <= '9')
    {
        n = std::min<juce::int64> (n * 10 + (juce::int64) (*p - '0'), 1000000000);
        ++p;
    }

    return (int) (negative ? -n : n);
}

juce::String boolText (bool b) { return b ? "true" : "false"; }
} // namespace

const char* const WebUiController::kVersion = JucePlugin_VersionString;  // project() VERSION
const char* const WebUiController::kSiteAddress = "https://fenworth.example/merrow?from=merrow";
const char* const WebUiController::kManualFileName = "Merrow User Manual.pdf";

const char* const WebUiController::kEmbedStyle =
    "html,body{margin:0!important;padding:0!important;overflow:hidden!important;background:#000!important;}"
    "::-webkit-scrollbar{width:0!important;height:0!important;display:none!important;}"
    ":focus{outline:none!important;}"
    "#mw-root{position:fixed!important;left:0!important;top:0!important;width:100%!important;height:100%!important;"
    "margin:0!important;transform:none!important;border-radius:0!important;box-shadow:none!important;clip-path:none!important;}";

//==============================================================================
WebUiController::ManualPlaces WebUiController::ManualPlaces::forThisSystem()
{
    ManualPlaces places;

   #if JUCE_MAC || JUCE_WINDOWS
    auto documentation = [] (juce::File::SpecialLocationType type)
    {
        auto base = juce::File::getSpecialLocation (type);
       #if JUCE_MAC
        base = base.getChildFile ("Application Support");
       #endif
        return base.getChildFile ("FENWORTH").getChildFile ("Documentation");
    };
    places.system = documentation (juce::File::commonApplicationDataDirectory);
    places.user = documentation (juce::File::userApplicationDataDirectory);
   #else
    // The package's documentation folder, then the user's data folder
    // ($XDG_DATA_HOME when it is an absolute path, else ~/.local/share). A
    // system that leaves out /usr/share/doc gets the user's copy.
    places.system = juce::File ("/usr/share/doc/merrow");

    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto dataHome = juce::File::isAbsolutePath (xdg)
                              ? juce::File (xdg)
                              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    places.user = dataHome.getChildFile ("FENWORTH").getChildFile ("Documentation");
   #endif

    return places;
}

//==============================================================================
WebUiController::WebUiController (MerrowProcessor& p, Seam s, std::function<double()> clockMs)
    : processor (p), seam (std::move (s)), clock (std::move (clockMs)),
      messageThread (std::this_thread::get_id())
{
    manualData = BinaryData::Merrow_User_Manual_pdf;
    manualSize = (size_t) BinaryData::Merrow_User_Manual_pdfSize;

    buildVocabulary();

    dirty = std::make_unique<std::atomic<std::uint8_t>[]> ((size_t) paramIds.size());
    for (int i = 0; i < paramIds.size(); ++i)
        dirty[(size_t) i].store (0, std::memory_order_relaxed);

    // The map is complete before the first listener is registered: host
    // automation may call parameterChanged on the audio thread from then on.
    for (int i = 0; i < paramIds.size(); ++i)
        paramIndex[paramIds[i]] = i;
    for (int i = 0; i < paramIds.size(); ++i)
        processor.getParameters().addParameterListener (paramIds[i], this);

    announcedSequence = processor.getAssistOutcome().sequence;
}

WebUiController::~WebUiController()
{
    close();
}

void WebUiController::close()
{
    if (closed)
        return;
    closed = true;

    processor.getProbe().setOn (false);
    processor.closeAnalyser();

    for (auto& id : paramIds)
        processor.getParameters().removeParameterListener (id, this);

    for (auto& [id, lastTick] : openGestures)
        if (auto* p = processor.getParameters().getParameter (id))
            p->endChangeGesture();
    openGestures.clear();
}

//==============================================================================
// Vocabulary

void WebUiController::add (const juce::String& paramId, const juce::String& bind, Entry::Kind kind, juce::StringArray labels)
{
    Entry e { paramId, bind, kind, std::move (labels) };
    paramIds.add (paramId);
    byParam[paramId] = e;
    byBind[bind] = e;
}

void WebUiController::buildVocabulary()
{
    using K = Entry::Kind;
    using P = merrow::params::PageKind;

    for (const auto* spec : merrow::params::pageVocabulary())
    {
        K kind = K::Bool;
        switch (spec->pageKind)
        {
            case P::toggle:    kind = K::Bool; break;
            case P::decibels:  kind = K::Float; break;
            case P::octave:    kind = K::Octave; break;
            case P::frequency: kind = K::Frequency; break;
            case P::choice:    kind = K::Choice; break;
            case P::key:       kind = K::Key; break;
            case P::pitch:     kind = K::Pitch; break;
            case P::osLive:    kind = K::OsLive; break;
            case P::osRender:  kind = K::OsRender; break;
            case P::none:      continue;
        }

        // Only plain choices are read and written by their labels.
        add (spec->id, spec->bind, kind, kind == K::Choice ? spec->labels : juce::StringArray());
    }

    jassert (paramIds.size() == kVocabularySize);
}

const WebUiController::Entry* WebUiController::entryForBind (const juce::String& bind) const
{
    const auto it = byBind.find (bind);
    return it != byBind.end() ? &it->second : nullptr;
}

const WebUiController::Entry* WebUiController::entryForParam (const juce::String& paramId) const
{
    const auto it = byParam.find (paramId);
    return it != byParam.end() ? &it->second : nullptr;
}

bool WebUiController::isDirty (const juce::String& paramId) const
{
    const auto it = paramIndex.find (paramId);
    return it != paramIndex.end() && dirty[(size_t) it->second].load (std::memory_order_acquire) != 0;
}

//==============================================================================
// Page values

bool WebUiController::toBool (const juce::var& value)
{
    if (value.isBool())
        return (bool) value;

    if (value.isString())
    {
        const auto text = value.toString();
        return text == "true" || text == "1";
    }

    if (value.isInt() || value.isInt64() || value.isDouble())
        return (double) value != 0.0;

    return false;  // void, undefined, objects, arrays
}

int WebUiController::choiceFromVar (const juce::var& value, const juce::StringArray& labels)
{
    const int last = std::max (0, labels.size() - 1);

    if (value.isString())
    {
        const auto text = value.toString().trim();
        for (int i = 0; i < labels.size(); ++i)
            if (text.equalsIgnoreCase (labels[i]))
                return i;
        return juce::jlimit (0, last, leadingInteger (text));
    }

    const int whole = fw::merrow::keyladder::truncate ((double) value);
    const juce::String digits (whole);
    for (int i = 0; i < labels.size(); ++i)
        if (digits == labels[i])
            return i;

    return juce::jlimit (0, last, whole);
}

int WebUiController::keyIndex (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim().toUpperCase();
        for (int i = 0; i < 12; ++i)
            if (text == merrow::params::kNoteNames[i])
                return i;
        return juce::jlimit (0, 11, leadingInteger (text));
    }

    return juce::jlimit (0, 11, fw::merrow::keyladder::truncate ((double) value));
}

int WebUiController::pitchIndex (const juce::var& value)
{
    // A text's number is its leading number ("432 Hz" reads 432).
    return fw::merrow::keyladder::truncate ((double) value) == 432 ? 1 : 0;
}

juce::String WebUiController::jsString (const juce::String& text)
{
    static constexpr char kHex[] = "0123456789abcdef";

    juce::String out;
    out.preallocateBytes ((size_t) text.getNumBytesAsUTF8() + 8);
    out << '"';

    auto appendEscape = [&out] (juce::uint32 unit)
    {
        char e[7] = { '\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15], kHex[unit & 15], 0 };
        out << e;
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (juce::uint32) p.getAndAdvance();

        switch (c)
        {
            case 10:  out << "\\n"; break;
            case 13:  out << "\\r"; break;
            case 34:  out << "\\\""; break;
            case 92:  out << "\\\\"; break;
            default:
                if (c >= 32 && c <= 126)
                    out << (char) c;
                else if (c > 0xffff)
                {
                    // Outside the basic plane: a UTF-16 surrogate pair, as JavaScript reads it.
                    const auto v = c - 0x10000;
                    appendEscape (0xd800 + (v >> 10));
                    appendEscape (0xdc00 + (v & 0x3ff));
                }
                else
                    appendEscape (c);
                break;
        }
    }

    out << '"';
    return out;
}

//==============================================================================
// Parameters

float WebUiController::param (const juce::String& paramId) const
{
    if (auto* raw = processor.getParameters().getRawParameterValue (paramId))
        return raw->load (std::memory_order_acquire);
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

    if (openGestures.find (paramId) == openGestures.end())
        p->beginChangeGesture();
    openGestures[paramId] = tickCount;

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

    if ((param (paramId) >= 0.5f) == on)
        return;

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

//==============================================================================
// Page events

namespace
{
// Text from the page, made well-formed UTF-8 before anything reads it: the
// framework's string functions step through UTF-8 by lead byte and can walk
// past the end of a cut or malformed sequence. Malformed bytes become U+FFFD.
juce::String wellFormedText (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    std::string replaced;
    if (! ::merrow::text::replaceMalformedUtf8 ({ utf8, std::strlen (utf8) }, replaced))
        return text;
    return juce::String::fromUTF8 (replaced.data(), (int) replaced.size());
}
} // namespace

void WebUiController::handleEvent (const juce::var& payload)
{
    if (closed)
        return;

    if (eventObserver != nullptr)
        eventObserver (payload);

    const auto bind = wellFormedText (payload.getProperty ("bind", juce::var()).toString());
    auto value = payload.getProperty ("value", juce::var());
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
    lastProbeBeatMs = now();
    processor.getProbe().setOn (toBool (value));
}

void WebUiController::onProbeFreq (const juce::var& value)
{
    lastProbeBeatMs = now();
    const auto hz = (float) (double) value;
    if (std::isfinite (hz))
        processor.getProbe().setFrequency (juce::jlimit (kProbeMinHz, kProbeMaxHz, hz));
}

void WebUiController::onProbeBeat (const juce::var&) { lastProbeBeatMs = now(); }

void WebUiController::onAssistRun (const juce::var&)
{
    listeningShown = true;
    processor.startAssist();
}

void WebUiController::onAssistCancel (const juce::var&) { cancelAssist(); }
void WebUiController::onOsLive (const juce::var& value) { handleOversampling (true, value); }
void WebUiController::onOsRender (const juce::var& value) { handleOversampling (false, value); }

void WebUiController::onOsGlobal (const juce::var& value)
{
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
    if (entry == nullptr)
        return;

    // Touching a shelf or OUTPUT while ASSIST listens abandons the run.
    if (processor.cancelAssistForKnob (bind))
    {
        listeningShown = false;
        evaluate (kKnobTouchedScript);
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

void WebUiController::adoptGlobalOs (bool force)
{
    if (const auto choice = osFollower.check (force, param ("osGlobal") >= 0.5f, globalLink()))
    {
        setChoiceIdxDirect ("osLive", choice->live);
        setChoiceIdxDirect ("osRender", choice->render);
    }
}

fw::OsGlobalLink& WebUiController::globalLink() const
{
    return osLink != nullptr ? *osLink : fw::OsGlobalLink::instance();
}

//==============================================================================
// Manual and web site

bool WebUiController::openFile (const juce::File& file) const
{
    return seam.openExternal != nullptr && seam.openExternal (file.getFullPathName());
}

void WebUiController::openSite()
{
    if (seam.openExternal != nullptr)
        seam.openExternal (kSiteAddress);
}

void WebUiController::openManual()
{
    const auto systemCopy = manualPlaces.system.getChildFile (kManualFileName);
    if (systemCopy.existsAsFile())
    {
        openFile (systemCopy);
        return;
    }

    const auto userCopy = manualPlaces.user.getChildFile (kManualFileName);
    if (userCopy.existsAsFile())
    {
        openFile (userCopy);
        return;
    }

    if (manualPlaces.user == juce::File() || ! userCopy.getParentDirectory().createDirectory())
    {
        openSite();
        return;
    }

    // Write the embedded copy next to its final place, then move it there in
    // one step, so that a half-written manual is never left behind: it would
    // never be replaced.
    juce::TemporaryFile temporary (userCopy);
    bool written = false;
    {
        juce::FileOutputStream out (temporary.getFile(), 8192);
        if (out.openedOk())
        {
            written = out.write (manualData, manualSize);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    if (written && temporary.overwriteTargetFileWithTemporary())
    {
        if (userCopy.existsAsFile())
            openFile (userCopy);
        return;
    }

    temporary.deleteTemporaryFile();
    openSite();
}

//==============================================================================
// Scripts

juce::String WebUiController::setParamJs (const juce::String& paramId) const
{
    const auto* entry = entryForParam (paramId);
    jassert (entry != nullptr);
    if (entry == nullptr)
        return {};

    const float raw = param (paramId);
    const int whole = fw::merrow::keyladder::truncate (raw);
    juce::String text;

    using K = Entry::Kind;
    switch (entry->kind)
    {
        case K::Bool:
            text = boolText (raw >= 0.5f);
            break;

        case K::Float:
            text = juce::String (std::isfinite (raw) ? (double) raw : 0.0, 2);
            break;

        case K::Octave:
        case K::Frequency:
            text = juce::String ((juce::int64) (std::isfinite (raw) ? std::llround ((double) raw) : 0));
            break;

        case K::Choice:
        {
            const int last = std::max (0, entry->labels.size() - 1);
            text = jsString (entry->labels[juce::jlimit (0, last, whole)]);
            break;
        }

        case K::Key:
            text = juce::String (juce::jlimit (0, 11, whole));
            break;

        case K::Pitch:
            text = whole < 1 ? "440" : "432";
            break;

        case K::OsLive:
            text = jsString (fw::os::indexToToken (fw::os::labelForIndex (fw::os::limitLive (whole))));
            break;

        case K::OsRender:
            text = jsString (fw::os::indexToToken (fw::os::labelForIndex (fw::os::limitRender (whole))));
            break;
    }

    return "FW.setParam(" + jsString (entry->bind) + "," + text + ");";
}

juce::String WebUiController::fullPushScript() const
{
    juce::String s ("if(window.FW&&FW.setParam){");
    for (auto& id : paramIds)
        s << setParamJs (id);
    s << "FW.setParam('help.tooltips'," << boolText (processor.helpTooltips) << ");";
    s << "}";
    s << "if(window.FW&&FW.setVersion)FW.setVersion('" << kVersion << "');";
    return s;
}

juce::String WebUiController::bridgeScript()
{
    // 1. Forward every page action to the native side; while the probe is
    //    held, a heartbeat every 150 ms keeps it alive.
    // 2. Once per page load: losing focus or visibility releases the probe,
    //    and the browser's context menu is suppressed.
    // 3. The page cannot open windows.
    // 4. Report whether the page's FW functions are in place.
    return "(function(){"
           "var W=window;"
           "var send=function(b,v){if(W.__JUCE__&&W.__JUCE__.backend)W.__JUCE__.backend.emitEvent(\"fwparam\",{bind:b,value:v});};"
           "if(W.FW){W.FW.onParam=function(b,v){"
           "if(b===\"probe.on\"){clearInterval(W.__fwBeat);W.__fwProbe=!!v;"
           "W.__fwBeat=W.__fwProbe?setInterval(function(){send(\"probe.beat\",1);},150):0;}"
           "send(b,v);};}"
           "if(!W.__fwLeash){W.__fwLeash=1;"
           "var release=function(){if(W.__fwProbe)W.dispatchEvent(new MouseEvent(\"mouseup\",{bubbles:true}));};"
           "W.addEventListener(\"blur\",release);"
           "document.addEventListener(\"visibilitychange\",function(){if(document.hidden)release();});"
           "document.addEventListener(\"contextmenu\",function(e){e.preventDefault();},true);}"
           "W.open=function(){return null;};"
           "if(W.__JUCE__&&W.__JUCE__.backend)"
           "W.__JUCE__.backend.emitEvent(\"fwparam\",{bind:\"__warmup__\",value:(W.FW&&W.FW.setParam)?1:0});"
           "})();";
}

juce::String WebUiController::embedStyleScript()
{
    return "(function(){"
           "if(!document.getElementById(\"fw-embedfix\")){"
           "var s=document.createElement(\"style\");s.id=\"fw-embedfix\";s.textContent="
           + jsString (kEmbedStyle) + ";"
           "(document.head||document.documentElement).appendChild(s);}"
           "var d=document.querySelector(\"[data-demo-only]\");if(d&&d.parentNode)d.parentNode.removeChild(d);"
           "})();";
}

//==============================================================================
// Phase trace

const std::array<double, WebUiController::kPhasePoints>& WebUiController::phaseFrequencies()
{
    static const auto table = []
    {
        std::array<double, kPhasePoints> f {};
        for (int k = 0; k < kPhasePoints; ++k)
            f[(size_t) k] = 10.0 * std::pow (3000.0, k / (double) (kPhasePoints - 1));
        return f;
    }();
    return table;
}

double WebUiController::wrapPhase (double p)
{
    return fw::merrow::EqResponse::wrappedDegrees (p);
}

juce::String WebUiController::phaseArray() const
{
    const double hostRate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const double rate = std::max (processor.getOversampledRate(), hostRate);

    // Deck 0 exactly as the processing chain sets it, without smoothing.
    const double base = fw::merrow::ladderBaseFromParameters (param ("tuneOn"), param ("tuneKey"), param ("pitch"));
    fw::merrow::EqSettings settings;
    for (int band = 0; band < 4; ++band)
    {
        settings.bandHz[(size_t) band] = fw::merrow::bandFrequencyFromParameter (base, param (MerrowProcessor::octId (0, band)));
        settings.gainDb[(size_t) band] = param (MerrowProcessor::onId (0, band)) >= 0.5f ? (double) param (MerrowProcessor::gainId (0, band)) : 0.0;
    }
    settings.hpfHz = param ("lHpfFreq");
    settings.lpfHz = param ("lLpfFreq");
    settings.hpfOn = settings.hpfHz >= merrow::params::kHpfOnThreshold;
    settings.lpfOn = settings.lpfHz <= merrow::params::kLpfOnThreshold;
    settings.hostRate = hostRate;
    settings.processingRate = rate;
    const fw::merrow::EqResponse response (settings);

    juce::String text;
    text.preallocateBytes (kPhasePoints * 7);
    text << "[";

    const auto& table = phaseFrequencies();
    for (int k = 0; k < kPhasePoints; ++k)
    {
        if (k > 0)
            text << ",";

        // Above the processing rate's Nyquist frequency there is no phase.
        const double f = table[(size_t) k];
        const double degrees = f > 0.0 && f < rate * 0.5 ? wrapPhase (response.phaseSum (f))
                                                         : std::numeric_limits<double>::quiet_NaN();

        if (std::isfinite (degrees))
            text << juce::String (degrees, 1);
        else
            text << "NaN";
    }

    text << "]";
    return text;
}

void WebUiController::pushPhase()
{
    auto text = phaseArray();
    if (phaseSent && text == lastPhase)
        return;

    evaluate ("if(window.FW&&FW.setEqPhase)FW.setEqPhase(" + text + ");");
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
        evaluate (kListeningScript);
    }

    const auto& outcome = processor.getAssistOutcome();
    if (outcome.sequence == announcedSequence)
        return;

    announcedSequence = outcome.sequence;
    listeningShown = false;

    if (! outcome.ok)
    {
        const char* reason = outcome.reason == 1 ? "no signal"
                           : outcome.reason == 2 ? "full scale"
                           : outcome.reason == 3 ? "timed out"
                                                 : "";
        evaluate (juce::String ("if(window.FW&&FW.setAssist)FW.setAssist('idle','") + reason + "');");
        return;
    }

    autoGuardUntil = tickCount + kAutoGuardTicks;
    setBoolDirect ("auto_output", true);

    // The Side has no pink target: with LINK off in M/S only the first deck.
    const int decks = param ("link") >= 0.5f ? 2 : (fw::merrow::keyladder::truncate (param ("mode")) == 1 ? 1 : 2);
    for (int d = 0; d < decks; ++d)
    {
        setBoolDirect (MerrowProcessor::onId (d, 0), true);
        setBoolDirect (MerrowProcessor::onId (d, 3), true);
    }

    evaluate ("if(window.FW&&FW.assistResult)FW.assistResult({low:" + juce::String ((double) outcome.lowShelfDb, 2)
              + ",high:" + juce::String ((double) outcome.highShelfDb, 2)
              + ",output:0,clamped:{lows:" + boolText (outcome.lowClamped)
              + ",highs:" + boolText (outcome.highClamped) + "}});");
}

void WebUiController::endQuietGestures()
{
    for (auto it = openGestures.begin(); it != openGestures.end();)
    {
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
    if (tickCount <= readyTick + kFullPushTicks - 1)
    {
        evaluate (fullPushScript());
        for (int i = 0; i < paramIds.size(); ++i)
            dirty[(size_t) i].store (0, std::memory_order_release);
        return;
    }

    juce::String calls;
    for (int i = 0; i < paramIds.size(); ++i)
        if (dirty[(size_t) i].exchange (0, std::memory_order_acq_rel) != 0)
            calls << setParamJs (paramIds[i]);

    if (calls.isNotEmpty())
        evaluate ("if(window.FW&&FW.setParam){" + calls + "}");
}

void WebUiController::tick()
{
    if (closed)
        return;

    if (! navigated)
    {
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
    if (probe.isOn() && now() - lastProbeBeatMs > kProbeLeashMs)
        probe.setOn (false);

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

    if (! pageReady || tickCount < readyTick + kInjectTicks)
        injectScripts();

    if (pageReady)
        pushParameters();

    ++tickCount;
}

void WebUiController::evaluate (const juce::String& script) const
{
    if (seam.evaluate != nullptr)
        seam.evaluate (script);
}
