// The editor in the platform's real web view: opens the plug-in window, waits
// for the embedded page to load and report ready, then checks both directions
// of the bridge and that the view cannot be sent elsewhere.
//
// Run it under a display, e.g.  xvfb-run -a merrow_webview_test
// It ends with a line "N passed, N failed" and exits non-zero on any failure.

#include "plugin/PluginProcessor.h"
#include "ui/WebUiEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace
{
// Runs a fixed list of steps against the live editor, one at a time, each polled every 50 ms by
// the timer until it passes or its own timeout runs out. Questions to the page go out through
// ask() and come back as page events to onPageEvent(). evaluateOnce() and evaluatePoll() share the
// asked and answered flags and lastAnswer, so only one question is outstanding at a time.
class WebViewCheck final : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "merrow_webview_test"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        processor = std::make_unique<MerrowProcessor>();
        processor->prepareToPlay (48000.0, 512);
        // The editor stays owned by this object, not by the window, and is deleted in shutdown().
        editor = dynamic_cast<WebUiEditor*> (processor->createEditorIfNeeded());
        if (editor == nullptr)
        {
            fail ("the processor's editor is not the web editor");
            finish();
            return;
        }

        window = std::make_unique<juce::DocumentWindow> ("Merrow", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (editor, true);
        window->setVisible (true);

        // Needs the editor, so it comes after the check above; the first step's clock starts next.
        buildSteps();
        stepStartMs = juce::Time::getMillisecondCounterHiRes();
        startTimer (50);
    }

    void shutdown() override
    {
        // Stopped first so that no step runs against a half-destroyed editor. The window then lets
        // go of its content before it goes, and the processor is told of the editor's deletion
        // before it happens.
        stopTimer();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor);
            delete editor;
            editor = nullptr;
        }
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    // A step is polled every 50 ms until it reports done, or fails at its deadline.
    struct Step
    {
        juce::String name;
        double timeoutMs;
        std::function<bool()> poll;
    };

    // The steps capture the editor's controller by reference; it lives as long as the editor,
    // which outlives the timer.
    void buildSteps()
    {
        auto& c = editor->getController();
        // Without this observer, no answer to ask() would arrive and every step that asks the page
        // would time out.
        c.eventObserver = [this] (const juce::var& payload) { onPageEvent (payload); };

        steps.push_back ({ "the page loads and answers the warm-up", 30000.0, [&c]
        {
            return c.pageReady;
        } });

        steps.push_back ({ "navigation waited for the editor's 16th tick", 100.0, [this, &c]
        {
            // This step always reports done, so a low tick is recorded as a failure rather than a
            // timeout, and the step counts as both passed and failed.
            check (c.readyTick >= 16, "ready at tick " + juce::String (c.readyTick));
            return true;
        } });

        // Record what the native side sends from now on.
        steps.push_back ({ "a recorder is installed in the page", 5000.0, [this]
        {
            // Each script is sent only once, however many times the step is polled.
            if (! recorderSent)
            {
                recorderSent = true;
                editor->getWebView().evaluateJavascript (
                    "window.__seen=[];window.__meters=0;"
                    "var p=FW.setParam;FW.setParam=function(b,v){window.__seen.push([b,v]);return p.apply(this,arguments);};"
                    "var m=FW.setMeter;FW.setMeter=function(){window.__meters++;return m.apply(this,arguments);};");
            }
            // The answer must match exactly, in the compact JSON form that onPageEvent produces.
            return evaluateOnce ("[typeof FW.onParam,String(FW.onParam).indexOf('probe.beat')>=0,"
                                 "!!document.getElementById('fw-embedfix'),!!document.getElementById('mw-root'),"
                                 "document.characterSet]",
                                 [this] (const juce::String& r) { check (r == "[\"function\",true,true,true,\"UTF-8\"]", "page objects: " + r); });
        } });

        steps.push_back ({ "the full push has ended", 5000.0, [&c]
        {
            // Twelve ticks past readiness: with readyTick at 16, the step passes once tickCount
            // reaches 28.
            return c.tickCount > c.readyTick + 11;
        } });

        steps.push_back ({ "a host change reaches the page", 5000.0, [this]
        {
            if (! hostChanged)
            {
                hostChanged = true;
                auto* p = processor->getParameters().getParameter ("lLowGain");
                p->setValueNotifyingHost (p->convertTo0to1 (-3.5f));
            }
            // Passes once the last value the page received for this bind is -3.5; earlier values
            // may come first.
            return evaluatePoll (valuesSeen ("l.low.gain"), [] (const juce::String& r) { return r.endsWith (",-3.5]"); });
        } });

        steps.push_back ({ "analyser readouts reach the page", 5000.0, [this]
        {
            // Brackets are stripped so that "[7]" reads as 7.
            return evaluatePoll ("[window.__meters]", [] (const juce::String& r) { return r.removeCharacters ("[]").getIntValue() > 0; });
        } });

        steps.push_back ({ "an event from the page sets a parameter", 5000.0, [this]
        {
            if (! pageSent)
            {
                pageSent = true;
                editor->getWebView().evaluateJavascript ("FW.onParam('l.high.gain',2.5);");
            }
            // Checked on the processor's side, so no question to the page is needed here.
            return std::abs (processor->getParameters().getRawParameterValue ("lHighGain")->load() - 2.5f) < 1.0e-6f;
        } });

        steps.push_back ({ "the page's change is not echoed", 2000.0, [this, &c]
        {
            // Ticks are counted from the step's first poll, and the question is asked only ten
            // ticks later, giving an echo time to arrive.
            if (echoCheckTick < 0)
                echoCheckTick = c.tickCount;
            if (c.tickCount < echoCheckTick + 10)
                return false;
            return evaluateOnce (valuesSeen ("l.high.gain"), [this] (const juce::String& r)
            {
                // The recorded list must begin with a 0 and contain no 2.5.
                check (r.startsWith ("[0") && ! r.contains ("2.5"), "echoed: " + r);
            });
        } });

        steps.push_back ({ "the page cannot leave or open windows", 5000.0, [this]
        {
            if (! leaveTried)
            {
                leaveTried = true;
                leaveAtMs = juce::Time::getMillisecondCounterHiRes();
                editor->getWebView().evaluateJavascript ("window.__opened=String(window.open('https://fenworth.example/'));"
                                                         "window.location.href='https://fenworth.example/elsewhere';");
            }
            // Waits one second after the attempt before asking, so a navigation has had time to
            // happen.
            if (juce::Time::getMillisecondCounterHiRes() - leaveAtMs < 1000.0)
                return false;
            return evaluateOnce ("[location.href,window.__opened,typeof window.__seen]", [this] (const juce::String& r)
            {
                // The page must still be at the resource root, window.open must have given null,
                // and the recorder's array must still exist, which shows the page was not
                // replaced.
                check (r.startsWith ("[\"" + juce::WebBrowserComponent::getResourceProviderRoot())
                           && r.endsWith (",\"null\",\"object\"]"),
                       "after the attempt: " + r);
            });
        } });
    }

    // The values the page received for one bind, in order.
    static juce::String valuesSeen (const juce::String& bind)
    {
        // bind is placed as it stands inside a single-quoted string of the script.
        return "window.__seen.filter(function(e){return e[0]==='" + bind + "';}).map(function(e){return e[1];})";
    }

    // Asks the page for a value: the page answers with an event of its own
    // ("test.report", ignored by the editor), because the framework's
    // evaluation results cannot be told apart while the editor runs scripts
    // of its own. The answer's text is its JSON without optional spaces.
    void ask (const juce::String& expression)
    {
        // Each question gets a new id, so a late answer to an earlier question fails the id check
        // in onPageEvent.
        ++askId;
        // An exception in the expression comes back as an "error: ..." string, so the page answers
        // anyway.
        editor->getWebView().evaluateJavascript (
            "(function(){var v;try{v=(function(){return " + expression + ";})();}catch(e){v='error: '+e;}"
            "window.__JUCE__.backend.emitEvent('fwparam',{bind:'test.report',value:{id:" + juce::String (askId) + ",result:v}});})();");
    }

    void onPageEvent (const juce::var& payload)
    {
        if (payload.getProperty ("bind", {}).toString() != "test.report")
            return;
        const auto value = payload.getProperty ("value", {});
        if ((int) value.getProperty ("id", -1) != askId)
            return;
        // Stored compact, for example ["function",true,true,true,"UTF-8"], which is the form the
        // steps compare against.
        lastAnswer = juce::JSON::toString (value.getProperty ("result", {}),
                                           juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none));
        answered = true;
    }

    // Asks once and hands the answer to check; done when the answer came.
    bool evaluateOnce (const juce::String& expression, std::function<void (const juce::String&)> check)
    {
        // The first poll asks and later polls only wait; after the answer is checked, asked is
        // cleared, ready for the next step's question.
        if (! asked)
        {
            asked = true;
            answered = false;
            ask (expression);
        }
        if (! answered)
            return false;
        check (lastAnswer);
        asked = false;
        return true;
    }

    // Asks repeatedly until the answer satisfies the test.
    bool evaluatePoll (const juce::String& expression, std::function<bool (const juce::String&)> test)
    {
        // A rejected answer is dropped and the question is sent again in the same poll, so at most
        // one question is outstanding.
        if (asked && answered)
        {
            asked = false;
            if (test (lastAnswer))
                return true;
        }
        if (! asked)
        {
            asked = true;
            answered = false;
            ask (expression);
        }
        return false;
    }

    void timerCallback() override
    {
        if (current >= steps.size())
        {
            finish();
            return;
        }

        auto& step = steps[current];
        if (step.poll())
        {
            ++passed;
            std::cout << "ok: " << step.name << std::endl;
            next();
            return;
        }

        // The timeout is measured from the step's start, which next() or initialise() sets.
        if (juce::Time::getMillisecondCounterHiRes() - stepStartMs > step.timeoutMs)
        {
            fail (step.name + " (timed out" + (lastAnswer.isNotEmpty() ? ", last answer " + lastAnswer : juce::String()) + ")");
            // Later steps depend on this one.
            finish();
        }
    }

    void next()
    {
        // Clearing asked and lastAnswer keeps a pending question and its answer from being taken
        // as this step's, and the timeout message then shows only this step's answer.
        ++current;
        asked = false;
        pollOk = false;
        lastAnswer = {};
        stepStartMs = juce::Time::getMillisecondCounterHiRes();
    }

    void check (bool condition, const juce::String& what)
    {
        if (! condition)
            fail (what);
    }

    void fail (const juce::String& what)
    {
        ++failed;
        std::cerr << "FAILED: " << what << std::endl;
    }

    void finish()
    {
        stopTimer();
        // The current step counts as run even when it timed out: with 9 steps and a timeout at
        // index 4, 4 are skipped, and after the last step current is 9, so none are.
        const int notRun = (int) steps.size() - (int) std::min (current + 1, steps.size());
        std::cout << passed << " passed, " << failed << " failed"
                  << (notRun > 0 ? ", " + juce::String (notRun) + " skipped" : juce::String()) << std::endl;
        // A run with no passed step also fails, as when the editor check in initialise() fails.
        setApplicationReturnValue (failed == 0 && passed > 0 ? 0 : 1);
        quit();
    }

    std::unique_ptr<MerrowProcessor> processor;
    WebUiEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;

    std::vector<Step> steps;
    size_t current = 0;
    double stepStartMs = 0.0;
    int passed = 0, failed = 0;

    bool asked = false, answered = false, pollOk = false, recorderSent = false;
    int askId = 0;
    juce::String lastAnswer;
    bool hostChanged = false, pageSent = false, leaveTried = false;
    double leaveAtMs = 0.0;
    // Stays -1 until the echo step first polls.
    int echoCheckTick = -1;
};

juce::JUCEApplicationBase* createCheck() { return new WebViewCheck(); }
} // namespace

// A framework application of its own: the web view's helper process is this
// executable started again with the framework's child-process arguments,
// which JUCEApplicationBase::main hands to the web view.
int main (int argc, char* argv[])
{
    // Set before main so that main builds this checker.
    juce::JUCEApplicationBase::createInstance = &createCheck;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
