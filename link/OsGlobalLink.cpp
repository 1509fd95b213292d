#include "link/OsGlobalLink.h"

#include <mutex>
#include <utility>

namespace fw
{

namespace
{
// The framework shuts down (its message manager is deleted) when a host
// removes the last instance, and starts again for the next one, while the
// process's link lives on. This object is deleted by that shutdown, before the
// message manager goes, and deletes the link's timer then; the first use of
// the link after a restart makes a new one and starts a timer again.
struct LinkShutdownWatch : juce::DeletedAtShutdown
{
    explicit LinkShutdownWatch (OsGlobalLink& l) : link (l) {}
    ~LinkShutdownWatch() override;

    OsGlobalLink& link;
};

std::mutex watchLock;
LinkShutdownWatch* watch = nullptr;

LinkShutdownWatch::~LinkShutdownWatch()
{
    link.stopPolling();
    const std::lock_guard<std::mutex> guard (watchLock);
    if (watch == this)
        watch = nullptr;
}
} // namespace

OsGlobalLink& OsGlobalLink::instance()
{
    static OsGlobalLink link (OsRack::global(), std::make_unique<SharedPrefs> (kDomain));
    static bool firstWatch = true;  // the constructor starts the first timer itself

    const std::lock_guard<std::mutex> guard (watchLock);
    if (watch == nullptr)
    {
        watch = new LinkShutdownWatch (link);
        if (! std::exchange (firstWatch, false))
            link.startOnNextTurn();  // the framework restarted: start again
    }
    return link;
}

OsGlobalLink::OsGlobalLink (OsRack& storeToUse, std::unique_ptr<SharedPrefs> prefsToUse)
    : store (storeToUse), prefs (std::move (prefsToUse))
{
    jassert (prefs != nullptr);

    int live = 0, render = 0, sequence = 0;
    if (readShared (live, render, sequence))
        adopt (live, render, sequence);

    startOnNextTurn();
}

void OsGlobalLink::startOnNextTurn()
{
    juce::MessageManager::callAsync ([this, token = alive]
    {
        if (token->load (std::memory_order_acquire) && pollTimer == nullptr)
        {
            pollTimer = std::make_unique<PollTimer> (*this);
            pollTimer->startTimer (kPollMs);
        }
    });
}

void OsGlobalLink::stopPolling()
{
    pollTimer.reset();
}

OsGlobalLink::~OsGlobalLink()
{
    alive->store (false, std::memory_order_release);
    stopPolling();
}

bool OsGlobalLink::readShared (int& live, int& render, int& sequence)
{
    if (prefs == nullptr)
        return false;

    prefs->synchronise();

    std::int32_t value = 0;
    if (! prefs->readInt32 (kSerialKey, value))
        return false;
    sequence = value;

    if (! prefs->readInt32 (kLiveKey, value))
        return false;
    live = value;

    if (! prefs->readInt32 (kRenderKey, value))
        return false;
    render = value;

    return true;
}

void OsGlobalLink::adopt (int live, int render, int sequence) noexcept
{
    // Stored as read: every consumer limits what it loads.
    lastSequence = sequence;
    store.live.store (live, std::memory_order_release);
    store.render.store (render, std::memory_order_release);
    changeCount.fetch_add (1, std::memory_order_acq_rel);
}

void OsGlobalLink::poll()
{
    int live = 0, render = 0, sequence = 0;
    if (! readShared (live, render, sequence))
        return;

    if (sequence == lastSequence)
        return;

    adopt (live, render, sequence);
}

void OsGlobalLink::publish (int live, int render)
{
    live = os::limitLive (live);
    render = os::limitRender (render);

    store.live.store (live, std::memory_order_release);
    store.render.store (render, std::memory_order_release);

    // Wraps instead of overflowing when the shared serial sits at the top.
    lastSequence = (std::int32_t) ((std::uint32_t) lastSequence + 1u);

    if (prefs != nullptr)
    {
        prefs->writeInt32 (kLiveKey, live);
        prefs->writeInt32 (kRenderKey, render);
        prefs->writeInt32 (kSerialKey, lastSequence);
        prefs->synchronise();
    }

    changeCount.fetch_add (1, std::memory_order_acq_rel);
}

std::optional<OsGlobalFollower::Choice> OsGlobalFollower::check (bool force, bool globalOn, OsGlobalLink& link)
{
    const auto seen = link.getChangeCount();
    if (! force && seen == lastSeen)
        return std::nullopt;

    lastSeen = seen;

    if (! globalOn)
        return std::nullopt;

    auto& store = link.getStore();
    return Choice { os::limitLive (store.live.load (std::memory_order_acquire)),
                    os::limitRender (store.render.load (std::memory_order_acquire)) };
}

} // namespace fw
