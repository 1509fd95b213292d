// The editor of the hosted VST3, opened and closed again and again while audio
// runs on another thread: while playing, while processing is released, and
// before the host ever prepared it (sample rate 0); and kept open while the
// message thread is busy with parameters and state. Needs a display (Xvfb).

#include "BatterySupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace merrow::battery;

namespace
{
struct AudioThread
{
    juce::AudioPluginInstance& p;
    std::atomic<bool> stop { false };
    std::atomic<bool> paused { false };
    std::atomic<long> blocks { 0 };
    std::atomic<long> bad { 0 };
    std::thread thread;

    explicit AudioThread (juce::AudioPluginInstance& plugin) : p (plugin)
    {
        thread = std::thread ([this] {
            std::mt19937 rng (1);
            juce::AudioBuffer<float> buffer (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), 256);
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                if (paused.load())
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (2));
                    continue;
                }
                fill (buffer, 256, Signal::noise, 0, 48000.0, rng);
                p.processBlock (buffer, midi);
                OutputCheck check;
                check.scan (buffer, 256, p.getTotalNumOutputChannels(), "");
                if (! check.ok())
                    bad.fetch_add (1);
                blocks.fetch_add (1);
            }
        });
    }

    ~AudioThread()
    {
        stop = true;
        thread.join();
    }
};

// Opens the editor, lets the page load and tick for a while, closes it.
void openAndClose (juce::AudioPluginInstance& p, int round, int openMs)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr) << "round " << round;
    editor->setVisible (true);
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);
    pump (openMs);
    p.editorBeingDeleted (editor.get());
    editor.reset();
    pump (20);
}
} // namespace

TEST (BatteryEditor, OpensAndClosesTwentyTimesWhileAudioRuns)
{
    auto p = load (formats()[0]);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    AudioThread audio (*p);
    for (int round = 0; round < 20; ++round)
        openAndClose (*p, round, round % 4 == 0 ? 700 : 120);  // some rounds long enough for the page to load
    EXPECT_GT (audio.blocks.load(), 20);
    EXPECT_EQ (audio.bad.load(), 0);
}

TEST (BatteryEditor, OpensAndClosesWhileProcessingIsReleased)
{
    auto p = load (formats()[0]);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    AudioThread audio (*p);
    for (int round = 0; round < 20; ++round)
    {
        if (round % 2 == 0)
        {
            audio.paused = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            p->releaseResources();
        }
        openAndClose (*p, round, 100);
        if (round % 2 == 0)
        {
            p->prepareToPlay (round % 4 == 0 ? 96000.0 : 48000.0, 256);
            audio.paused = false;
        }
    }
    EXPECT_EQ (audio.bad.load(), 0);
}

TEST (BatteryEditor, OpensAndClosesBeforeTheHostPreparedIt)
{
    // Sample rate 0: the editor and the analyser hub run before any prepareToPlay.
    auto p = load (formats()[0], 0.0, 0);
    ASSERT_NE (p, nullptr);
    for (int round = 0; round < 20; ++round)
        openAndClose (*p, round, round % 5 == 0 ? 600 : 60);
}

TEST (BatteryEditor, StaysOpenWhileTheMessageThreadIsBusy)
{
    // The page loaded and ticking for three seconds while audio runs and the
    // message thread, between turns of its loop, changes every parameter at
    // random (oversampling now and then), saves the state and restores it.
    auto p = load (formats()[0]);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000.0, 256);
    AudioThread audio (*p);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->setVisible (true);
    pump (700);

    std::mt19937 rng (11);
    juce::MemoryBlock state;
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    for (int turn = 0; juce::Time::getMillisecondCounter() < end; ++turn)
    {
        randomise (*p, rng, turn % 40 == 0);
        if (turn % 10 == 0)
            p->getStateInformation (state);
        if (turn % 25 == 12 && state.getSize() > 0)
            p->setStateInformation (state.getData(), (int) state.getSize());
        pump (5);
    }

    p->editorBeingDeleted (editor.get());
    editor.reset();
    pump (20);
    EXPECT_GT (audio.blocks.load(), 20);
    EXPECT_EQ (audio.bad.load(), 0);
}

namespace
{
// Restores state on a thread of the host's while the host's UI thread turns
// its loop, as a host restoring a preset or a session from a worker does. A
// restore that waits for the plug-in's message loop deadlocks here: the
// framework's host holds its own message-loop lock around the restore, which
// parks the UI thread, and that thread is the one that would run the
// plug-in's loop. Such a test can't be let go by turning the loop, so a
// watchdog ends the test program with a message instead of hanging the suite.
bool restoreOnAWorkerReturns (juce::AudioPluginInstance& p, const juce::MemoryBlock& state)
{
    std::atomic<bool> done { false };
    std::thread watchdog ([&done]
    {
        for (int i = 0; i < 1000 && ! done.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! done.load())
        {
            std::fprintf (stderr, "restore on the host's worker thread still waiting after 10 s: deadlocked\n");
            std::_Exit (1);
        }
    });
    std::thread worker ([&] { p.setStateInformation (state.getData(), (int) state.getSize()); done = true; });

    const auto until = juce::Time::getMillisecondCounter() + 500;
    while (! done.load() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    const bool inTime = done.load();
    while (! done.load())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    worker.join();
    watchdog.join();
    return inTime;
}

juce::MemoryBlock linkOffState (juce::AudioPluginInstance& p, float rLowGain)
{
    setReal (p, "link", 0.0f);
    setReal (p, "rLowGain", rLowGain);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}
} // namespace

TEST (BatteryEditor, StateRestoredOnAHostWorkerWhileTheUiThreadTurnsReturns)
{
    auto p = load (formats()[0]);
    ASSERT_NE (p, nullptr);
    pump (200);
    const auto state = linkOffState (*p, 4.5f);
    for (int round = 0; round < 5; ++round)
        EXPECT_TRUE (restoreOnAWorkerReturns (*p, state)) << "round " << round;
}

TEST (BatteryEditor, AfterTheEditorClosedRestoresReturnAndTheServiceTickRuns)
{
    // The editor's view takes the host's run loop as the plug-in's message
    // thread; closing it gives the run loop back.
    auto p = load (formats()[0]);
    ASSERT_NE (p, nullptr);
    openAndClose (*p, 0, 600);

    const auto state = linkOffState (*p, -3.0f);
    EXPECT_TRUE (restoreOnAWorkerReturns (*p, state));

    // The service tick still mirrors. The first tick after a restore adopts
    // the restored LINK without copying; after that, switching LINK on
    // copies deck 0 (low shelf 0 dB) over deck 1 within a few ticks.
    pump (400);
    setReal (*p, "link", 1.0f);
    const int rLow = indexOf (*p, "rLowGain");
    ASSERT_GE (rLow, 0);
    auto* param = p->getParameters()[rLow];
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    while (param->getValue() != 0.5f && juce::Time::getMillisecondCounter() < until)
        pump (20);
    EXPECT_EQ (param->getValue(), 0.5f) << "deck 1 was not mirrored: the service tick no longer runs";
}
