#include "Presets.h"

namespace merrow::presets
{
namespace
{
// The presets are linked: both decks get the same band settings.
void both (std::vector<Setting>& out, const char* suffix, float value)
{
    out.push_back ({ juce::String ("l") + suffix, value });
    out.push_back ({ juce::String ("r") + suffix, value });
}

Preset make (const char* name, std::initializer_list<std::pair<const char*, float>> deckSettings)
{
    Preset p { name, {} };
    for (const auto& [suffix, value] : deckSettings)
        both (p.settings, suffix, value);
    p.settings.push_back ({ "link", 1.0f });
    p.settings.push_back ({ "auto_output", 1.0f });
    return p;
}

// Octave numbers are on the key ladder (TUNE on, key C at 440 Hz: octave 2 of
// the low shelf sits at 131 Hz, octave 9 of the high shelf at 16.7 kHz).
std::vector<Preset> build()
{
    return {
        // Every band flat, filters off: where a session starts.
        make ("Flat", {}),
        // A lift of the top octave and beyond.
        make ("Air", { { "HighGain", 3.0f }, { "HighOct", 9.0f } }),
        // A fuller low end and a slightly softer top.
        make ("Warmth", { { "LowGain", 2.5f }, { "LowOct", 2.0f }, { "HighGain", -1.0f }, { "HighOct", 9.0f } }),
        // Both ends up a little, the low mids eased back.
        make ("Gentle Smile", { { "LowGain", 2.0f }, { "LowOct", 2.0f }, { "Mid1Gain", -1.0f }, { "Mid1Oct", 4.0f },
                                { "HighGain", 2.0f }, { "HighOct", 9.0f } }),
        // The balance tipped towards the lows.
        make ("Dark Tilt", { { "LowGain", 1.5f }, { "LowOct", 3.0f }, { "HighGain", -2.5f }, { "HighOct", 8.0f } }),
        // The balance tipped towards the highs.
        make ("Bright Tilt", { { "LowGain", -1.5f }, { "LowOct", 3.0f }, { "HighGain", 2.5f }, { "HighOct", 8.0f } }),
        // Less boxiness around 260 Hz, rumble below 30 Hz removed.
        make ("Mud Cut", { { "Mid1Gain", -2.5f }, { "Mid1Oct", 3.0f }, { "HpfFreq", 30.0f } }),
        // A little more of the 4 kHz region, where voices and leads speak.
        make ("Presence", { { "Mid2Gain", 2.0f }, { "Mid2Oct", 7.0f } }),
    };
}
} // namespace

const std::vector<Preset>& factory()
{
    static const std::vector<Preset> presets = build();
    return presets;
}

int find (const juce::String& name)
{
    const auto& all = factory();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].name.equalsIgnoreCase (name.trim()))
            return (int) i;
    return -1;
}

float valueFor (const Preset& preset, const juce::RangedAudioParameter& parameter)
{
    for (const auto& s : preset.settings)
        if (s.id == parameter.getParameterID())
            return s.value;
    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

void apply (const Preset& preset, juce::AudioProcessorValueTreeState& tree)
{
    for (auto* p : tree.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;
        const auto target = parameter->convertTo0to1 (valueFor (preset, *parameter));
        if (parameter->getValue() == target)
            continue;
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (target);
        parameter->endChangeGesture();
    }
}
} // namespace merrow::presets
