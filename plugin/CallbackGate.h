#pragma once

#include <atomic>
#include <thread>

// Lets a short piece of work that was posted to the message loop (the
// deferred start of the service timer) touch its owner only while the owner
// lives. The owner closes the gate as it goes away, on whatever thread the
// host destroys it: from then on the work does nothing, and a piece that is
// already inside is waited for. Nothing here waits for the message loop: a
// loop that never turns, or is blocked by the caller, leaves nobody inside.
class CallbackGate
{
public:
    // True when the owner still lives; the caller must then call leave().
    bool enter() noexcept
    {
        inside.fetch_add (1, std::memory_order_seq_cst);
        if (closed.load (std::memory_order_seq_cst))
        {
            inside.fetch_sub (1, std::memory_order_release);
            return false;
        }
        return true;
    }

    void leave() noexcept { inside.fetch_sub (1, std::memory_order_release); }

    // Shuts the gate; returns once nobody is inside. Never call it from
    // inside the gate.
    void close() noexcept
    {
        closed.store (true, std::memory_order_seq_cst);
        while (inside.load (std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }

    bool isClosed() const noexcept { return closed.load (std::memory_order_acquire); }

private:
    std::atomic<int> inside { 0 };
    std::atomic<bool> closed { false };
};
