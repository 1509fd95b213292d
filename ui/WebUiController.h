#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "analysis/AnalyserPush.h"
#include "link/OsGlobalLink.h"
#include "plugin/Parameters.h"
#include "ui/EditorScripts.h"
#include "ui/EditorVocabulary.h"
#include "ui/ManualOpener.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

class MerrowProcessor;

// Everything the editor does between the panel page and the processor, without
// the web view: the control vocabulary, the page's "fwparam" events, the 33 ms
// tick with its loading handshake and pushes, and the manual and web-site
// actions. The page is reached only through a Seam (run a script, navigate,
// open an outside document), and time only through the clock it is given, so
// tests drive it with a recorder and a clock of their own.
//
// The class coordinates; the parts live beside it: the vocabulary and the
// reading of page values (EditorVocabulary), the text of every script sent to
// the page (EditorScripts), finding and installing the manual (ManualOpener),
// and the page's events with their handlers (PageEvents.cpp).
//
// Message thread only, except parameterChanged (any thread, one byte store).
class WebUiController : private juce::AudioProcessorValueTreeState::Listener
{
public:
    //==========================================================================
    // Vocabulary: the page's dotted name ("bind") for each parameter.
    using Entry = merrow::editor::VocabularyEntry;

    // How the controller reaches the world outside the processor.
    struct Seam
    {
        std::function<void (const juce::String&)> evaluate;      // run a script in the page
        std::function<void (const juce::String&)> navigate;      // send the web view to an address
        std::function<bool (const juce::String&)> openExternal;  // open a local file or a web address with the user's default application
    };

    // The two folders searched for the installed manual.
    using ManualPlaces = merrow::editor::ManualPlaces;

    static constexpr int kVocabularySize = merrow::params::kNumBinds;
    static constexpr int kNavigateAtTick = 15;
    static constexpr int kFullPushTicks = 11;        // readyTick … readyTick + 10
    static constexpr int kInjectTicks = 30;          // scripts until readyTick + 30
    static constexpr int kGestureQuietTicks = 6;
    static constexpr int kAutoGuardTicks = 75;
    static constexpr double kProbeLeashMs = 500.0;
    static constexpr float kProbeMinHz = 20.0f;
    static constexpr float kProbeMaxHz = 20000.0f;
    static constexpr int kPhasePoints = merrow::editor::kPhasePoints;

    static const char* const kVersion;        // "1.3.3"
    static const char* const kSiteAddress;    // the maker's home page, carrying from=merrow
    static const char* const kManualFileName; // "Merrow User Manual.pdf"

    //==========================================================================
    WebUiController (MerrowProcessor&, Seam, std::function<double()> clockMs);
    ~WebUiController() override;

    // Closing: probe off, display tap off, listeners removed, open gestures
    // ended. Runs once (the destructor calls it too).
    void close();

    // The display analyser: the tap on and the processor's 16 ms hub running
    // while the editor is open.
    void openAnalyser();

    // The "fwparam" event handler.
    void handleEvent (const juce::var& payload);

    // Tools and tests: sees every page event before it is handled.
    std::function<void (const juce::var& payload)> eventObserver;

    // One 33 ms editor tick.
    void tick();

    // The manual and the web site.
    void openManual();
    void openSite();

    // Follow the shared oversampling choice (force: even when nothing changed).
    void adoptGlobalOs (bool force);

    //==========================================================================
    // Page value conversions (pure).
    static bool toBool (const juce::var& value);
    static int choiceFromVar (const juce::var& value, const juce::StringArray& labels);
    static int keyIndex (const juce::var& value);
    static int pitchIndex (const juce::var& value);

    // JavaScript string literal of text, in double quotes: the one encoder for
    // any text placed into a page script.
    static juce::String jsString (const juce::String& text);

    // Scripts.
    juce::String setParamJs (const juce::String& paramId) const;
    juce::String fullPushScript() const;
    static juce::String bridgeScript();
    static juce::String embedStyleScript();
    static constexpr const char* kEmbedStyle = merrow::editor::kEmbedStyle;

    // The phase trace text ("[…]", 512 values in degrees) for deck 0 as it is now.
    juce::String phaseArray() const;

    // A phase sum in radians wrapped into [−π, π), in degrees.
    static double wrapPhase (double radians);

    // Frequencies of the phase trace and the analyser curve: 10 Hz … 30 kHz.
    static const std::array<double, kPhasePoints>& phaseFrequencies();

    // A parameter's current raw value in its own units (0 when unknown).
    float param (const juce::String& paramId) const;

    // Vocabulary look-ups (nullptr when unknown).
    const Entry* entryForBind (const juce::String& bind) const;
    const Entry* entryForParam (const juce::String& paramId) const;
    const juce::StringArray& getParamIds() const noexcept { return vocabulary.paramIds(); }

    bool isDirty (const juce::String& paramId) const;

    //==========================================================================
    // Editor state (message thread).
    int announcedSequence = 0;
    bool listeningShown = false;
    double lastProbeBeatMs = 0.0;
    bool phaseSent = false;
    juce::String lastPhase;
    int autoGuardUntil = -1;
    std::map<juce::String, int> openGestures;  // parameter → tick of its last change from the page
    int tickCount = 0;
    fw::OsGlobalFollower osFollower;  // the shared choice's change count last adopted
    bool pageReady = false;
    int readyTick = 0;
    bool navigated = false;

    // Where the manual is looked for, and the copy installed when missing.
    ManualPlaces manualPlaces = ManualPlaces::forThisSystem();
    const void* manualData = nullptr;
    size_t manualSize = 0;

    // The cross-process oversampling link (nullptr: the process's own).
    fw::OsGlobalLink* osLink = nullptr;

private:
    void parameterChanged (const juce::String& paramId, float newValue) override;

    // Setters that change a parameter the way a host expects from an editor.
    void setFloat (const juce::String& paramId, const juce::var& value);
    void setBool (const juce::String& paramId, const juce::var& value);
    void setChoiceIdx (const juce::String& paramId, int index);
    void setBoolDirect (const juce::String& paramId, bool on);
    void setChoiceIdxDirect (const juce::String& paramId, int index);

    // Page events: each bind of its own has a handler; every other bind is
    // looked up in the vocabulary.
    using EventHandler = void (WebUiController::*) (const juce::var& value);
    static EventHandler handlerFor (const juce::String& bind);

    void onWarmup (const juce::var& value);
    void onSite (const juce::var& value);
    void onManual (const juce::var& value);
    void onTooltips (const juce::var& value);
    void onCopy (const juce::var& value);
    void onProbeOn (const juce::var& value);
    void onProbeFreq (const juce::var& value);
    void onProbeBeat (const juce::var& value);
    void onAssistRun (const juce::var& value);
    void onAssistCancel (const juce::var& value);
    void onOsLive (const juce::var& value);
    void onOsRender (const juce::var& value);
    void onOsGlobal (const juce::var& value);

    void handleVocabulary (const juce::String& bind, const juce::var& value);
    void handleOversampling (bool live, const juce::var& value);
    void cancelAssist();

    void pushAnalyser();
    void pushPhase();
    void announceAssist();
    void endQuietGestures();
    void injectScripts();
    void pushParameters();

    fw::OsGlobalLink& globalLink() const;
    void evaluate (const juce::String& script) const;
    bool openFile (const juce::File& file) const;
    double now() const { return clock(); }

    MerrowProcessor& processor;
    Seam seam;
    std::function<double()> clock;

    const merrow::editor::Vocabulary vocabulary;
    std::map<juce::String, int> paramIndex;
    std::unique_ptr<std::atomic<std::uint8_t>[]> dirty;

    fwan::AnalyserPush analyserPush;

    // Set while the controller itself changes a parameter for the page, so
    // that the change is not pushed back. Only the message thread sets it and
    // only listener calls made on the message thread honour it.
    bool echoGuard = false;
    std::thread::id messageThread;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (WebUiController)
};
