// The editor's behaviour seen through its seam: the loading handshake, the
// parameter pushes, the page's events, gestures, the probe leash, the phase
// trace and the ASSIST announcements. A recorder stands in for the web view
// and a clock the test advances stands in for time.

#include "plugin/PluginProcessor.h"
#include "ui/WebUiController.h"

#include "link/OsGlobalLink.h"
#include "support/ProcessorParameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
constexpr const char* kReadoutStart = "if(window.FW){if(FW.setBars)FW.setBars(";
constexpr const char* kParamStart = "if(window.FW&&FW.setParam){";

using merrow::test::GestureCounter;

class EditorController : public ::testing::Test
{
protected:
    MerrowProcessor processor;
    std::vector<juce::String> scripts;
    std::vector<juce::String> navigations;
    std::vector<juce::String> opened;
    double clockMs = 1000.0;

    // A private oversampling link, so that no test touches the user's preferences.
    juce::TemporaryFile prefsFolder;
    fw::OsRack store;
    std::unique_ptr<fw::OsGlobalLink> link;

    std::unique_ptr<WebUiController> controller;

    void SetUp() override
    {
        prefsFolder.getFile().createDirectory();
        link = std::make_unique<fw::OsGlobalLink> (store, std::make_unique<fw::SharedPrefs> ("com.fenworth.suite", prefsFolder.getFile()));
        controller = makeController();
    }

    void TearDown() override
    {
        controller.reset();
        link.reset();
        prefsFolder.getFile().deleteRecursively();
    }

    std::unique_ptr<WebUiController> makeController()
    {
        WebUiController::Seam seam;
        seam.evaluate = [this] (const juce::String& s) { scripts.push_back (s); };
        seam.navigate = [this] (const juce::String& s) { navigations.push_back (s); };
        seam.openExternal = [this] (const juce::String& s) { opened.push_back (s); return true; };
        auto c = std::make_unique<WebUiController> (processor, std::move (seam), [this] { return clockMs; });
        c->osLink = link.get();
        return c;
    }

    void tick (int n = 1)
    {
        for (int i = 0; i < n; ++i)
        {
            controller->tick();
            clockMs += 33.0;
        }
    }

    void event (const juce::String& bind, const juce::var& value)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("bind", bind);
        o->setProperty ("value", value);
        controller->handleEvent (juce::var (o));
    }

    // Navigated, warmed up, and through the full pushes.
    void bringUp (bool pastFullPush = true)
    {
        tick (16);
        event ("__warmup__", 1);
        if (pastFullPush)
            tick (11);
        scripts.clear();
    }

    void set (const juce::String& id, float value) { merrow::test::setReal (processor, id, value); }
    float real (const juce::String& id) { return merrow::test::real (processor, id); }

    int count (const juce::String& prefix) const
    {
        return (int) std::count_if (scripts.begin(), scripts.end(), [&] (auto& s) { return s.startsWith (prefix); });
    }

    std::vector<juce::String> paramScripts() const
    {
        std::vector<juce::String> out;
        for (auto& s : scripts)
            if (s.startsWith (kParamStart))
                out.push_back (s);
        return out;
    }

    AssistOutcome& outcome() { return const_cast<AssistOutcome&> (processor.getAssistOutcome()); }
};

// The complete state of a fresh instance as the page receives it.
const char* const kFullPushOfDefaults =
    "if(window.FW&&FW.setParam){"
    "FW.setParam(\"l.hpf\",10);FW.setParam(\"l.low.gain\",0.00);FW.setParam(\"l.low.oct\",2);FW.setParam(\"l.low.on\",true);"
    "FW.setParam(\"l.mid1.gain\",0.00);FW.setParam(\"l.mid1.oct\",4);FW.setParam(\"l.mid1.on\",true);"
    "FW.setParam(\"l.mid2.gain\",0.00);FW.setParam(\"l.mid2.oct\",6);FW.setParam(\"l.mid2.on\",true);"
    "FW.setParam(\"l.high.gain\",0.00);FW.setParam(\"l.high.oct\",9);FW.setParam(\"l.high.on\",true);"
    "FW.setParam(\"l.lpf\",48000);FW.setParam(\"l.trim\",0.00);"
    "FW.setParam(\"r.hpf\",10);FW.setParam(\"r.low.gain\",0.00);FW.setParam(\"r.low.oct\",2);FW.setParam(\"r.low.on\",true);"
    "FW.setParam(\"r.mid1.gain\",0.00);FW.setParam(\"r.mid1.oct\",4);FW.setParam(\"r.mid1.on\",true);"
    "FW.setParam(\"r.mid2.gain\",0.00);FW.setParam(\"r.mid2.oct\",6);FW.setParam(\"r.mid2.on\",true);"
    "FW.setParam(\"r.high.gain\",0.00);FW.setParam(\"r.high.oct\",9);FW.setParam(\"r.high.on\",true);"
    "FW.setParam(\"r.lpf\",48000);FW.setParam(\"r.trim\",0.00);"
    "FW.setParam(\"mode\",\"L/R\");FW.setParam(\"link\",true);FW.setParam(\"os.live\",\"4\\u00d7\");"
    "FW.setParam(\"os.render\",\"16\\u00d7\");FW.setParam(\"os.global\",false);FW.setParam(\"tune.on\",true);"
    "FW.setParam(\"tune.key\",0);FW.setParam(\"pitch\",440);FW.setParam(\"out.auto\",true);"
    "FW.setParam(\"an.avg\",\"SHORT\");FW.setParam(\"an.display\",\"CURVE\");"
    "FW.setParam(\"assist.intensity\",\"MODERATE\");FW.setParam(\"eqPhase\",false);"
    "FW.setParam('help.tooltips',false);}"
    "if(window.FW&&FW.setVersion)FW.setVersion('" JucePlugin_VersionString "');";
} // namespace

//==============================================================================
// Loading

TEST_F (EditorController, SilentForFifteenTicksThenNavigatesOnce)
{
    tick (15);
    EXPECT_TRUE (scripts.empty());
    EXPECT_TRUE (navigations.empty());

    tick();  // the 16th tick only navigates
    EXPECT_TRUE (scripts.empty());
    ASSERT_EQ (navigations.size(), 1u);
    EXPECT_EQ (navigations[0], juce::WebBrowserComponent::getResourceProviderRoot());

    tick (5);
    EXPECT_EQ (navigations.size(), 1u);
}

TEST_F (EditorController, WarmingSendsReadoutsAndScriptsButNoParameters)
{
    tick (16);
    tick();
    ASSERT_EQ (scripts.size(), 3u);
    EXPECT_TRUE (scripts[0].startsWith (kReadoutStart));
    EXPECT_TRUE (scripts[0].endsWith (");}"));
    EXPECT_EQ (scripts[1], WebUiController::bridgeScript());
    EXPECT_EQ (scripts[2], WebUiController::embedStyleScript());

    // A page whose FW functions are not in place yet keeps the editor warming,
    // and no ASSIST message goes out before the page is ready.
    event ("__warmup__", 0);
    outcome().sequence += 1;
    processor.getAssistEngine().state = 1;
    scripts.clear();
    tick (40);
    EXPECT_FALSE (controller->pageReady);
    EXPECT_EQ (count (kReadoutStart), 40);
    EXPECT_EQ (count ("(function(){var W=window;"), 40);
    EXPECT_EQ ((int) scripts.size(), 120);
    EXPECT_EQ (count (kParamStart), 0);
    EXPECT_EQ (count ("if(window.FW&&FW.setAssist)"), 0);
}

TEST_F (EditorController, FullPushForElevenTicksThenChangesOnly)
{
    tick (16);
    event ("__warmup__", true);
    EXPECT_TRUE (controller->pageReady);
    EXPECT_EQ (controller->readyTick, 16);

    tick (11);
    const auto pushes = paramScripts();
    ASSERT_EQ (pushes.size(), 11u);
    for (auto& p : pushes)
        EXPECT_EQ (p, kFullPushOfDefaults);

    // Later warm-ups change nothing.
    event ("__warmup__", 1);
    EXPECT_EQ (controller->readyTick, 16);

    // Nothing changed: nothing sent.
    scripts.clear();
    tick (3);
    EXPECT_TRUE (paramScripts().empty());

    // One host automation: exactly one call on the next tick, with the latest value.
    set ("lLowGain", 2.0f);
    set ("lLowGain", -3.5f);
    tick();
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_EQ (paramScripts()[0], "if(window.FW&&FW.setParam){FW.setParam(\"l.low.gain\",-3.50);}");
    scripts.clear();
    tick();
    EXPECT_TRUE (paramScripts().empty());

    // Changes are sent in vocabulary order, batched into one script.
    set ("tuneKey", 9.0f);
    set ("rHpfFreq", 30.0f);
    tick();
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_EQ (paramScripts()[0], "if(window.FW&&FW.setParam){FW.setParam(\"r.hpf\",30);FW.setParam(\"tune.key\",9);}");
}

TEST_F (EditorController, AutomationFromAnotherThreadIsPushed)
{
    bringUp();
    std::thread host ([this] { set ("rHighGain", 4.25f); });
    host.join();
    tick();
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_EQ (paramScripts()[0], "if(window.FW&&FW.setParam){FW.setParam(\"r.high.gain\",4.25);}");
}

TEST_F (EditorController, ScriptsInjectedUntilThirtyTicksAfterReady)
{
    tick (16);
    event ("__warmup__", 1);  // readyTick 16
    tick (30);                // ticks 16 … 45
    EXPECT_EQ (count ("(function(){var W=window;"), 30);
    scripts.clear();
    tick (5);
    EXPECT_EQ (count ("(function(){var W=window;"), 0);
    EXPECT_EQ (count (kReadoutStart), 5);
}

TEST_F (EditorController, InjectedScriptsCarryTheBridgeAndTheEmbeddingStyle)
{
    const auto bridge = WebUiController::bridgeScript();
    for (auto* piece : { "emitEvent(\"fwparam\",{bind:b,value:v})", "\"probe.on\"", "setInterval(", ",150)",
                         "\"probe.beat\"", "W.__fwLeash=1", "\"blur\"", "\"visibilitychange\"", "\"mouseup\"",
                         "\"contextmenu\"", "e.preventDefault();},true)", "W.open=function(){return null;}",
                         "bind:\"__warmup__\",value:(W.FW&&W.FW.setParam)?1:0" })
        EXPECT_TRUE (bridge.contains (piece)) << piece;

    const auto style = WebUiController::embedStyleScript();
    EXPECT_TRUE (style.contains (WebUiController::jsString (WebUiController::kEmbedStyle)));
    EXPECT_TRUE (style.contains ("\"fw-embedfix\""));
    EXPECT_TRUE (style.contains ("\"[data-demo-only]\""));
    EXPECT_EQ (juce::String (WebUiController::kEmbedStyle),
               "html,body{margin:0!important;padding:0!important;overflow:hidden!important;background:#000!important;}"
               "::-webkit-scrollbar{width:0!important;height:0!important;display:none!important;}:focus{outline:none!important;}"
               "#mw-root{position:fixed!important;left:0!important;top:0!important;width:100%!important;height:100%!important;"
               "margin:0!important;transform:none!important;border-radius:0!important;box-shadow:none!important;clip-path:none!important;}");
}

TEST_F (EditorController, TooltipsFlagTravelsWithTheFullPushAndOutlivesTheEditor)
{
    tick (16);
    event ("help.tooltips", true);
    EXPECT_TRUE (processor.helpTooltips);

    controller = makeController();  // closed and reopened
    tick (16);
    event ("__warmup__", 1);
    scripts.clear();
    tick();
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_TRUE (paramScripts()[0].contains ("FW.setParam('help.tooltips',true);}"));

    MerrowProcessor fresh;
    EXPECT_FALSE (fresh.helpTooltips);
}

//==============================================================================
// Page events

TEST_F (EditorController, KnobDragOpensOneGestureWithoutEchoAndEndsAfterSixQuietTicks)
{
    GestureCounter gestures;
    processor.addListener (&gestures);
    const int index = processor.getParameters().getParameter ("lLowGain")->getParameterIndex();
    bringUp();

    event ("l.low.gain", 3);
    EXPECT_FLOAT_EQ (real ("lLowGain"), 3.0f);
    EXPECT_EQ (gestures.begins[index], 1);
    EXPECT_FALSE (controller->isDirty ("lLowGain"));

    tick (2);
    event ("l.low.gain", 3.25);
    EXPECT_FLOAT_EQ (real ("lLowGain"), 3.25f);
    EXPECT_EQ (gestures.begins[index], 1);  // the same gesture

    // The change is stamped with the tick to come; the first tick that finds
    // it six ticks old ends the gesture.
    tick (6);
    EXPECT_EQ (gestures.ends[index], 0);
    tick();
    EXPECT_EQ (gestures.ends[index], 1);
    EXPECT_TRUE (controller->openGestures.empty());
    EXPECT_TRUE (paramScripts().empty());  // never sent back

    // Out-of-range values are limited by the parameter.
    event ("l.low.gain", 40);
    EXPECT_FLOAT_EQ (real ("lLowGain"), 12.0f);
    processor.removeListener (&gestures);
}

TEST_F (EditorController, ClosingMidDragEndsTheGestureAndSilencesTheProbe)
{
    GestureCounter gestures;
    processor.addListener (&gestures);
    const int index = processor.getParameters().getParameter ("rTrim")->getParameterIndex();
    bringUp();
    set ("auto_output", 0.0f);

    event ("r.trim", 1.0);
    event ("probe.on", true);
    EXPECT_TRUE (processor.getProbe().isOn());
    EXPECT_EQ (processor.getSpectrumTap().enabled.load(), false);  // the editor never opened the analyser here

    controller->openAnalyser();
    EXPECT_TRUE (processor.getSpectrumTap().enabled.load());
    controller.reset();
    EXPECT_EQ (gestures.ends[index], 1);
    EXPECT_FALSE (processor.getProbe().isOn());
    EXPECT_FALSE (processor.getSpectrumTap().enabled.load());

    // No longer a listener: later automation reaches nothing.
    set ("rTrim", 2.0f);
    processor.removeListener (&gestures);
}

TEST_F (EditorController, SwitchesChoicesKeysAndPitch)
{
    GestureCounter gestures;
    processor.addListener (&gestures);
    bringUp();

    struct Row { const char* bind; juce::var value; const char* id; float expected; };
    const Row rows[] = {
        { "l.low.on", "1", "lLowOn", 1.0f },           { "l.low.on", "yes", "lLowOn", 0.0f },
        { "r.mid1.on", true, "rMid1On", 1.0f },        { "mode", "m/s", "mode", 1.0f },
        { "mode", 0, "mode", 0.0f },                   { "mode", 1, "mode", 1.0f },
        { "mode", "L/R", "mode", 0.0f },               { "mode", 7, "mode", 1.0f },
        { "pitch", 432, "pitch", 1.0f },               { "pitch", 440, "pitch", 0.0f },
        { "tune.key", "a#", "tuneKey", 10.0f },        { "tune.key", 4, "tuneKey", 4.0f },
        { "an.avg", "int", "response", 2.0f },         { "an.display", "BAR", "an_display", 0.0f },
        { "assist.intensity", "AGGRESSIVE", "assist_intensity", 2.0f },
        { "l.high.oct", 8, "lHighOct", 8.0f },         { "l.high.oct", 99, "lHighOct", 10.0f },
        { "r.hpf", 30, "rHpfFreq", 30.0f },            { "r.lpf", 48000, "rLpfFreq", 48000.0f },
        { "eqPhase", "true", "eqPhase", 1.0f },
    };
    for (auto& r : rows)
    {
        event (r.bind, r.value);
        EXPECT_FLOAT_EQ (real (r.id), r.expected) << r.bind << " " << r.value.toString();
    }

    // Switches and choices open and close their gesture at once, and none of
    // these page changes is pushed back.
    int begins = 0, ends = 0;
    for (auto& [i, n] : gestures.begins) begins += n;
    for (auto& [i, n] : gestures.ends) ends += n;
    EXPECT_EQ (begins - 3, ends);  // the octave and the two filters keep theirs open until quiet
    tick();
    EXPECT_TRUE (paramScripts().empty());
    processor.removeListener (&gestures);
}

TEST_F (EditorController, UnknownAndMalformedEventsChangeNothing)
{
    bringUp();
    const auto before = processor.getParameters().copyState().toXmlString();

    event ("assist_run", 1);         // the trigger has no bind
    event ("L.LOW.GAIN", 3);         // binds are case-sensitive
    event ("l.low.gain.x", 3);
    event ("", 3);
    event ("skin", "dark");
    event ("copy", 1);
    controller->handleEvent (juce::var ("l.low.gain"));  // not an object
    controller->handleEvent (juce::var());
    auto* noBind = new juce::DynamicObject();
    noBind->setProperty ("value", 5);
    controller->handleEvent (juce::var (noBind));

    EXPECT_EQ (processor.getParameters().copyState().toXmlString(), before);
    EXPECT_FALSE (processor.getAssistEngine().capturing.load());
    tick();
    EXPECT_TRUE (paramScripts().empty());

    // A missing value is void: false for a switch, nothing for a gain.
    auto* noValue = new juce::DynamicObject();
    noValue->setProperty ("bind", "l.low.on");
    controller->handleEvent (juce::var (noValue));
    EXPECT_FLOAT_EQ (real ("lLowOn"), 0.0f);
}

TEST_F (EditorController, TrimSwitchesAutoOffAndThatIsPushedBack)
{
    bringUp();
    ASSERT_FLOAT_EQ (real ("auto_output"), 1.0f);

    event ("r.trim", 1.5);
    EXPECT_FLOAT_EQ (real ("rTrim"), 1.5f);
    EXPECT_FLOAT_EQ (real ("auto_output"), 0.0f);

    tick();
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_EQ (paramScripts()[0], "if(window.FW&&FW.setParam){FW.setParam(\"out.auto\",false);}");

    // With AUTO already off nothing more happens.
    scripts.clear();
    event ("l.trim", -2);
    tick();
    EXPECT_TRUE (paramScripts().empty());
}

TEST_F (EditorController, ProbeFollowsItsEventsAndSwitchesOffWhenTheHeartbeatStops)
{
    bringUp();
    auto& probe = processor.getProbe();

    event ("probe.freq", 5);
    EXPECT_FLOAT_EQ (probe.frequencyHz.load(), 20.0f);
    event ("probe.freq", 50000);
    EXPECT_FLOAT_EQ (probe.frequencyHz.load(), 20000.0f);
    event ("probe.freq", 440);
    EXPECT_FLOAT_EQ (probe.frequencyHz.load(), 440.0f);

    // Held with the bridge's heartbeat every 150 ms: stays on.
    event ("probe.on", true);
    EXPECT_TRUE (probe.isOn());
    for (int i = 0; i < 40; ++i)
    {
        if (i % 5 == 0)
            event ("probe.beat", 1);
        controller->tick();
        clockMs += 30.0;
    }
    EXPECT_TRUE (probe.isOn());

    // The heartbeat stops: still on at 500 ms, off once more than 500 ms passed.
    event ("probe.beat", 1);
    const double lastBeat = clockMs;
    clockMs = lastBeat + 500.0;
    controller->tick();
    EXPECT_TRUE (probe.isOn());
    clockMs = lastBeat + 500.5;
    controller->tick();
    EXPECT_FALSE (probe.isOn());

    event ("probe.on", false);
    EXPECT_FALSE (probe.isOn());
}

TEST_F (EditorController, OversamplingEventsPublishOnlyWithGlobal)
{
    bringUp();
    const auto eight = juce::String::fromUTF8 ("8\xc3\x97");
    const int sequence = link->getLastSequence();

    event ("os.render", eight);
    EXPECT_FLOAT_EQ (real ("osRender"), 3.0f);
    EXPECT_EQ (link->getLastSequence(), sequence);  // GLOBAL off: nothing published

    set ("osGlobal", 1.0f);
    set ("osLive", 1.0f);
    tick();
    scripts.clear();
    event ("os.render", eight);
    EXPECT_EQ (link->getLastSequence(), sequence + 1);
    EXPECT_EQ (store.live.load(), 1);
    EXPECT_EQ (store.render.load(), 3);

    event ("os.live", juce::String::fromUTF8 ("256\xc3\x97"));  // beyond the range: limited
    EXPECT_FLOAT_EQ (real ("osLive"), 4.0f);
    EXPECT_EQ (store.live.load(), 4);
    event ("os.live", "Off");
    EXPECT_FLOAT_EQ (real ("osLive"), 0.0f);
    EXPECT_EQ (store.live.load(), 0);

    // The page's own choice is not echoed; adopting what was just published
    // changes nothing, so nothing is pushed either.
    tick();
    EXPECT_EQ (paramScripts().size(), 0u);
    EXPECT_FLOAT_EQ (real ("osLive"), 0.0f);
    EXPECT_FLOAT_EQ (real ("osRender"), 3.0f);
}

TEST_F (EditorController, GlobalOnAdoptsTheSharedChoiceAtOnce)
{
    bringUp();
    store.live.store (3);
    store.render.store (6);

    event ("os.global", false);
    EXPECT_FLOAT_EQ (real ("osGlobal"), 0.0f);
    EXPECT_FLOAT_EQ (real ("osLive"), 2.0f);

    event ("os.global", true);
    EXPECT_FLOAT_EQ (real ("osGlobal"), 1.0f);
    EXPECT_FLOAT_EQ (real ("osLive"), 3.0f);
    EXPECT_FLOAT_EQ (real ("osRender"), 6.0f);

    // Adopted values are pushed to the page (GLOBAL itself came from the page).
    tick();
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_EQ (paramScripts()[0], "if(window.FW&&FW.setParam){FW.setParam(\"os.live\",\"8\\u00d7\");FW.setParam(\"os.render\",\"64\\u00d7\");}");

    // Another instance publishes: the next tick follows it.
    link->publish (1, 9);
    scripts.clear();
    tick();
    EXPECT_FLOAT_EQ (real ("osLive"), 1.0f);
    EXPECT_FLOAT_EQ (real ("osRender"), 7.0f);
}

//==============================================================================
// ASSIST

TEST_F (EditorController, TouchingAShelfCancelsAListeningRunButAMidBandDoesNot)
{
    bringUp();
    auto& engine = processor.getAssistEngine();

    event ("assist.run", 1);
    EXPECT_TRUE (controller->listeningShown);

    // Pretend the run is listening (whatever the processor's own run did).
    engine.state = 1;
    engine.capturing.store (true);
    processor.getScopeFlags().scopeArmed.store (true);
    scripts.clear();
    tick();
    EXPECT_EQ (count ("if(window.FW&&FW.setAssist)"), 0);  // already shown by the page

    // A mid band does not cancel.
    event ("l.mid1.gain", 2);
    EXPECT_EQ (engine.state, 1);

    // A shelf does: the page hears "knob touched", and the gain still moves.
    event ("l.high.gain", 2);
    EXPECT_EQ (engine.state, 0);
    EXPECT_FALSE (engine.capturing.load());
    EXPECT_FALSE (processor.getScopeFlags().scopeArmed.load());
    EXPECT_FALSE (controller->listeningShown);
    EXPECT_EQ (scripts.back(), "if(window.FW&&FW.setAssist)FW.setAssist('idle','knob touched');");
    EXPECT_FLOAT_EQ (real ("lHighGain"), 2.0f);

    // Cancel from the page: nothing is sent.
    engine.state = 1;
    engine.capturing.store (true);
    controller->listeningShown = true;
    scripts.clear();
    event ("assist.cancel", 1);
    EXPECT_EQ (engine.state, 0);
    EXPECT_FALSE (engine.capturing.load());
    EXPECT_FALSE (controller->listeningShown);
    EXPECT_TRUE (scripts.empty());

    // OUTPUT while listening cancels too.
    engine.state = 1;
    event ("r.trim", 0.5);
    EXPECT_EQ (engine.state, 0);
    EXPECT_EQ (scripts.back(), "if(window.FW&&FW.setAssist)FW.setAssist('idle','knob touched');");
}

TEST_F (EditorController, AssistStartedByTheHostIsAnnouncedOnce)
{
    bringUp();
    processor.getAssistEngine().state = 1;
    tick (3);
    EXPECT_EQ (count ("if(window.FW&&FW.setAssist)FW.setAssist('listening');"), 1);
    EXPECT_EQ (scripts[1], "if(window.FW&&FW.setAssist)FW.setAssist('listening');");  // after the readouts
}

TEST_F (EditorController, AssistFailuresAreAnnouncedWithTheirReason)
{
    bringUp();
    const std::pair<int, const char*> reasons[] = { { 1, "no signal" }, { 2, "full scale" }, { 3, "timed out" }, { 9, "" } };
    for (auto& [code, word] : reasons)
    {
        controller->listeningShown = true;
        outcome().sequence += 1;
        outcome().ok = false;
        outcome().reason = code;
        scripts.clear();
        tick();
        EXPECT_EQ (count ("if(window.FW&&FW.setAssist)"), 1);
        EXPECT_EQ (count (juce::String ("if(window.FW&&FW.setAssist)FW.setAssist('idle','") + word + "');"), 1) << code;
        EXPECT_FALSE (controller->listeningShown);
        tick();
        EXPECT_EQ (count ("if(window.FW&&FW.setAssist)"), 1);  // announced once
    }
}

TEST_F (EditorController, AResultBeforeTheEditorOpenedIsNotAnnounced)
{
    outcome().sequence = 5;
    outcome().ok = true;
    controller = makeController();
    bringUp();
    tick (3);
    EXPECT_EQ (count ("if(window.FW&&FW.assistResult)"), 0);
}

TEST_F (EditorController, AssistResultSwitchesShelvesAndGuardsAuto)
{
    bringUp();
    set ("auto_output", 0.0f);
    set ("lLowOn", 0.0f);
    set ("rHighOn", 0.0f);
    tick();
    scripts.clear();

    outcome().sequence += 1;
    outcome().ok = true;
    outcome().reason = 0;
    outcome().lowShelfDb = 2.5f;
    outcome().highShelfDb = -1.25f;
    outcome().lowClamped = true;
    outcome().highClamped = false;
    const int resultTick = controller->tickCount;
    tick();

    EXPECT_EQ (count ("if(window.FW&&FW.assistResult)FW.assistResult({low:2.50,high:-1.25,output:0,clamped:{lows:true,highs:false}});"), 1);
    EXPECT_EQ (controller->autoGuardUntil, resultTick + 75);
    EXPECT_FLOAT_EQ (real ("auto_output"), 1.0f);
    EXPECT_FLOAT_EQ (real ("lLowOn"), 1.0f);
    EXPECT_FLOAT_EQ (real ("rHighOn"), 1.0f);

    // The switches reach the page through the ordinary push, after the result.
    ASSERT_EQ (paramScripts().size(), 1u);
    EXPECT_TRUE (scripts.back().startsWith (kParamStart));
    EXPECT_EQ (paramScripts()[0], "if(window.FW&&FW.setParam){FW.setParam(\"l.low.on\",true);FW.setParam(\"r.high.on\",true);FW.setParam(\"out.auto\",true);}");

    // The page applies the result: its trims leave AUTO on during the guard…
    event ("l.trim", 0);
    event ("r.trim", 0.5);
    EXPECT_FLOAT_EQ (real ("auto_output"), 1.0f);
    while (controller->tickCount <= controller->autoGuardUntil)
        tick();
    // …and a trim move after it switches AUTO off again.
    event ("r.trim", 1.0);
    EXPECT_FLOAT_EQ (real ("auto_output"), 0.0f);
}

TEST_F (EditorController, AssistResultInMidSideUnlinkedTouchesOnlyTheFirstDeck)
{
    bringUp();
    set ("link", 0.0f);
    set ("mode", 1.0f);
    for (auto* id : { "lLowOn", "lHighOn", "rLowOn", "rHighOn" })
        set (id, 0.0f);

    outcome().sequence += 1;
    outcome().ok = true;
    tick();
    EXPECT_FLOAT_EQ (real ("lLowOn"), 1.0f);
    EXPECT_FLOAT_EQ (real ("lHighOn"), 1.0f);
    EXPECT_FLOAT_EQ (real ("rLowOn"), 0.0f);
    EXPECT_FLOAT_EQ (real ("rHighOn"), 0.0f);

    // In L/R both decks.
    set ("mode", 0.0f);
    outcome().sequence += 1;
    tick();
    EXPECT_FLOAT_EQ (real ("rLowOn"), 1.0f);
    EXPECT_FLOAT_EQ (real ("rHighOn"), 1.0f);
}

//==============================================================================
// Phase trace

TEST_F (EditorController, PhaseTraceIsSentWhenItChanges)
{
    bringUp();
    const juce::String phasePrefix ("if(window.FW&&FW.setEqPhase)FW.setEqPhase([");

    tick (2);
    EXPECT_EQ (count (phasePrefix), 0);  // trace off

    set ("eqPhase", 1.0f);
    tick (3);
    EXPECT_EQ (count (phasePrefix), 1);  // nothing changed after the first

    set ("lLowGain", 6.0f);
    tick (2);
    EXPECT_EQ (count (phasePrefix), 2);

    set ("eqPhase", 0.0f);
    tick();
    set ("eqPhase", 1.0f);
    tick();
    EXPECT_EQ (count (phasePrefix), 3);  // switched off and on: sent again
}

TEST_F (EditorController, PhaseValuesFlatWhenNeutralAndNaNAboveNyquist)
{
    const auto text = controller->phaseArray();
    ASSERT_TRUE (text.startsWith ("[") && text.endsWith ("]"));
    const auto items = juce::StringArray::fromTokens (text.substring (1, text.length() - 1), ",", "");
    ASSERT_EQ (items.size(), 512);

    const auto& f = WebUiController::phaseFrequencies();
    EXPECT_DOUBLE_EQ (f[0], 10.0);
    EXPECT_NEAR (f[511], 30000.0, 1e-6);

    // No rate yet: 48 kHz, so everything from 24 kHz up reads NaN.
    for (int k = 0; k < 512; ++k)
        EXPECT_EQ (items[k], f[(size_t) k] < 24000.0 ? "0.0" : "NaN") << k;
}

TEST_F (EditorController, PhaseOfTheEndFiltersFollowsDeckZeroOnly)
{
    const auto& f = WebUiController::phaseFrequencies();
    auto phaseAt = [&] (double hz)
    {
        int best = 0;
        for (int k = 1; k < 512; ++k)
            if (std::abs (std::log (f[(size_t) k] / hz)) < std::abs (std::log (f[(size_t) best] / hz)))
                best = k;
        const auto items = juce::StringArray::fromTokens (controller->phaseArray().removeCharacters ("[]"), ",", "");
        return items[best].getDoubleValue();
    };

    set ("rHpfFreq", 100.0f);  // the second deck is not drawn
    EXPECT_DOUBLE_EQ (phaseAt (100.0), 0.0);

    // A high-pass leads by a quarter turn at its corner, a low-pass lags.
    set ("lHpfFreq", 100.0f);
    EXPECT_NEAR (phaseAt (100.0), 90.0, 2.0);
    set ("lHpfFreq", 10.0f);
    set ("lLpfFreq", 10000.0f);
    EXPECT_LT (phaseAt (10000.0), -20.0);
    EXPECT_GT (phaseAt (10000.0), -135.0);

    // A low shelf boost lags below its corner, a cut leads.
    set ("lLpfFreq", 48000.0f);
    set ("lLowGain", 12.0f);
    EXPECT_LT (phaseAt (60.0), -5.0);
    set ("lLowGain", -12.0f);
    EXPECT_GT (phaseAt (60.0), 5.0);
    set ("lLowOn", 0.0f);  // switched out: no phase
    EXPECT_DOUBLE_EQ (phaseAt (60.0), 0.0);
}

TEST (EditorPhase, WrapsIntoTheHalfOpenTurn)
{
    constexpr double pi = 3.141592653589793;
    const std::pair<double, double> cases[] = {
        { -pi, -180.0 }, { pi, -180.0 }, { 0.0, 0.0 }, { 1.5 * pi, -90.0 }, { -1.5 * pi, 90.0 },
        { 5.0 * pi, -180.0 }, { 0.25 * pi, 45.0 },
    };
    for (auto& [radians, degrees] : cases)
        EXPECT_NEAR (WebUiController::wrapPhase (radians), degrees, 1e-9) << radians;

    EXPECT_EQ (juce::String (WebUiController::wrapPhase (pi), 1), "-180.0");
    EXPECT_TRUE (std::isnan (WebUiController::wrapPhase (std::nan (""))));
}

TEST_F (EditorController, AutomationOnTheAudioThreadWhileTheEditorOpensAndTheUserDrags)
{
    // Host automation keeps arriving on another thread while editors are
    // made and the page sets parameters. Meaningful under ThreadSanitizer;
    // in a plain build it checks that every automated change still arrives.
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        for (int i = 0; ! done.load (std::memory_order_acquire); ++i)
        {
            set ("rHighGain", (float) (i % 24) * 0.5f - 6.0f);
            set ("rTrim", (float) (i % 12) - 6.0f);
        }
    });

    for (int i = 0; i < 20; ++i)
        makeController().reset();

    bringUp();
    for (int i = 0; i < 200; ++i)
        event ("l.low.gain", (double) (i % 10));

    done = true;
    audio.join();

    set ("rHighGain", 4.25f);
    EXPECT_TRUE (controller->isDirty ("rHighGain"));
}
