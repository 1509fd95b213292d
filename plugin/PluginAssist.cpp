// ASSIST: starting a run, the service tick's listening checks, and applying the result.

#include "PluginProcessor.h"

#include "dsp/KeyLadder.h"

void MerrowProcessor::startAssist()
{
}

void MerrowProcessor::tickAssist()
{
}

double MerrowProcessor::currentBandHz (int band, int) const
{
    auto value = [this] (const juce::String& id) { return (double) parameters.getRawParameterValue (id)->load(); };
    const double base = fw::merrow::ladderBaseFromParameters (value ("tuneOn"), value ("tuneKey"), value ("pitch"));
    return fw::merrow::bandFrequencyFromParameter (base, value (octId (0, juce::jlimit (0, 3, band))));
}
