// Puts a call record straight into a coordinator's bookkeeping, and reads one back, for tests
// that start from a call in a given state.
#pragma once

#include "telephony/coordinator/call_coordinator.h"

#include <optional>

namespace velmora::telephony::test {

inline void storeCall(VelmoraCallCoordinator &coordinator, const VelmoraCallRecord &record)
{
    VelmoraCoordinatorLockGuard guard(coordinator.lock());
    coordinator.calls(guard.held())[record.callId] = record;
    coordinator.callIdsByUUID(guard.held())[record.uuid] = record.callId;
}

inline std::optional<VelmoraCallRecord> storedCall(VelmoraCallCoordinator &coordinator, const QString &callId)
{
    VelmoraCoordinatorLockGuard guard(coordinator.lock());
    const auto &calls = coordinator.calls(guard.held());
    const auto it = calls.find(callId);
    return it == calls.end() ? std::nullopt : std::optional<VelmoraCallRecord>(it->second);
}

}  // namespace velmora::telephony::test
