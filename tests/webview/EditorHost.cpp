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
// The editor's web view starts its helper through the framework's extracted
// subprocess helper, as it does in any host.

#include "tools/host/HostSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdio>
#include <cstdlib>

class EditorHost final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "merrow_editor_host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        auto argument = commandLine.trim();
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
    }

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
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (EditorHost)
