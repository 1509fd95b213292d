#include "PluginProcessor.h"

#include "ui/WebUiEditor.h"

#include <cmath>

namespace
{
inline float load (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_acquire); }
inline bool isOn (const std::atomic<float>* p) noexcept { return load (p) >= 0.5f; }
} // namespace

//==============================================================================
MerrowProcessor::MerrowProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", makeLayout())
{
    auto raw = [this] (const juce::String& id)
    {
        auto* p = parameters.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };

    for (int deck = 0; deck < 2; ++deck)
    {
        auto& d = deckParams[(size_t) deck];
        for (int band = 0; band < 4; ++band) d.gain[(size_t) band] = raw (gainId (deck, band));
        for (int band = 0; band < 4; ++band) d.oct[(size_t) band] = raw (octId (deck, band));
        for (int band = 0; band < 4; ++band) d.on[(size_t) band] = raw (onId (deck, band));
        const auto prefix = merrow::params::deckPrefix (deck);
        d.trim = raw (prefix + "Trim");
        d.hpf = raw (prefix + "HpfFreq");
        d.lpf = raw (prefix + "LpfFreq");
    }

    pMode = raw ("mode");
    pLink = raw ("link");
    pTuneOn = raw ("tuneOn");
    pTuneKey = raw ("tuneKey");
    pPitch = raw ("pitch");
    pOsLive = raw ("osLive");
    pOsRender = raw ("osRender");
    pOsGlobal = raw ("osGlobal");
    pResponse = raw ("response");
    pAutoOutput = raw ("auto_output");

    parameters.addParameterListener ("assist_run", this);

    rememberedLink.store (isOn (pLink) ? 1 : 0, std::memory_order_release);

    // The service timer starts on the first turn of the message loop, unless
    // this instance is gone by then.
    juce::MessageManager::callAsync ([this, token = alive]
    {
        if (token->load (std::memory_order_acquire))
            startTimer (100);
    });
}

MerrowProcessor::~MerrowProcessor()
{
    alive->store (false, std::memory_order_release);
    stopTimer();
    parameters.removeParameterListener ("assist_run", this);
}

//==============================================================================
juce::String MerrowProcessor::gainId (int deck, int band)
{
    jassert (band >= 0 && band < 4);
    return merrow::params::deckPrefix (deck) + merrow::params::kBandNames[juce::jlimit (0, 3, band)] + "Gain";
}

juce::String MerrowProcessor::octId (int deck, int band)
{
    jassert (band >= 0 && band < 4);
    return merrow::params::deckPrefix (deck) + merrow::params::kBandNames[juce::jlimit (0, 3, band)] + "Oct";
}

juce::String MerrowProcessor::onId (int deck, int band)
{
    jassert (band >= 0 && band < 4);
    return merrow::params::deckPrefix (deck) + merrow::params::kBandNames[juce::jlimit (0, 3, band)] + "On";
}

bool MerrowProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorEditor* MerrowProcessor::createEditor()
{
    return new WebUiEditor (*this);
}

//==============================================================================
void MerrowProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // May run on the audio thread (host automation): one atomic store, nothing else.
    if (parameterID == "assist_run" && newValue >= 0.5f)
        runRequested.store (true, std::memory_order_release);
}

void MerrowProcessor::tick()
{
    mirrorLink();
    ++tickCounter;
}

void MerrowProcessor::mirrorLink()
{
    const int current = isOn (pLink) ? 1 : 0;
    const int remembered = rememberedLink.load (std::memory_order_acquire);

    if (remembered != -1 && remembered != current)
    {
        auto copy = [this] (const juce::String& from, const juce::String& to)
        {
            auto* src = parameters.getParameter (from);
            auto* dst = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (to));
            if (src == nullptr || dst == nullptr)
                return;

            const float value = parameters.getParameterRange (from).convertFrom0to1 (src->getValue());
            const float existing = dst->convertFrom0to1 (dst->getValue());
            if (std::abs (value - existing) < 0.000001f)
                return;

            dst->beginChangeGesture();
            dst->setValueNotifyingHost (dst->convertTo0to1 (value));
            dst->endChangeGesture();
        };

        for (int band = 0; band < 4; ++band)
        {
            copy (gainId (0, band), gainId (1, band));
            copy (octId (0, band), octId (1, band));
            copy (onId (0, band), onId (1, band));
        }
        copy ("lTrim", "rTrim");
        copy ("lHpfFreq", "rHpfFreq");
        copy ("lLpfFreq", "rLpfFreq");
    }

    rememberedLink.store (current, std::memory_order_release);
}

//==============================================================================
double MerrowProcessor::ladderBase() const noexcept
{
    const int key = (int) load (pTuneKey);
    const int s = ((key % 12) + 15) % 12;
    const double ratio = isOn (pTuneOn) ? std::exp2 (s / 12.0) : 1.189207115002721;
    const double reference = (int) load (pPitch) == 1 ? 432.0 : 440.0;
    double r = reference * ratio;
    while (r > 41.0) r *= 0.5;
    while (r <= 20.5) r *= 2.0;
    return r;
}

MerrowProcessor::DeckTargets MerrowProcessor::computeDeckTargets (int deck, bool linkInForce) const noexcept
{
    const auto& p = deckParams[(size_t) ((deck == 1 && linkInForce) ? 0 : deck)];
    const double base = ladderBase();

    DeckTargets t;
    for (size_t i = 0; i < 4; ++i)
    {
        const int n = juce::jlimit (0, 10, (int) load (p.oct[i]));
        t.freqs[i] = (double) (float) (base * std::exp2 ((double) n));
        t.gains[i] = isOn (p.on[i]) ? (double) load (p.gain[i]) : 0.0;
    }
    return t;
}

void MerrowProcessor::prepareToPlay (double sampleRate, int)
{
    hostRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const bool link = isOn (pLink);

    for (int d = 0; d < 2; ++d)
    {
        const auto t = computeDeckTargets (d, link);
        auto& deck = decks[(size_t) d];
        deck.setTargets (t.freqs, t.gains);
        deck.prepare (hostRate, (int) std::floor (hostRate * 0.03));
    }
}

void MerrowProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumChannels();
    const int N = buffer.getNumSamples();
    if (n == 0 || N == 0)
        return;

    const bool link = isOn (pLink) || rememberedLink.load (std::memory_order_acquire) == 1;

    for (int d = 0; d < std::min (n, 2); ++d)
    {
        const auto t = computeDeckTargets (d, link);
        auto& deck = decks[(size_t) d];
        deck.setTargets (t.freqs, t.gains);
        deck.process (buffer.getWritePointer (d), N);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new MerrowProcessor();
}
