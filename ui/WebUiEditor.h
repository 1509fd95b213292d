#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "ui/WebUiController.h"

#include <memory>
#include <optional>

class MerrowProcessor;

// The plug-in window: the panel page in a web view that fills it. The page is
// served from the plug-in binary; the page's "fwparam" events and the 33 ms
// tick are handled by the WebUiController the editor owns.
class WebUiEditor : public juce::AudioProcessorEditor,
                    private juce::Timer
{
public:
    using Entry = WebUiController::Entry;

    static constexpr int kWidth = 1160;
    static constexpr int kHeight = 808;
    static constexpr int kTickMs = 33;

    explicit WebUiEditor (MerrowProcessor&);
    ~WebUiEditor() override;

    void resized() override;

    // The resource provider: the embedded page for "/" and for every path
    // whose last segment has no dot; nothing for file-like paths.
    static std::optional<juce::WebBrowserComponent::Resource> provide (const juce::String& path);

    // The web view's options: native integration, the resource provider and
    // the "fwparam" event listener.
    juce::WebBrowserComponent::Options makeOptions();

    void openManual() { controller->openManual(); }
    void openSite() { controller->openSite(); }

    // Page value conversions and the script-text encoder.
    static bool toBool (const juce::var& v) { return WebUiController::toBool (v); }
    static int choiceFromVar (const juce::var& v, const juce::StringArray& labels) { return WebUiController::choiceFromVar (v, labels); }
    static int keyIndex (const juce::var& v) { return WebUiController::keyIndex (v); }
    static juce::String jsString (const juce::String& text) { return WebUiController::jsString (text); }

    // Whether the web view may show an address: only pages the resource
    // provider serves.
    static bool isOwnPage (const juce::String& url);

    // Opens a local file or a web address with the user's default
    // application, without a shell in between.
    static bool openExternal (const juce::String& target);

    // Whether the web view could start. Without WebKit (on Linux, the package
    // libwebkit2gtk-4.1-0) the editor shows a native notice instead of the
    // panel; the parameters stay reachable through the host.
    bool isPanelAvailable() const noexcept { return notice == nullptr; }

    // The notice's text (also written to standard error once per editor).
    static const char* const kMissingWebViewText;

    // For tests and tools.
    WebUiController& getController() noexcept { return *controller; }
    juce::WebBrowserComponent& getWebView() noexcept { return *webView; }

private:
    // The web view, kept on the plug-in's own page: navigation elsewhere and
    // new windows are refused.
    class PageView final : public juce::WebBrowserComponent
    {
    public:
        using juce::WebBrowserComponent::WebBrowserComponent;
        bool pageAboutToLoad (const juce::String& url) override { return isOwnPage (url); }
        void newWindowAttemptingToLoad (const juce::String&) override {}
    };

    // Drawn in place of the panel when the web view can't run.
    class MissingWebViewNotice final : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
    };

    void timerCallback() override;

    MerrowProcessor& processor;
    std::unique_ptr<PageView> webView;
    std::unique_ptr<WebUiController> controller;
    std::unique_ptr<MissingWebViewNotice> notice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebUiEditor)
};
