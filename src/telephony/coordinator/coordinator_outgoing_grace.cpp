// The network grace of outgoing calls still being set up when the signalling path changes:
// 30 s from a change to an unavailable path, 10 s from a change while it is available (the
// deadline only moves earlier). When it runs out the engine fails the call (command 12), which
// closes its early dialog, and the call ends as failed.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/coordinator_support.h"
#include "telephony/coordinator/network_change_errors.h"

#include <QDateTime>

#include <algorithm>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;
using Reason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

constexpr double unavailableGraceSeconds = 30.0;
constexpr double availableGraceSeconds = 10.0;
// The engine's answer when the call is already established.
constexpr std::int32_t alreadyEstablishedCode = 37;

// Guards the whole grace: a call that leaves these two states is no longer armed, claimed or
// failed by it, even if its timer still fires.
bool isSettingUp(const VelmoraCallRecord &record)
{
    return record.state == QLatin1String("dialing") || record.state == QLatin1String("ringing");
}

bool isUp(const VelmoraCallRecord &record)
{
    return record.state == QLatin1String("active") || record.state == QLatin1String("held");
}

// Command 12's outcomes that leave the call alone: the guard refused, the executor cancelled
// it, or the call was already established.
bool isIgnoredCleanupError(const std::exception_ptr &error)
{
    // The error must not be null, since rethrowing a null exception_ptr is undefined; the caller
    // tests completion.error first. Types not listed here fall through to false and count as a
    // real failure.
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraNetworkRecoveryError &) {
        return true;
    } catch (const VelmoraOutgoingSetupError &) {
        return true;
    } catch (const VelmoraSipCommandExecutorError &e) {
        return e.kind() == VelmoraSipCommandExecutorError::Kind::cancelled;
    } catch (...) {
    }
    return false;
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BaresipEngineError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

double nowDate()
{
    // Seconds since the Unix epoch with the milliseconds as fraction: 1500 ms gives 1.5.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

// Copies the affected records under the lock, then arms them one by one, taking the lock again for
// each. Logging and scheduling happen between the locked sections, so the injected scheduler is
// not called with lock_ held.
void VelmoraCallCoordinator::beginOutgoingNetworkGrace(const VelmoraSignallingPath &path)
{
    requireMainThread("beginOutgoingNetworkGrace(path:)");
    std::vector<VelmoraCallRecord> settingUp;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (commandAdmissionOpen_) {
            for (const auto &entry : calls_) {
                if (entry.second.direction == QLatin1String("outgoing") && isSettingUp(entry.second))
                    settingUp.push_back(entry.second);
            }
        }
    }
    // Read once, so that calls hit by the same path change are measured from the same instant.
    const double now = injected.networkRecoveryNow();
    for (const VelmoraCallRecord &record : settingUp) {
        std::pair<double, std::optional<WorkItem>> armed;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            armed = armOutgoingNetworkAttempt(guard.held(), record, path.available, now);
        }
        if (!armed.second)
            continue;
        logTelephony(QStringLiteral("sip.network.outgoing-grace seconds=%1").arg(armed.first, 0, 'f', 6));
        injected.scheduleOutgoingNetworkTimeout(armed.first, *armed.second);
    }
}

// Needs lock_ held by the caller. Returns the delay and a new timer, or an empty timer when the
// running one stays valid. The attempt is edited as a copy and written back at the end, so an
// early return changes nothing.
std::pair<double, std::optional<WorkItem>> VelmoraCallCoordinator::armOutgoingNetworkAttempt(
    const VelmoraLockHeld &, const VelmoraCallRecord &record, bool pathAvailable, double now)
{
    VelmoraOutgoingNetworkAttempt attempt;
    if (const auto it = outgoingNetworkAttempts_.find(record.callId); it != outgoingNetworkAttempts_.end()) {
        attempt = it->second;
    } else {
        attempt.record = record;
        // Starts from the long grace even if the path is available; the step below then shortens
        // it. That way both cases share one comparison.
        attempt.deadline = now + unavailableGraceSeconds;
        attempt.timerID = uuid::generate();
    }
    // An attempt of another generation belongs to a different call. One that is expiring already
    // has its engine command under way, and a new timer would compete with it.
    if (attempt.record.lifecycleGeneration != record.lifecycleGeneration || attempt.expiring)
        return {0.0, std::nullopt};

    const double pulledIn = now + availableGraceSeconds;
    // The deadline moves in one direction, earlier. Path lost at 100 s: deadline 130. Path back at
    // 105 s: 115 is earlier, so the timer is rearmed for 10 s. Path back at 125 s instead: 135 is
    // later, so 130 stays.
    const double deadline = pathAvailable && pulledIn < attempt.deadline ? pulledIn : attempt.deadline;
    // The timeout is tested as well because a new attempt on an unavailable path has an unchanged
    // deadline but still needs its first timer.
    if (attempt.timeout && deadline == attempt.deadline)
        return {0.0, std::nullopt};

    if (attempt.timeout)
        attempt.timeout->cancel();
    // The new ID backs up the cancel above: if the old timer still fires, its timerID no longer
    // matches and claimOutgoingNetworkExpiry() turns it away.
    const QUuid timerID = uuid::generate();
    WorkItem timeout([weak = weak_from_this(), record, timerID] {
        if (const auto self = weak.lock())
            self->outgoingNetworkGraceDidExpire(record, timerID);
    });
    attempt.deadline = deadline;
    attempt.timerID = timerID;
    attempt.timeout = timeout;
    outgoingNetworkAttempts_[record.callId] = attempt;
    // Asks for a re-registration as well. It cannot start while this call is stored, and a renewed
    // ID outdates a recovery command queued before the change.
    networkRecoveryID_ = uuid::generate();
    // Clamped at zero, because a deadline that was kept may already have passed.
    return {std::max(deadline - now, 0.0), timeout};
}

// Claims the expiry under the lock, then submits the engine command without it. The claim hands
// back the epoch the command must carry and the cleanup ID that its completion removes.
void VelmoraCallCoordinator::outgoingNetworkGraceDidExpire(const VelmoraCallRecord &record, const QUuid &timerID)
{
    requireMainThread("outgoingNetworkGraceDidExpire(record:timerID:)");
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!executor)
        return;
    std::optional<std::pair<QUuid, QUuid>> claim;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        claim = claimOutgoingNetworkExpiry(guard.held(), record, timerID);
    }
    if (!claim)
        return;
    const auto [epoch, cleanupID] = *claim;
    // Taken before the submit, so the lease already covers the engine command and the steps that
    // follow it.
    makeCleanupLease(record);
    logTelephony(QStringLiteral("sip.network.outgoing-grace.expired"));

    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    const std::weak_ptr<VelmoraSipCommandExecutor> submittedTo = executor;
    const std::shared_ptr<VelmoraSipCommandToken> token = executor->submit(
        record.lifecycleGeneration, epoch, std::make_shared<VelmoraSipCommandToken>(),
        [weak, record, timerID, epoch](SipEngine &engine) {
            outgoingNetworkTimeoutOperation(weak, engine, record, timerID, epoch);
        },
        [weak, submittedTo, cleanupID, epoch, record](const VelmoraSipCommandExecutor::Completion &done) {
            if (const auto self = weak.lock())
                self->outgoingNetworkCleanupDidFinish(done, record, submittedTo.lock(), cleanupID, epoch);
        });
    // lock_ was free during the submit, so the attempt may have been settled or replaced since.
    // The token is stored just for the same timerID; cancelAttempts() uses it to cancel the
    // command.
    VelmoraCoordinatorLockGuard guard(lock_);
    if (const auto it = outgoingNetworkAttempts_.find(record.callId);
        it != outgoingNetworkAttempts_.end() && it->second.timerID == timerID)
        it->second.token = token;
}

// Needs lock_ held by the caller. Refuses a stale timer, an expiry already claimed, and a call
// that was replaced or is no longer being set up, so one attempt yields one cleanup command.
std::optional<std::pair<QUuid, QUuid>> VelmoraCallCoordinator::claimOutgoingNetworkExpiry(const VelmoraLockHeld &,
                                                                                          const VelmoraCallRecord &record,
                                                                                          const QUuid &timerID)
{
    if (!commandAdmissionOpen_)
        return std::nullopt;
    const auto it = outgoingNetworkAttempts_.find(record.callId);
    if (it == outgoingNetworkAttempts_.end() || it->second.timerID != timerID || it->second.expiring)
        return std::nullopt;
    const auto call = calls_.find(record.callId);
    if (call == calls_.end() || call->second.lifecycleGeneration != record.lifecycleGeneration ||
        !isSettingUp(call->second))
        return std::nullopt;
    it->second.expiring = true;
    const QUuid cleanupID = uuid::generate();
    // While this ID is in the set, startNetworkRecovery() holds back, so the re-registration does
    // not run alongside the cleanup. The completion takes it out again.
    detachedCleanupIDs_.insert(cleanupID);
    return std::make_pair(commandAdmissionEpoch_, cleanupID);
}

// Repeats the claim's tests when the command reaches its turn. The expiring flag is not consulted,
// since the claim itself has set it. If the call was answered while the command was queued, its
// state is "active" and the answer is false.
bool VelmoraCallCoordinator::outgoingNetworkTimeoutStillWanted(const VelmoraLockHeld &, const VelmoraCallRecord &record,
                                                               const QUuid &timerID, const QUuid &epoch) const
{
    if (!commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
        return false;
    const auto it = outgoingNetworkAttempts_.find(record.callId);
    if (it == outgoingNetworkAttempts_.end() || it->second.timerID != timerID)
        return false;
    const auto call = calls_.find(record.callId);
    return call != calls_.end() && call->second.lifecycleGeneration == record.lifecycleGeneration &&
           isSettingUp(call->second);
}

// Throws before touching the engine if the timeout is no longer wanted. The inner block releases
// both the lock and the strong pointer ahead of the engine call.
void VelmoraCallCoordinator::outgoingNetworkTimeoutOperation(const std::weak_ptr<VelmoraCallCoordinator> &weak,
                                                             SipEngine &engine, const VelmoraCallRecord &record,
                                                             const QUuid &timerID, const QUuid &epoch)
{
    {
        const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
        if (!self)
            throw VelmoraNetworkRecoveryError::deferred();
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (!self->outgoingNetworkTimeoutStillWanted(guard.held(), record, timerID, epoch))
            throw VelmoraNetworkRecoveryError::deferred();
    }
    try {
        engine.failOutgoingNetworkChange(record.callId);
    } catch (const BaresipEngineError &e) {
        // Turned into a separate error type so that isIgnoredCleanupError() recognises it: the far
        // end answered first, and the call has to survive. Other engine errors pass through
        // unchanged.
        if (e.kind() == BaresipEngineError::Kind::OperationFailed && e.code() == alreadyEstablishedCode)
            throw VelmoraOutgoingSetupError::alreadyEstablished();
        throw;
    }
}

// Three outcomes: success ends the call; a real failure also hangs it up and gives up on recovery
// and handover; an ignored error leaves the call alone. The last two lines run in each of these
// cases, as the cleanup that held the recovery back is done.
void VelmoraCallCoordinator::outgoingNetworkCleanupDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                                             const VelmoraCallRecord &record,
                                                             const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                             const QUuid &cleanupID, const QUuid &epoch)
{
    requireMainThread("outgoingNetworkCleanupDidFinish(_:record:)");
    const std::shared_ptr<VelmoraSipCommandExecutor> current = commandExecutor();
    if (!current || current != executor)
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Removed before the epoch test, so that a return on an outdated epoch does not leave an
        // ID behind that blocks later recoveries.
        detachedCleanupIDs_.erase(cleanupID);
        if (!commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
            return;
    }

    const bool failed = completion.error && !isIgnoredCleanupError(completion.error);
    if (!completion.error || failed) {
        if (failed) {
            // The engine's call, and with it the early dialog, may still be up: hang it up, or
            // the far end could answer a call that is no longer shown.
            const QString callId = record.callId;
            current->submit(record.lifecycleGeneration, epoch, std::make_shared<VelmoraSipCommandToken>(),
                            [callId](SipEngine &engine) { engine.hangUp(callId); },
                            [](const VelmoraSipCommandExecutor::Completion &done) {
                                if (done.error)
                                    logTelephony(QStringLiteral("sip.network.outgoing-cleanup.hangup-failed error=%1")
                                                     .arg(errorText(done.error)),
                                                 log::Level::Error);
                            });
            {
                VelmoraCoordinatorLockGuard guard(lock_);
                // With this ID cleared, the startNetworkRecovery() call at the end returns at
                // once, so the error state set below is not replaced by a new registering state.
                networkRecoveryID_.reset();
                changedIncomingPaths_.clear();
                activeHandoverID_.reset();
                changedActivePaths_.clear();
            }
            // The local pointer keeps the lease alive while its finish handler clears the member.
            if (const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_)
                lease->finish(Reason::sessionEnded);
            setRegistrationState(QStringLiteral("error"), QStringLiteral("outgoing-network-cleanup-failed"));
            logTelephony(QStringLiteral("sip.network.outgoing-cleanup.failed"), log::Level::Error);
        }
        // Looked up again because the record passed in dates from when the timer was armed. A call
        // that has since been established, ended or replaced is not reported as failed.
        std::optional<VelmoraCallRecord> stillSettingUp;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            if (const auto it = calls_.find(record.callId); it != calls_.end() &&
                                                            it->second.lifecycleGeneration == record.lifecycleGeneration &&
                                                            isSettingUp(it->second))
                stillSettingUp = it->second;
        }
        if (stillSettingUp) {
            provider_->reportCallEnded(stillSettingUp->uuid, nowDate(), CallEndedReason::failed);
            finish(record.callId, QStringLiteral("failed"), QStringLiteral("outgoing-network-change-timeout"));
        }
    }
    startNetworkRecovery();
    startActiveHandover();
}

// Ends the grace once an outgoing call is up. The attempt is taken out under the lock, and its
// timer and token are cancelled after the lock is released.
void VelmoraCallCoordinator::outgoingCallStateDidChange(const VelmoraCallRecord &record)
{
    requireMainThread("outgoingCallStateDidChange(_:)");
    if (!isUp(record))
        return;
    std::optional<VelmoraOutgoingNetworkAttempt> settled;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        settled = settleOutgoingNetworkAttempt(guard.held(), record);
    }
    if (!settled)
        return;
    std::vector<VelmoraOutgoingNetworkAttempt> cancelling{std::move(*settled)};
    cancelAttempts(cancelling);
}

// Needs lock_ held by the caller. Without an attempt of the same generation there was no path
// change to settle, and nothing is marked.
std::optional<VelmoraOutgoingNetworkAttempt> VelmoraCallCoordinator::settleOutgoingNetworkAttempt(
    const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const auto it = outgoingNetworkAttempts_.find(record.callId);
    if (it == outgoingNetworkAttempts_.end() || it->second.record.lifecycleGeneration != record.lifecycleGeneration)
        return std::nullopt;
    VelmoraOutgoingNetworkAttempt attempt = std::move(it->second);
    outgoingNetworkAttempts_.erase(it);
    // markCallsForPathChange() marks calls that are up at the time of the change, and this one was
    // still being set up. It is added now, with a new handover ID, so that the change it went
    // through is not lost.
    changedActivePaths_[record.callId] = record.lifecycleGeneration;
    activeHandoverID_ = uuid::generate();
    return attempt;
}

}  // namespace velmora::telephony
