// The hold action and its confirmation gate: one hold transition per call (its reservation),
// the engine's hold command, the gate that fulfils the action once the command is acknowledged
// and the call really reached the wanted state, the 5 s timer, the revert and the compensation
// of a transition given up, the engine's hold causes and the release of settled reservations.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

#include <cmath>

namespace velmora::telephony {

using coordinator::isExecutorError;
using coordinator::logTelephony;
using coordinator::requireMainThread;
using coordinator::telephonyError;
using Resolution = VelmoraHoldActionConfirmationGate::Resolution;

namespace {

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The causes the gate is told about.
bool isGateCause(const QString &cause)
{
    // A cause outside this list never reaches evaluateHoldGate, so it leaves the gate as it was.
    static const char *const causes[] = {
        "local-hold-pending",         "local-hold",
        "local-resume-pending",       "local-resume-awaiting-audio",
        "local-resume",               "local-resume-media-error",
        "local-resume-media-error-queued", "local-hold-command-error",
        "local-resume-command-error", "local-hold-refused",
        "local-resume-refused",
    };
    for (const char *c : causes) {
        if (cause == QLatin1String(c))
            return true;
    }
    return false;
}

// The causes that fail a gate of the given direction.
bool isFailureCause(const QString &cause, bool desiredHeld)
{
    // A failure of the opposite direction does not fail the gate. For example,
    // "local-resume-refused" during a hold action falls to the last branch of evaluateHoldGate,
    // where the record's flags decide.
    if (desiredHeld)
        return cause == QLatin1String("local-hold-command-error") || cause == QLatin1String("local-hold-refused");
    return cause == QLatin1String("local-resume-refused") || cause == QLatin1String("local-resume-media-error") ||
           cause == QLatin1String("local-resume-media-error-queued") ||
           cause == QLatin1String("local-resume-command-error");
}

// The flag alone is not enough: a call marked held whose media is not ready yet does not count as
// having arrived.
bool showsHeldWithMedia(const VelmoraCallRecord &record, bool held)
{
    return record.locallyHeld == held && record.holdMediaReady;
}

}  // namespace

// Hands the item to the given schedule if there is one, else to the main queue. The main queue
// delay is rounded up to whole milliseconds, so 0.0004 s becomes 1 ms rather than 0. Negative and
// non-finite delays become 0.
void VelmoraCallCoordinator::scheduleHoldWork(const Schedule &schedule, double seconds, WorkItem item)
{
    if (schedule) {
        schedule(seconds, std::move(item));
        return;
    }
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
    MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
}

// The action

void VelmoraCallCoordinator::performHoldAction(const HeldActionPointer &action)
{
    // Looks up the call, has the action admitted, registers the gate and then submits the engine
    // command. The action is not fulfilled here: that waits for both the command's completion and
    // evidence that the call reached the wanted state, which may come in either order.
    requireMainThread("provider(_:perform: CXSetHeldCallAction)");
    std::optional<VelmoraCallRecord> record;
    {
        // The copy taken here stays the picture of the call before the command. Its locallyHeld is
        // the value a later revert goes back to.
        VelmoraCoordinatorLockGuard guard(lock_);
        record = recordForCallUUID(guard.held(), action->callUUID());
    }
    if (!record) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    logTelephony(QStringLiteral("callkit.hold.perform desiredHeld=%1 locallyHeld=%2 mediaReady=%3")
                     .arg(boolText(action->isOnHold()), boolText(record->locallyHeld), boolText(record->holdMediaReady)));
    const std::optional<QUuid> epoch = admitAction(action);
    if (!epoch)
        return;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    {
        // Both are read in one lock section so that they belong to the same moment.
        VelmoraCoordinatorLockGuard guard(lock_);
        executor = commandExecutor_;
        hasEngine = static_cast<bool>(engine_);
    }
    if (!hasEngine || !executor) {
        failAction(action, telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    auto token = std::make_shared<VelmoraSipCommandToken>();
    // Registration must come before submit(), because the completion looks up the gate and the
    // latest action by this action's id. It fails when the call already has a hold transition, so
    // a second hold or resume is refused instead of being queued behind the first.
    if (!beginHoldConfirmation(action, *record, executor, *epoch, token)) {
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    executor->submit(record->lifecycleGeneration, *epoch, token, holdCommandOperation(*record, *action),
                     [weak, record = *record, executor, action, epoch = *epoch,
                      token](const VelmoraSipCommandExecutor::Completion &completion) {
                         if (const auto self = weak.lock())
                             self->completeHoldCommand(completion, record, executor, action, epoch, token);
                     });
}

// Reserves the call's hold transition and stores the action, its token and its gate in one lock
// section, so that other readers of these maps never see half of a registration. Returns false,
// with nothing stored, if the call is already reserved.
bool VelmoraCallCoordinator::beginHoldConfirmation(const HeldActionPointer &action, const VelmoraCallRecord &record,
                                                   const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                   const QUuid &admissionEpoch,
                                                   const std::shared_ptr<VelmoraSipCommandToken> &token)
{
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    const QUuid actionId = action->uuid();
    // The item carries just the action id. The action is looked up when the timer fires, and if
    // its entry is gone by then the timer does nothing.
    WorkItem timer([weak, actionId] {
        if (const auto self = weak.lock())
            self->holdConfirmationTimerFired(actionId);
    });
    VelmoraPendingHoldConfirmation pending;
    pending.gate.actionId = actionId;
    pending.gate.callId = record.callId;
    pending.gate.lifecycleGeneration = record.lifecycleGeneration;
    pending.gate.desiredHeld = action->isOnHold();
    pending.record = record;
    pending.executor = executor;
    pending.admissionEpoch = admissionEpoch;
    pending.timeout = timer;
    bool reserved = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The test is by call id alone, so a reservation of an earlier generation of the call
        // blocks a new action too, until it is released.
        if (!holdTransitionReservations_.count(record.callId)) {
            holdTransitionReservations_[record.callId] = {actionId, record.lifecycleGeneration, action->isOnHold()};
            pendingActionTokens_[actionId] = {action, token};
            // Marks this action as the newest for the call. Acknowledgement, engine causes and
            // compensation all compare against it, which keeps an older action from deciding for a
            // newer one.
            latestHoldActionIds_[record.callId] = actionId;
            pendingHoldConfirmations_[actionId] = std::move(pending);
            reserved = true;
        }
    }
    if (!reserved) {
        timer.cancel();
        return false;
    }
    // Scheduled after the lock is released, since the fired timer takes lock_ itself, and after
    // registration, since it searches pendingActionTokens_.
    scheduleHoldWork(scheduleHoldConfirmationTimeout_, holdActionConfirmationTimeout_, timer);
    return true;
}

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::holdCommandOperation(
    const VelmoraCallRecord &record, const callsystem::SetHeldCallAction &action)
{
    // Captures copies of the id and the flag, because the operation runs later, when the
    // references passed in may no longer be valid.
    return [callId = record.callId, held = action.isOnHold()](SipEngine &engine) { engine.setHeld(held, callId); };
}

// Sorts the command's outcome into stale, failed, given up and acknowledged. The first three go
// through revertHoldTransition with the value from before the action: for a hold of a call that
// was not held, that value is false. Only the last reaches the gate.
void VelmoraCallCoordinator::completeHoldCommand(const VelmoraSipCommandExecutor::Completion &completion,
                                                 const VelmoraCallRecord &record,
                                                 const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                 const HeldActionPointer &action, const QUuid &admissionEpoch,
                                                 const std::shared_ptr<VelmoraSipCommandToken> &token)
{
    requireMainThread("completeHoldCommand(_:record:executor:action:admissionEpoch:token:)");
    const QUuid actionId = action->uuid();
    // The result counts only if it belongs to the same generation of the call and to the executor
    // still in use. This comes first because the engine behind an old executor says nothing about
    // the current one.
    if (completion.generation != record.lifecycleGeneration || !executor || commandExecutor() != executor) {
        revertHoldTransition(record, actionId, record.locallyHeld, executor, admissionEpoch);
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    if (completion.error) {
        revertHoldTransition(record, actionId, record.locallyHeld, executor, admissionEpoch);
        // The executor's own refusal, a cancelled or closed command, is reported as a timeout. An
        // error from elsewhere is passed on unchanged.
        failAction(action, isExecutorError(completion.error) ? telephonyError(VelmoraTelephonyError::actionTimedOut())
                                                             : completion.error);
        return;
    }
    // The command went through, but the action was given up while it ran. timeOutHoldAction left
    // the revert to this place, as the command was not yet acknowledged then.
    if ((token && token->cancellationRequested()) || action->isComplete()) {
        revertHoldTransition(record, actionId, record.locallyHeld, executor, admissionEpoch);
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    acknowledgeHoldCommand(action, record);
}

// The gate

void VelmoraCallCoordinator::acknowledgeHoldCommand(const HeldActionPointer &action, const VelmoraCallRecord &record)
{
    // The command half of the gate: marks the command as done and answers the action if the
    // evidence is already there. The engine's reports are the other half, in evaluateHoldGate.
    HoldAcknowledgement acknowledgement;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        acknowledgement = recordHoldAcknowledgement(guard.held(), record, *action);
    }
    if (acknowledgement.error) {
        failAction(action, acknowledgement.error);
        return;
    }
    // Waiting leaves the answer to a later engine cause or to the timer. Ignored means that the
    // gate was already decided elsewhere, so answering again would be wrong.
    if (acknowledgement.resolution == Resolution::confirmed)
        fulfillAction(action);
    else if (acknowledgement.resolution == Resolution::failed)
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
    else
        return;
    // The record passed in dates from before the command, so its hold flags are old. Settling
    // compares the flags with the reservation and needs the stored ones.
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(record.callId);
            it != calls_.end() && it->second.lifecycleGeneration == record.lifecycleGeneration)
            stored = it->second;
    }
    // Comes after the action is answered, because releaseSettledHoldReservation keeps a
    // reservation whose confirmation is still pending.
    if (stored)
        settleHoldTransition(*stored);
    // If settling has already released the reservation, this finds none and does nothing.
    // Otherwise it starts the timer that frees the call.
    if (acknowledgement.resolution == Resolution::failed)
        noteHoldReservationLeft(record.callId);
}

// Returns either an error, when the action no longer matches the call, or the gate's resolution.
// An outdated action gives actionFailed; a gate or call that is missing or of another generation
// gives callNotFound.
VelmoraCallCoordinator::HoldAcknowledgement VelmoraCallCoordinator::recordHoldAcknowledgement(
    const VelmoraLockHeld &, const VelmoraCallRecord &record, const callsystem::SetHeldCallAction &action)
{
    const QUuid actionId = action.uuid();
    if (const auto latest = latestHoldActionIds_.find(record.callId);
        latest == latestHoldActionIds_.end() || latest->second != actionId)
        return {std::nullopt, telephonyError(VelmoraTelephonyError::actionFailed())};
    const auto pending = pendingHoldConfirmations_.find(actionId);
    if (pending == pendingHoldConfirmations_.end() || pending->second.gate.callId != record.callId ||
        pending->second.gate.lifecycleGeneration != record.lifecycleGeneration)
        return {std::nullopt, telephonyError(VelmoraTelephonyError::callNotFound())};
    const auto stored = calls_.find(record.callId);
    if (stored == calls_.end() || stored->second.uuid != record.uuid ||
        stored->second.lifecycleGeneration != record.lifecycleGeneration)
        return {std::nullopt, telephonyError(VelmoraTelephonyError::callNotFound())};
    VelmoraHoldActionConfirmationGate &gate = pending->second.gate;
    if (gate.terminalResolution)
        return {Resolution::ignored, nullptr};
    gate.commandAcknowledged = true;
    // The engine may have reported the new state before the command's completion arrived. With
    // desiredHeld true and a stored record that is held with media ready, the gate is confirmed at
    // once instead of waiting for another report.
    if (showsHeldWithMedia(stored->second, gate.desiredHeld))
        gate.mediaConfirmed = true;
    // A failure seen before the acknowledgement wins over a confirmation, so it is tested first.
    if (gate.mediaFailureObserved) {
        gate.terminalResolution = Resolution::failed;
        return {Resolution::failed, nullptr};
    }
    // For a resume, the signalling alone is enough: the action does not wait for audio to flow
    // again.
    if (gate.mediaConfirmed || gate.resumeSignalingConfirmed) {
        gate.terminalResolution = Resolution::confirmed;
        return {Resolution::confirmed, nullptr};
    }
    return {Resolution::waiting, nullptr};
}

// The engine half of the gate. It finds the gate of the call's newest hold action and feeds the
// cause to it. The pair is empty when no gate matches. Evidence that arrives before the command is
// acknowledged is stored in the gate's flags, and recordHoldAcknowledgement decides from them
// later. Once terminalResolution is set, further causes give ignored, so the action is answered
// once.
std::pair<VelmoraCallCoordinator::HeldActionPointer, std::optional<Resolution>>
VelmoraCallCoordinator::evaluateHoldGate(const VelmoraLockHeld &, const VelmoraCallRecord &record, const QString &cause)
{
    const auto latest = latestHoldActionIds_.find(record.callId);
    if (latest == latestHoldActionIds_.end())
        return {nullptr, std::nullopt};
    const QUuid actionId = latest->second;
    const auto pending = pendingHoldConfirmations_.find(actionId);
    if (pending == pendingHoldConfirmations_.end())
        return {nullptr, std::nullopt};
    VelmoraHoldActionConfirmationGate &gate = pending->second.gate;
    if (gate.lifecycleGeneration != record.lifecycleGeneration)
        return {nullptr, std::nullopt};
    // The token map holds actions by a general type. The cast gives null for an action that is not
    // a hold action, which ends the evaluation.
    const auto token = pendingActionTokens_.find(actionId);
    HeldActionPointer action =
        token == pendingActionTokens_.end() ? nullptr
                                            : std::dynamic_pointer_cast<callsystem::SetHeldCallAction>(token->second.first);
    if (!action)
        return {nullptr, std::nullopt};

    const bool sameCall = gate.callId == record.callId && gate.lifecycleGeneration == record.lifecycleGeneration;
    Resolution resolution = Resolution::waiting;
    if (isFailureCause(cause, gate.desiredHeld)) {
        // The transition failed, so the reservation now aims at the state before the action, even
        // if the gate is already decided. Take a failed hold of a call that was not held:
        // desiredHeld turns from true to false, and a later record with locallyHeld false can
        // release the reservation. Left at true, it would not match.
        if (const auto r = holdTransitionReservations_.find(record.callId);
            r != holdTransitionReservations_.end() && r->second.id == actionId &&
            r->second.lifecycleGeneration == record.lifecycleGeneration)
            r->second.desiredHeld = pending->second.record.locallyHeld;
        if (gate.terminalResolution) {
            resolution = Resolution::ignored;
        } else if (sameCall) {
            // Without an acknowledgement the failure is just remembered and the resolution stays
            // waiting. recordHoldAcknowledgement then turns it into failed.
            gate.mediaFailureObserved = true;
            if (gate.commandAcknowledged) {
                gate.terminalResolution = Resolution::failed;
                resolution = Resolution::failed;
            }
        }
    } else if (cause == QLatin1String("local-resume-awaiting-audio")) {
        if (gate.terminalResolution) {
            // This cause confirms a resume before the media is ready. It needs a gate that wants
            // the call off hold and a record that already shows it so; for a hold gate it changes
            // nothing.
            resolution = Resolution::ignored;
        } else if (!gate.desiredHeld && !record.locallyHeld && sameCall) {
            gate.resumeSignalingConfirmed = true;
            if (gate.commandAcknowledged) {
                // An earlier failure still takes precedence over the confirmation.
                resolution = gate.mediaFailureObserved ? Resolution::failed : Resolution::confirmed;
                gate.terminalResolution = resolution;
            }
        }
    } else {
        if (gate.terminalResolution) {
            resolution = Resolution::ignored;
        } else if (sameCall) {
            // For the remaining causes the name does not matter, the record does. "local-hold"
            // with locallyHeld true but holdMediaReady false leaves the gate waiting; the same
            // cause with media ready confirms it, provided the command is acknowledged.
            if (showsHeldWithMedia(record, gate.desiredHeld))
                gate.mediaConfirmed = true;
            if (gate.commandAcknowledged) {
                if (gate.mediaFailureObserved)
                    resolution = Resolution::failed;
                else if (gate.mediaConfirmed || gate.resumeSignalingConfirmed)
                    resolution = Resolution::confirmed;
                if (resolution != Resolution::waiting)
                    gate.terminalResolution = resolution;
            }
        }
    }
    return {action, resolution};
}

// Entry point for the engine's hold causes. The gate is evaluated under the lock and the action
// answered after it is released. Waiting and ignored need no answer.
void VelmoraCallCoordinator::applyHoldEngineCause(const VelmoraCallRecord &record, const std::optional<QString> &cause)
{
    if (!cause || !isGateCause(*cause))
        return;
    std::pair<HeldActionPointer, std::optional<Resolution>> answer;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        answer = evaluateHoldGate(guard.held(), record, *cause);
    }
    const auto &[action, resolution] = answer;
    if (!action || !resolution)
        return;
    if (*resolution == Resolution::confirmed) {
        fulfillAction(action);
    } else if (*resolution == Resolution::failed) {
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        // Follows failAction on purpose: noteHoldReservationLeft returns early while the
        // confirmation of this reservation is still pending.
        noteHoldReservationLeft(record.callId);
    }
}

// Frees the reservation when the call has arrived at its target and no action is waiting on it.
// With desiredHeld true and a record that is not held, it stays, and new hold actions on the call
// are still refused.
void VelmoraCallCoordinator::releaseSettledHoldReservation(const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const auto it = holdTransitionReservations_.find(record.callId);
    if (it == holdTransitionReservations_.end())
        return;
    const VelmoraHoldTransitionReservation &reservation = it->second;
    if (reservation.lifecycleGeneration == record.lifecycleGeneration && reservation.desiredHeld == record.locallyHeld &&
        !pendingHoldConfirmations_.count(reservation.id))
        holdTransitionReservations_.erase(it);
}

void VelmoraCallCoordinator::settleHoldTransition(const VelmoraCallRecord &record)
{
    // Runs before the media test, because losing media readiness is itself a change that can
    // release a left reservation.
    checkLeftHoldReservation(record);
    if (!record.holdMediaReady)
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        releaseSettledHoldReservation(guard.held(), record);
    }
    // A reservation blocks activeHandoverReady, so its release may be what a waiting handover
    // needs. Posting it lets the caller finish first.
    MainQueue::post([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->startActiveHandover();
    });
}

// Giving up

void VelmoraCallCoordinator::holdConfirmationTimerFired(const QUuid &actionId)
{
    HeldActionPointer action;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = pendingActionTokens_.find(actionId); it != pendingActionTokens_.end())
            action = std::dynamic_pointer_cast<callsystem::SetHeldCallAction>(it->second.first);
    }
    if (action)
        timeOutHoldAction(action);
}

// Returns true only if this call gave the action up. It returns false when the gate is gone or
// already decided, or when the action has no token entry, and then nothing is changed.
bool VelmoraCallCoordinator::timeOutHoldAction(const std::shared_ptr<callsystem::SetHeldCallAction> &action)
{
    requireMainThread("timeOutHoldAction(_:)");
    const QUuid actionId = action->uuid();
    std::optional<VelmoraPendingHoldConfirmation> pending;
    std::shared_ptr<VelmoraSipCommandToken> token;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = pendingHoldConfirmations_.find(actionId);
        if (it == pendingHoldConfirmations_.end() || it->second.gate.terminalResolution)
            return false;
        const auto t = pendingActionTokens_.find(actionId);
        if (t == pendingActionTokens_.end())
            return false;
        // Set under the lock before anything else, so that an acknowledgement or engine cause
        // arriving from now on finds the gate decided and gives ignored.
        it->second.gate.terminalResolution = Resolution::timedOut;
        pending = it->second;
        token = t->second.second;
    }
    if (token)
        token->cancel();  // a command still queued is skipped; its completion reverts
    // An acknowledged command has already completed, so no completion is left to undo it and the
    // revert has to start here.
    if (pending->gate.commandAcknowledged)
        revertHoldTransition(pending->record, actionId, pending->record.locallyHeld, pending->executor,
                             pending->admissionEpoch);
    failAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
    return true;
}

// Takes a transition back in three steps: point the reservation at the old state, release it if
// the call is already there, and otherwise queue a compensating engine command. The reservation is
// kept during the compensation, so a new hold action cannot get in between.
void VelmoraCallCoordinator::revertHoldTransition(const VelmoraCallRecord &record, const QUuid &actionId,
                                                  bool restoreHeld,
                                                  const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                  const QUuid &admissionEpoch)
{
    bool ours = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // If the reservation now belongs to another action or generation, or is gone, there is
        // nothing here to take back and the call must be left alone.
        if (const auto it = holdTransitionReservations_.find(record.callId);
            it != holdTransitionReservations_.end() && it->second.id == actionId &&
            it->second.lifecycleGeneration == record.lifecycleGeneration) {
            it->second.desiredHeld = restoreHeld;
            ours = true;
        }
    }
    if (!ours)
        return;
    bool back = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = calls_.find(record.callId);
        // Covers a command that never took effect. If a hold of a call that was not held is
        // refused, the record still shows locallyHeld false; with media ready it matches
        // restoreHeld false and no engine command is sent.
        back = it != calls_.end() && it->second.lifecycleGeneration == record.lifecycleGeneration &&
               showsHeldWithMedia(it->second, restoreHeld);
    }
    if (back) {
        releaseHoldTransitionReservation(record.callId, actionId, record.lifecycleGeneration);
        return;
    }
    // No command can be sent without an executor, so the reservation is given a release timer
    // instead of blocking the call for good.
    if (!executor) {
        noteHoldReservationLeft(record.callId);
        return;
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // Uses a new token, since the one of the original command may have been cancelled by the
    // timeout and would stop the compensation too.
    executor->submit(record.lifecycleGeneration, admissionEpoch, std::make_shared<VelmoraSipCommandToken>(),
                     compensationOperation(record, actionId, restoreHeld, &VelmoraCallCoordinator::latestHoldActionIds_,
                                           &SipEngine::setHeld),
                     [weak, record, actionId, restoreHeld](const VelmoraSipCommandExecutor::Completion &completion) {
                         if (const auto self = weak.lock())
                             self->completeHoldCompensation(completion, record, actionId, restoreHeld);
                     });
}

// Builds the engine command that restores a flag. The map of latest action ids and the engine
// method are passed as member pointers, so the same check serves whichever flag the caller names.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::compensationOperation(
    const VelmoraCallRecord &record, const QUuid &actionId, bool restoreValue,
    std::map<QString, QUuid> VelmoraCallCoordinator::*latestActionIds, CallFlagCommand command)
{
    return [weak = weak_from_this(), callId = record.callId, generation = record.lifecycleGeneration, actionId,
            restoreValue, latestActionIds, command](SipEngine &engine) {
        const auto self = weak.lock();
        if (!self)
            return;
        // Checked when the command runs, not when it is queued: if a newer action has taken over
        // or the call has ended, restoring the old value would overwrite a state that is no longer
        // this action's. The lock is released before the engine is called.
        bool newest = false;
        {
            VelmoraCoordinatorLockGuard guard(self->lock_);
            const std::map<QString, QUuid> &latest = (*self).*latestActionIds;
            const auto id = latest.find(callId);
            const auto stored = self->calls_.find(callId);
            newest = id != latest.end() && id->second == actionId && stored != self->calls_.end() &&
                     stored->second.lifecycleGeneration == generation;
        }
        if (newest)
            (engine.*command)(restoreValue, callId);
    };
}

void VelmoraCallCoordinator::completeHoldCompensation(const VelmoraSipCommandExecutor::Completion &completion,
                                                      const VelmoraCallRecord &record, const QUuid &actionId,
                                                      bool restoredHeld)
{
    requireMainThread("completeHoldCompensation(_:record:actionId:restoredHeld:)");
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto latest = latestHoldActionIds_.find(record.callId);
        const auto it = calls_.find(record.callId);
        // The same test as in the operation, repeated because the call or its newest action may
        // have changed since. If so, the result concerns nobody.
        if (latest != latestHoldActionIds_.end() && latest->second == actionId && it != calls_.end() &&
            it->second.lifecycleGeneration == record.lifecycleGeneration)
            stored = it->second;
    }
    if (!stored)
        return;
    // The call is back, so the reservation can go whatever the command returned. The change is
    // announced only when the compensation itself had no error.
    if (showsHeldWithMedia(*stored, restoredHeld)) {
        releaseHoldTransitionReservation(record.callId, actionId, record.lifecycleGeneration);
        if (!completion.error)
            postCallChanged(*stored, QStringLiteral("callkit-timeout-compensated"));
        return;
    }
    // A compensation that went through waits for the engine to report the state it restores;
    // a refused or failed one leaves the reservation to nobody.
    if (completion.error)
        noteHoldReservationLeft(record.callId);
}

// Reservations left behind

void VelmoraCallCoordinator::noteHoldReservationLeft(const QString &callId)
{
    // Marks a reservation that no pending action will release and starts a timer for it. Without
    // this the call would refuse further hold actions, as beginHoldConfirmation turns them down
    // while a reservation exists.
    WorkItem timer;
    WorkItem replaced;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto reservation = holdTransitionReservations_.find(callId);
        if (reservation == holdTransitionReservations_.end() || pendingHoldConfirmations_.count(reservation->second.id))
            return;
        const auto record = calls_.find(callId);
        if (record == calls_.end() || record->second.lifecycleGeneration != reservation->second.lifecycleGeneration)
            return;
        if (const auto it = leftHoldReservations_.find(callId); it != leftHoldReservations_.end()) {
            // Already noted: the running timer is kept, so repeated calls do not push the release
            // further away.
            if (it->second.id == reservation->second.id)
                return;
            replaced = it->second.timer;
        }
        const QUuid id = reservation->second.id;
        timer = WorkItem([weak = weak_from_this(), callId, id] {
            if (const auto self = weak.lock())
                self->leftHoldReservationTimerFired(callId, id);
        });
        // Remembers how the call looked when it was left. checkLeftHoldReservation compares later
        // records with these values.
        leftHoldReservations_[callId] = {id,
                                         reservation->second.lifecycleGeneration,
                                         record->second.state,
                                         record->second.locallyHeld,
                                         record->second.holdMediaReady,
                                         record->second.remotelyHeld,
                                         timer};
    }
    // The item is valid only if an entry for another reservation was replaced. Cancelling and
    // scheduling are done outside the lock.
    if (replaced.isValid())
        replaced.cancel();
    scheduleHoldWork(scheduleLeftHoldReservationRelease_, leftHoldReservationDelay, timer);
}

// Ends the wait early when the call moves or the reservation is no longer the one noted. As long
// as it is the same and the record is unchanged, the timer goes on.
void VelmoraCallCoordinator::checkLeftHoldReservation(const VelmoraCallRecord &record)
{
    WorkItem timer;
    std::optional<LeftHoldReservation> release;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = leftHoldReservations_.find(record.callId);
        if (it == leftHoldReservations_.end())
            return;
        const LeftHoldReservation &left = it->second;
        const auto reservation = holdTransitionReservations_.find(record.callId);
        const bool stillLeft = reservation != holdTransitionReservations_.end() && reservation->second.id == left.id &&
                               reservation->second.lifecycleGeneration == left.lifecycleGeneration &&
                               !pendingHoldConfirmations_.count(left.id);
        // For example, a call left with holdMediaReady false and now reported with true has
        // changed, so the reservation is released before the timer fires. A record of another
        // generation does not count as a change.
        const bool changed = record.lifecycleGeneration == left.lifecycleGeneration &&
                             (record.state != left.state || record.locallyHeld != left.locallyHeld ||
                              record.holdMediaReady != left.holdMediaReady || record.remotelyHeld != left.remotelyHeld);
        if (stillLeft && !changed)
            return;
        timer = left.timer;
        // If the reservation has a new owner or is gone, the note is dropped but nothing is
        // released, as it would be someone else's.
        if (stillLeft)
            release = left;
        leftHoldReservations_.erase(it);
    }
    timer.cancel();
    if (release)
        releaseHoldTransitionReservation(record.callId, release->id, release->lifecycleGeneration);
}

// The last resort for a left reservation: it is released after the delay even if the engine never
// reported a change.
void VelmoraCallCoordinator::leftHoldReservationTimerFired(const QString &callId, const QUuid &id)
{
    std::optional<QUuid> generation;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = leftHoldReservations_.find(callId);
        // A timer whose entry was replaced finds a different id here and does nothing, so it
        // cannot free a newer reservation early.
        if (it == leftHoldReservations_.end() || it->second.id != id)
            return;
        // Copied because erase() invalidates the iterator and the generation is still needed
        // below.
        const LeftHoldReservation left = it->second;
        leftHoldReservations_.erase(it);
        const auto reservation = holdTransitionReservations_.find(callId);
        // The reservation is checked again, since a new action may have taken it over. If it no
        // longer matches, generation stays empty and nothing is released.
        if (reservation != holdTransitionReservations_.end() && reservation->second.id == id &&
            reservation->second.lifecycleGeneration == left.lifecycleGeneration && !pendingHoldConfirmations_.count(id))
            generation = left.lifecycleGeneration;
    }
    if (generation)
        releaseHoldTransitionReservation(callId, id, *generation);
}

}  // namespace velmora::telephony
