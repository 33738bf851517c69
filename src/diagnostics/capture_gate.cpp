/*
 * Admission lowers an atomic count of free slots and leave() raises it again. A refusal adds one
 * to the calling thread's stripe, and the readers sum the stripes.
 */
#include "diagnostics/capture_gate.h"

#include <algorithm>

namespace velmora {

int MobileDiagnosticCaptureGate::stripeOfThisThread()
{
    // Each thread keeps one stripe, handed out in turn.
    static std::atomic<unsigned> next{0};
    // The seventeenth thread to be refused shares stripe 0 with the first.
    thread_local const int stripe = static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % stripeCount);
    return stripe;
}

bool MobileDiagnosticCaptureGate::tryEnter()
{
    std::ptrdiff_t free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
        // A failed exchange reloads `free`, so the loop retries with the current count and ends at
        // 0. Acquire pairs with the release in leave(): the new holder sees what the last one
        // wrote.
        if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    // The cap is applied where the count is read (64 bits do not overflow in any lifetime).
    dropped_[stripeOfThisThread()].count.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void MobileDiagnosticCaptureGate::leave()
{
    slots_.fetch_add(1, std::memory_order_release);
}

std::int64_t MobileDiagnosticCaptureGate::dropped() const
{
    std::int64_t sum = 0;
    for (const Stripe &stripe : dropped_)
        sum += stripe.count.load(std::memory_order_relaxed);
    return std::min(sum, maxDropped);
}

std::int64_t MobileDiagnosticCaptureGate::takeDropped()
{
    std::int64_t sum = 0;
    for (Stripe &stripe : dropped_)
        sum += stripe.count.exchange(0, std::memory_order_relaxed);
    return std::min(sum, maxDropped);
}

void MobileDiagnosticCaptureGate::resetDropped()
{
    for (Stripe &stripe : dropped_)
        stripe.count.store(0, std::memory_order_relaxed);
}

}  // namespace velmora
