// The call system's delegate entries: the perform entries and the common pattern of their
// bodies, the call system's time-out of an action and the reset of the provider.
#include "telephony/coordinator/call_coordinator.h"

#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// Wraps the typed error in an exception_ptr, the form in which failAction, completeAction and
// executor completions pass errors around here.
std::exception_ptr telephonyError(VelmoraTelephonyError error)
{
    return std::make_exception_ptr(std::move(error));
}

// Direction and state can both read "incoming", and both must. An incoming call whose state is
// "active" gives false. The time-out and reset paths pass the result to the clean-up of the call.
bool isUnansweredIncoming(const VelmoraCallRecord &record)
{
    return record.direction == QLatin1String("incoming") && record.state == QLatin1String("incoming");
}

// An exception_ptr shows its type only when rethrown, so the catch clauses do the test and the
// catch-all keeps other types from escaping. The pointer must not be null, since rethrowing null
// is undefined; settleActionCommand checks that first.
bool isExecutorError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraSipCommandExecutorError &) {
        return true;
    } catch (...) {
    }
    return false;
}

}  // namespace

// Perform entries. The bodies of the flows not built yet fail their actions.

void VelmoraCallCoordinator::performStartCallAction(callsystem::Provider &,
                                                    const std::shared_ptr<callsystem::StartCallAction> &action)
{
    performOutgoingStartAction(action);
}

void VelmoraCallCoordinator::performAnswerCallAction(callsystem::Provider &,
                                                     const std::shared_ptr<callsystem::AnswerCallAction> &action)
{
    performAnswerAction(action);
}

void VelmoraCallCoordinator::performEndCallAction(callsystem::Provider &,
                                                  const std::shared_ptr<callsystem::EndCallAction> &action)
{
    performEndAction(action);
}

void VelmoraCallCoordinator::performSetMutedCallAction(callsystem::Provider &,
                                                       const std::shared_ptr<callsystem::SetMutedCallAction> &action)
{
    performMuteAction(action);
}

void VelmoraCallCoordinator::performSetHeldCallAction(callsystem::Provider &,
                                                      const std::shared_ptr<callsystem::SetHeldCallAction> &action)
{
    performHoldAction(action);
}

void VelmoraCallCoordinator::performPlayDTMFCallAction(callsystem::Provider &,
                                                       const std::shared_ptr<callsystem::PlayDTMFCallAction> &action)
{
    performDTMFAction(action);
}

void VelmoraCallCoordinator::didActivateAudioSession(callsystem::Provider &, callsystem::AudioSession &)
{
    requireMainThread("provider(_:didActivate:)");
    beginEngineAudioActivation();
}

void VelmoraCallCoordinator::didDeactivateAudioSession(callsystem::Provider &, callsystem::AudioSession &)
{
    requireMainThread("provider(_:didDeactivate:)");
    deactivateEngineAudio();
}

// The common pattern

void VelmoraCallCoordinator::performActionCommand(const std::shared_ptr<callsystem::CallAction> &action,
                                                  ActionCommandBody body)
{
    // The steps run in a fixed order: find the call, admit the action, check engine and executor,
    // submit. An action for an unknown call therefore fails before it is ever admitted.
    requireMainThread("performActionCommand(_:)");
    std::optional<VelmoraCallRecord> record;
    {
        // The record is copied out, so the lock is free again before the action is failed or a
        // callback of the body runs.
        VelmoraCoordinatorLockGuard guard(lock_);
        record = recordForCallUUID(guard.held(), action->callUUID());
    }
    if (!record) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // Without an epoch this method simply stops and does not fail the action itself. With one, the
    // epoch travels with the command to the executor.
    const std::optional<QUuid> epoch = admitAction(action);
    if (!epoch)
        return;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    {
        // Both members are read under one lock, so they belong to the same moment. The copied
        // shared_ptr keeps this executor alive even if the member is replaced before the command
        // is submitted.
        VelmoraCoordinatorLockGuard guard(lock_);
        executor = commandExecutor_;
        hasEngine = static_cast<bool>(engine_);
    }
    if (!hasEngine || !executor) {
        // This hook is optional and runs before the action is failed, so it still finds the action
        // unsettled by this method.
        if (body.engineUnavailable)
            body.engineUnavailable(*record);
        failAction(action, telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    submitActionCommand(action, *record, *epoch, executor, std::move(body));
}

// Creates the command's token, registers it and hands the command to the executor. The token is
// returned so that the caller can keep it for a later cancel.
std::shared_ptr<VelmoraSipCommandToken> VelmoraCallCoordinator::submitActionCommand(
    const std::shared_ptr<callsystem::CallAction> &action, const VelmoraCallRecord &record, const QUuid &epoch,
    const std::shared_ptr<VelmoraSipCommandExecutor> &executor, ActionCommandBody body)
{
    auto token = std::make_shared<VelmoraSipCommandToken>();
    {
        // Registration comes before submit, so the token is already on record for the action when
        // the executor first sees the command.
        VelmoraCoordinatorLockGuard guard(lock_);
        registerActionToken(guard.held(), action, token);
    }
    // Called without a null check, so each body must supply makeOperation; completed and
    // engineUnavailable may be left empty.
    VelmoraSipCommandExecutor::Operation operation = body.makeOperation(record);
    // The completion holds the coordinator weakly, so a command in flight does not keep it alive,
    // and does nothing once it is gone. The token is weak too, so the completed hook must accept a
    // null token.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    const std::weak_ptr<VelmoraSipCommandToken> weakToken = token;
    executor->submit(
        record.lifecycleGeneration, epoch, token, std::move(operation),
        [weak, record, executor, action, weakToken, completed = std::move(body.completed)](
            const VelmoraSipCommandExecutor::Completion &completion) {
            const auto self = weak.lock();
            if (!self)
                return;
            // The hook decides first. If it returns true the default settling is skipped; if it
            // returns false or is absent, settleActionCommand takes over.
            if (completed && completed(completion, record, weakToken.lock()))
                return;
            self->settleActionCommand(action, record, executor, completion);
        });
    return token;
}

// Default end of a command: a stale completion fails the action, an executor error only completes
// it, another error fails it with that error, and no error fulfils it. The order matters, as
// staleness is judged before success or failure.
void VelmoraCallCoordinator::settleActionCommand(const ActionPointer &action, const VelmoraCallRecord &record,
                                                 const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                 const VelmoraSipCommandExecutor::Completion &completion)
{
    requireMainThread("settleActionCommand(_:)");
    std::shared_ptr<VelmoraSipCommandExecutor> current;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        current = commandExecutor_;
    }
    // The result counts only for the same call generation and the same executor. If the command
    // went to one executor and the coordinator now holds another or none, the action fails even
    // when the completion carries no error.
    if (completion.generation != record.lifecycleGeneration || !current || current != executor) {
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    // This test must stay ahead of the general error branch, which would otherwise pass executor
    // errors to failAction as well.
    if (completion.error && isExecutorError(completion.error)) {
        // Whoever cancelled or refused the command settles the action itself.
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    if (completion.error) {
        failAction(action, completion.error);
        return;
    }
    fulfillAction(action);
}

// Time-out and reset

void VelmoraCallCoordinator::timedOutPerformingAction(callsystem::Provider &, const ActionPointer &action)
{
    // Three routes are tried in turn: an answer command in flight, a hold action, then the general
    // route that cancels the token and fails the action. The first two return early when they take
    // the action over.
    requireMainThread("provider(_:timedOutPerformingAction:)");
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    diagnostics.record([&diagnostics] {
        diagnostics.appendEvent(QStringLiteral("call"), QStringLiteral("callkit.action_timeout"), QStringLiteral("error"));
    });
    logTelephony(QStringLiteral("callkit.action.system-timeout type=%1").arg(QString::fromLatin1(action->typeName())),
                 log::Level::Error);

    // The cast gives null for other action types, and the result is used again further down for
    // answers that have no attempt.
    const auto answer = std::dynamic_pointer_cast<callsystem::AnswerCallAction>(action);
    if (answer) {
        std::optional<VelmoraCallRecord> attemptRecord;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            for (const auto &[callId, attempt] : incomingAnswerAttempts_) {
                // Attempts are stored by call id, so the action is found by comparing uuids, and
                // attempts without an action are passed over. The record is copied because the
                // expiry handler is called after the lock is released.
                if (attempt.action && attempt.action->uuid() == action->uuid()) {
                    attemptRecord = attempt.record;
                    break;
                }
            }
        }
        if (attemptRecord) {
            answerConfirmationDidExpire(*attemptRecord, action->uuid(), true);
            return;
        }
    }
    if (const auto held = std::dynamic_pointer_cast<callsystem::SetHeldCallAction>(action)) {
        // False means that the hold action was not dealt with there, and it goes on to the general
        // route.
        if (timeOutHoldAction(held))
            return;
    }

    // Stays null when no token is registered for the action, for example when it never got as far
    // as submitting a command.
    std::shared_ptr<VelmoraSipCommandToken> token;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = pendingActionTokens_.find(action->uuid()); it != pendingActionTokens_.end())
            token = it->second.second;
    }
    bool wasQueued = false;
    // The result of cancel() is kept because it decides below whether an answer's engine call
    // needs cleaning up.
    if (token && !std::dynamic_pointer_cast<callsystem::EndCallAction>(action))
        wasQueued = token->cancel();  // a queued end command still runs

    if (answer) {
        std::optional<VelmoraCallRecord> record;
        std::optional<VelmoraPendingIncomingAnswer> pending;
        {
            // Finding the record and taking its pending answer share one lock, so no other holder
            // of the lock can take that answer in between.
            VelmoraCoordinatorLockGuard guard(lock_);
            record = recordForCallUUID(guard.held(), answer->callUUID());
            if (record)
                pending = takePendingIncomingAnswer(guard.held(), record->callId, action->uuid());
        }
        if (record) {
            // The action is failed before the engine call is cleaned up. The same check after this
            // block then finds it complete and does not fail it twice.
            if (!action->isComplete())
                action->fail();
            // Clean-up happens only if the answer was still waiting or cancel() returned true.
            // With no pending answer and wasQueued false, the engine call is left alone here.
            if (pending || wasQueued)
                cleanUpEngineCall(*record, isUnansweredIncoming(*record), QStringLiteral("callkit-answer-timeout"), true);
        }
    }
    if (!action->isComplete())
        action->fail();
    // Runs for each action on the general route, even one that was already complete, so that its
    // completion is told of the time-out.
    completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
}

void VelmoraCallCoordinator::providerDidReset(callsystem::Provider &)
{
    // Network attempts and leases are ended first, then each call is cleaned up and finished, and
    // the remaining actions are failed last.
    requireMainThread("providerDidReset(_:)");
    callKitAudioActive_ = false;
    submitClearPathChangeFlags();

    std::vector<VelmoraOutgoingNetworkAttempt> attempts;
    {
        // The attempts are collected under the lock, but their cancelling waits until it is
        // released.
        VelmoraCoordinatorLockGuard guard(lock_);
        attempts = cancelOutgoingNetworkAttempts(guard.held());
    }
    cancelAttempts(attempts);

    // The local copy keeps the lease alive throughout finish(), even if the member is cleared
    // meanwhile.
    if (const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_)
        lease->finish(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    finishRejectionLeases(VelmoraIncomingExecutionLease::FinishReason::systemReset);
    finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason::systemReset);

    // The loop below works on a copy of the records, so calls_ can change while calls are being
    // finished and the lock is not held during clean-up.
    std::vector<VelmoraCallRecord> records;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        for (const auto &[callId, record] : calls_)
            records.push_back(record);
    }
    for (const VelmoraCallRecord &record : records) {
        // Clean-up comes before finish and uses the state from the copy, so a call that was still
        // ringing is treated as unanswered.
        cleanUpSip(record, isUnansweredIncoming(record), QStringLiteral("system-reset-cleanup-failed"));
        finish(record.callId, QStringLiteral("ended"), QStringLiteral("system-reset"));
    }
    failOutstandingActions(telephonyError(VelmoraTelephonyError::actionFailed()));
}

}  // namespace velmora::telephony
