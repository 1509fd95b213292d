/*
 * Describes, one row per parameter, what the host should read back: identifier, display name,
 * default value text, unit label, version hint and step count. The rows are plain literals in the
 * host's enumeration order, so moving, adding or dropping a row changes the expected list.
 */
#pragma once

// The parameter set as the host must see it, written out literally so that
// the tests don't share code with what they check.

namespace merrow::test
{
struct Expected
{
    // The identifier as written, in camel case (lLowGain) or with underscores (auto_output).
    const char* id;
    const char* name;
    // Text for the default value without its unit: gains read 0.00, the filter frequencies OFF and
    // Mode L/R.
    const char* defaultText;
    // Unit label kept apart from the value text: dB for gains and trims, Hz for the filters, empty
    // for switches and choices.
    const char* label;
    // The table holds 0, 2 or 4 here: the filter frequencies and the later switches carry 2, and
    // eqPhase carries 4.
    int versionHint;
    // Otherwise the count of values: 2 for each on/off switch, 4 or 5 for the octave choices, 12
    // for Key and 8 for render oversampling.
    int numSteps;  // 0: continuous float
};

// Identifiers, display names, default texts and version hints, in the order
// the host enumerates them.
const Expected kExpected[] = {
    { "lLowGain", "L Low Gain", "0.00", "dB", 0, 0 },
    { "lLowOct", "L Low Octave", "2", "", 0, 4 },
    { "lLowOn", "L Low On", "On", "", 0, 2 },
    { "lMid1Gain", "L Mid1 Gain", "0.00", "dB", 0, 0 },
    { "lMid1Oct", "L Mid1 Octave", "4", "", 0, 5 },
    { "lMid1On", "L Mid1 On", "On", "", 0, 2 },
    { "lMid2Gain", "L Mid2 Gain", "0.00", "dB", 0, 0 },
    { "lMid2Oct", "L Mid2 Octave", "6", "", 0, 5 },
    { "lMid2On", "L Mid2 On", "On", "", 0, 2 },
    { "lHighGain", "L High Gain", "0.00", "dB", 0, 0 },
    { "lHighOct", "L High Octave", "9", "", 0, 4 },
    { "lHighOn", "L High On", "On", "", 0, 2 },
    { "lTrim", "L Output", "0.00", "dB", 0, 0 },
    { "rLowGain", "R Low Gain", "0.00", "dB", 0, 0 },
    { "rLowOct", "R Low Octave", "2", "", 0, 4 },
    { "rLowOn", "R Low On", "On", "", 0, 2 },
    { "rMid1Gain", "R Mid1 Gain", "0.00", "dB", 0, 0 },
    { "rMid1Oct", "R Mid1 Octave", "4", "", 0, 5 },
    { "rMid1On", "R Mid1 On", "On", "", 0, 2 },
    { "rMid2Gain", "R Mid2 Gain", "0.00", "dB", 0, 0 },
    { "rMid2Oct", "R Mid2 Octave", "6", "", 0, 5 },
    { "rMid2On", "R Mid2 On", "On", "", 0, 2 },
    { "rHighGain", "R High Gain", "0.00", "dB", 0, 0 },
    { "rHighOct", "R High Octave", "9", "", 0, 4 },
    { "rHighOn", "R High On", "On", "", 0, 2 },
    { "rTrim", "R Output", "0.00", "dB", 0, 0 },
    { "mode", "Mode", "L/R", "", 0, 2 },
    { "link", "Link", "On", "", 0, 2 },
    { "osLive", "Oversampling (Live)", "4x", "", 0, 5 },
    { "osRender", "Oversampling (Render)", "16x", "", 0, 8 },
    { "osGlobal", "Oversampling Global", "Off", "", 0, 2 },
    { "tuneOn", "Tune", "On", "", 0, 2 },
    { "tuneKey", "Key", "C", "", 0, 12 },
    { "pitch", "Pitch", "440", "", 0, 2 },
    { "response", "Analyser Averaging", "SHORT", "", 0, 3 },
    { "lHpfFreq", "L HPF", "OFF", "Hz", 2, 0 },
    { "lLpfFreq", "L LPF", "OFF", "Hz", 2, 0 },
    { "rHpfFreq", "R HPF", "OFF", "Hz", 2, 0 },
    { "rLpfFreq", "R LPF", "OFF", "Hz", 2, 0 },
    { "auto_output", "Output Auto", "On", "", 2, 2 },
    { "an_display", "Analyser Display", "CURVE", "", 2, 2 },
    { "assist_intensity", "ASSIST Intensity", "MODERATE", "", 2, 3 },
    { "assist_run", "ASSIST Run", "Off", "", 2, 2 },
    { "eqPhase", "EQ Phase Trace", "Off", "", 4, 2 },
};
} // namespace merrow::test
