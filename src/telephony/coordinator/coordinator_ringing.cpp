// A ringing incoming call's lease and lifecycle checks, as far as the coordinator's own
// concerns need them; the call flows drive them.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

namespace {

constexpr double kRingingWindowSeconds = 30;

}  // namespace

void VelmoraCallCoordinator::startIncomingRingingLease(const VelmoraCallRecord &record)
{
    coordinator::requireMainThread("startIncomingRingingLease(_:)");
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = incomingRingingLeases_.find(record.callId);
        if (it != incomingRingingLeases_.end() &&
            it->second.record.lifecycleGeneration == record.lifecycleGeneration && it->second.lease &&
            it->second.lease->isActive())
            return;
    }
    auto self = std::make_shared<std::weak_ptr<VelmoraIncomingExecutionLease>>();
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    const QString callId = record.callId;
    auto lease = VelmoraIncomingExecutionLease::make(
        record.signallingDeadline + kRingingWindowSeconds, injected.ringingNow, injected.beginRingingBackgroundTask,
        injected.endRingingBackgroundTask, injected.scheduleRingingTimeout,
        [weak, callId, self](VelmoraIncomingExecutionLease::FinishReason) {
            const auto coordinator = weak.lock();
            if (!coordinator)
                return;
            VelmoraCoordinatorLockGuard guard(coordinator->lock_);
            const auto it = coordinator->incomingRingingLeases_.find(callId);
            if (it != coordinator->incomingRingingLeases_.end() && it->second.lease == self->lock())
                coordinator->incomingRingingLeases_.erase(it);
        });
    *self = lease;
    std::shared_ptr<VelmoraIncomingExecutionLease> replaced;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        VelmoraPendingIncomingRinging &entry = incomingRingingLeases_[callId];
        replaced = std::exchange(entry.lease, lease);
        entry.record = record;
    }
    if (replaced)
        replaced->finish(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    lease->start();
}

void VelmoraCallCoordinator::startIncomingLifecycleChecks(const VelmoraCallRecord &record)
{
    coordinator::requireMainThread("startIncomingLifecycleChecks(for:)");
    const QUuid watchId = uuid::generate();
    if (const auto previous = incomingLifecyclePolls_.find(record.lifecycleGeneration);
        previous != incomingLifecyclePolls_.end())
        previous->second.second.cancel();
    incomingLifecyclePolls_[record.lifecycleGeneration] = {watchId, CancellationToken()};
    if (injected.watchIncomingRealtime)
        injected.watchIncomingRealtime(VelmoraIncomingCallIdentity::of(record), record.to, watchId);
    // The periodic polls come with the call flows.
}

}  // namespace velmora::telephony
