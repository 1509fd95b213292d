// The processor's program list. It has one program, which carries a name: the
// hosts' program lists (and the VST3 SDK's validator) show it.

#include "PluginProcessor.h"

int MerrowProcessor::getNumPrograms() { return 1; }

int MerrowProcessor::getCurrentProgram() { return 0; }

void MerrowProcessor::setCurrentProgram (int) {}

const juce::String MerrowProcessor::getProgramName (int index) { return index == 0 ? juce::String ("Default") : juce::String(); }
