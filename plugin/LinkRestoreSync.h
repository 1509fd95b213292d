#pragma once

#include <array>
#include <atomic>

// LINK mirroring (the service tick, on the message thread) and a state
// restore (on whatever thread the host restores from) both write the second
// deck's parameters and the remembered LINK state. Neither may wait for the
// other: the host may be blocking the message loop while it restores, and the
// tick may be calling into the host when a restore begins. So they keep out
// of each other's way with three atomics instead:
//
// - A mirror pass runs only while no restore is under way, and stops copying
//   as soon as one begins (the restore generation moved on).
// - A restore that begins while a pass is inside may still see one write of
//   that pass land after its own. It leaves the values it restored for the
//   second deck here and asks the next pass to put them back, and to let the
//   tick after that adopt the restored LINK afresh.
//
// The pass raises its flag before it reads the generation, and the restore
// moves the generation before it reads the flag (all sequentially
// consistent), so at least one of the two always sees the other.
class LinkRestoreSync
{
public:
    static constexpr int kDeckValues = 15;
    using DeckValues = std::array<float, kDeckValues>;

    // The restore's side, around applying the restored tree.
    void beginRestore() noexcept
    {
        restoring.fetch_add (1, std::memory_order_seq_cst);
        generation.fetch_add (1, std::memory_order_seq_cst);
        if (mirroring.load (std::memory_order_seq_cst))
            repairPending.store (true, std::memory_order_relaxed);
    }

    // The second deck's values as restored, in real units, before endRestore().
    void keepRestoredDeck (const DeckValues& values) noexcept
    {
        for (size_t i = 0; i < values.size(); ++i)
            restoredDeck[i].store (values[i], std::memory_order_relaxed);
    }

    void endRestore() noexcept
    {
        generation.fetch_add (1, std::memory_order_seq_cst);
        restoring.fetch_sub (1, std::memory_order_seq_cst);
    }

    // The mirror's side: one pass of the service tick.
    class Pass
    {
    public:
        explicit Pass (LinkRestoreSync& s) noexcept : sync (s)
        {
            sync.mirroring.store (true, std::memory_order_seq_cst);
            startGeneration = sync.generation.load (std::memory_order_seq_cst);
            open = sync.restoring.load (std::memory_order_seq_cst) == 0;
        }

        ~Pass() { sync.mirroring.store (false, std::memory_order_seq_cst); }

        Pass (const Pass&) = delete;
        Pass& operator= (const Pass&) = delete;

        // False while a restore is under way: this tick leaves LINK alone.
        bool mayRun() const noexcept { return open; }

        // True while no restore has begun since the pass started.
        bool undisturbed() const noexcept
        {
            return open && sync.generation.load (std::memory_order_seq_cst) == startGeneration;
        }

        // True once, after a restore overlapped an earlier pass; the pass
        // then puts restoredValue(0…14) back instead of mirroring.
        bool takeRepair() noexcept
        {
            if (! open || ! sync.repairPending.exchange (false, std::memory_order_acquire))
                return false;
            if (undisturbed())
                return true;
            // A restore began meanwhile: its values are not all kept yet, so
            // a later pass repairs.
            sync.repairPending.store (true, std::memory_order_relaxed);
            return false;
        }

        // A repair cut short by a new restore is owed again.
        void repairAgain() noexcept { sync.repairPending.store (true, std::memory_order_relaxed); }

        float restoredValue (int index) const noexcept
        {
            return sync.restoredDeck[(size_t) index].load (std::memory_order_relaxed);
        }

    private:
        LinkRestoreSync& sync;
        unsigned startGeneration = 0;
        bool open = false;
    };

private:
    std::atomic<int> restoring { 0 };
    std::atomic<unsigned> generation { 0 };
    std::atomic<bool> mirroring { false };
    std::atomic<bool> repairPending { false };
    std::array<std::atomic<float>, kDeckValues> restoredDeck {};
};
