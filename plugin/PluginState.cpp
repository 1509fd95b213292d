// Saving and restoring the session state, with the migration of older formats.

#include "PluginProcessor.h"

#include <iostream>

namespace
{
constexpr juce::uint32 kXmlMagic = 0x21324356;  // "VC2!"
constexpr int kStateVersion = 3;

const char* const kLegacyIds[] = { "skin", "spectrumSource", "spectrumStyle", "an_range" };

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

void migrateEndFilters (juce::ValueTree& tree, const juce::String& prefix)
{
    for (auto child : tree)
    {
        if (! child.hasType ("PARAM"))
            continue;

        const auto id = child.getProperty ("id").toString();
        const bool isHpf = id == prefix + "HpfFreq";
        const bool isLpf = id == prefix + "LpfFreq";
        if (! (isHpf || isLpf))
            continue;

        const float k = (float) child.getProperty ("value");
        bool wasOn;
        float j;

        if (isHpf)
        {
            wasOn = k > 20.5f;
            j = k <= 20.5f ? 10.0f : juce::jlimit (12.0f, 100.0f, k);
        }
        else
        {
            wasOn = k < 21000.0f;
            j = k >= 21000.0f ? 48000.0f : juce::jlimit (7500.0f, 40000.0f, k);
        }

        if (wasOn && std::abs (j - k) > 0.5f)
        {
            std::cerr << "FENWORTH Merrow: a 1.1 session's " << id << " of " << juce::String ((double) k)
                      << " Hz is outside 1.2's range \xe2\x80\x94 loaded at " << juce::String ((double) j) << " Hz\n";
            std::cerr.flush();
        }

        child.setProperty ("value", (double) j, nullptr);
    }
}
} // namespace

void MerrowProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("stateVersion", kStateVersion, nullptr);
    setInTree (state, "assist_run", 0.0f);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MerrowProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kXmlMagic)
        return;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return;

    const int textLength = std::min (storedLength, sizeInBytes - 8);
    const auto text = juce::String::fromUTF8 (bytes + 8, textLength);

    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    const int version = tree.hasProperty ("stateVersion") ? (int) tree.getProperty ("stateVersion") : 1;

    if (version == 2)
    {
        migrateEndFilters (tree, "l");
        migrateEndFilters (tree, "r");
    }

    float spectrumStyle = -1.0f;
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        const auto id = child.getProperty ("id").toString();

        if (id == "spectrumStyle")
            spectrumStyle = (float) child.getProperty ("value");

        for (auto* legacy : kLegacyIds)
        {
            if (id == legacy)
            {
                tree.removeChild (i, nullptr);
                break;
            }
        }
    }

    if (version <= 1)
    {
        setInTree (tree, "lHpfFreq", 10.0f);
        setInTree (tree, "lLpfFreq", 48000.0f);
        setInTree (tree, "rHpfFreq", 10.0f);
        setInTree (tree, "rLpfFreq", 48000.0f);
        setInTree (tree, "auto_output", 0.0f);
        setInTree (tree, "an_display", spectrumStyle == 1.0f ? 1.0f : 0.0f);
    }

    setInTree (tree, "assist_run", 0.0f);

    rememberedLink.store (-1, std::memory_order_release);
    parameters.replaceState (tree);
}
