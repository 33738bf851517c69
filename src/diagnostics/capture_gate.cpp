#include "diagnostics/capture_gate.h"

#include <algorithm>
#include <utility>

namespace velmora {

bool MobileDiagnosticCaptureGate::tryEnter()
{
    std::ptrdiff_t free = slots_.load(std::memory_order_relaxed);
    while (free > 0) {
        if (slots_.compare_exchange_weak(free, free - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    }
    std::lock_guard guard(lock_);
    dropped_ = std::min(dropped_ + 1, maxDropped);
    return false;
}

void MobileDiagnosticCaptureGate::leave()
{
    slots_.fetch_add(1, std::memory_order_release);
}

std::int64_t MobileDiagnosticCaptureGate::dropped() const
{
    std::lock_guard guard(lock_);
    return dropped_;
}

std::int64_t MobileDiagnosticCaptureGate::takeDropped()
{
    std::lock_guard guard(lock_);
    return std::exchange(dropped_, 0);
}

void MobileDiagnosticCaptureGate::resetDropped()
{
    std::lock_guard guard(lock_);
    dropped_ = 0;
}

}  // namespace velmora
