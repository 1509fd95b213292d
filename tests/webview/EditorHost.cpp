// A minimal plug-in host for the web view's process tests: loads a VST3
// bundle the way a DAW does, opens the plug-in's editor in a window and runs
// until it is killed. Usage: merrow_editor_host BUNDLE.vst3
//
// The editor's web view starts its helper through the framework's extracted
// subprocess helper, as it does in any host.

#include "tools/host/HostSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdio>

class EditorHost final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "merrow_editor_host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (commandLine.unquoted().trim());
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
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (EditorHost)
