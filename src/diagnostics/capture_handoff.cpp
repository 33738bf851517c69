#include "diagnostics/capture_handoff.h"

#include <bit>
#include <thread>

namespace velmora::diagnostics {

CaptureHandoff::CaptureHandoff(SerialQueue &queue, MobileDiagnosticCaptureGate &gate) : queue_(queue), gate_(gate)
{
    for (int i = 0; i < cellCount; ++i) {
        cells_[i].owner = this;
        cells_[i].index = i;
    }
}

int CaptureHandoff::takeCell()
{
    // Callers start at different words so that they seldom meet on one.
    const std::size_t first = std::hash<std::thread::id>()(std::this_thread::get_id()) % used_.size();
    for (;;) {
        for (std::size_t n = 0; n < used_.size(); ++n) {
            const std::size_t w = (first + n) % used_.size();
            std::uint64_t bits = used_[w].load(std::memory_order_relaxed);
            while (~bits) {
                const int bit = std::countr_one(bits);
                if (used_[w].compare_exchange_weak(bits, bits | (std::uint64_t(1) << bit), std::memory_order_acquire,
                                                   std::memory_order_relaxed))
                    return static_cast<int>(w) * wordBits + bit;
            }
        }
        // Not reached while the caller holds a slot; kept so that a broken caller waits
        // rather than overwrites a cell in use.
        std::this_thread::yield();
    }
}

void CaptureHandoff::returnCell(int index)
{
    used_[index / wordBits].fetch_and(~(std::uint64_t(1) << (index % wordBits)), std::memory_order_release);
}

void CaptureHandoff::handOff(std::function<void()> &&work)
{
    Cell &cell = cells_[takeCell()];
    cell.work = std::move(work);
    queue_.post(cell);
}

void CaptureHandoff::Cell::run()
{
    // A failing unit of work must neither stop the queue nor keep its slot.
    try {
        work();
    } catch (...) {
    }
    work = nullptr;
    CaptureHandoff &handoff = *owner;
    handoff.returnCell(index);
    handoff.gate_.leave();
}

}  // namespace velmora::diagnostics
