// Framework behaviour the processor relies on when hosts call it from threads
// of their own: a timer stopped on another thread while its callback runs,
// and switch parameters that store exactly what they mean.

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// A callback that takes a while, and says when it is inside and when done.
struct SlowTimer : juce::Timer
{
    std::atomic<bool> inside { false }, finished { false };
    std::atomic<bool> restartFromCallback { false };

    void timerCallback() override
    {
        inside = true;
        std::this_thread::sleep_for (60ms);
        finished = true;
        if (restartFromCallback)
            startTimer (1);
    }
};
} // namespace

TEST (FrameworkTimer, StoppedOnAnotherThreadWaitsForItsRunningCallback)
{
    for (bool restarts : { false, true })
    {
        SCOPED_TRACE (restarts ? "the callback starts the timer again" : "plain callback");
        SlowTimer timer;
        timer.restartFromCallback = restarts;
        std::atomic<bool> stopped { false }, finishedWhenStopped { false };

        std::thread host ([&]
        {
            while (! timer.inside)
                std::this_thread::yield();
            timer.stopTimer();
            finishedWhenStopped = timer.finished.load();
            stopped = true;
        });

        timer.startTimer (1);
        auto* mm = juce::MessageManager::getInstance();
        const auto until = std::chrono::steady_clock::now() + 2s;
        while (! stopped && std::chrono::steady_clock::now() < until)
            mm->runDispatchLoopUntil (5);
        host.join();

        EXPECT_TRUE (finishedWhenStopped) << "stopTimer returned while the callback was still running";
        EXPECT_FALSE (timer.isTimerRunning());
        timer.stopTimer();
    }
}

TEST (FrameworkTimer, StoppedOnAnotherThreadWithNoCallbackRunningReturnsAtOnce)
{
    // Neither a message loop that never turns nor one that is busy makes a
    // stop wait.
    SlowTimer timer;
    timer.startTimer (1000);
    std::atomic<bool> stopped { false };
    std::thread host ([&] { timer.stopTimer(); stopped = true; });
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (! stopped && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (1ms);
    EXPECT_TRUE (stopped.load());
    host.join();
}

TEST (FrameworkParameters, SwitchesStoreExactlyZeroOrOne)
{
    // Whatever normalised value a host sends, a switch keeps 0 or 1, so the
    // host reads back what the switch does, and a state that restores the
    // same setting leaves the value the host saw before.
    MerrowProcessor p;
    int switches = 0;
    for (auto* param : p.getParameters().processor.getParameters())
    {
        if (dynamic_cast<juce::AudioParameterBool*> (param) == nullptr)
            continue;
        ++switches;
        struct Case { float sent, kept; };
        for (auto c : { Case { 0.0f, 0.0f }, Case { 0.3f, 0.0f }, Case { 0.4999f, 0.0f },
                        Case { 0.5f, 1.0f }, Case { 0.64f, 1.0f }, Case { 1.0f, 1.0f } })
        {
            SCOPED_TRACE (param->getName (64) + " sent " + juce::String (c.sent));
            param->setValue (c.sent);
            EXPECT_EQ (param->getValue(), c.kept);
            param->setValueNotifyingHost (c.sent);
            EXPECT_EQ (param->getValue(), c.kept);
        }
    }
    EXPECT_EQ (switches, 14);

    // The round trip a host's state test makes: values read, state saved,
    // other values set, state restored, values read again.
    auto& params = p.getParameters().processor.getParameters();
    juce::Random rng (7);
    for (auto* param : params)
        param->setValueNotifyingHost (rng.nextFloat());
    std::vector<float> before;
    for (auto* param : params)
        before.push_back (param->getValue());
    juce::MemoryBlock state;
    p.getStateInformation (state);
    for (auto* param : params)
        param->setValueNotifyingHost (rng.nextFloat());
    p.setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < params.size(); ++i)
        // (The ASSIST trigger is never saved as on.)
        if (dynamic_cast<juce::AudioParameterBool*> (params[i]) != nullptr && params[i]->getName (64) != "ASSIST Run")
            EXPECT_EQ (params[i]->getValue(), before[(size_t) i]) << params[i]->getName (64);
}
