// Admission of units of diagnostic work: 128 slots taken without waiting, refusals counted.
// Neither side ever takes a lock: the slots and the count are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmora {

class MobileDiagnosticCaptureGate {
public:
    static constexpr std::ptrdiff_t slotCount = 128;
    static constexpr std::int64_t maxDropped = 1'000'000'000;

    // Takes a slot if one is free, never waiting; a refusal is counted (up to maxDropped).
    bool tryEnter();
    // Returns a slot taken by tryEnter().
    void leave();

    // Units refused since the count was last taken or reset.
    std::int64_t dropped() const;
    // Reads the count and sets it to 0; a refusal counted meanwhile is in this or the next take.
    std::int64_t takeDropped();
    void resetDropped();

private:
    // The free slots: a counting semaphore that is only ever tried, never waited on. (The
    // library's std::counting_semaphore spins and yields for microseconds before refusing.)
    std::atomic<std::ptrdiff_t> slots_{slotCount};
    // The count, spread over cache lines so that threads refused at once do not contend on
    // one; each refusal lands in exactly one stripe, the readers sum them.
    static constexpr int stripeCount = 16;
    struct alignas(64) Stripe {
        std::atomic<std::int64_t> count{0};
    };
    Stripe dropped_[stripeCount];
    static int stripeOfThisThread();
};

}  // namespace velmora
