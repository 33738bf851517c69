#include "diagnostics/capture_gate.h"

#include <algorithm>

namespace velmora {

bool MobileDiagnosticCaptureGate::tryEnter()
{
    std::ptrdiff_t free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
        if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    // One increment, however many callers refuse at once; the cap is applied where the count
    // is read (64 bits do not overflow in any lifetime).
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void MobileDiagnosticCaptureGate::leave()
{
    slots_.fetch_add(1, std::memory_order_release);
}

std::int64_t MobileDiagnosticCaptureGate::dropped() const
{
    return std::min(dropped_.load(std::memory_order_relaxed), maxDropped);
}

std::int64_t MobileDiagnosticCaptureGate::takeDropped()
{
    return std::min(dropped_.exchange(0, std::memory_order_relaxed), maxDropped);
}

void MobileDiagnosticCaptureGate::resetDropped()
{
    dropped_.store(0, std::memory_order_relaxed);
}

}  // namespace velmora
