// The remote cancel of an incoming call that ended elsewhere before it was answered here, and
// the abandoning of a call's answer attempt.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::nowDate;
using coordinator::requireMainThread;
using coordinator::telephonyError;

namespace {

// A missing identity matches any record; a given one must equal the identity built from the
// record.
bool matches(const VelmoraCallRecord &record, const std::optional<VelmoraIncomingCallIdentity> &identity)
{
    return !identity || VelmoraIncomingCallIdentity::of(record) == *identity;
}

}  // namespace

// Removes the call and its side entries in one go under the caller's lock, and returns the hold
// actions that still need settling. The record must be a copy, not a reference into calls_,
// because it is read after the entry is erased.
std::vector<std::pair<QUuid, VelmoraCallCoordinator::ActionPointer>> VelmoraCallCoordinator::removeCancelledCall(
    const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    std::vector<std::pair<QUuid, ActionPointer>> holdActions;
    const QString &callId = record.callId;
    calls_.erase(callId);
    for (const auto &[actionId, confirmation] : pendingHoldConfirmations_) {
        // The generation is compared as well as the call id, so a confirmation from another
        // lifecycle under the same id is left alone.
        if (confirmation.gate.callId != callId ||
            confirmation.gate.lifecycleGeneration != record.lifecycleGeneration)
            continue;
        // Only collects: the confirmations and tokens stay in their maps until cancelIncomingCall
        // removes each action's bookkeeping.
        const auto token = pendingActionTokens_.find(actionId);
        if (token == pendingActionTokens_.end() ||
            !std::dynamic_pointer_cast<callsystem::SetHeldCallAction>(token->second.first))
            continue;
        holdActions.push_back({actionId, token->second.first});
    }
    callIdsByUUID_.erase(record.uuid);
    latestHoldActionIds_.erase(callId);
    holdTransitionReservations_.erase(callId);
    sipReadyIncomingCallIds_.erase(callId);
    wakeRegistrationCallIds_.erase(callId);
    changedIncomingPaths_.erase(callId);
    // With no report pending the state is dropped. With one or more still running, say pending =
    // 2, it stays and carries the removal reason for their completions to find.
    if (const auto s = incomingReportStates_.find(record.lifecycleGeneration);
        s != incomingReportStates_.end() && s->second.callUUID == record.uuid) {
        if (s->second.pending < 1)
            incomingReportStates_.erase(s);
        else
            s->second.removalReason = CallEndedReason::remoteEnded;
    }
    return holdActions;
}

// Ends a matching rejection first, then removes the call under the lock, and only afterwards
// settles its answer and hold actions, cleans up SIP and reports the end.
void VelmoraCallCoordinator::cancelIncomingCall(const QString &callId,
                                                const std::optional<VelmoraIncomingCallIdentity> &identity,
                                                const QString &cause, bool announce)
{
    requireMainThread("cancelIncomingCall(callId:identity:cause:announce:)");
    logTelephony(QStringLiteral("incoming.cancel.requested cause=%1").arg(cause));

    std::optional<VelmoraPendingIncomingRejection> rejection;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = incomingRejections_.find(callId); it != incomingRejections_.end())
            rejection = it->second;
    }
    // Without an identity any stored rejection for the call id is finished. With one, the record
    // must also be incoming and match it. Either way the method goes on to look for a live call.
    if (rejection && (!identity || (rejection->record.direction == QLatin1String("incoming") &&
                                    matches(rejection->record, identity))))
        finishIncomingRejection(rejection->record, VelmoraIncomingExecutionLease::FinishReason::remoteEnded);

    VelmoraCallRecord record;
    std::vector<std::pair<QUuid, ActionPointer>> holdActions;
    bool answeredHere = false;
    {
        // Checking and removing share one lock, so a second cancel for the same call finds no
        // entry and returns without reporting the end again.
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = calls_.find(callId);
        if (it == calls_.end() || it->second.direction != QLatin1String("incoming") || !matches(it->second, identity))
            return;
        record = it->second;
        // An "answered" cause is ignored when this side has requested the answer or the call is
        // active or held, since it then describes the local answer. With state "incoming" and no
        // answer requested, the call is removed. Other causes remove it in any state.
        answeredHere = cause == QLatin1String("answered") &&
                       (record.answerRequested || record.state == QLatin1String("active") ||
                        record.state == QLatin1String("held"));
        if (!answeredHere)
            holdActions = removeCancelledCall(guard.held(), record);
    }
    if (answeredHere) {
        logTelephony(QStringLiteral("incoming.cancel.ignored-local-answer"));
        return;
    }

    finishIncomingRinging(record, VelmoraIncomingExecutionLease::FinishReason::remoteEnded);
    logTelephony(QStringLiteral("incoming.cancel.removing state=%1").arg(record.state));
    abandonIncomingAnswerAttempt(record, telephonyError(VelmoraTelephonyError::callNotFound()));

    for (const auto &[actionId, action] : holdActions) {
        // Read before fail(), because it also picks the error: an action already complete reports
        // actionTimedOut, one failed here reports callNotFound.
        const bool wasComplete = action->isComplete();
        if (!wasComplete)
            action->fail();
        const std::exception_ptr error = telephonyError(wasComplete ? VelmoraTelephonyError::actionTimedOut()
                                                                    : VelmoraTelephonyError::callNotFound());
        // The entries are taken out under the lock, while the timer is cancelled and the
        // completion called after its release.
        ActionBookkeeping removed;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            removed = removeActionBookkeeping(guard.held(), actionId);
        }
        if (removed.holdConfirmation)
            removed.holdConfirmation->timeout.cancel();
        if (removed.completion)
            removed.completion(error);
    }

    // SIP clean-up is limited to calls the app has been shown, whereas the end is reported to the
    // call system in both cases.
    if (record.isVisibleToApp)
        cleanUpSip(record, record.direction == QLatin1String("incoming") && record.state == QLatin1String("incoming"),
                   QStringLiteral("incoming-cancel-cleanup-failed"));
    provider_->reportCallEnded(record.uuid, nowDate(), CallEndedReason::remoteEnded);

    // The stored record is already gone, so listeners get a copy marked "ended". Without announce,
    // the removal goes unposted.
    VelmoraCallRecord ended = record;
    ended.state = QStringLiteral("ended");
    if (announce)
        postCallChanged(ended, cause);
}

// Taking the attempt out of the table makes this caller its only owner, so a repeated call finds
// nothing and returns. The attempt's timers and token are stopped before its action is settled.
void VelmoraCallCoordinator::abandonIncomingAnswerAttempt(const VelmoraCallRecord &record, std::exception_ptr error)
{
    requireMainThread("abandonIncomingAnswerAttempt(for:error:)");
    std::optional<VelmoraIncomingAnswerAttempt> attempt;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        attempt = takeIncomingAnswerAttempt(guard.held(), record);
    }
    if (!attempt)
        return;
    const std::optional<QUuid> actionId =
        attempt->action ? std::optional<QUuid>(attempt->action->uuid()) : std::optional<QUuid>();
    if (actionId) {
        // The preflight table is used without the lock, relying on the main-thread check above.
        // The item is copied before the erase, which would leave the iterator invalid, and
        // cancelled afterwards.
        if (const auto it = incomingAnswerPreflights_.find(*actionId); it != incomingAnswerPreflights_.end()) {
            WorkItem preflight = it->second;
            incomingAnswerPreflights_.erase(it);
            preflight.cancel();
        }
        // This guard lasts only to the end of the block, so the cancels and the settling below run
        // unlocked.
        VelmoraCoordinatorLockGuard guard(lock_);
        takePendingIncomingAnswer(guard.held(), record.callId, actionId);
    }
    if (attempt->timeout)
        attempt->timeout->cancel();
    if (attempt->token)
        attempt->token->cancel();
    if (!attempt->action)
        return;
    // Once the command has been accepted, the action is not failed here. completeAction still runs
    // with the error in both cases, so the bookkeeping does not depend on this branch.
    if (!attempt->commandAccepted && !attempt->action->isComplete())
        attempt->action->fail();
    completeAction(attempt->action, error);
}

}  // namespace velmora::telephony
