// The bookkeeping of call-system actions the coordinator requests or performs: registering a
// requested action, requesting its transaction, settling it once, failing what is outstanding.
#include "telephony/coordinator/call_coordinator.h"

#include "callsystem/call_system_error.h"
#include "diagnostics/mobile_diagnostics.h"
#include "telephony/coordinator/coordinator_error_metadata.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QDateTime>

#include <map>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// Wraps a telephony error so it can travel through the exception_ptr parameters that the settling
// methods take.
std::exception_ptr telephonyError(VelmoraTelephonyError error)
{
    return std::make_exception_ptr(std::move(error));
}

// Flattens an arbitrary error into a domain, code and message by rethrowing it and seeing which
// handler matches. A null pointer skips the rethrow and, like an exception outside std::exception,
// ends at the last return with an empty message.
TelephonyUnderlyingError underlyingOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const callsystem::CallSystemError &e) {
        // A call-system error already carries its underlying details, so they are passed on as
        // they are rather than rebuilt from its identity.
        return e.underlying();
    } catch (const std::exception &e) {
        const VelmoraErrorIdentity identity = errorIdentity(error);
        return {identity.domain, identity.code, QString::fromUtf8(e.what())};
    } catch (...) {
    }
    const VelmoraErrorIdentity identity = errorIdentity(error);
    return {identity.domain, identity.code, QString()};
}

}  // namespace

// Stores the completion, epoch and action under the action's UUID, so that settling can find all
// three later. The VelmoraLockHeld argument shows that the caller holds lock_. On false nothing
// was stored and the completion was not called, so the caller still has to report the refusal.
bool VelmoraCallCoordinator::registerRequestedAction(const VelmoraLockHeld &,
                                                     const std::shared_ptr<callsystem::Action> &action,
                                                     std::function<void(std::exception_ptr)> completion)
{
    if (!commandAdmissionOpen_)
        return false;
    const QUuid id = action->uuid();
    pendingActionCompletions_[id] = std::move(completion);
    // Remembers the epoch in force at request time. If the epoch has changed by the time the
    // action comes back to be performed, admissionEpoch() refuses it even though admission is open
    // again.
    pendingActionAdmissionEpochs_[id] = commandAdmissionEpoch_;
    pendingRequestedActions_[id] = action;
    return true;
}

// Registers before asking the call system, so the bookkeeping is already in place when the action
// is delivered or rejected.
void VelmoraCallCoordinator::requestTransaction(const std::shared_ptr<callsystem::Action> &action,
                                                std::function<void(std::exception_ptr)> completion)
{
    bool registered = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The completion is passed as a copy because the refusal path below still needs it. That
        // path runs after the guard's scope, so the callback may itself call methods that take
        // lock_.
        registered = registerRequestedAction(guard.held(), action, completion);
    }
    if (!registered) {
        if (completion)
            completion(std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
        return;
    }
    requestRegisteredTransaction(action);
}

// Expects the action to be registered already: a rejection reaches the requester only through the
// completion stored under the action's UUID. Acceptance settles nothing here.
void VelmoraCallCoordinator::requestRegisteredTransaction(const std::shared_ptr<callsystem::Action> &action)
{
    // The callback holds the coordinator weakly, so a pending request doesn't keep it alive. If it
    // is gone by then, the rejection is neither reported nor settled.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    systemCallSurface_->requestTransaction(action, [weak, action](std::exception_ptr error) {
        if (!error)
            return;  // the call system now delivers the action to its perform entry
        if (const auto self = weak.lock())
            self->reportCallKitRequestRejected(QStringLiteral("transaction"), error);
        // Diagnostics are recorded straight from the callback, but settling is posted because
        // completeAction() insists on the main thread.
        MainQueue::post([weak, action, error] {
            if (const auto self = weak.lock())
                self->failRequestedAction(action, error);
        });
    });
}

// Turns the call system's rejection into a transactionFailed error that keeps the original domain,
// code and message.
void VelmoraCallCoordinator::failRequestedAction(const std::shared_ptr<callsystem::Action> &action,
                                                 std::exception_ptr transactionError)
{
    failAction(action, std::make_exception_ptr(VelmoraTelephonyError::transactionFailed(underlyingOf(transactionError))));
}

void VelmoraCallCoordinator::failAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr error)
{
    // An action that is already complete can't be failed again. Its bookkeeping is still cleared,
    // but the requester receives actionTimedOut in place of the error passed in.
    if (action->isComplete()) {
        completeAction(action, std::make_exception_ptr(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    action->fail();
    completeAction(action, error);
}

// Erases what is stored under the action's UUID and hands back only the parts that need work
// outside the lock: the completion and the hold confirmation. Unknown ids are harmless and give an
// empty result. The command token is dropped here without being cancelled.
VelmoraCallCoordinator::ActionBookkeeping VelmoraCallCoordinator::removeActionBookkeeping(const VelmoraLockHeld &,
                                                                                       const QUuid &actionId)
{
    ActionBookkeeping removed;
    if (const auto it = pendingActionCompletions_.find(actionId); it != pendingActionCompletions_.end()) {
        removed.completion = std::move(it->second);
        pendingActionCompletions_.erase(it);
    }
    pendingActionAdmissionEpochs_.erase(actionId);
    pendingRequestedActions_.erase(actionId);
    pendingActionTokens_.erase(actionId);
    if (const auto it = pendingHoldConfirmations_.find(actionId); it != pendingHoldConfirmations_.end()) {
        removed.holdConfirmation = std::move(it->second);
        pendingHoldConfirmations_.erase(it);
    }
    return removed;
}

// The common end of the success and failure paths; a null error means success. It does not touch
// the action's own state, so callers fulfill or fail it first.
void VelmoraCallCoordinator::completeAction(const std::shared_ptr<callsystem::Action> &action, std::exception_ptr error)
{
    coordinator::requireMainThread("completeAction(_:error:)");
    ActionBookkeeping removed;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Removing the entry under the lock is what makes settling happen once: a second call for
        // the same UUID finds no completion and does nothing.
        removed = removeActionBookkeeping(guard.held(), action->uuid());
    }
    if (removed.holdConfirmation)
        removed.holdConfirmation->timeout.cancel();
    if (removed.completion)
        removed.completion(error);
}

// Settles everything pending with one error. State is detached under the lock first, and the
// cancelling, failing and callbacks run after it is released, so a callback that registers new
// work can't disturb the loops.
void VelmoraCallCoordinator::failOutstandingActions(std::exception_ptr error)
{
    requireMainThread("failOutstandingActions()");
    std::vector<VelmoraIncomingAnswerAttempt> attempts;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Attempts are copied so that the expiry calls below run without the lock and don't
        // iterate over a map that may change under them.
        for (const auto &[callId, attempt] : incomingAnswerAttempts_)
            attempts.push_back(attempt);
    }
    for (const VelmoraIncomingAnswerAttempt &attempt : attempts) {
        // Expiry is identified by the action's UUID, so an attempt without an action is skipped.
        if (attempt.action)
            answerConfirmationDidExpire(attempt.record, attempt.action->uuid(), false);
    }

    OutstandingActionState state;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Taken only after the attempts have been expired, so whatever those calls settled is no
        // longer in the snapshot.
        state = takeOutstandingActionState(guard.held());
    }
    for (const auto &[action, token] : state.tokens) {
        if (token)
            token->cancel();
    }
    // Keyed by UUID because one action can appear in several collections. One that was requested,
    // has a token and is also a pending answer occupies a single entry and is failed once.
    std::map<QUuid, ActionPointer> actions;
    for (const ActionPointer &action : state.requestedActions)
        actions[action->uuid()] = action;
    for (const auto &[action, token] : state.tokens)
        actions[action->uuid()] = action;
    for (VelmoraPendingIncomingAnswer &answer : state.incomingAnswers) {
        answer.timeout.cancel();
        if (answer.action)
            actions[answer.action->uuid()] = answer.action;
    }
    for (VelmoraPendingHoldConfirmation &confirmation : state.holdConfirmations)
        confirmation.timeout.cancel();
    for (const auto &[id, action] : actions) {
        // Actions may have completed on their own in the meantime, and those are left as they are.
        if (!action->isComplete())
            action->fail();
    }
    // Completions run last, when timeouts are cancelled and the actions are settled, so requesters
    // see a finished teardown.
    for (const ActionCompletion &completion : state.completions) {
        if (completion)
            completion(error);
    }
}

// Moves the pending state into a snapshot and empties the maps in one locked step, so no action
// can be settled both from here and through completeAction(). Cancelling and calling back are left
// to the caller.
VelmoraCallCoordinator::OutstandingActionState
VelmoraCallCoordinator::takeOutstandingActionState(const VelmoraLockHeld &)
{
    OutstandingActionState state;
    for (const auto &[id, entry] : pendingActionTokens_)
        state.tokens.push_back(entry);
    for (const auto &[id, action] : pendingRequestedActions_)
        state.requestedActions.push_back(action);
    for (const auto &[callId, answer] : pendingIncomingAnswers_)
        state.incomingAnswers.push_back(answer);
    for (const auto &[id, confirmation] : pendingHoldConfirmations_)
        state.holdConfirmations.push_back(confirmation);
    // Completions are moved rather than copied, which leaves hollow entries in the map until it is
    // cleared below.
    for (auto &[id, completion] : pendingActionCompletions_)
        state.completions.push_back(std::move(completion));

    for (const VelmoraPendingIncomingAnswer &answer : state.incomingAnswers) {
        if (!answer.action)
            continue;
        for (auto &[callId, record] : calls_) {
            // Clears the answer flag only for the same lifecycle of the call. With an answer from
            // generation 3 and a record now at generation 4, the record keeps its flag.
            if (record.uuid == answer.action->callUUID() && record.lifecycleGeneration == answer.lifecycleGeneration)
                record.answerRequested = false;
        }
    }

    pendingActionTokens_.clear();
    pendingActionAdmissionEpochs_.clear();
    pendingRequestedActions_.clear();
    pendingActionCompletions_.clear();
    pendingIncomingAnswers_.clear();
    pendingHoldConfirmations_.clear();
    // This and the next three maps are not part of the snapshot; their contents are simply
    // discarded.
    holdTransitionReservations_.clear();
    pendingEndCauses_.clear();
    latestMuteActionIds_.clear();
    latestHoldActionIds_.clear();
    return state;
}

// A null error means the transaction was accepted: nothing is reported, but the completion runs in
// both cases, synchronously on the calling thread.
void VelmoraCallCoordinator::recordCallKitTransactionRejection(std::exception_ptr error, ErrorCompletion completion)
{
    if (error)
        reportCallKitRequestRejected(QStringLiteral("transaction"), error);
    if (completion)
        completion(error);
}

// Reports the call as ended only when error is null, then passes the error on. The provider is
// captured by reference, so it must still exist when the posted block runs.
void VelmoraCallCoordinator::reportEndedOnMain(std::exception_ptr error, CallProvider &provider, const QUuid &uuid,
                                               ErrorCompletion completion)
{
    MainQueue::post([error, &provider, uuid, completion] {
        // The end time is read when the block runs and converted from milliseconds to fractional
        // seconds, so 1500 ms becomes 1.5.
        if (!error)
            provider.reportCallEnded(uuid, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0,
                                     CallEndedReason::failed);
        if (completion)
            completion(error);
    });
}

// Gate to pass before performing an action. An empty result means the action has already been
// settled here, so the caller just stops; otherwise it gets the epoch it was admitted under.
std::optional<QUuid> VelmoraCallCoordinator::admitAction(const ActionPointer &action)
{
    requireMainThread("admitAction(_:)");
    if (action->isComplete()) {
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return std::nullopt;
    }
    std::optional<QUuid> epoch;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        epoch = admissionEpoch(guard.held(), *action);
    }
    if (!epoch) {
        action->fail();
        completeAction(action, std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
    }
    return epoch;
}

// Refuses when admission is closed or the action was registered under an older epoch. An action
// with no stored epoch, such as one not requested through registerRequestedAction(), is accepted
// under the current one.
std::optional<QUuid> VelmoraCallCoordinator::admissionEpoch(const VelmoraLockHeld &,
                                                            const callsystem::Action &action) const
{
    if (!commandAdmissionOpen_)
        return std::nullopt;
    if (const auto it = pendingActionAdmissionEpochs_.find(action.uuid());
        it != pendingActionAdmissionEpochs_.end() && it->second != commandAdmissionEpoch_)
        return std::nullopt;
    return commandAdmissionEpoch_;
}

// Resolves the UUID to a call id and then to its record. The result is a copy, so changing it does
// not alter calls_.
std::optional<VelmoraCallRecord> VelmoraCallCoordinator::recordForCallUUID(const VelmoraLockHeld &,
                                                                           const QUuid &callUUID) const
{
    const auto id = callIdsByUUID_.find(callUUID);
    if (id == callIdsByUUID_.end())
        return std::nullopt;
    const auto record = calls_.find(id->second);
    if (record == calls_.end())
        return std::nullopt;
    return record->second;
}

// Ties the command token to its action so that teardown can cancel it. Mute and hold actions also
// become the latest of their kind for the call, replacing the previous id; other actions stop at
// the token.
void VelmoraCallCoordinator::registerActionToken(const VelmoraLockHeld &, const ActionPointer &action,
                                                 std::shared_ptr<VelmoraSipCommandToken> token)
{
    pendingActionTokens_[action->uuid()] = {action, std::move(token)};
    std::map<QString, QUuid> *latest = nullptr;
    if (std::dynamic_pointer_cast<callsystem::SetMutedCallAction>(action))
        latest = &latestMuteActionIds_;
    else if (std::dynamic_pointer_cast<callsystem::SetHeldCallAction>(action))
        latest = &latestHoldActionIds_;
    if (!latest)
        return;
    const auto &callAction = static_cast<const callsystem::CallAction &>(*action);
    // The latest ids are keyed by call id, not UUID. If the UUID is not mapped to a call, only the
    // token is kept.
    if (const auto id = callIdsByUUID_.find(callAction.callUUID()); id != callIdsByUUID_.end())
        (*latest)[id->second] = action->uuid();
}

// Success counterpart of failAction(): an action that completed beforehand is reported as
// actionTimedOut, not as a success.
void VelmoraCallCoordinator::fulfillAction(const ActionPointer &action)
{
    if (action->isComplete()) {
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    action->fulfill();
    completeAction(action, nullptr);
}

void VelmoraCallCoordinator::reportCallKitRequestRejected(const QString &operation, std::exception_ptr error)
{
    const VelmoraCallKitErrorMetadata metadata(error);
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    // Domain and code are captured by value, so the recording block does not depend on the
    // metadata object. For the operation "transaction" the event is named
    // callkit.transaction_rejected.
    diagnostics.record([&diagnostics, operation, domain = metadata.domain, code = metadata.code] {
        MobileDiagnostics::EventFields fields;
        fields.errorType = domain;
        fields.exceptionCode = QString::number(code);
        diagnostics.appendEvent(QStringLiteral("call"), QStringLiteral("callkit.") + operation + QStringLiteral("_rejected"),
                                QStringLiteral("error"), fields);
    });
    logTelephony(QStringLiteral("callkit.request.rejected operation=%1 causes=%2").arg(operation, metadata.causeChain),
                 log::Level::Error);
}

// Returns the attempt's timeout without cancelling it, which is left to the caller. A missing
// attempt, or one from another lifecycle generation, gives an empty work item.
WorkItem VelmoraCallCoordinator::confirmIncomingAnswerAttempt(const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const auto it = incomingAnswerAttempts_.find(record.callId);
    if (it == incomingAnswerAttempts_.end() || it->second.record.lifecycleGeneration != record.lifecycleGeneration)
        return WorkItem();
    const WorkItem timeout = it->second.timeout ? *it->second.timeout : WorkItem();
    // The attempt is removed only once its command has been accepted; until then it stays so the
    // command's outcome can still find it.
    if (it->second.commandAccepted)
        incomingAnswerAttempts_.erase(it);
    return timeout;
}

// Removes the attempt whether or not its command was accepted, but only for the matching lifecycle
// generation. Its timeout comes back still uncancelled.
std::optional<VelmoraIncomingAnswerAttempt> VelmoraCallCoordinator::takeIncomingAnswerAttempt(
    const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const auto it = incomingAnswerAttempts_.find(record.callId);
    if (it == incomingAnswerAttempts_.end() || it->second.record.lifecycleGeneration != record.lifecycleGeneration)
        return std::nullopt;
    VelmoraIncomingAnswerAttempt attempt = std::move(it->second);
    incomingAnswerAttempts_.erase(it);
    return attempt;
}

// Without an action id, whatever answer is pending for the call is taken. With one, the ids must
// match, so a late callback for an earlier action can't take a newer answer, and an answer that
// has no action never matches.
std::optional<VelmoraPendingIncomingAnswer> VelmoraCallCoordinator::takePendingIncomingAnswer(
    const VelmoraLockHeld &, const QString &callId, const std::optional<QUuid> &actionId)
{
    const auto it = pendingIncomingAnswers_.find(callId);
    if (it == pendingIncomingAnswers_.end())
        return std::nullopt;
    if (actionId && (!it->second.action || it->second.action->uuid() != *actionId))
        return std::nullopt;
    VelmoraPendingIncomingAnswer answer = std::move(it->second);
    pendingIncomingAnswers_.erase(it);
    // Unlike the attempt helpers above, this one cancels the timeout itself, so the caller
    // receives an answer whose timer has already been called off.
    answer.timeout.cancel();
    return answer;
}

}  // namespace velmora::telephony
