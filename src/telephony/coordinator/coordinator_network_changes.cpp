// Changes of the signalling path: the engine's path update, the marks a change leaves on the
// calls, the network recovery (a re-registration once the line is idle), the guarded engine
// command the recovery and the handover share, and the network cleanup lease.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/clock.h"
#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"
#include "telephony/coordinator/network_change_errors.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;
using Reason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

constexpr double cleanupLeaseSeconds = 10.0;

bool isRingingIncoming(const VelmoraCallRecord &record)
{
    return record.direction == QLatin1String("incoming") &&
           (record.state == QLatin1String("incoming") || record.state == QLatin1String("ringing"));
}

bool isUp(const VelmoraCallRecord &record)
{
    return record.state == QLatin1String("active") || record.state == QLatin1String("held");
}

void runOnMainAfter(double seconds, WorkItem item)
{
    // Rounds up to whole milliseconds so that the item is not scheduled early: 0.0004 s becomes 1
    // ms, not 0. A negative delay becomes 0, and so does NaN or infinity, which must not reach the
    // integer cast.
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
    MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
}

}  // namespace

// The first report has no previous path to compare with, so it counts as unchanged: the engine is
// told, but no call is marked and neither grace, recovery nor handover starts. A repeat of the
// stored path is treated the same way.
void VelmoraCallCoordinator::signallingPathDidChange(const VelmoraSignallingPath &path)
{
    requireMainThread("signallingPathDidChange(_:)");
    std::optional<VelmoraSignallingPath> previous;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        previous = signallingPath_;
        signallingPath_ = path;
    }
    const bool changed = previous && *previous != path;
    // Submitted before the recovery below, so the path update is handed over ahead of a
    // re-registration that depends on it.
    submitSignallingPathUpdate(changed);
    if (!changed)
        return;

    long pending = 0;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        pending = markCallsForPathChange(guard.held());
    }
    logTelephony(QStringLiteral("sip.network.path-changed online=%1 pending=%2")
                     .arg(path.available ? QStringLiteral("true") : QStringLiteral("false"))
                     .arg(pending));
    beginOutgoingNetworkGrace(path);
    // Does nothing while a call is still stored. networkRecoveryID_ stays set in that case, so a
    // later start can pick the recovery up.
    startNetworkRecovery();
    startActiveHandover();
}

// Needs lock_ held by the caller. A mark pairs the callId with its lifecycleGeneration, so it does
// not carry over to a later call under the same ID. The returned count covers ringing incoming
// calls, not the established ones marked for the handover.
long VelmoraCallCoordinator::markCallsForPathChange(const VelmoraLockHeld &)
{
    if (!commandAdmissionOpen_)
        return 0;
    long marked = 0;
    for (const auto &[callId, record] : calls_) {
        if (!isRingingIncoming(record) || !sipReadyIncomingCallIds_.count(callId))
            continue;
        changedIncomingPaths_[callId] = record.lifecycleGeneration;
        ++marked;
    }
    // A fresh ID also replaces one that is already pending. A recovery command queued for the
    // earlier path then fails its ID check, and its completion leaves the new request in place.
    if (marked > 0 || networkRecoveryID_)
        networkRecoveryID_ = uuid::generate();

    // Rebuilt from scratch at each change, so calls that are no longer up drop out;
    // changedIncomingPaths_ keeps its earlier marks.
    changedActivePaths_.clear();
    for (const auto &[callId, record] : calls_) {
        if (isUp(record))
            changedActivePaths_[callId] = record.lifecycleGeneration;
    }
    if (changedActivePaths_.empty())
        activeHandoverID_.reset();
    else
        activeHandoverID_ = uuid::generate();
    return marked;
}

void VelmoraCallCoordinator::signallingPathOperation(const std::weak_ptr<VelmoraCallCoordinator> &weak,
                                                     SipEngine &engine, bool pathChanged, const QUuid &epoch)
{
    bool available = false;
    {
        const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
        if (!self)
            throw VelmoraSipCommandExecutorError::cancelled();
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (!self->commandAdmissionOpen_ || self->commandAdmissionEpoch_ != epoch)
            throw VelmoraSipCommandExecutorError::cancelled();
        // Availability is read when the command runs, not when it was submitted. If the path goes
        // down and comes back before two queued updates run, both tell the engine true, while
        // pathChanged stays as captured.
        available = self->signallingPath_ && self->signallingPath_->available;
    }
    engine.updateNetworkPath(available, pathChanged);
}

// Tests the condition under lock_ when the command's turn comes, then runs the command with the
// lock released, so engine work does not hold up other users of the lock. A refusal is thrown as
// deferred, which networkRecoveryDidFinish() keeps apart from a failed command.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::guardedEngineCommand(GuardCondition condition,
                                                                                 std::function<void(SipEngine &)> command)
{
    return [weak = weak_from_this(), condition = std::move(condition), command = std::move(command)](SipEngine &engine) {
        bool wanted = false;
        {
            const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
            if (!self)
                throw VelmoraNetworkRecoveryError::deferred();
            VelmoraCoordinatorLockGuard guard(self->lock_);
            wanted = condition(*self, guard.held());
        }
        if (!wanted)
            throw VelmoraNetworkRecoveryError::deferred();
        command(engine);  // the engine throws operationFailed(57) when it has no context
    };
}

void VelmoraCallCoordinator::startNetworkRecovery()
{
    requireMainThread("startNetworkRecovery()");
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!executor)
        return;
    QUuid id;
    QUuid epoch;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // networkRecoveryInFlight_ bars a second submit until the completion clears it. A stored
        // call, a pending rejection or a detached cleanup postpones the re-registration without
        // dropping networkRecoveryID_.
        if (!networkRecoveryID_ || networkRecoveryInFlight_ || !signallingPath_ || !signallingPath_->available ||
            !commandAdmissionOpen_ || !calls_.empty() || !incomingRejections_.empty() || !detachedCleanupIDs_.empty())
            return;
        id = *networkRecoveryID_;
        networkRecoveryInFlight_ = id;
        epoch = commandAdmissionEpoch_;
    }
    setRegistrationState(QStringLiteral("registering"), QStringLiteral("network-recovery"));

    // The line can become busy while the command waits, for example through a new call, so the
    // conditions are tested again. The in-flight mark is left out because this command holds it
    // itself.
    GuardCondition condition = [id, epoch](VelmoraCallCoordinator &c, const VelmoraLockHeld &) {
        return c.networkRecoveryID_ == id && c.signallingPath_ && c.signallingPath_->available &&
               c.commandAdmissionOpen_ && c.commandAdmissionEpoch_ == epoch && c.calls_.empty() &&
               c.incomingRejections_.empty() && c.detachedCleanupIDs_.empty();
    };
    // Weak, so that the callback does not keep the executor alive. An expired one arrives as null
    // and fails the comparison in networkRecoveryDidFinish().
    const std::weak_ptr<VelmoraSipCommandExecutor> submittedTo = executor;
    executor->submit(id, epoch, std::make_shared<VelmoraSipCommandToken>(),
                     guardedEngineCommand(std::move(condition), [](SipEngine &engine) { engine.reregister(); }),
                     [weak = weak_from_this(), submittedTo, id, epoch](const VelmoraSipCommandExecutor::Completion &done) {
                         if (const auto self = weak.lock())
                             self->networkRecoveryDidFinish(done, submittedTo.lock(), id, epoch);
                     });
}

void VelmoraCallCoordinator::networkRecoveryDidFinish(const VelmoraSipCommandExecutor::Completion &completion,
                                                      const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                      const QUuid &id, const QUuid &epoch)
{
    requireMainThread("networkRecoveryDidFinish");
    const std::shared_ptr<VelmoraSipCommandExecutor> current = commandExecutor();
    if (!current || current != executor)
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (networkRecoveryInFlight_ == id)
            networkRecoveryInFlight_.reset();
        if (!commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
            return;
    }

    // A deferred command leaves networkRecoveryID_ set. Any other outcome uses the request up,
    // even a failure; otherwise the startNetworkRecovery() call at the end would resubmit a
    // failing registration over and over.
    if (!isNetworkRecoveryDeferred(completion.error)) {
        const bool failed = static_cast<bool>(completion.error);
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            if (networkRecoveryID_ == id)
                networkRecoveryID_.reset();
        }
        if (failed)
            setRegistrationState(QStringLiteral("error"), QStringLiteral("network-recovery-register-failed"));
        else
            logTelephony(QStringLiteral("sip.network.recovery.register-submitted"));
        bool noneWanted = false;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            noneWanted = !networkRecoveryID_;
        }
        // The lease stays open if a newer path change has renewed the ID. The local copy keeps the
        // object alive while its finish handler resets networkRecoveryLease_.
        if (const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_; noneWanted && lease)
            lease->finish(failed ? Reason::commandFailed : Reason::nativeEnded);
    }
    startNetworkRecovery();
}

void VelmoraCallCoordinator::makeCleanupLease(const VelmoraCallRecord &)
{
    requireMainThread("makeCleanupLease(for:)");
    // A lease that is already running is shared; a later cleanup does not extend its ten seconds.
    if (networkRecoveryLease_)
        return;
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    networkRecoveryLease_ = VelmoraIncomingExecutionLease::make(
        clock::uptimeSeconds() + cleanupLeaseSeconds, clock::uptimeSeconds, injected.beginRejectionBackgroundTask,
        injected.endRejectionBackgroundTask, runOnMainAfter, [weak](Reason reason) {
            const auto self = weak.lock();
            if (!self)
                return;
            self->networkRecoveryLease_.reset();
            logTelephony(QStringLiteral("sip.network.cleanup-lease.finished reason=%1")
                             .arg(VelmoraIncomingExecutionLease::rawValue(reason)));
        });
    // The member is set before start() because the finish handler clears it. The local pointer
    // keeps the lease alive should that handler run inside start().
    const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_;
    lease->start();
}

bool VelmoraCallCoordinator::hasIncomingPathChange(const VelmoraLockHeld &, const VelmoraCallRecord &record) const
{
    const auto it = changedIncomingPaths_.find(record.callId);
    return it != changedIncomingPaths_.end() && it->second == record.lifecycleGeneration;
}

}  // namespace velmora::telephony
