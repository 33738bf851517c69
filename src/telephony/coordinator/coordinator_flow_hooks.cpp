// Entries of call flows that are built in their own files later: the call events and the
// action bookkeeping already call them. Each does nothing until its flow lands, except the end
// of a call's ringing, which the engine's "active" and "held" events need now.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

// The remote cancel of a ringing incoming call.
void VelmoraCallCoordinator::cancelIncomingCall(const QString &, const std::optional<VelmoraIncomingCallIdentity> &,
                                                const QString &, bool)
{
}

// The SIP side of a call taken down, detached from any action.
void VelmoraCallCoordinator::cleanUpSip(const VelmoraCallRecord &, bool, const QString &) {}

// The answer confirmation's expiry.
void VelmoraCallCoordinator::answerConfirmationDidExpire(const VelmoraCallRecord &, const QUuid &, bool) {}

// The hold flow's own time-out of a hold action.
bool VelmoraCallCoordinator::timeOutHoldAction(const std::shared_ptr<callsystem::SetHeldCallAction> &)
{
    return false;
}

// The answer command of a call whose INVITE arrived.
void VelmoraCallCoordinator::submitAnswer(const std::shared_ptr<callsystem::AnswerCallAction> &,
                                          const VelmoraCallRecord &)
{
}

// The hold confirmation gate's view of a hold cause.
void VelmoraCallCoordinator::applyHoldEngineCause(const VelmoraCallRecord &, const std::optional<QString> &) {}

// The release of a settled hold transition.
void VelmoraCallCoordinator::settleHoldTransition(const VelmoraCallRecord &) {}

void VelmoraCallCoordinator::finishIncomingRinging(const VelmoraCallRecord &record,
                                                   VelmoraIncomingExecutionLease::FinishReason reason)
{
    coordinator::requireMainThread("finishIncomingRinging(for:reason:)");
    if (const auto poll = incomingLifecyclePolls_.find(record.lifecycleGeneration);
        poll != incomingLifecyclePolls_.end()) {
        const QUuid watchId = poll->second.first;
        poll->second.second.cancel();
        incomingLifecyclePolls_.erase(poll);
        if (injected.unwatchIncomingRealtime)
            injected.unwatchIncomingRealtime(watchId);
    }
    incomingLifecycleQueries_.erase(record.lifecycleGeneration);
    std::shared_ptr<VelmoraIncomingExecutionLease> lease;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = incomingRingingLeases_.find(record.callId);
            it != incomingRingingLeases_.end() && it->second.record.lifecycleGeneration == record.lifecycleGeneration)
            lease = it->second.lease;
    }
    if (lease)
        lease->finish(reason);
}

}  // namespace velmora::telephony
