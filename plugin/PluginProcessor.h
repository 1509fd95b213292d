#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/MerrowDeck.h"
#include "plugin/Parameters.h"

#include <array>
#include <atomic>
#include <memory>

class MerrowProcessor : public juce::AudioProcessor,
                        public juce::Timer,
                        public juce::AudioProcessorValueTreeState::Listener
{
public:
    MerrowProcessor();
    ~MerrowProcessor() override;

    // Host-facing ---------------------------------------------------------
    const juce::String getName() const override { return "Merrow"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Service timer and trigger listener ----------------------------------
    void timerCallback() override { tick(); }
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // One service tick: LINK mirroring, then the once-a-second and ASSIST duties.
    void tick();

    // Parameters ------------------------------------------------------------
    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout() { return merrow::params::makeLayout(); }
    static juce::String gainId (int deck, int band);
    static juce::String octId (int deck, int band);
    static juce::String onId (int deck, int band);

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }

    // -1 none remembered, 0 off, 1 on.
    int getRememberedLink() const noexcept { return rememberedLink.load (std::memory_order_acquire); }
    bool isRunRequested() const noexcept { return runRequested.load (std::memory_order_acquire); }

    bool helpTooltips = false;

private:
    struct DeckParams
    {
        std::array<std::atomic<float>*, 4> gain {}, oct {}, on {};
        std::atomic<float>* trim = nullptr;
        std::atomic<float>* hpf = nullptr;
        std::atomic<float>* lpf = nullptr;
    };

    struct DeckTargets
    {
        std::array<double, 4> freqs {}, gains {};
    };

    DeckTargets computeDeckTargets (int deck, bool linkInForce) const noexcept;
    double ladderBase() const noexcept;
    void mirrorLink();

    juce::AudioProcessorValueTreeState parameters;

    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    // Raw parameter values, resolved once in the constructor.
    std::array<DeckParams, 2> deckParams {};
    std::atomic<float>* pMode = nullptr;
    std::atomic<float>* pLink = nullptr;
    std::atomic<float>* pTuneOn = nullptr;
    std::atomic<float>* pTuneKey = nullptr;
    std::atomic<float>* pPitch = nullptr;
    std::atomic<float>* pOsLive = nullptr;
    std::atomic<float>* pOsRender = nullptr;
    std::atomic<float>* pOsGlobal = nullptr;
    std::atomic<float>* pResponse = nullptr;
    std::atomic<float>* pAutoOutput = nullptr;

    // Audio path.
    double hostRate = 48000.0;
    std::array<fw::merrow::MerrowDeck, 2> decks {};

    std::atomic<int> rememberedLink { -1 };
    std::atomic<bool> runRequested { false };
    int tickCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MerrowProcessor)
};
