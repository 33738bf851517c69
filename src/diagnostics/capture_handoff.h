// The hand-off of admitted units of diagnostic work to the diagnostics queue: one cell per
// capture slot, kept for the life of the service, so that handing work over takes no lock and
// allocates nothing. A unit runs on the queue in the order it was handed over, among the
// queue's other work, and its slot returns to the gate once it has run.
#pragma once

#include "diagnostics/capture_gate.h"
#include "platform/serial_queue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

namespace velmora::diagnostics {

class CaptureHandoff {
public:
    CaptureHandoff(SerialQueue &queue, MobileDiagnosticCaptureGate &gate);
    CaptureHandoff(const CaptureHandoff &) = delete;
    CaptureHandoff &operator=(const CaptureHandoff &) = delete;

    // Hands the work to the queue; the caller holds a slot of the gate, which comes back after
    // the work has run (a failing unit is caught and its slot returned all the same).
    void handOff(std::function<void()> &&work);

private:
    struct Cell final : SerialQueue::Task {
        void run() override;
        CaptureHandoff *owner = nullptr;
        int index = 0;
        std::function<void()> work;
    };
    static constexpr int cellCount = static_cast<int>(MobileDiagnosticCaptureGate::slotCount);
    static constexpr int wordBits = 64;

    int takeCell();
    void returnCell(int index);

    SerialQueue &queue_;
    MobileDiagnosticCaptureGate &gate_;
    std::array<Cell, cellCount> cells_;
    // One bit per cell in use. A cell is given back before its slot, so a caller holding a
    // slot always finds a free cell.
    std::array<std::atomic<std::uint64_t>, cellCount / wordBits> used_{};
};

}  // namespace velmora::diagnostics
