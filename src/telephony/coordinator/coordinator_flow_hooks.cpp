// Entries of call flows that are built in their own files later: the call events and the
// action bookkeeping already call them. Each does nothing until its flow lands, unless it says so.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

// The incoming report's failure of a call (ends it with the cause).
void VelmoraCallCoordinator::failIncomingCall(const VelmoraCallRecord &, const QString &) {}

// The incoming rejection's start for an unanswered call about to be rejected.
void VelmoraCallCoordinator::beginIncomingRejection(const VelmoraCallRecord &) {}

// The end of the call's pending incoming rejection of the same lifecycle, if any.
void VelmoraCallCoordinator::finishIncomingRejection(const VelmoraCallRecord &record,
                                                     VelmoraIncomingExecutionLease::FinishReason reason)
{
    std::shared_ptr<VelmoraIncomingExecutionLease> lease;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = incomingRejections_.find(record.callId);
            it != incomingRejections_.end() && it->second.record.lifecycleGeneration == record.lifecycleGeneration)
            lease = it->second.lease;
    }
    if (lease)
        lease->finish(reason);
}

// The hold flow's own time-out of a hold action.
bool VelmoraCallCoordinator::timeOutHoldAction(const std::shared_ptr<callsystem::SetHeldCallAction> &)
{
    return false;
}

// The hold confirmation gate's view of a hold cause.
void VelmoraCallCoordinator::applyHoldEngineCause(const VelmoraCallRecord &, const std::optional<QString> &) {}

// The release of a settled hold transition.
void VelmoraCallCoordinator::settleHoldTransition(const VelmoraCallRecord &) {}

}  // namespace velmora::telephony
