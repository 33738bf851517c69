// The SIP side of one call taken down through the command executor, detached from any
// call-system action: refused with 486 or hung up. A failure is only logged; while a cleanup
// is in flight network recovery waits for it.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::errorDescription;
using coordinator::logTelephony;
using coordinator::requireMainThread;

// Only the callId and the flag are captured, so the operation does not depend on the caller's
// record when it runs later.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::rejectOrHangUpOperation(const VelmoraCallRecord &record,
                                                                                    bool reject)
{
    // The engine throws operationFailed(57) while it has no native context, and the command's
    // own number when it answers one.
    return [callId = record.callId, reject](SipEngine &engine) {
        if (reject)
            engine.reject(callId);
        else
            engine.hangUp(callId);
    };
}

// Returns without waiting for the engine; the outcome arrives in sipCleanupDidFinish. Without an
// engine, an executor or open admission nothing is submitted, and the log line with the cause is
// the only trace.
void VelmoraCallCoordinator::cleanUpSip(const VelmoraCallRecord &record, bool reject, const QString &cleanupFailureCause)
{
    requireMainThread("cleanUpSip(for:reject:cleanupFailureCause:)");
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        hasEngine = static_cast<bool>(engine_);
        executor = commandExecutor_;
    }
    if (!hasEngine || !executor) {
        logTelephony(QStringLiteral("sip.cleanup.unavailable cause=%1").arg(cleanupFailureCause), log::Level::Error);
        return;
    }
    QUuid epoch;
    try {
        // Throws once admission is closed, for example after logout has collected its batch, whose
        // own command ends the calls.
        epoch = currentAdmissionEpoch();
    } catch (const VelmoraSipCommandExecutorError &) {
        logTelephony(QStringLiteral("sip.cleanup.closed cause=%1").arg(cleanupFailureCause), log::Level::Error);
        return;
    }
    const QUuid cleanupId = uuid::generate();
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Entered before the submit, so the completion finds the id to remove however early it
        // arrives.
        detachedCleanupIDs_.insert(cleanupId);
    }
    // A token of its own that nothing else can cancel.
    auto token = std::make_shared<VelmoraSipCommandToken>();
    // A pending command does not keep the coordinator alive; if it is gone by then, the completion
    // does nothing.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The record's generation goes along so that the completion can be matched to this call, and
    // the executor is captured so that a replacement can be noticed.
    executor->submit(record.lifecycleGeneration, epoch, token, rejectOrHangUpOperation(record, reject),
                     [weak, record, executor, cleanupId,
                      cause = cleanupFailureCause](const VelmoraSipCommandExecutor::Completion &completion) {
                         if (const auto self = weak.lock())
                             self->sipCleanupDidFinish(completion, record, executor, cleanupId, cause);
                     });
}

void VelmoraCallCoordinator::sipCleanupDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                                 const VelmoraCallRecord &record,
                                                 const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                 const QUuid &cleanupId, const QString &cause)
{
    requireMainThread("sipCleanupDidFinish(_:record:executor:cleanupId:cause:)");
    // A completion for another generation, or from an executor that has since been replaced, must
    // not touch the present recovery state.
    if (completion.generation != record.lifecycleGeneration || !executor || commandExecutor() != executor)
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        detachedCleanupIDs_.erase(cleanupId);
    }
    if (completion.succeeded()) {
        // Both are started only after the id has left the set, since recovery waits while a
        // cleanup is in flight.
        startNetworkRecovery();
        startActiveHandover();
        return;
    }
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // After a failed cleanup, pending recovery and handover are abandoned together with the
        // path changes recorded for them, so neither resumes from stale entries.
        networkRecoveryID_.reset();
        activeHandoverID_.reset();
        changedIncomingPaths_.clear();
        changedActivePaths_.clear();
    }
    // Outside the lock, because finish runs the owner's callback directly. The local copy keeps
    // the lease alive even if that callback drops the member.
    if (const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_)
        lease->finish(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    logTelephony(QStringLiteral("sip.cleanup.failed cause=%1 error=%2").arg(cause, errorDescription(completion.error)),
                 log::Level::Error);
}

}  // namespace velmora::telephony
