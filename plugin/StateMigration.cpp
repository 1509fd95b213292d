/*
 * Migrates a restored session tree in place. bringToCurrentFormat reads "stateVersion" (a tree
 * without it counts as 1) and, for a version 2 tree, remaps the end filter values. It then removes
 * children with retired ids and, for a version 1 tree, writes fixed values through setInTree. The
 * retired "spectrumStyle" value is read during the removal, before its child goes, and becomes
 * "an_display", so the removal has to come before the first-format writes. Parameters are "PARAM"
 * children that carry "id" and "value" properties.
 */
#include "StateMigration.h"

#include "plugin/Parameters.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <string>

namespace merrow::state
{
namespace
{
// A child with any of these ids is removed, whatever its type.
const char* const kLegacyIds[] = { "skin", "spectrumSource", "spectrumStyle", "an_range" };

void writeDiagnosticLine (const std::string& line)
{
    // The line and its newline go out as one string and are flushed at once.
    std::cerr << line + "\n" << std::flush;
}

// Second-format end filters had other working ranges and other OFF positions.
void migrateEndFilters (juce::ValueTree& tree, const juce::String& prefix)
{
    const auto hpfId = prefix + "HpfFreq";
    const auto lpfId = prefix + "LpfFreq";

    for (auto child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;

        const auto id = child.getProperty ("id").toString();
        const bool isHpf = id == hpfId;
        if (! isHpf && id != lpfId)
            continue;

        // k is the saved value in Hz and j the value it loads at. For example, a saved high-pass
        // of 20 Hz is at or below 20.5, so it reads as off and becomes kHpfOff; a value above the
        // current limits is clamped to kHpfMaxHz.
        const float k = (float) child.getProperty ("value");
        bool wasOn;
        float j;

        if (isHpf)
        {
            // A saved high-pass at or below 20.5 Hz was the old OFF position.
            wasOn = k > 20.5f;
            j = k <= 20.5f ? merrow::params::kHpfOff : juce::jlimit (merrow::params::kHpfMinHz, merrow::params::kHpfMaxHz, k);
        }
        else
        {
            // A saved low-pass at or above 21 kHz was the old OFF position.
            wasOn = k < 21000.0f;
            j = k >= 21000.0f ? merrow::params::kLpfOff : juce::jlimit (merrow::params::kLpfMinHz, merrow::params::kLpfMaxHz, k);
        }

        // Only a filter that was on and moved by more than half a hertz is reported; an off filter
        // moving to today's OFF value stays silent.
        if (wasOn && std::abs (j - k) > 0.5f)
            writeDiagnosticLine ("FENWORTH Merrow: a 1.1 session's " + id.toStdString() + " of "
                                 + juce::String ((double) k).toStdString() + " Hz is outside 1.2's range \xe2\x80\x94 loaded at "
                                 + juce::String ((double) j).toStdString() + " Hz");

        child.setProperty ("value", (double) j, nullptr);
    }
}

bool isLegacyId (const juce::String& id)
{
    return std::any_of (std::begin (kLegacyIds), std::end (kLegacyIds), [&] (const char* legacy) { return id == legacy; });
}

// Drops the children of parameters that no longer exist; returns the first
// "spectrumStyle" value, or -1 if there is none.
float dropLegacyChildren (juce::ValueTree& tree)
{
    // Walk backwards, so the first "spectrumStyle" is the one remembered.
    float spectrumStyle = -1.0f;
    // The loop starts at the count and decrements first, so removing child i leaves the indices
    // still to visit unchanged.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        const auto id = child.getProperty ("id").toString();

        // Read before the child can be removed just below.
        if (id == "spectrumStyle")
            spectrumStyle = (float) child.getProperty ("value");

        if (isLegacyId (id))
            tree.removeChild (i, nullptr);
    }
    return spectrumStyle;
}
} // namespace

// Only the first matching "PARAM" child changes; a new child goes at the end of the tree.
void setInTree (juce::ValueTree& tree, const juce::String& id, float value)
{
    for (auto child : tree)
    {
        if (child.hasType ("PARAM") && child.getProperty ("id").toString() == id)
        {
            child.setProperty ("value", (double) value, nullptr);
            return;
        }
    }

    juce::ValueTree param ("PARAM");
    param.setProperty ("id", id, nullptr);
    param.setProperty ("value", (double) value, nullptr);
    tree.appendChild (param, nullptr);
}

void bringToCurrentFormat (juce::ValueTree& tree)
{
    // For example, a version 3 tree only has its retired children dropped.
    const int version = tree.hasProperty ("stateVersion") ? (int) tree.getProperty ("stateVersion") : 1;

    // Version 1 trees are not remapped here; they get fixed end filter values below.
    if (version == 2)
    {
        migrateEndFilters (tree, "l");
        migrateEndFilters (tree, "r");
    }

    const float spectrumStyle = dropLegacyChildren (tree);

    if (version <= 1)
    {
        setInTree (tree, "lHpfFreq", merrow::params::kHpfOff);
        setInTree (tree, "lLpfFreq", merrow::params::kLpfOff);
        setInTree (tree, "rHpfFreq", merrow::params::kHpfOff);
        setInTree (tree, "rLpfFreq", merrow::params::kLpfOff);
        setInTree (tree, "auto_output", 0.0f);
        // Only a spectrumStyle of exactly 1 gives display 1; any other value, or none (-1), gives
        // 0.
        setInTree (tree, "an_display", spectrumStyle == 1.0f ? 1.0f : 0.0f);
    }
}
} // namespace merrow::state
