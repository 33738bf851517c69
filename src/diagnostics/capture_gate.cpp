#include "diagnostics/capture_gate.h"

namespace velmora {

bool MobileDiagnosticCaptureGate::tryEnter()
{
    std::ptrdiff_t free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
        if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    std::int64_t count = dropped_.load(std::memory_order_relaxed);
    while (count < maxDropped &&
           !dropped_.compare_exchange_weak(count, count + 1, std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
    return false;
}

void MobileDiagnosticCaptureGate::leave()
{
    slots_.fetch_add(1, std::memory_order_release);
}

std::int64_t MobileDiagnosticCaptureGate::dropped() const
{
    return dropped_.load(std::memory_order_relaxed);
}

std::int64_t MobileDiagnosticCaptureGate::takeDropped()
{
    return dropped_.exchange(0, std::memory_order_relaxed);
}

void MobileDiagnosticCaptureGate::resetDropped()
{
    dropped_.store(0, std::memory_order_relaxed);
}

}  // namespace velmora
