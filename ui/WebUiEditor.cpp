#include "ui/WebUiEditor.h"

#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <cstdio>

#if JUCE_LINUX || JUCE_BSD
 #include <spawn.h>
 #include <sys/wait.h>
 #include <vector>
extern char** environ;
#endif

//==============================================================================
WebUiEditor::WebUiEditor (MerrowProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    webView = std::make_unique<PageView> (makeOptions());

    WebUiController::Seam seam;
    seam.evaluate = [this] (const juce::String& script) { webView->evaluateJavascript (script); };
    seam.navigate = [this] (const juce::String& url) { webView->goToURL (url); };
    seam.openExternal = [] (const juce::String& target) { return openExternal (target); };

    controller = std::make_unique<WebUiController> (processor, std::move (seam),
                                                    [] { return juce::Time::getMillisecondCounterHiRes(); });

    addAndMakeVisible (*webView);
    setWantsKeyboardFocus (false);
    webView->setWantsKeyboardFocus (false);

   #if JUCE_LINUX || JUCE_BSD
    // The framework embeds the helper's window in the web view once WebKit has
    // loaded and its helper process has started; with no such child the view
    // would stay an empty rectangle.
    if (webView->getNumChildComponents() == 0)
    {
        notice = std::make_unique<MissingWebViewNotice>();
        addAndMakeVisible (*notice);
        std::fprintf (stderr, "FENWORTH Merrow: %s\n", juce::String (kMissingWebViewText).replace ("\n", " ").toRawUTF8());
        std::fflush (stderr);
    }
   #endif

    setSize (kWidth, kHeight);
    setResizable (false, false);

    if (notice != nullptr)
        return;  // no page to feed

    // The display analyser runs while the editor is open.
    controller->openAnalyser();

    startTimer (kTickMs);
}

WebUiEditor::~WebUiEditor()
{
    stopTimer();
    controller->close();  // probe off, analyser stopped, listeners removed, open gestures ended
    controller.reset();
    webView.reset();
}

void WebUiEditor::resized()
{
    webView->setBounds (0, 0, getWidth(), getHeight());
    if (notice != nullptr)
        notice->setBounds (getLocalBounds());
}

const char* const WebUiEditor::kMissingWebViewText =
    "The Merrow panel can't be shown: WebKitGTK is not installed.\n"
    "Install the package libwebkit2gtk-4.1-0 (sudo apt install libwebkit2gtk-4.1-0), then close and reopen this window.\n"
    "Merrow keeps processing audio, and every setting stays available as a parameter in your host.";

void WebUiEditor::MissingWebViewNotice::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171a));
    auto area = getLocalBounds().reduced (getWidth() / 8, getHeight() / 3);
    const auto lines = juce::StringArray::fromLines (kMissingWebViewText);
    g.setColour (juce::Colours::white);
    g.setFont (juce::FontOptions (22.0f, juce::Font::bold));
    g.drawFittedText (lines[0], area.removeFromTop (40), juce::Justification::centred, 1);
    g.setColour (juce::Colour (0xffc9ccd1));
    g.setFont (juce::FontOptions (16.0f));
    for (int i = 1; i < lines.size(); ++i)
        g.drawFittedText (lines[i], area.removeFromTop (48), juce::Justification::centred, 2);
}

void WebUiEditor::timerCallback()
{
    controller->tick();
}

//==============================================================================
juce::WebBrowserComponent::Options WebUiEditor::makeOptions()
{
    return juce::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withResourceProvider (&WebUiEditor::provide)
        .withEventListener ("fwparam", [this] (const juce::var& payload)
        {
            if (controller != nullptr)
                controller->handleEvent (payload);
        });
}

std::optional<juce::WebBrowserComponent::Resource> WebUiEditor::provide (const juce::String& path)
{
    const auto last = path.fromLastOccurrenceOf ("/", false, false);

    if (path.isNotEmpty() && path != "/" && last.containsChar ('.'))
        return std::nullopt;

    // The page is UTF-8. A byte-order mark makes every web view decode it so,
    // whatever it makes of the content type (WebKitGTK ignores the charset
    // that comes with a custom scheme's response and falls back to Latin-1).
    const auto* bytes = reinterpret_cast<const std::byte*> (BinaryData::Merrow_embed_html);
    std::vector<std::byte> page { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };
    page.insert (page.end(), bytes, bytes + BinaryData::Merrow_embed_htmlSize);
    return juce::WebBrowserComponent::Resource { std::move (page), "text/html; charset=utf-8" };
}

bool WebUiEditor::isOwnPage (const juce::String& url)
{
    return url.startsWith (juce::WebBrowserComponent::getResourceProviderRoot()) || url == "about:blank";
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
namespace
{
// Children started by openExternal, reaped once they have finished.
std::vector<pid_t>& launchedChildren()
{
    static std::vector<pid_t> children;
    return children;
}

void reapLaunchedChildren()
{
    auto& children = launchedChildren();
    children.erase (std::remove_if (children.begin(), children.end(), [] (pid_t pid)
    {
        int status = 0;
        return waitpid (pid, &status, WNOHANG) != 0;
    }), children.end());
}
} // namespace
#endif

bool WebUiEditor::openExternal (const juce::String& target)
{
   #if JUCE_LINUX || JUCE_BSD
    // xdg-open gets the target as one argument: no shell reads it, and a file
    // is opened by its type, never run.
    reapLaunchedChildren();

    const juce::String program ("xdg-open");
    char* argv[] = { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (target.toRawUTF8()), nullptr };

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
   #ifdef POSIX_SPAWN_SETSID
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
   #endif

    pid_t pid = 0;
    const int result = posix_spawnp (&pid, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
        return false;

    launchedChildren().push_back (pid);
    return true;
   #else
    if (target.startsWith ("https://"))
        return juce::URL (target).launchInDefaultBrowser();
    return juce::File (target).existsAsFile() && juce::Process::openDocument (target, {});
   #endif
}
