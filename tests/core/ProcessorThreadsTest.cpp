// Calls a host makes from threads of its own never wait for the message loop,
// and LINK mirroring and state restores on different threads lose nothing.

#include "plugin/LinkRestoreSync.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// What the message thread does while a host calls in from another thread.
enum class Loop
{
    turning,          // it runs its loop (ticks and timers are live)
    blockedOnCaller,  // it waits for the calling thread and turns nothing
    neverRun,         // the loop has not turned once since the instance was made
};

enum class Call { setState, addListener, removeListener, destroy };

const char* name (Loop l)
{
    switch (l)
    {
        case Loop::turning: return "loop turning";
        case Loop::blockedOnCaller: return "loop blocked on the caller";
        case Loop::neverRun: return "loop never run";
    }
    return "?";
}

const char* name (Call c)
{
    switch (c)
    {
        case Call::setState: return "setStateInformation";
        case Call::addListener: return "addListener";
        case Call::removeListener: return "removeListener";
        case Call::destroy: return "destruction";
    }
    return "?";
}

struct QuietListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

void turnLoopFor (std::chrono::milliseconds time)
{
    auto* mm = juce::MessageManager::getInstance();
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until)
        mm->runDispatchLoopUntil (5);
}

// Runs call on a thread of its own while the message thread does what loop
// says, and tells whether it returned within the deadline. Afterwards the loop
// turns until the call has returned, so a call that waits for the loop is let
// go and the test ends either way.
bool returnsWithin (const std::function<void()>& call, Loop loop, std::chrono::milliseconds deadline)
{
    std::atomic<bool> done { false };
    std::thread host ([&] { call(); done = true; });

    const auto until = std::chrono::steady_clock::now() + deadline;
    while (! done && std::chrono::steady_clock::now() < until)
    {
        if (loop == Loop::turning)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        else
            std::this_thread::sleep_for (1ms);
    }
    const bool inTime = done;

    while (! done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    host.join();
    return inTime;
}
} // namespace

TEST (ProcessorThreads, HostCallsFromAnotherThreadNeverWaitForTheMessageLoop)
{
    juce::MemoryBlock state;
    {
        MerrowProcessor source;
        source.getParameters().getParameter ("link")->setValueNotifyingHost (0.0f);
        source.getParameters().getParameter ("rLowGain")->setValueNotifyingHost (0.75f);
        source.getStateInformation (state);
    }

    for (auto loop : { Loop::turning, Loop::blockedOnCaller, Loop::neverRun })
    {
        for (auto call : { Call::setState, Call::addListener, Call::removeListener, Call::destroy })
        {
            SCOPED_TRACE (juce::String (name (call)) + ", " + name (loop));

            auto p = std::make_unique<MerrowProcessor>();
            QuietListener listener;
            if (call == Call::removeListener)
                p->addListener (&listener);
            // The service tick and the parameter tree's timer are running,
            // except where the loop is never to turn.
            if (loop != Loop::neverRun)
                turnLoopFor (250ms);

            const std::function<void()> work = [&]
            {
                switch (call)
                {
                    case Call::setState: p->setStateInformation (state.getData(), (int) state.getSize()); break;
                    case Call::addListener: p->addListener (&listener); break;
                    case Call::removeListener: p->removeListener (&listener); break;
                    case Call::destroy: p.reset(); break;
                }
            };
            EXPECT_TRUE (returnsWithin (work, loop, 500ms));

            if (p != nullptr)
            {
                p->removeListener (&listener);
                if (call == Call::setState)
                    EXPECT_EQ (p->getParameters().getParameter ("rLowGain")->getValue(), 0.75f);
            }
            p.reset();
            // Whatever the instance left in the queue runs on nothing freed.
            turnLoopFor (20ms);
        }
    }
}

TEST (ProcessorThreads, DestroyedWhileTheLoopTurnsLeavesNoTimerBehind)
{
    // Instances made on the message thread and taken apart on another one at
    // every moment of the deferred timer start and of the running ticks.
    for (int i = 0; i < 40; ++i)
    {
        auto p = std::make_unique<MerrowProcessor>();
        turnLoopFor (std::chrono::milliseconds (i % 4 == 0 ? 0 : (i * 7) % 130));
        EXPECT_TRUE (returnsWithin ([&] { p.reset(); }, Loop::turning, 500ms));
    }
    turnLoopFor (250ms);
}

//==============================================================================
// The mirror/restore hand-shake, one interleaving at a time.
TEST (LinkRestoreSync, APassOverlappingARestoreEitherDoesNotRunOrOwesARepair)
{
    LinkRestoreSync::DeckValues restored {};
    for (size_t i = 0; i < restored.size(); ++i)
        restored[i] = (float) i + 0.5f;

    {
        SCOPED_TRACE ("no restore: the pass runs and nothing is owed");
        LinkRestoreSync sync;
        LinkRestoreSync::Pass pass (sync);
        EXPECT_TRUE (pass.mayRun());
        EXPECT_TRUE (pass.undisturbed());
        EXPECT_FALSE (pass.takeRepair());
    }
    {
        SCOPED_TRACE ("a restore with no pass inside owes no repair");
        LinkRestoreSync sync;
        sync.beginRestore();
        sync.keepRestoredDeck (restored);
        sync.endRestore();
        LinkRestoreSync::Pass pass (sync);
        EXPECT_TRUE (pass.mayRun());
        EXPECT_FALSE (pass.takeRepair());
    }
    {
        SCOPED_TRACE ("a pass that starts during a restore does not run");
        LinkRestoreSync sync;
        sync.beginRestore();
        {
            LinkRestoreSync::Pass pass (sync);
            EXPECT_FALSE (pass.mayRun());
            EXPECT_FALSE (pass.undisturbed());
        }
        sync.endRestore();
        LinkRestoreSync::Pass after (sync);
        EXPECT_TRUE (after.mayRun());
    }
    {
        SCOPED_TRACE ("a restore that begins inside a pass stops it and is repaired by the next one");
        LinkRestoreSync sync;
        {
            LinkRestoreSync::Pass pass (sync);
            EXPECT_TRUE (pass.undisturbed());
            sync.beginRestore();
            EXPECT_FALSE (pass.undisturbed());
            // Its values are not all kept yet: this pass may not repair.
            EXPECT_FALSE (pass.takeRepair());
            sync.keepRestoredDeck (restored);
            sync.endRestore();
        }
        LinkRestoreSync::Pass next (sync);
        ASSERT_TRUE (next.takeRepair());
        for (int i = 0; i < LinkRestoreSync::kDeckValues; ++i)
            EXPECT_EQ (next.restoredValue (i), restored[(size_t) i]);
        EXPECT_FALSE (next.takeRepair()) << "owed once";
    }
    {
        SCOPED_TRACE ("a repair cut short by another restore is owed again");
        LinkRestoreSync sync;
        {
            LinkRestoreSync::Pass pass (sync);
            sync.beginRestore();
            sync.endRestore();
        }
        {
            LinkRestoreSync::Pass repairing (sync);
            ASSERT_TRUE (repairing.takeRepair());
            sync.beginRestore();
            sync.endRestore();
            EXPECT_FALSE (repairing.undisturbed());
            repairing.repairAgain();
        }
        LinkRestoreSync::Pass next (sync);
        EXPECT_TRUE (next.takeRepair());
    }
}
