#pragma once

#include <atomic>
#include <cstdint>

namespace fw
{

// The oversampling choice shared by every instance in this process that has
// GLOBAL on. Indices: n means a factor of 2^n, 0 means off; live 0..4,
// render 0..7. The fields may hold anything read from the shared preferences,
// so every consumer limits what it loads.
//
// Each field is written with a single release store and read with a single
// acquire load; live and render are not updated as one unit and the last
// writer wins. No lock, no allocation: safe on any audio thread.
struct OsRack
{
    std::atomic<std::int32_t> live { 2 };   // 4x
    std::atomic<std::int32_t> render { 4 }; // 16x

    constexpr OsRack() noexcept = default;
    OsRack (const OsRack&) = delete;
    OsRack& operator= (const OsRack&) = delete;

    // The process-wide store, constant-initialised at load (no guard, no lock).
    static OsRack& global() noexcept;
};

static_assert (std::atomic<std::int32_t>::is_always_lock_free);

namespace os
{
inline constexpr int kMaxLive = 4;
inline constexpr int kMaxRender = 7;

constexpr int limitLive (std::int64_t index) noexcept
{
    return (int) (index < 0 ? 0 : (index > kMaxLive ? kMaxLive : index));
}

constexpr int limitRender (std::int64_t index) noexcept
{
    return (int) (index < 0 ? 0 : (index > kMaxRender ? kMaxRender : index));
}

// A choice parameter's raw value as an index: truncated towards zero. Values
// that are not finite give 0; huge ones saturate instead of overflowing.
int indexFromRaw (float raw) noexcept;

// What an instance remembers between two selections of its oversampling
// factor. A fresh instance has GLOBAL "off at the previous call", so with
// GLOBAL on its first selection puts its own choice into the store.
struct AudioSideMemory
{
    int live = -1;
    int render = -1;
    bool global = false;
};

struct Effective
{
    int live = 0;   // 0..4
    int render = 0; // 0..7
};

// The audio side of GLOBAL, called at every selection (prepareToPlay and each
// processBlock). With GLOBAL on, a change of the instance's own choice (or
// GLOBAL having just come on) is written into the store, and the effective
// indices are the store's; with GLOBAL off they are the instance's own.
// Touches only `memory` and `store` (atomics): no allocation, no lock, no wait.
Effective applyAudioSide (int ownLive, int ownRender, bool global,
                          AudioSideMemory& memory, OsRack& store) noexcept;

// Same, from the cached raw parameter values of osLive, osRender, osGlobal.
Effective applyAudioSide (float rawLive, float rawRender, float rawGlobal,
                          AudioSideMemory& memory, OsRack& store) noexcept;

} // namespace os
} // namespace fw
