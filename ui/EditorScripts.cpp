/*
 * Builds the JavaScript text the editor runs in its web page: parameter pushes, the bridge and
 * style scripts injected on each load, the phase trace and the ASSIST status lines. Any text
 * placed inside these scripts goes through jsString, and each call into the page is guarded by a
 * check that the FW function exists, so a page without it runs nothing. Callers concatenate
 * setParamCall results and wrap them with fullPushScript for a complete push or
 * changedParamsScript for changes only.
 */
#include "ui/EditorScripts.h"

#include "assist/AssistOutcome.h"
#include "dsp/EqResponse.h"
#include "dsp/KeyLadder.h"
#include "link/OsRack.h"
#include "link/OsTokens.h"

#include <cmath>
#include <limits>

namespace merrow::editor
{
juce::String jsString (const juce::String& text)
{
    static constexpr char kHex[] = "0123456789abcdef";

    juce::String out;
    out.preallocateBytes ((size_t) text.getNumBytesAsUTF8() + 8);
    out << '"';

    auto appendEscape = [&out] (juce::uint32 unit)
    {
        // Four hex digits from the low 16 bits, highest first, then the terminator.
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

juce::String boolText (bool b) { return b ? "true" : "false"; }

//==============================================================================
// Parameters

juce::String setParamCall (const VocabularyEntry& entry, float raw)
{
    // The truncated whole value serves the choice, key, pitch and oversampling kinds.
    const int whole = fw::merrow::keyladder::truncate (raw);
    juce::String text;

    using K = VocabularyEntry::Kind;
    switch (entry.kind)
    {
        case K::Bool:
            text = boolText (raw >= 0.5f);
            break;

        case K::Float:
            // A non-finite raw value is written as 0.00, so the script never carries NaN or
            // Infinity here.
            text = juce::String (std::isfinite (raw) ? (double) raw : 0.0, 2);
            break;

        case K::Octave:
        case K::Frequency:
            // Rounded to the nearest whole number; a non-finite value becomes 0.
            text = juce::String ((juce::int64) (std::isfinite (raw) ? std::llround ((double) raw) : 0));
            break;

        case K::Choice:
        {
            const int last = std::max (0, entry.labels.size() - 1);
            // A choice is written as its label string, with the index clamped into the labels.
            text = jsString (entry.labels[juce::jlimit (0, last, whole)]);
            break;
        }

        case K::Key:
            text = juce::String (juce::jlimit (0, 11, whole));
            break;

        case K::Pitch:
            // An index below 1 writes 440, and any other writes 432.
            text = whole < 1 ? "440" : "432";
            break;

        case K::OsLive:
            // Clamped to the live choices, then mapped to a label, then to the token the page
            // uses, and quoted.
            text = jsString (fw::os::indexToToken (fw::os::labelForIndex (fw::os::limitLive (whole))));
            break;

        case K::OsRender:
            text = jsString (fw::os::indexToToken (fw::os::labelForIndex (fw::os::limitRender (whole))));
            break;
    }

    return "FW.setParam(" + jsString (entry.bind) + "," + text + ");";
}

juce::String fullPushScript (const juce::String& setParamCalls, bool tooltips, const char* version)
{
    // The parameter calls and the tooltip switch run only when setParam exists; the version call
    // has its own guard, so it can run without them.
    juce::String s ("if(window.FW&&FW.setParam){");
    s << setParamCalls;
    s << "FW.setParam('help.tooltips'," << boolText (tooltips) << ");";
    s << "}";
    s << "if(window.FW&&FW.setVersion)FW.setVersion('" << version << "');";
    return s;
}

juce::String changedParamsScript (const juce::String& setParamCalls)
{
    return "if(window.FW&&FW.setParam){" + setParamCalls + "}";
}

//==============================================================================
// Injected on every page load

juce::String bridgeScript()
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

juce::String embedStyleScript()
{
    // The style element is added only once per document, found by its id; the demo-only element is
    // removed every time the script runs.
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

const std::array<double, kPhasePoints>& phaseFrequencies()
{
    // Filled once, on the first call.
    static const auto table = []
    {
        std::array<double, kPhasePoints> f {};
        for (int k = 0; k < kPhasePoints; ++k)
            f[(size_t) k] = 10.0 * std::pow (3000.0, k / (double) (kPhasePoints - 1));
        return f;
    }();
    return table;
}

juce::String phaseArray (const fw::merrow::EqResponse& response, double rate)
{
    juce::String text;
    // Room for about seven characters per value.
    text.preallocateBytes (kPhasePoints * 7);
    text << "[";

    const auto& table = phaseFrequencies();
    for (int k = 0; k < kPhasePoints; ++k)
    {
        if (k > 0)
            text << ",";

        // Above the processing rate's Nyquist frequency there is no phase.
        const double f = table[(size_t) k];
        // At a rate of 44100, every point from 22050 Hz upward is written as NaN.
        const double degrees = f > 0.0 && f < rate * 0.5 ? fw::merrow::EqResponse::wrappedDegrees (response.phaseSum (f))
                                                         : std::numeric_limits<double>::quiet_NaN();

        // "NaN" is a JavaScript identifier, so the array stays valid script.
        if (std::isfinite (degrees))
            text << juce::String (degrees, 1);
        else
            text << "NaN";
    }

    text << "]";
    return text;
}

juce::String eqPhaseScript (const juce::String& phaseArray)
{
    return "if(window.FW&&FW.setEqPhase)FW.setEqPhase(" + phaseArray + ");";
}

//==============================================================================
// ASSIST

juce::String assistListeningScript()
{
    return "if(window.FW&&FW.setAssist)FW.setAssist('listening');";
}

juce::String assistKnobTouchedScript()
{
    return "if(window.FW&&FW.setAssist)FW.setAssist('idle','knob touched');";
}

juce::String assistFailedScript (int reason)
{
    // Codes 1 to 3 have words; any other code sends an empty reason.
    const char* text = reason == 1 ? "no signal"
                     : reason == 2 ? "full scale"
                     : reason == 3 ? "timed out"
                                   : "";
    return juce::String ("if(window.FW&&FW.setAssist)FW.setAssist('idle','") + text + "');";
}

juce::String assistResultScript (const AssistOutcome& outcome)
{
    // Both shelf gains go out with two decimals, and output is always 0.
    return "if(window.FW&&FW.assistResult)FW.assistResult({low:" + juce::String ((double) outcome.lowShelfDb, 2)
           + ",high:" + juce::String ((double) outcome.highShelfDb, 2)
           + ",output:0,clamped:{lows:" + boolText (outcome.lowClamped)
           + ",highs:" + boolText (outcome.highClamped) + "}});";
}
} // namespace merrow::editor
