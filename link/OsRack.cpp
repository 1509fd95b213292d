/*
 * Gives the process one oversampling store and turns each instance's parameters into effective
 * indices. With GLOBAL on, applyAudioSide writes the instance's own choice into the store only
 * when that choice changes or GLOBAL has just come on, then returns the store's values, limited.
 * With GLOBAL off it returns the instance's own values, limited.
 */
#include "link/OsRack.h"

#include <cmath>
#include <limits>

namespace fw
{

OsRack& OsRack::global() noexcept
{
    // Constant-initialised: no guard variable, so the first call from an audio
    // thread cannot block on another thread's initialisation.
    static constinit OsRack rack;
    return rack;
}

namespace os
{

int indexFromRaw (float raw) noexcept
{
    if (! std::isfinite (raw))
        return 0;

    constexpr float kLimit = 1.0e9f;
    // Clamping before the cast keeps the conversion defined: 3.7 gives 3, -2.5 gives -2, 5e9 gives
    // 1000000000.
    if (raw >= kLimit)
        return (int) kLimit;
    if (raw <= -kLimit)
        return -(int) kLimit;

    return (int) raw; // truncation towards zero
}

Effective applyAudioSide (int ownLive, int ownRender, bool global,
                          AudioSideMemory& memory, OsRack& store) noexcept
{
    Effective result;

    if (global)
    {
        // An unchanged choice leaves the store alone, so a later write by another instance stands.
        if (ownLive != memory.live || ownRender != memory.render || ! memory.global)
        {
            store.live.store (limitLive (ownLive), std::memory_order_release);
            store.render.store (limitRender (ownRender), std::memory_order_release);
        }

        memory.live = ownLive;
        memory.render = ownRender;
        // The store may hold anything read from the preferences, hence the limits on load.
        result.live = limitLive (store.live.load (std::memory_order_acquire));
        result.render = limitRender (store.render.load (std::memory_order_acquire));
    }
    else
    {
        memory.live = ownLive;
        memory.render = ownRender;
        result.live = limitLive (ownLive);
        result.render = limitRender (ownRender);
    }

    memory.global = global;
    return result;
}

Effective applyAudioSide (float rawLive, float rawRender, float rawGlobal,
                          AudioSideMemory& memory, OsRack& store) noexcept
{
    // A raw GLOBAL value of 0.5 or more counts as on.
    return applyAudioSide (indexFromRaw (rawLive), indexFromRaw (rawRender), rawGlobal >= 0.5f, memory, store);
}

} // namespace os
} // namespace fw
