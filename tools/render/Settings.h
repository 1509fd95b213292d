#pragma once

// Reading and writing plug-in settings on the command line: "--set ID=VALUE"
// by parameter identifier ("lLowGain") or by the panel's bind ("l.low.gain"),
// with the value in the parameter's own units ("+3", "M/S", "40", "off",
// "128x"). Values are checked, never silently clamped.

#include "tools/host/HostSupport.h"

#include <optional>
#include <vector>

namespace merrow::cli
{
// One checked setting: the parameter's index in the plug-in's parameter list,
// its identifier and the value in real units (dB, Hz, octave, choice index,
// 0/1 for switches), already on a legal step.
struct Assignment
{
    int index = -1;
    juce::String id;
    float value = 0.0f;
};

class Settings
{
public:
    explicit Settings (const host::ParameterTable& table);

    // Parses "ID=VALUE" (or "bind=VALUE"). On failure returns nothing and
    // fills error with a one-line message.
    std::optional<Assignment> parse (const juce::String& argument, juce::String& error) const;

    // The parameter identifier for an identifier or a bind; empty when unknown.
    juce::String resolve (const juce::String& name) const;

    // The panel's bind of a parameter identifier; empty when it has none.
    juce::String bindOf (const juce::String& id) const;

    // A value in real units written the way parse() reads it back
    // ("-1.50", "on", "M/S", "off", "40", "4").
    juce::String format (int index, float value) const;

    // The accepted values of a parameter, for messages and the parameter list.
    juce::String describe (int index) const;

    // Real value <-> the host's normalised value, on a legal step.
    float toNormalised (int index, float value) const;
    float fromNormalised (int index, float normalised) const;

    const host::ParameterTable& table() const noexcept { return params; }

    // Every bind with its identifier, in the panel's order.
    const std::vector<std::pair<juce::String, juce::String>>& binds() const noexcept { return bindList; }

private:
    std::optional<float> parseValue (int index, const juce::String& text, juce::String& error) const;

    const host::ParameterTable& params;
    std::vector<std::pair<juce::String, juce::String>> bindList;  // bind, identifier
};

// Strict decimal number: optional sign, digits with an optional fraction and
// exponent, nothing else (no "nan", "inf", hex or trailing text).
std::optional<double> parseStrictNumber (const juce::String& text);
} // namespace merrow::cli
