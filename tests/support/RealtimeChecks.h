#pragma once

// Watches a thread for real-time hazards: heap allocation (the malloc family),
// locks (mutexes, read-write locks, semaphores), sleeping and file calls
// (opening, reading, writing, syncing, closing, renaming, removing). The calls are
// interposed for the whole test binary and counted only on threads inside a
// ScopedRealtimeWatch, so the rest of the program runs as usual.

namespace merrow::test
{
struct RealtimeCounts
{
    long allocations = 0;
    long locks = 0;
    long sleeps = 0;
    long files = 0;

    bool clean() const noexcept { return allocations == 0 && locks == 0 && sleeps == 0 && files == 0; }
};

RealtimeCounts realtimeCountsOnThisThread() noexcept;

// MERROW_REALTIME_TRAP in the environment stops a watched thread with SIGTRAP
// at a hazard, so that a debugger shows who made it: a list of the kinds
// ("allocations", "locks", "sleeps", "files") or "all".
void setRealtimeWatch (bool on) noexcept;

class ScopedRealtimeWatch
{
public:
    ScopedRealtimeWatch() noexcept { setRealtimeWatch (true); }
    ~ScopedRealtimeWatch() { setRealtimeWatch (false); }
    ScopedRealtimeWatch (const ScopedRealtimeWatch&) = delete;
    ScopedRealtimeWatch& operator= (const ScopedRealtimeWatch&) = delete;

    RealtimeCounts counts() const noexcept { return realtimeCountsOnThisThread(); }
};
} // namespace merrow::test
