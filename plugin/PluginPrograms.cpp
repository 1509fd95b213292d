// The processor's programs: the factory presets (plugin/Presets.h). Hosts show
// them as the plug-in's program list; choosing one sets every parameter with
// host notification, so the host records the change and an open editor
// follows. The state format is unchanged: a session restores the parameters,
// whatever program was chosen.

#include "PluginProcessor.h"
#include "Presets.h"

int MerrowProcessor::getNumPrograms() { return (int) merrow::presets::factory().size(); }

int MerrowProcessor::getCurrentProgram() { return currentProgram.load (std::memory_order_relaxed); }

void MerrowProcessor::setCurrentProgram (int index)
{
    const auto& presets = merrow::presets::factory();
    if (index < 0 || index >= (int) presets.size())
        return;
    currentProgram.store (index, std::memory_order_relaxed);
    merrow::presets::apply (presets[(size_t) index], parameters);
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

const juce::String MerrowProcessor::getProgramName (int index)
{
    const auto& presets = merrow::presets::factory();
    return index >= 0 && index < (int) presets.size() ? presets[(size_t) index].name : juce::String();
}
