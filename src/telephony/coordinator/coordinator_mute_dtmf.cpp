// The mute and DTMF actions: one engine command each; a mute that changed the engine after the
// call system gave up on it is put back while it is still the call's newest mute action.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::requireMainThread;
using coordinator::telephonyError;
using coordinator::isExecutorError;

namespace {

// The first steps of both bodies: the call's record, admission, the engine and a registered
// token; none when the action was settled here.
struct Admitted {
    // A copy from the time of admission. Its muted value is therefore the one from before the
    // action, which a late mute is put back to.
    VelmoraCallRecord record;
    QUuid epoch;
    // Kept so that a completion can tell whether the coordinator still uses the executor that ran
    // its command.
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    std::shared_ptr<VelmoraSipCommandToken> token;
};

// Shared by the mute and DTMF actions. The lock is taken twice for short steps and is not held
// while an action is failed or admitted. An unknown call is refused before admission is asked for.
std::optional<Admitted> admitCallAction(VelmoraCallCoordinator &coordinator,
                                        const std::shared_ptr<callsystem::CallAction> &action)
{
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(coordinator.lock());
        record = coordinator.recordForCallUUID(guard.held(), action->callUUID());
    }
    if (!record) {
        coordinator.failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return std::nullopt;
    }
    // Without an epoch nothing is submitted and the action is not failed a second time here. The
    // epoch otherwise goes along with the command.
    const std::optional<QUuid> epoch = coordinator.admitAction(action);
    if (!epoch)
        return std::nullopt;
    std::shared_ptr<VelmoraSipCommandExecutor> executor = coordinator.commandExecutor();
    if (!coordinator.engine() || !executor) {
        coordinator.failAction(action, telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return std::nullopt;
    }
    // Registered before the caller submits the command, so a cancellation request can reach the
    // token from the start; completeMuteCommand reads it afterwards.
    auto token = std::make_shared<VelmoraSipCommandToken>();
    {
        VelmoraCoordinatorLockGuard guard(coordinator.lock());
        coordinator.registerActionToken(guard.held(), action, token);
    }
    return Admitted{*record, *epoch, std::move(executor), std::move(token)};
}

}  // namespace

// Submits the mute and leaves the rest to completeMuteCommand. The callback copies the admission
// data because the local value is gone by the time it may run, and it does nothing once the
// coordinator is gone.
void VelmoraCallCoordinator::performMuteAction(const std::shared_ptr<callsystem::SetMutedCallAction> &action)
{
    requireMainThread("provider(_:perform: CXSetMutedCallAction)");
    const std::optional<Admitted> admitted = admitCallAction(*this, action);
    if (!admitted)
        return;
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    admitted->executor->submit(admitted->record.lifecycleGeneration, admitted->epoch, admitted->token,
                               muteCommandOperation(admitted->record, *action),
                               [weak, a = *admitted, action](const VelmoraSipCommandExecutor::Completion &c) {
                                   if (const auto self = weak.lock())
                                       self->completeMuteCommand(c, a.record, a.executor, action, a.token, a.epoch);
                               });
}

// Copies the call ID and the wanted state, so the operation can run after the record and the
// action reference are out of reach.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::muteCommandOperation(
    const VelmoraCallRecord &record, const callsystem::SetMutedCallAction &action)
{
    return [callId = record.callId, muted = action.isMuted()](SipEngine &engine) { engine.setMuted(muted, callId); };
}

// Settles a mute command. The order of the tests matters: an outdated executor first, then an
// error, then an action that was given up, and only then the stored record. Each path finishes the
// action once and returns.
void VelmoraCallCoordinator::completeMuteCommand(const VelmoraSipCommandExecutor::Completion &completion,
                                                 const VelmoraCallRecord &record,
                                                 const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                 const std::shared_ptr<callsystem::SetMutedCallAction> &action,
                                                 const std::shared_ptr<VelmoraSipCommandToken> &token,
                                                 const QUuid &admissionEpoch)
{
    requireMainThread("completeMuteCommand(_:record:executor:action:token:admissionEpoch:)");
    // A result from another generation or a replaced executor says nothing about the present
    // engine, so it changes no record.
    if (completion.generation != record.lifecycleGeneration || !executor || commandExecutor() != executor) {
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    if (completion.error) {
        // Errors of the executor itself reach the call system as a timeout; errors from the engine
        // are passed on unchanged.
        failAction(action, isExecutorError(completion.error)
                               ? telephonyError(VelmoraTelephonyError::actionTimedOut())
                               : completion.error);
        return;
    }
    // The command succeeded, so the engine has changed although the action is cancelled or already
    // complete. If the call was unmuted at admission and the late action muted it, the value to
    // restore is false.
    if ((token && token->cancellationRequested()) || action->isComplete()) {
        const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
        const QUuid actionId = action->uuid();
        const bool restore = record.muted;
        // Uses a new token, since the old one may already carry the cancellation request. The
        // operation gets the action's ID and the map of newest mute actions, so it can tell
        // whether a later mute has taken over.
        executor->submit(record.lifecycleGeneration, admissionEpoch, std::make_shared<VelmoraSipCommandToken>(),
                         compensationOperation(record, actionId, restore, &VelmoraCallCoordinator::latestMuteActionIds_,
                                               &SipEngine::setMuted),
                         [weak, record, actionId, restore](const VelmoraSipCommandExecutor::Completion &c) {
                             if (const auto self = weak.lock())
                                 self->completeMuteCompensation(c, record, actionId, restore);
                         });
        // The action is closed as timed out without waiting for the compensation, whose result
        // only affects the call's record.
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    // The call may have ended while the engine worked, so the result is applied only to a matching
    // stored record, and listeners get that updated copy.
    std::optional<VelmoraCallRecord> updated;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        updated = applyMuteResult(guard.held(), record, *action);
    }
    if (!updated) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // Listeners hear of the new state before the call system is told that the action succeeded.
    postCallChanged(*updated);
    fulfillAction(action);
}

// Writes just the muted field into the stored record, so other changes made since admission
// survive. Returns a copy, or none when the call is gone or its UUID or generation differs.
std::optional<VelmoraCallRecord> VelmoraCallCoordinator::applyMuteResult(const VelmoraLockHeld &,
                                                                         const VelmoraCallRecord &record,
                                                                         const callsystem::SetMutedCallAction &action)
{
    const auto it = calls_.find(record.callId);
    if (it == calls_.end() || it->second.uuid != record.uuid ||
        it->second.lifecycleGeneration != record.lifecycleGeneration)
        return std::nullopt;
    it->second.muted = action.isMuted();
    return it->second;
}

// Brings the stored record in line after the engine was put back. If the compensation failed, the
// record is left alone and no change is announced.
void VelmoraCallCoordinator::completeMuteCompensation(const VelmoraSipCommandExecutor::Completion &completion,
                                                      const VelmoraCallRecord &record, const QUuid &actionId,
                                                      bool restoredMuted)
{
    requireMainThread("completeMuteCompensation(_:record:actionId:restoredMuted:)");
    if (completion.error)
        return;
    std::optional<VelmoraCallRecord> restored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        restored = applyCompensatedMute(guard.held(), record, actionId, restoredMuted);
    }
    // The extra reason lets listeners tell this change from an ordinary mute. Nothing is posted
    // when a newer action or another incarnation has taken over.
    if (restored)
        postCallChanged(*restored, QStringLiteral("callkit-timeout-compensated"));
}

std::optional<VelmoraCallRecord> VelmoraCallCoordinator::applyCompensatedMute(const VelmoraLockHeld &,
                                                                              const VelmoraCallRecord &record,
                                                                              const QUuid &actionId, bool muted)
{
    // The newest action is looked up again under the lock, because another mute may have arrived
    // while the compensation ran. If action A was late and B is now the newest for the call, A's
    // compensation returns none and B's state stands.
    const auto latest = latestMuteActionIds_.find(record.callId);
    const auto it = calls_.find(record.callId);
    if (latest == latestMuteActionIds_.end() || latest->second != actionId || it == calls_.end() ||
        it->second.lifecycleGeneration != record.lifecycleGeneration)
        return std::nullopt;
    it->second.muted = muted;
    return it->second;
}

// Follows the same path as the mute, but the completion gets neither token nor epoch: tones
// already sent cannot be taken back, so there is no compensation to submit.
void VelmoraCallCoordinator::performDTMFAction(const std::shared_ptr<callsystem::PlayDTMFCallAction> &action)
{
    requireMainThread("provider(_:perform: CXPlayDTMFCallAction)");
    const std::optional<Admitted> admitted = admitCallAction(*this, action);
    if (!admitted)
        return;
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    admitted->executor->submit(admitted->record.lifecycleGeneration, admitted->epoch, admitted->token,
                               dtmfCommandOperation(admitted->record, *action),
                               [weak, record = admitted->record, executor = admitted->executor,
                                action](const VelmoraSipCommandExecutor::Completion &c) {
                                   if (const auto self = weak.lock())
                                       self->completeDTMFCommand(c, record, executor, action);
                               });
}

// The digits are copied into the operation for the same reason as the mute state: it may run after
// the action reference is gone.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::dtmfCommandOperation(
    const VelmoraCallRecord &record, const callsystem::PlayDTMFCallAction &action)
{
    return [callId = record.callId, digits = action.digits()](SipEngine &engine) { engine.sendDTMF(digits, callId); };
}

void VelmoraCallCoordinator::completeDTMFCommand(const VelmoraSipCommandExecutor::Completion &completion,
                                                 const VelmoraCallRecord &record,
                                                 const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                 const std::shared_ptr<callsystem::PlayDTMFCallAction> &action)
{
    requireMainThread("completeDTMFCommand(_:record:executor:action:)");
    // Unlike the mute there is no later step that compares the stored record, so isCurrent is
    // asked here. As this comes before the error test, a failed command on an ended call is
    // reported as callNotFound.
    if (completion.generation != record.lifecycleGeneration || !executor || commandExecutor() != executor ||
        !isCurrent(record)) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    if (completion.error) {
        // Same mapping as for the mute: an executor error becomes a timeout, while an engine error
        // keeps its own value.
        failAction(action, isExecutorError(completion.error)
                               ? telephonyError(VelmoraTelephonyError::actionTimedOut())
                               : completion.error);
        return;
    }
    // Sent digits leave no trace in the call's record, so nothing is stored or announced before
    // the action is fulfilled.
    fulfillAction(action);
}

}  // namespace velmora::telephony
