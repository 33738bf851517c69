// The end action: rejecting an unanswered incoming call or hanging up, then finishing the call
// with its end cause once the engine has done it.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;
using coordinator::telephonyError;
using coordinator::isUnansweredIncoming;
using coordinator::errorDescription;

// Takes the action on the main thread, reads the call's record and any stored cause under the
// lock, then hands the engine work to the command executor and returns without waiting for it. The
// result comes back through completeEndCommand, which checks that the lifecycle generation and the
// executor still match before it finishes the call and fulfills the action. The completion carries
// a copy of the record, so later steps compare that snapshot with live state. The lock is held in
// short scopes and released before the action is answered or the command submitted.
void VelmoraCallCoordinator::performEndAction(const std::shared_ptr<callsystem::EndCallAction> &action)
{
    requireMainThread("provider(_:perform: CXEndCallAction)");
    std::optional<QString> storedCause;
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The stored cause is keyed by the action's UUID, not the call's, and is erased on
        // reading, so an early exit below uses it up too.
        if (const auto it = pendingEndCauses_.find(action->uuid()); it != pendingEndCauses_.end()) {
            storedCause = it->second;
            pendingEndCauses_.erase(it);
        }
        record = recordForCallUUID(guard.held(), action->callUUID());
    }
    if (!record) {
        fulfillAction(action);  // ending a call that is gone succeeds
        return;
    }
    // A rejection overrides the stored cause; an answered call without a stored cause ends as
    // "normal-clearing".
    const bool rejection = isUnansweredIncoming(*record);
    const QString cause =
        rejection ? QStringLiteral("rejected") : storedCause.value_or(QStringLiteral("normal-clearing"));

    // An action that is already complete still has its engine call cleaned up, but is closed with
    // the time-out error instead of being fulfilled.
    if (action->isComplete()) {
        cleanUpEngineCall(*record, rejection, cause, false);
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    const std::optional<QUuid> epoch = admitAction(action);
    if (!epoch)
        return;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    {
        // Both values are read in one lock scope, so they describe the same moment.
        VelmoraCoordinatorLockGuard guard(lock_);
        executor = commandExecutor_;
        hasEngine = static_cast<bool>(engine_);
    }
    if (!hasEngine || !executor) {
        postStoredCallChanged(*record, QStringLiteral("engine-end-failed"));
        failAction(action, telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    if (rejection)
        beginIncomingRejection(*record);
    // The token is registered before submission, so it is already on file when the completion
    // runs.
    auto token = std::make_shared<VelmoraSipCommandToken>();
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        registerActionToken(guard.held(), action, token);
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    executor->submit(record->lifecycleGeneration, *epoch, token, endCommandOperation(*record, cause),
                     [weak, record = *record, executor, action, cause](const VelmoraSipCommandExecutor::Completion &c) {
                         if (const auto self = weak.lock())
                             self->completeEndCommand(c, record, executor, action, cause);
                     });
}

// The cause text alone picks the engine command. The call ID is captured by value because the
// operation runs after the record reference may be gone.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::endCommandOperation(const VelmoraCallRecord &record,
                                                                                const QString &cause)
{
    if (cause == QLatin1String("rejected"))
        return [callId = record.callId](SipEngine &engine) { engine.reject(callId); };
    return [callId = record.callId](SipEngine &engine) { engine.hangUp(callId); };
}

void VelmoraCallCoordinator::completeEndCommand(const VelmoraSipCommandExecutor::Completion &completion,
                                                const VelmoraCallRecord &record,
                                                const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                const std::shared_ptr<callsystem::EndCallAction> &action,
                                                const QString &cause)
{
    requireMainThread("completeEndCommand(_:record:executor:action:cause:)");
    // A changed executor or generation means the result belongs to an earlier session, so the
    // stored call is left alone and just the action fails.
    if (completion.generation != record.lifecycleGeneration || !executor || commandExecutor() != executor) {
        finishIncomingRejection(record, VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    if (completion.error) {
        finishIncomingRejection(record, VelmoraIncomingExecutionLease::FinishReason::commandFailed);
        logTelephony(QStringLiteral("callkit.end.engine-cleanup-failed error=%1").arg(errorDescription(completion.error)),
                     log::Level::Error);
        postStoredCallChanged(record, QStringLiteral("engine-end-failed"));
        failAction(action, completion.error);
        return;
    }
    // The call may have ended through an engine event while the command ran. finish goes by call
    // ID, so this check keeps it off a newer call; the action is fulfilled either way.
    if (isCurrent(record))
        finish(record.callId, QStringLiteral("ended"), cause);
    fulfillAction(action);
}

}  // namespace velmora::telephony
