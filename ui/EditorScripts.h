#pragma once

#include <juce_core/juce_core.h>

#include "ui/EditorVocabulary.h"

#include <array>

struct AssistOutcome;

namespace fw::merrow
{
class EqResponse;
}

// The text of every script the editor runs in the page. Pure: the caller
// reads the processor and passes the values in.
namespace merrow::editor
{
// JavaScript string literal of text, in double quotes: the one encoder for
// any text placed into a page script.
juce::String jsString (const juce::String& text);

// "true" or "false".
juce::String boolText (bool b);

//==============================================================================
// Parameters

// One parameter's "FW.setParam(bind,value);" call, from its raw value in its
// own units.
juce::String setParamCall (const VocabularyEntry& entry, float raw);

// Every parameter at once (the calls made by setParamCall), the tooltip
// switch and the version.
juce::String fullPushScript (const juce::String& setParamCalls, bool tooltips, const char* version);

// The parameters that changed since the last push.
juce::String changedParamsScript (const juce::String& setParamCalls);

//==============================================================================
// Injected on every page load

// Forwards the page's actions to the native side, keeps the probe on a
// leash and reports whether the page's functions are in place.
juce::String bridgeScript();

// Fits the page to the editor window and takes out its demo-only parts.
juce::String embedStyleScript();

inline constexpr const char* kEmbedStyle =
    "html,body{margin:0!important;padding:0!important;overflow:hidden!important;background:#000!important;}"
    "::-webkit-scrollbar{width:0!important;height:0!important;display:none!important;}"
    ":focus{outline:none!important;}"
    "#mw-root{position:fixed!important;left:0!important;top:0!important;width:100%!important;height:100%!important;"
    "margin:0!important;transform:none!important;border-radius:0!important;box-shadow:none!important;clip-path:none!important;}";

//==============================================================================
// Phase trace

inline constexpr int kPhasePoints = 512;

// Frequencies of the phase trace and the analyser curve: 10 Hz … 30 kHz.
const std::array<double, kPhasePoints>& phaseFrequencies();

// The trace ("[…]", kPhasePoints values in degrees, one decimal) of a
// response processed at rate; NaN above its Nyquist frequency.
juce::String phaseArray (const fw::merrow::EqResponse& response, double rate);

juce::String eqPhaseScript (const juce::String& phaseArray);

//==============================================================================
// ASSIST

juce::String assistListeningScript();
juce::String assistKnobTouchedScript();
juce::String assistFailedScript (int reason);
juce::String assistResultScript (const AssistOutcome& outcome);
} // namespace merrow::editor
