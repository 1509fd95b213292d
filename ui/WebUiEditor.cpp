#include "WebUiEditor.h"

#include "plugin/PluginProcessor.h"

WebUiEditor::WebUiEditor (MerrowProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (1160, 808);
}

WebUiEditor::~WebUiEditor() = default;

void WebUiEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff14161a));
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.drawText ("Merrow", getLocalBounds(), juce::Justification::centred);
}
