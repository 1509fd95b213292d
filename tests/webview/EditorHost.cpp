// A minimal plug-in host for the web view's process tests: loads a VST3
// bundle the way a DAW does, opens the plug-in's editor in a window and runs
// until it is killed. Usage: merrow_editor_host BUNDLE.vst3
//
// merrow_editor_host --unload-check BUNDLE.vst3 opens the editor, then closes
// it and takes the plug-in away (the module is unloaded, as a DAW does with
// its last instance) and checks that WebKit's JavaScript engine is still
// mapped: its own threads outlive the module, so unloading it would crash the
// host. Exit 0 when it is, 1 when it is not, 77 without a display.
//
// merrow_editor_host --scales 1.5,2 BUNDLE.vst3 gives the editor a content
// scale of 1.5 once it is open, as a host on a scaled screen does, and moves
// on to the next scale of the list on every SIGUSR1 (a window dragged to
// another screen). After each change it prints "scale S window WxH" with the
// window's size in pixels.
//
// The editor's web view starts its helper through the framework's extracted
// subprocess helper, as it does in any host.

#include "tools/host/HostSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace
{
std::atomic<int> scaleRequests { 0 };
extern "C" void requestNextScale (int) { scaleRequests.fetch_add (1); }
} // namespace

class EditorHost final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "merrow_editor_host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        auto argument = commandLine.trim();
        if (argument.startsWith ("--scales"))
        {
            argument = argument.fromFirstOccurrenceOf ("--scales", false, false).trim();
            for (const auto& s : juce::StringArray::fromTokens (argument.upToFirstOccurrenceOf (" ", false, false), ",", {}))
                scales.add (s.getFloatValue());
            argument = argument.fromFirstOccurrenceOf (" ", false, false).trim();
        }
        unloadCheck = argument.startsWith ("--unload-check");
        if (unloadCheck)
        {
            argument = argument.fromFirstOccurrenceOf ("--unload-check", false, false).trim();
            if (std::getenv ("DISPLAY") == nullptr)
            {
                std::fprintf (stderr, "merrow_editor_host: skipped, no display\n");
                setApplicationReturnValue (77);
                quit();
                return;
            }
        }
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (argument.unquoted());
        juce::String error;
        plugin = merrow::host::loadPlugin (bundle, 48000.0, 512, error);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "merrow_editor_host: %s\n", error.toRawUTF8());
            setApplicationReturnValue (1);
            quit();
            return;
        }

        plugin->prepareToPlay (48000.0, 512);
        editor.reset (plugin->createEditorIfNeeded());
        window = std::make_unique<juce::DocumentWindow> ("Merrow", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor.get(), true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);
        std::fprintf (stdout, "editor open\n");
        std::fflush (stdout);

        if (unloadCheck)
            juce::Timer::callAfterDelay (1500, [this] { unloadAndCheck(); });

        if (! scales.isEmpty())
        {
            std::signal (SIGUSR1, requestNextScale);
            applyScale (0);
            scaleTimer = std::make_unique<ScaleTimer> (*this);
            scaleTimer->startTimer (50);
        }
    }

    // The host's content scale, as a host sets it on a scaled screen.
    void applyScale (int index)
    {
        const auto scale = scales[juce::jmin (index, scales.size() - 1)];
        editor->setScaleFactor (scale);
        // A larger window stays on the screen, where it can be captured.
        window->setTopLeftPosition (0, 0);
        std::printf ("scale %g window %dx%d\n", (double) scale, window->getWidth(), window->getHeight());
        std::fflush (stdout);
    }

    struct ScaleTimer final : juce::Timer
    {
        explicit ScaleTimer (EditorHost& h) : host (h) {}
        void timerCallback() override
        {
            const auto requested = scaleRequests.load();
            if (requested != applied)
                host.applyScale (applied = requested);
        }
        EditorHost& host;
        int applied = 0;
    };

    void unloadAndCheck()
    {
        shutdown();
        const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
        const bool mapped = maps.contains ("libjavascriptcoregtk");
        std::fprintf (stdout, "plug-in unloaded; JavaScriptCore %s\n", mapped ? "still mapped" : "unmapped");
        std::fflush (stdout);
        setApplicationReturnValue (mapped ? 0 : 1);
        // Its threads keep running meanwhile.
        juce::Timer::callAfterDelay (1000, [] { quit(); });
    }

    void shutdown() override
    {
        scaleTimer.reset();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset();
        plugin.reset();
    }

    void systemRequestedQuit() override { quit(); }
    void anotherInstanceStarted (const juce::String&) override {}

private:
    bool unloadCheck = false;
    juce::Array<float> scales;
    std::unique_ptr<ScaleTimer> scaleTimer;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (EditorHost)
