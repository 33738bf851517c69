// The rejection of an unanswered incoming call: kept as pending, with a background lease, until
// the call's signalling deadline, so that its INVITE is refused with 486 even when it arrives
// after the decline; while it is pending the call's engine events only end it.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/clock.h"
#include "telephony/coordinator/coordinator_support.h"

#include <chrono>
#include <cmath>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// Rounding up keeps the work from running early: 0.0004 s becomes 1 ms, while -2 s becomes 0. NaN
// and infinity also become 0, so such an item is posted without delay.
void runOnMainAfter(double seconds, WorkItem item)
{
    const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
    MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// The id finds the entry and the generation confirms it, so a rejection of an earlier generation
// under the same id does not count.
bool VelmoraCallCoordinator::hasPendingRejection(const VelmoraLockHeld &, const VelmoraCallRecord &record) const
{
    const auto it = incomingRejections_.find(record.callId);
    return it != incomingRejections_.end() && it->second.record.lifecycleGeneration == record.lifecycleGeneration;
}

// The generation test keeps a late finish of an old lease from erasing the rejection of a newer
// call that took over the id.
void VelmoraCallCoordinator::removeIncomingRejection(const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const auto it = incomingRejections_.find(record.callId);
    if (it != incomingRejections_.end() && it->second.record.lifecycleGeneration == record.lifecycleGeneration)
        incomingRejections_.erase(it);
}

// A second decline of the same generation returns early and keeps the first lease. Otherwise the
// rejection is stored, its lease started and, if the engine has not reported the call yet, the
// signalling prepared.
void VelmoraCallCoordinator::beginIncomingRejection(const VelmoraCallRecord &record)
{
    requireMainThread("beginIncomingRejection(_:)");
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (hasPendingRejection(guard.held(), record))
            return;
    }
    const Clock now = incomingSignallingTiming.now ? incomingSignallingTiming.now : Clock(clock::uptimeSeconds);
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The callback holds the coordinator weakly: the coordinator owns the lease through
    // incomingRejections_, and a strong reference back would keep both alive.
    const std::shared_ptr<VelmoraIncomingExecutionLease> lease = VelmoraIncomingExecutionLease::make(
        record.signallingDeadline, now, injected.beginRejectionBackgroundTask, injected.endRejectionBackgroundTask,
        runOnMainAfter, [weak, record](VelmoraIncomingExecutionLease::FinishReason reason) {
            if (const auto self = weak.lock())
                self->incomingRejectionDidFinish(reason, record);
        });
    bool sipReady = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The entry is stored before the lease starts, because the lease may already be over when
        // start() returns, and its finish callback must find the entry to remove it.
        incomingRejections_[record.callId] = VelmoraPendingIncomingRejection{record, lease};
        sipReady = sipReadyIncomingCallIds_.count(record.callId) > 0;
    }
    logTelephony(QStringLiteral("incoming.rejection.started sipReady=%1").arg(boolText(sipReady)));
    lease->start();
    if (!lease->isActive())
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Read again because the call may have become ready while the lease was starting.
        sipReady = sipReadyIncomingCallIds_.count(record.callId) > 0;
    }
    // The task is not awaited. The coroutine carries on by itself with its own copies of the weak
    // pointer and the record.
    if (!sipReady)
        prepareSignallingForRejection(weak, record);
}

// Nobody awaits this coroutine, so an error is not passed on but turned into the end of the
// rejection.
QCoro::Task<void> VelmoraCallCoordinator::prepareSignallingForRejection(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                        VelmoraCallRecord record)
{
    std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    if (!self)
        co_return;
    const QString correlation = record.centralCallId.value_or(record.callId);
    bool failed = false;
    try {
        // The preparation holds the coordinator only while it acts; so does this wait.
        QCoro::Task<void> preparing = self->prepareIncomingSignalling(record, correlation);
        self.reset();
        co_await std::move(preparing);
    } catch (...) {
        failed = true;
    }
    self = weak.lock();
    // This covers preparations that fail before their wait begins. Where the run has already
    // finished the rejection, no entry is found and the call does nothing.
    if (failed && self)
        self->finishIncomingRejection(record, VelmoraIncomingExecutionLease::FinishReason::preparationFailed);
}

void VelmoraCallCoordinator::finishIncomingRejection(const VelmoraCallRecord &record,
                                                     VelmoraIncomingExecutionLease::FinishReason reason)
{
    requireMainThread("finishIncomingRejection(for:reason:)");
    std::shared_ptr<VelmoraIncomingExecutionLease> lease;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = incomingRejections_.find(record.callId);
            it != incomingRejections_.end() && it->second.record.lifecycleGeneration == record.lifecycleGeneration)
            lease = it->second.lease;
    }
    // The lease is finished after the lock is released, since its callback,
    // incomingRejectionDidFinish(), takes the same lock.
    if (lease)
        lease->finish(reason);
}

// Runs for whatever reason the lease ended. The entry is removed first, so network recovery and
// handover start with this rejection no longer pending, and outside the lock.
void VelmoraCallCoordinator::incomingRejectionDidFinish(VelmoraIncomingExecutionLease::FinishReason reason,
                                                        const VelmoraCallRecord &record)
{
    requireMainThread("incomingRejectionDidFinish(_:record:)");
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        removeIncomingRejection(guard.held(), record);
    }
    logTelephony(QStringLiteral("incoming.rejection.finished reason=%1")
                     .arg(VelmoraIncomingExecutionLease::rawValue(reason)));
    startNetworkRecovery();
    startActiveHandover();
}

}  // namespace velmora::telephony
