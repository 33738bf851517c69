// A ringing incoming call: its lease, which keeps the ringing alive until the call's signalling
// deadline plus 30 s and fails a call still ringing then, and its lifecycle checks, a realtime
// watch of the call's scope and a poll every 2 s asking whether the attempt ended elsewhere.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QCoreApplication>

#include <chrono>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;
using FinishReason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

// Both state names count as ringing. Once a call is in any other state the lease may no longer
// fail it and the poll ends, so this test is repeated on the freshly read record before either
// acts.
bool isRingingIncoming(const VelmoraCallRecord &record)
{
    return record.isVisibleToApp && record.direction == QLatin1String("incoming") &&
           (record.state == QLatin1String("incoming") || record.state == QLatin1String("ringing"));
}

}  // namespace

// The lifecycle checks are started first and apply their own conditions, so they run even when a
// lease for this call id already exists and no second one is made.
void VelmoraCallCoordinator::startIncomingRingingLease(const VelmoraCallRecord &record)
{
    requireMainThread("startIncomingRingingLease(for:)");
    startIncomingLifecycleChecks(record);
    if (!isRingingIncoming(record) || !isCurrent(record))
        return;

    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // The finish handler keeps a copy of the record, which later tells it which generation the
    // lease belonged to. It holds the coordinator weakly because the coordinator stores the lease,
    // and a strong reference would keep both alive in a circle.
    auto lease = VelmoraIncomingExecutionLease::make(
        record.signallingDeadline + incomingRingingGraceSeconds, injected.ringingNow, injected.beginRingingBackgroundTask,
        injected.endRingingBackgroundTask, injected.scheduleRingingTimeout, [weak, record](FinishReason reason) {
            if (const auto coordinator = weak.lock())
                coordinator->incomingRingingLeaseDidFinish(reason, record);
        });
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // One lease per call id, whatever the generation, until the older one has finished.
        if (incomingRingingLeases_.count(record.callId))
            return;
        // Stored before start(): the finish handler looks for this entry, and a lease that
        // finished at once would otherwise find none and leave a stale entry behind, blocking
        // later leases for the call id.
        incomingRingingLeases_[record.callId] = VelmoraPendingIncomingRinging{record, lease};
    }
    // Called without the lock, because the finish handler takes lock_ itself.
    lease->start();
}

// Clears the lease and then decides whether its end also ends the call. The entry is erased first,
// so a repeated finish of the same lease finds nothing and returns early.
void VelmoraCallCoordinator::incomingRingingLeaseDidFinish(FinishReason reason, const VelmoraCallRecord &record)
{
    requireMainThread("incomingRingingLeaseDidFinish(_:record:)");
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = incomingRingingLeases_.find(record.callId);
        if (it == incomingRingingLeases_.end() || it->second.record.lifecycleGeneration != record.lifecycleGeneration)
            return;
        incomingRingingLeases_.erase(it);
    }
    logTelephony(QStringLiteral("incoming.ringing.lease-ended reason=%1").arg(VelmoraIncomingExecutionLease::rawValue(reason)));

    // A reached deadline always expires the call. The system ending or refusing the background
    // time does so only while the app is in the background: with systemExpired in the foreground
    // the lease is gone but the call goes on ringing. Without an applicationIsBackground function
    // the app counts as being in the foreground.
    const bool expires = reason == FinishReason::deadline ||
                         ((reason == FinishReason::systemExpired || reason == FinishReason::unavailable) &&
                          injected.applicationIsBackground && injected.applicationIsBackground());
    if (!expires)
        return;
    // The record passed in dates from the start of the lease. The stored one is read again because
    // the call may have been answered, removed or replaced by a new generation since then, and
    // must not be failed in those cases.
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(record.callId); it != calls_.end())
            stored = it->second;
    }
    if (!stored || stored->lifecycleGeneration != record.lifecycleGeneration || !isRingingIncoming(*stored))
        return;
    const QString cause = QStringLiteral("incoming-ringing-expired");
    // A function set in incomingLifecycleFlows takes the place of the coordinator's own method.
    if (incomingLifecycleFlows.failIncomingCall)
        incomingLifecycleFlows.failIncomingCall(*stored, cause);
    else
        failIncomingCall(*stored, cause);
}

// Stops the checks even if there is no lease. The lease is copied out under the lock and finished
// after it, since its handler locks again; a lease of another generation under the same call id is
// left alone.
void VelmoraCallCoordinator::finishIncomingRinging(const VelmoraCallRecord &record, FinishReason reason)
{
    requireMainThread("finishIncomingRinging(for:reason:)");
    stopIncomingLifecycleChecks(record);
    std::shared_ptr<VelmoraIncomingExecutionLease> lease;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = incomingRingingLeases_.find(record.callId);
            it != incomingRingingLeases_.end() && it->second.record.lifecycleGeneration == record.lifecycleGeneration)
            lease = it->second.lease;
    }
    if (lease)
        lease->finish(reason);  // its finish handler removes the entry
}

// Without an injected terminal check nothing starts, not even the realtime watch.
// incomingLifecyclePolls_ is used without lock_, so it has to stay on the main thread.
void VelmoraCallCoordinator::startIncomingLifecycleChecks(const VelmoraCallRecord &record)
{
    requireMainThread("startIncomingLifecycleChecks(for:)");
    if (!injected.checkIncomingTerminal || !isRingingIncoming(record) || !isCurrent(record))
        return;
    // One poll per generation; a repeated start returns here and so does not register a second
    // realtime watch either.
    if (incomingLifecyclePolls_.count(record.lifecycleGeneration))
        return;
    if (injected.watchIncomingRealtime)
        injected.watchIncomingRealtime(VelmoraIncomingCallIdentity::of(record), record.to, record.lifecycleGeneration);

    // The id tells this poll from a later one of the same generation, so that a poll ending late
    // does not remove its successor's entry.
    const QUuid pollId = uuid::generate();
    const CancellationToken cancellation;
    // The map and the running poll hold copies of the same token, which is how a stop reaches the
    // poll.
    incomingLifecyclePolls_[record.lifecycleGeneration] = {pollId, cancellation};
    // Started on a later turn: a poll that ended at once would otherwise run before its entry
    // was stored.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    startSoon(QCoreApplication::instance(), [weak, record, pollId, cancellation] {
        return runIncomingLifecyclePoll(weak, record, pollId, cancellation);
    });
}

void VelmoraCallCoordinator::stopIncomingLifecycleChecks(const VelmoraCallRecord &record)
{
    requireMainThread("stopIncomingLifecycleChecks(for:)");
    if (injected.unwatchIncomingRealtime)
        injected.unwatchIncomingRealtime(record.lifecycleGeneration);
    if (const auto poll = incomingLifecyclePolls_.find(record.lifecycleGeneration);
        poll != incomingLifecyclePolls_.end()) {
        // The token is copied out first, because erasing the entry destroys the one stored in it.
        const CancellationToken cancellation = poll->second.second;
        incomingLifecyclePolls_.erase(poll);
        cancellation.cancel();
    }
    // The query's waiters find it gone and answer false; its closure runs to its end unheard.
    incomingLifecycleQueries_.erase(record.lifecycleGeneration);
}

// One round of the poll: it checks the call, asks once whether the attempt ended elsewhere, and
// schedules the next round unless there is a reason to stop. The coordinator is kept alive during
// a round, also across the await, but only weakly referenced between rounds.
QCoro::Task<void> VelmoraCallCoordinator::runIncomingLifecyclePoll(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                   VelmoraCallRecord record, QUuid pollId,
                                                                   CancellationToken cancellation)
{
    const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    if (!self)
        co_return;
    const auto end = [&self, &record, &pollId] {
        // A newer poll of the generation keeps its entry.
        if (const auto it = self->incomingLifecyclePolls_.find(record.lifecycleGeneration);
            it != self->incomingLifecyclePolls_.end() && it->second.first == pollId)
            self->incomingLifecyclePolls_.erase(it);
    };
    if (cancellation.isCancelled() || !self->isCurrent(record)) {
        end();
        co_return;
    }
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (const auto it = self->calls_.find(record.callId); it != self->calls_.end())
            stored = it->second;
    }
    // The same limit as the lease's deadline, so polling does not outlast the time the call is
    // allowed to ring.
    if (!stored || !isRingingIncoming(*stored) ||
        self->injected.ringingNow() >= record.signallingDeadline + incomingRingingGraceSeconds) {
        end();
        co_return;
    }

    bool confirmed = false;
    bool unavailable = false;
    bool stopped = false;
    // Cancellation ends the poll, while any other exception only marks this round as unavailable.
    // A passing failure of the query therefore does not stop the polling.
    try {
        QCoro::Task<bool> check = self->confirmIncomingTerminal(record, cancellation);
        confirmed = co_await std::move(check);
    } catch (const CancellationError &) {
        stopped = true;
    } catch (...) {
        unavailable = true;
    }
    // The token is checked again because a stop may have come during the await without the query
    // throwing.
    if (confirmed || stopped || cancellation.isCancelled()) {
        end();
        co_return;
    }
    if (unavailable)
        logTelephony(QStringLiteral("incoming.lifecycle.check-unavailable"));

    // The next round takes over the same poll id and token, so the map entry stays valid between
    // rounds and a stop still reaches it.
    WorkItem next([weak, record, pollId, cancellation] {
        // A stop cancels the token: the round that runs then only ends.
        runIncomingLifecyclePoll(weak, record, pollId, cancellation);
    });
    if (self->scheduleIncomingLifecyclePoll) {
        self->scheduleIncomingLifecyclePoll(incomingLifecyclePollInterval, next);
    } else {
        // The interval is in seconds, so 2 becomes 2000 ms. The delay starts after the query has
        // ended, so the time from one query to the next is longer by the query's own duration.
        const auto delay = std::chrono::milliseconds(static_cast<std::int64_t>(incomingLifecyclePollInterval * 1000));
        MainQueue::postAfter(delay, [next] { next.perform(); });
    }
}

}  // namespace velmora::telephony
