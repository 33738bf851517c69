// Helpers every coordinator concern uses: registration state, admission epoch, call snapshots
// and call-changed posts, finishing a call and releasing what is held for it.
#include "telephony/coordinator/call_coordinator.h"

#include "callsystem/call_system_error.h"
#include "diagnostics/mobile_diagnostics.h"
#include "telephony/coordinator/coordinator_support.h"

#include <vector>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

// The first parameter carries no data; it is the caller's proof that the lock is held. State and
// cause are compared together: "disconnected" without a cause stored twice gives false the second
// time, but the same state with a new cause counts as a change.
bool VelmoraCallCoordinator::storeRegistrationState(const VelmoraLockHeld &, const QString &state,
                                                    const std::optional<QString> &cause)
{
    if (state == registrationStateValue_ && cause == registrationCause_)
        return false;
    registrationStateValue_ = state;
    registrationCause_ = cause;
    return true;
}

// Returns the notification instead of posting it, because the lock is held here. The caller posts
// it after unlocking; an empty result means nothing changed.
std::optional<Notification> VelmoraCallCoordinator::setRegistrationStateLocked(const VelmoraLockHeld &held,
                                                                               const QString &state,
                                                                               const std::optional<QString> &cause)
{
    if (!storeRegistrationState(held, state, cause))
        return std::nullopt;
    QVariantMap userInfo{{QStringLiteral("state"), state}};
    // Without a cause the key is left out, so a receiver has to test for its presence.
    if (cause)
        userInfo.insert(QStringLiteral("cause"), *cause);
    return Notification{QString::fromLatin1(registrationChangedNotification), nullptr, userInfo};
}

void VelmoraCallCoordinator::setRegistrationState(const QString &state, const std::optional<QString> &cause)
{
    std::optional<Notification> post;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        post = setRegistrationStateLocked(guard.held(), state, cause);
    }
    // Posted after the guard's block has ended, so that an observer can call back into methods
    // that take lock_.
    postNotification(post);
}

void VelmoraCallCoordinator::postNotification(const std::optional<Notification> &notification)
{
    if (notification)
        NotificationCenter::defaultCenter().post(notification->name, notification->object, notification->userInfo);
}

// The epoch is only valid for the moment it is read. Code that awaits a command therefore passes
// it along and compares it again afterwards, as configure and attendedTransfer do. Throws closed()
// while admission is shut.
QUuid VelmoraCallCoordinator::currentAdmissionEpoch()
{
    VelmoraCoordinatorLockGuard guard(lock_);
    if (!commandAdmissionOpen_)
        throw VelmoraSipCommandExecutorError::closed();
    return commandAdmissionEpoch_;
}

// Builds the map from the given record alone and takes no lock; a caller passing a reference into
// calls_ must hold it. The cause is not part of the record and comes from the caller.
QVariantMap VelmoraCallCoordinator::callSnapshot(const VelmoraCallRecord &record, const std::optional<QString> &cause)
{
    QVariantMap snapshot{
        {QStringLiteral("callId"), record.callId},
        {QStringLiteral("state"), record.state},
        {QStringLiteral("direction"), record.direction},
        {QStringLiteral("from"), record.from},
        {QStringLiteral("to"), record.to},
        {QStringLiteral("startedAtIso"), record.startedAtISO},
        {QStringLiteral("muted"), record.muted},
        {QStringLiteral("speaker"), record.speaker},
        {QStringLiteral("answerRequested"), record.answerRequested},
        {QStringLiteral("locallyHeld"), record.locallyHeld},
        {QStringLiteral("remotelyHeld"), record.remotelyHeld},
        {QStringLiteral("holdMediaReady"), record.holdMediaReady},
    };
    // Optional values are left out when unset, not inserted as empty strings.
    if (record.centralCallId)
        snapshot.insert(QStringLiteral("centralCallId"), *record.centralCallId);
    if (record.displayName)
        snapshot.insert(QStringLiteral("displayName"), *record.displayName);
    if (record.tenantId)
        snapshot.insert(QStringLiteral("tenantId"), *record.tenantId);
    if (cause)
        snapshot.insert(QStringLiteral("cause"), *cause);
    return snapshot;
}

// Uses the record as passed and does not look it up, which lets finish announce a final state that
// was never stored. Calls not visible to the app produce neither a diagnostics entry nor a
// notification.
void VelmoraCallCoordinator::postCallChanged(const VelmoraCallRecord &record, const std::optional<QString> &cause)
{
    requireMainThread("postCallChanged(_:)");
    if (!record.isVisibleToApp)
        return;
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    const std::optional<qint64> sipStatus = MobileDiagnostics::sipStatus(cause);
    // Captures copies of the single fields, so the closure does not depend on how long the record
    // lives.
    diagnostics.record([&diagnostics, callId = record.callId, state = record.state,
                        centralCallId = record.centralCallId, sipStatus] {
        diagnostics.recordCallState(callId, state, centralCallId, sipStatus);
    });
    NotificationCenter::defaultCenter().post(QString::fromLatin1(callChangedNotification), nullptr,
                                             callSnapshot(record, cause));
}

// Announces the final state and then releases the call. An unknown call id is ignored, so
// finishing a call twice does no harm once the first run has removed it.
void VelmoraCallCoordinator::finish(const QString &callId, const QString &state, const std::optional<QString> &cause)
{
    requireMainThread("finish(_:state:cause:)");
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(callId); it != calls_.end())
            record = it->second;
    }
    if (!record)
        return;
    // Only the copy is changed. The stored record keeps its former state until
    // releaseCallResources erases it, so observers of the notification must rely on the snapshot
    // they are given.
    record->state = state;
    postCallChanged(*record, cause);
    // The uuid is passed along so that a different call stored under the same id in the meantime
    // is not released. Any state other than "failed" is reported as ended by the remote side.
    releaseCallResources(callId, record->uuid,
                         state == QLatin1String("failed") ? CallEndedReason::failed : CallEndedReason::remoteEnded);
}

// Works in two passes. The first stops what is still running for the call, without holding the
// lock during those calls; the second removes the record and its entries under one lock.
// Completions are answered last, after unlocking.
void VelmoraCallCoordinator::releaseCallResources(const QString &callId, const std::optional<QUuid> &expectedUUID,
                                                  CallEndedReason reason)
{
    requireMainThread("releaseCallResources(callId:)");
    // Taking VelmoraLockHeld makes callers show that they hold the lock. Without an expected uuid
    // any call with this id matches; with one, a call that has another uuid counts as not found.
    const auto matching = [&](const VelmoraLockHeld &) -> std::optional<VelmoraCallRecord> {
        const auto it = calls_.find(callId);
        if (it == calls_.end() || (expectedUUID && *expectedUUID != it->second.uuid))
            return std::nullopt;
        return it->second;
    };
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        record = matching(guard.held());
    }
    if (record) {
        MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
        // Reasons other than failed are all recorded as "ended".
        const QString state = reason == CallEndedReason::failed ? QStringLiteral("failed") : QStringLiteral("ended");
        diagnostics.record([&diagnostics, callId, state, centralCallId = record->centralCallId] {
            diagnostics.recordCallState(callId, state, centralCallId);
        });
        // Its ringing ends (checks, realtime watch, the lease of this generation), its pending
        // answer is given up, and its outgoing network attempt stops.
        finishIncomingRinging(*record, VelmoraIncomingExecutionLease::FinishReason::nativeEnded);
        abandonIncomingAnswerAttempt(*record, std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        std::optional<VelmoraOutgoingNetworkAttempt> outgoingAttempt;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            // The attempt is moved out and its entry erased under the lock, then cancelled outside
            // it, so whatever the cancelling sets off finds no entry left.
            if (const auto o = outgoingNetworkAttempts_.find(callId); o != outgoingNetworkAttempts_.end()) {
                outgoingAttempt = std::move(o->second);
                outgoingNetworkAttempts_.erase(o);
            }
        }
        if (outgoingAttempt) {
            if (outgoingAttempt->timeout)
                outgoingAttempt->timeout->cancel();
            if (outgoingAttempt->token)
                outgoingAttempt->token->cancel();
        }
    }

    std::optional<VelmoraCallRecord> removed;
    bool noCallLeft = false;
    std::vector<VelmoraPendingHoldConfirmation> holdConfirmations;
    std::vector<std::pair<std::shared_ptr<callsystem::Action>, std::function<void(std::exception_ptr)>>> holdActions;
    // The call is looked up again because the first pass gave up the lock several times. If it has
    // been removed or replaced since, nothing is erased here and none of the answers below are
    // sent.
    if (record) {
        VelmoraCoordinatorLockGuard guard(lock_);
        removed = matching(guard.held());
        if (removed) {
            const QUuid generation = removed->lifecycleGeneration;
            calls_.erase(callId);
            // Call id and generation must both match, so confirmations of another generation
            // survive. The key is the action's id, which is also the key of the four pendingAction
            // and pendingRequested maps cleared along with it.
            for (auto h = pendingHoldConfirmations_.begin(); h != pendingHoldConfirmations_.end();) {
                const VelmoraHoldActionConfirmationGate &gate = h->second.gate;
                if (gate.callId != callId || gate.lifecycleGeneration != generation) {
                    ++h;
                    continue;
                }
                // Action and completion are taken out before their entries are erased, as both are
                // still needed after the lock is released.
                std::shared_ptr<callsystem::Action> action;
                if (const auto t = pendingActionTokens_.find(h->first); t != pendingActionTokens_.end())
                    action = t->second.first;
                std::function<void(std::exception_ptr)> completion;
                if (const auto c = pendingActionCompletions_.find(h->first); c != pendingActionCompletions_.end()) {
                    completion = std::move(c->second);
                    pendingActionCompletions_.erase(c);
                }
                pendingActionTokens_.erase(h->first);
                pendingActionAdmissionEpochs_.erase(h->first);
                pendingRequestedActions_.erase(h->first);
                holdConfirmations.push_back(std::move(h->second));
                holdActions.emplace_back(std::move(action), std::move(completion));
                // erase returns the next iterator, which is why the loop header does not advance.
                h = pendingHoldConfirmations_.erase(h);
            }
            callIdsByUUID_.erase(removed->uuid);
            latestMuteActionIds_.erase(callId);
            latestHoldActionIds_.erase(callId);
            holdTransitionReservations_.erase(callId);
            sipReadyIncomingCallIds_.erase(callId);
            wakeRegistrationCallIds_.erase(callId);
            changedIncomingPaths_.erase(callId);
            // The report state belongs to the generation and is touched only if the uuid agrees.
            // With no report pending it is dropped; with pending at 1 or more it stays and notes
            // why the call was removed, keeping the first reason if one is already set.
            if (const auto s = incomingReportStates_.find(generation);
                s != incomingReportStates_.end() && s->second.callUUID == removed->uuid) {
                if (s->second.pending < 1)
                    incomingReportStates_.erase(s);
                else if (!s->second.removalReason)
                    s->second.removalReason = reason;
            }
            noCallLeft = calls_.empty();
        }
    }

    if (removed) {
        if (pendingAudioOutput_ && pendingAudioOutput_->first == callId)
            pendingAudioOutput_.reset();
        // The timeouts are cancelled before any completion is answered, so that they do not fire
        // for confirmations already taken out of the maps.
        for (VelmoraPendingHoldConfirmation &confirmation : holdConfirmations)
            confirmation.timeout.cancel();
        for (auto &[action, completion] : holdActions) {
            // Read before fail(), which may itself change whether the action is complete. An
            // action already complete gives actionTimedOut; one still open is failed and gives
            // callNotFound, as does a missing action.
            const bool wasComplete = action && action->isComplete();
            if (action && !wasComplete)
                action->fail();
            if (completion)
                completion(std::make_exception_ptr(wasComplete ? VelmoraTelephonyError::actionTimedOut()
                                                               : VelmoraTelephonyError::callNotFound()));
        }
        if (noCallLeft && hasAppliedAudioOutput_)
            hasAppliedAudioOutput_ = false;  // the preferred input and output go back with the audio routes
    }
    // Both run even if no call matched, since other calls may be waiting for recovery or handover.
    startNetworkRecovery();
    startActiveHandover();
}


}  // namespace velmora::telephony
