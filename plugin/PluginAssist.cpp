// ASSIST: starting a run, the service tick's listening checks, logging, and
// applying the result when no panel is open.

#include "PluginProcessor.h"

#include "assist/AssistAnalysis.h"
#include "dsp/KeyLadder.h"
#include "ui/WebUiEditor.h"

namespace
{
// One parameter change from the message thread, wrapped in a host gesture.
void setWithGesture (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    auto* p = dynamic_cast<juce::RangedAudioParameter*> (tree.getParameter (id));
    if (p == nullptr)
        return;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    p->endChangeGesture();
}

float rawValue (const juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    const auto* v = tree.getRawParameterValue (id);
    return v != nullptr ? v->load (std::memory_order_acquire) : 0.0f;
}
} // namespace

void MerrowProcessor::startAssist()
{
    // The scope restarts its long-term mean on the next block; the capture
    // is switched on last.
    scopeFlags.armWithReset();
    assistEngine.start (clockMs(), tempoBpm.load (std::memory_order_relaxed));
}

void MerrowProcessor::cancelAssist()
{
    assistEngine.cancel();
    scopeFlags.disarm();
}

bool MerrowProcessor::cancelAssistForKnob (const juce::String& bind)
{
    if (! assistEngine.isListening())
        return false;
    if (! (bind.endsWith (".low.gain") || bind.endsWith (".high.gain") || bind.endsWith (".trim")))
        return false;
    cancelAssist();
    return true;
}

int MerrowProcessor::assistTargetDecks() const
{
    const bool link = rawValue (parameters, "link") >= 0.5f;
    const bool midSide = fw::merrow::keyladder::truncate (rawValue (parameters, "mode")) == 1;
    return (! link && midSide) ? 1 : 2;
}

void MerrowProcessor::tickAssist()
{
    // A host trigger starts one run unless one is listening, and always drops
    // back to 0 so the host sees a momentary switch.
    if (runRequested.exchange (false, std::memory_order_acq_rel))
    {
        if (! assistEngine.isListening())
            startAssist();
        if (auto* trigger = parameters.getParameter ("assist_run"))
            trigger->setValueNotifyingHost (0.0f);
    }

    AssistOutcome building;
    auto analysis = [this, &building] (const fw::AssistEngine::Capture&) -> fw::AssistEngine::Result
    {
        // The scope must not be fed while it is read.
        scopeFlags.disarm();

        fw::merrow::Assist::Settings settings;
        settings.intensity = fw::merrow::keyladder::truncate (rawValue (parameters, "assist_intensity"));
        settings.lowShelfHz = currentBandHz (0);
        settings.highShelfHz = currentBandHz (3);
        settings.deckRate = getOversampledRate();
        fw::merrow::Assist::analyseScope (spectrumScope, settings, building);
        return { fw::AssistEngine::kSuccess };
    };

    const auto reason = assistEngine.poll (clockMs(), hostPlaying.load (std::memory_order_relaxed), analysis);
    if (! reason.has_value())
        return;

    scopeFlags.disarm();

    AssistOutcome outcome = *reason == fw::AssistEngine::kSuccess ? building : AssistOutcome {};
    outcome.sequence = assistOutcome.sequence + 1;
    outcome.reason = *reason;
    outcome.ok = *reason == fw::AssistEngine::kSuccess;
    assistOutcome = outcome;

    fw::merrow::Assist::logOutcome (outcome);

    if (! outcome.ok)
        return;

    // With the panel open, the panel applies the result (it animates the
    // knobs and sends the values back); otherwise it is applied here.
    bool panelOpen = false;
    {
        const juce::ScopedLock lock (getCallbackLock());
        panelOpen = dynamic_cast<WebUiEditor*> (getActiveEditor()) != nullptr;
    }
    if (panelOpen)
        return;

    const int targetDecks = assistTargetDecks();
    for (int d = 0; d < targetDecks; ++d)
    {
        setWithGesture (parameters, onId (d, 0), 1.0f);
        setWithGesture (parameters, onId (d, 3), 1.0f);
        setWithGesture (parameters, gainId (d, 0), outcome.lowShelfDb);
        setWithGesture (parameters, gainId (d, 3), outcome.highShelfDb);
        setWithGesture (parameters, merrow::params::deckPrefix (d) + "Trim", 0.0f);
    }
    setWithGesture (parameters, "auto_output", 1.0f);
}

double MerrowProcessor::currentBandHz (int band, int) const
{
    auto value = [this] (const juce::String& id) { return (double) parameters.getRawParameterValue (id)->load(); };
    const double base = fw::merrow::ladderBaseFromParameters (value ("tuneOn"), value ("tuneKey"), value ("pitch"));
    return fw::merrow::bandFrequencyFromParameter (base, value (octId (0, juce::jlimit (0, 3, band))));
}
