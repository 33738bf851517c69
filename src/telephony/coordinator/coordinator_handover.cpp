// The active-call handover: once every call is settled after a path change, the engine is told
// of the change once (command 4) so that calls in progress move to the new path.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"
#include "telephony/coordinator/network_change_errors.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// A held call counts as up along with an active one, so a call on hold does not block the
// handover. A call in another state, such as "incoming", does.
bool isUp(const VelmoraCallRecord &record)
{
    return record.state == QLatin1String("active") || record.state == QLatin1String("held");
}

}  // namespace

// Claims the handover under the lock and submits the engine command after releasing it. Repeated
// calls are harmless: with nothing to hand over, or with one in flight, the claim is empty and
// nothing is submitted.
void VelmoraCallCoordinator::startActiveHandover()
{
    requireMainThread("startActiveHandover()");
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!executor)
        return;
    std::optional<std::pair<QUuid, QUuid>> claim;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        claim = claimActiveHandover(guard.held());
    }
    if (!claim)
        return;
    const auto [id, epoch] = *claim;
    // The command is queued, so calls can change between claim and execution. This condition tests
    // the id, the epoch and the readiness of the calls again under the lock.
    GuardCondition condition = [id, epoch](VelmoraCallCoordinator &c, const VelmoraLockHeld &held) {
        return c.activeHandoverStillWanted(held, id, epoch);
    };
    // Held weakly so that the completion does not keep the executor alive. If it is gone by then,
    // lock() gives null and activeHandoverDidFinish ignores the result.
    const std::weak_ptr<VelmoraSipCommandExecutor> submittedTo = executor;
    executor->submit(id, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     guardedEngineCommand(std::move(condition), [](SipEngine &engine) { engine.networkChanged(); }),
                     [weak = weak_from_this(), submittedTo, id, epoch](const VelmoraSipCommandExecutor::Completion &done) {
                         if (const auto self = weak.lock())
                             self->activeHandoverDidFinish(done, submittedTo.lock(), id, epoch);
                     });
}

std::optional<std::pair<QUuid, QUuid>> VelmoraCallCoordinator::claimActiveHandover(const VelmoraLockHeld &held)
{
    // Drops entries whose call has ended or whose id now belongs to a call of another generation.
    // erase() returns the next iterator, so the loop advances by itself in one branch only.
    for (auto it = changedActivePaths_.begin(); it != changedActivePaths_.end();) {
        if (isCurrentCall(held, it->first, it->second))
            ++it;
        else
            it = changedActivePaths_.erase(it);
    }
    if (changedActivePaths_.empty())
        activeHandoverID_.reset();
    // One handover runs at a time. An id set during the flight waits for the startActiveHandover()
    // call that ends activeHandoverDidFinish.
    if (!activeHandoverID_ || activeHandoverInFlight_)
        return std::nullopt;
    if (!activeHandoverReady(held))
        return std::nullopt;
    activeHandoverInFlight_ = activeHandoverID_;
    return std::make_pair(*activeHandoverID_, commandAdmissionEpoch_);
}

bool VelmoraCallCoordinator::activeHandoverReady(const VelmoraLockHeld &) const
{
    if (!signallingPath_ || !signallingPath_->available || !commandAdmissionOpen_)
        return false;
    if (!incomingRejections_.empty() || !detachedCleanupIDs_.empty() || !holdTransitionReservations_.empty() ||
        !pendingHoldConfirmations_.empty())
        return false;
    // This covers all calls, not just those whose path changed: one active call with media ready
    // beside one still in "incoming" gives false.
    for (const auto &entry : calls_) {
        if (!isUp(entry.second) || !entry.second.holdMediaReady)
            return false;
    }
    // The generation is compared again because activeHandoverStillWanted gets here without the
    // pruning that claimActiveHandover does.
    for (const auto &[callId, generation] : changedActivePaths_) {
        const auto it = calls_.find(callId);
        if (it != calls_.end() && it->second.lifecycleGeneration == generation && isUp(it->second))
            return true;
    }
    return false;
}

bool VelmoraCallCoordinator::isCurrentCall(const VelmoraLockHeld &, const QString &callId,
                                           const QUuid &generation) const
{
    const auto it = calls_.find(callId);
    return it != calls_.end() && it->second.lifecycleGeneration == generation;
}

bool VelmoraCallCoordinator::activeHandoverStillWanted(const VelmoraLockHeld &held, const QUuid &id,
                                                       const QUuid &epoch) const
{
    return activeHandoverID_ == id && commandAdmissionEpoch_ == epoch && activeHandoverReady(held);
}

void VelmoraCallCoordinator::activeHandoverDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                                     const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                     const QUuid &id, const QUuid &epoch)
{
    requireMainThread("activeHandoverDidFinish(_:id:epoch:)");
    const std::shared_ptr<VelmoraSipCommandExecutor> current = commandExecutor();
    if (!current || current != executor)
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Cleared before the epoch check, so that a result from an old epoch does not leave the
        // in-flight mark blocking later claims.
        if (activeHandoverInFlight_ == id)
            activeHandoverInFlight_.reset();
        if (!commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
            return;
    }
    // A deferred recovery keeps the id and the changed paths, so the call below can claim the same
    // handover again. Other errors end it just as success does, without a retry.
    if (!isNetworkRecoveryDeferred(completion.error)) {
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            // If a newer handover has been requested meanwhile, its id differs and its paths are
            // kept.
            if (activeHandoverID_ == id) {
                activeHandoverID_.reset();
                changedActivePaths_.clear();
            }
        }
        if (completion.error)
            logTelephony(QStringLiteral("sip.network.active-handover.command-failed"), log::Level::Error);
        else
            logTelephony(QStringLiteral("sip.network.active-handover.submitted"));
    }
    startActiveHandover();
}

}  // namespace velmora::telephony
