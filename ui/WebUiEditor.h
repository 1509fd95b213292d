#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_processors/juce_audio_processors.h>

class MerrowProcessor;

// The plug-in window. It hosts the panel page in a web view.
class WebUiEditor : public juce::AudioProcessorEditor
{
public:
    explicit WebUiEditor (MerrowProcessor&);
    ~WebUiEditor() override;

    void paint (juce::Graphics&) override;

private:
    MerrowProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebUiEditor)
};
