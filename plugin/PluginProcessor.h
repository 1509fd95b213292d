#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_dsp/juce_dsp.h>

#include "analysis/AnalyserHubCore.h"
#include "analysis/SpectrumScope.h"
#include "analysis/SpectrumTap.h"
#include "assist/AssistEngine.h"
#include "assist/AssistOutcome.h"
#include "dsp/AuditionProbe.h"
#include "dsp/EndFilter.h"
#include "dsp/MerrowDeck.h"
#include "dsp/OutputStage.h"
#include "link/OsRack.h"
#include "plugin/CallbackGate.h"
#include "plugin/LinkRestoreSync.h"
#include "plugin/Parameters.h"

#include <array>
#include <atomic>
#include <functional>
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

    // The program list (plugin/PluginPrograms.cpp).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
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

    // ASSIST ----------------------------------------------------------------
    // Starts (or restarts) a listening run; message thread.
    void startAssist();
    // Deck 0's frequency of a band on the key ladder (the second argument is unused).
    double currentBandHz (int band, int unused = 0) const;
    const AssistOutcome& getAssistOutcome() const noexcept { return assistOutcome; }

    // ASSIST controls for the panel (plugin/PluginAssist.cpp) ---------------
    // "assist.cancel": stop listening; no outcome is recorded or logged.
    void cancelAssist();
    // A page move of `bind`: a low-shelf gain, high-shelf gain or OUTPUT trim
    // cancels a listening run; returns true when it did ("knob touched").
    bool cancelAssistForKnob (const juce::String& bind);
    bool isAssistListening() const noexcept { return assistEngine.isListening(); }
    // How many decks a result is applied to, from deck 0: 1 with LINK off in
    // M/S (the Side has no pink target), otherwise 2.
    int assistTargetDecks() const;
    // ------------------------------------------------------------------------
    // The millisecond clock of the service tick; tests replace it.
    std::function<double()> clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Analyser --------------------------------------------------------------
    // Smooths the display tap's readings and the output meters every 16 ms
    // while an editor is open (message thread).
    class AnalyserHub : public juce::Timer
    {
    public:
        explicit AnalyserHub (MerrowProcessor& p) : owner (p) {}
        void timerCallback() override;

        fwan::AnalyserHubCore core;

    private:
        MerrowProcessor& owner;
    };

    // The editor opens and closes the analyser: tap on and the 16 ms hub
    // running, or both stopped.
    void openAnalyser();
    void closeAnalyser();
    AnalyserHub& getAnalyserHub() noexcept { return analyserHub; }

    // Audio-path read-outs (tests, the editor) ------------------------------
    // Safe from any thread: copies the audio thread publishes once per block.
    int getFactorIndex() const noexcept { return publishedFactorIndex.load (std::memory_order_relaxed); }
    double getOversampledRate() const noexcept { return publishedOversampledRate.load (std::memory_order_relaxed); }
    const fw::merrow::MerrowDeck& getDeck (int d) const noexcept { return decks[(size_t) d]; }
    fw::merrow::AuditionProbe& getProbe() noexcept { return probe; }
    fw::merrow::OutputStage& getOutputStage() noexcept { return outputStage; }
    fw::AssistEngine& getAssistEngine() noexcept { return assistEngine; }

    fwan::SpectrumTap& getSpectrumTap() noexcept { return spectrumTap; }
    fw::SpectrumScope& getSpectrumScope() noexcept { return spectrumScope; }
    fw::ScopeFlags& getScopeFlags() noexcept { return scopeFlags; }

    std::atomic<double> tempoBpm { 0.0 };
    std::atomic<bool> hostPlaying { true };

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
    void mirrorLink();
    void putBackRestoredDeck (LinkRestoreSync::Pass&);
    static const std::array<juce::String, LinkRestoreSync::kDeckValues>& linkedIds (int deck);
    bool setRealIfDifferent (const juce::String& id, float value, bool asGesture);
    void adoptRestoredTree (const juce::ValueTree& tree);
    LinkRestoreSync::DeckValues restoredDeckValues (const juce::ValueTree& tree, int deck) const;
    void buildOversamplers (int announcedBlockSize);
    void restartAudioPath() noexcept;
    void processSlice (juce::AudioBuffer<float>&);
    // The high-passes, one channel or a pair.
    void runHighPass (float* const* channels, int used, int numSamples) noexcept;
    // The decks and the low-passes (and, with withHighPass, the high-passes
    // first) over channels at one rate.
    void runFilters (float* const* channels, int used, int numSamples, bool withHighPass) noexcept;
    int selectOversampling (bool inPrepare);
    void setDeckTargets (int deck, bool linkInForce, bool inPrepare);
    int latencyOf (int index) const noexcept;

    juce::AudioProcessorValueTreeState parameters;
    fwan::SpectrumTap spectrumTap;

    // Closed first thing in the destructor; the deferred timer start holds a copy.
    std::shared_ptr<CallbackGate> alive = std::make_shared<CallbackGate>();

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

    AnalyserHub analyserHub { *this };

    // Audio path.
    double hostRate = 48000.0;
    double oversampledRate = 48000.0;
    std::array<fw::merrow::MerrowDeck, 2> decks {};
    std::array<fw::merrow::EndFilter, 2> highPass {};
    std::array<fw::merrow::EndFilter, 2> lowPass {};
    fw::merrow::OutputStage outputStage;
    fw::merrow::AuditionProbe probe;
    bool hostWasPlaying = true;

    // Oversampling: entry k - 1 runs at 2^k times the host rate.
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 7> oversamplers {};
    int oversamplerChannels = 0;
    int preparedBlockSize = 16;
    std::atomic<int> publishedFactorIndex { 0 };
    std::atomic<double> publishedOversampledRate { 48000.0 };
    static constexpr int kMaxSlice = 2048;
    int factorIndex = 0;
    int reportedIndex = -1;
    fw::os::AudioSideMemory rememberedOs;  // own live/render and GLOBAL at the previous call

    fw::AssistEngine assistEngine;
    fw::SpectrumScope spectrumScope;
    fw::ScopeFlags scopeFlags;

    std::atomic<int> currentProgram { 0 };
    std::atomic<int> rememberedLink { -1 };
    LinkRestoreSync linkRestoreSync;
    std::atomic<bool> runRequested { false };
    int tickCounter = 0;
    AssistOutcome assistOutcome;

    // The ASSIST section of the service tick (plugin/PluginAssist.cpp).
    void tickAssist();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MerrowProcessor)
};
