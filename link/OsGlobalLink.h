#pragma once

#include "link/OsRack.h"
#include "link/SharedPrefs.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace fw
{

// Carries the GLOBAL oversampling choice between this process and the other
// processes of the same user, through the shared preferences of the domain
// "com.fenworth.suite": it adopts what others publish (a poll every 250 ms on
// the message thread, plus the processors' once-a-second poll) and writes what
// this process's editors publish. One per process, through instance(); it
// lives until the plug-in image is unloaded, its timer deleted whenever the
// framework shuts down and made again on the first use after it restarts.
//
// The timer is an object of its own, not a base: every live framework timer
// keeps the framework's timer thread, and only the last one's destruction
// joins that thread. A link that lives on past the shutdown must hold none,
// or the thread runs on, posting into the message queue as it is closed.
//
// Message thread only, apart from getChangeCount() and the store's atomics.
class OsGlobalLink
{
public:
    static constexpr const char* kDomain = "com.fenworth.suite";
    static constexpr const char* kLiveKey = "osGlobalLive";
    static constexpr const char* kRenderKey = "osGlobalRender";
    static constexpr const char* kSerialKey = "osGlobalSerial";
    static constexpr int kPollMs = 250;

    // The process's link, created on first use (adopting the shared values
    // once if they are complete) and bound to OsRack::global() and the
    // current user's preferences. Its timer starts on the next turn of the
    // message loop.
    static OsGlobalLink& instance();

    // A link of its own, bound to the given store and preferences: for tests
    // and tools. Adopts the shared values once and starts polling on the next
    // turn of the message loop, like the process's link. Destroy it on the
    // message thread.
    OsGlobalLink (OsRack& store, std::unique_ptr<SharedPrefs> prefs);
    ~OsGlobalLink();

    // Synchronises the preferences, then reads serial, live and render in that
    // order. True when all three exist as 32-bit integers; on false, outputs
    // already written stay written and must be ignored.
    bool readShared (int& live, int& render, int& sequence);

    // Limits live to 0..4 and render to 0..7, puts them into the store, and
    // writes them to the preferences under the next sequence number.
    void publish (int live, int render);

    // One poll: adopt the shared values when their sequence number differs
    // from the one last read or written. The timer calls it every 250 ms; the
    // processor's service tick calls it once a second.
    void poll();

    // True while the 250 ms timer runs.
    bool isPolling() const noexcept { return pollTimer != nullptr; }

    // Deletes the timer; the next start makes a new one.
    void stopPolling();

    // Advances whenever the store was set from the preferences or published.
    std::int32_t getChangeCount() const noexcept { return changeCount.load (std::memory_order_acquire); }
    std::int32_t getLastSequence() const noexcept { return lastSequence; }
    OsRack& getStore() noexcept { return store; }

private:
    void adopt (int live, int render, int sequence) noexcept;
    void startOnNextTurn();

    struct PollTimer final : juce::Timer
    {
        explicit PollTimer (OsGlobalLink& l) : link (l) {}
        ~PollTimer() override { stopTimer(); }
        void timerCallback() override { link.poll(); }
        OsGlobalLink& link;
    };

    OsRack& store;
    std::unique_ptr<SharedPrefs> prefs;
    std::unique_ptr<PollTimer> pollTimer;
    std::atomic<std::int32_t> changeCount { 0 };
    std::int32_t lastSequence = 0;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (OsGlobalLink)
};

// What an editor keeps to follow the shared choice: call check() on every
// editor tick (force false) and when the page switches GLOBAL on (force
// true). It answers the live and render indices (already limited to 0..4 and
// 0..7) the editor should set on its own osLive and osRender, or nothing.
class OsGlobalFollower
{
public:
    struct Choice
    {
        int live = 0;
        int render = 0;
    };

    std::optional<Choice> check (bool force, bool globalOn, OsGlobalLink& link = OsGlobalLink::instance());

    // Nothing seen yet, so the first check always goes on.
    std::int32_t lastSeen = -1;
};

} // namespace fw
