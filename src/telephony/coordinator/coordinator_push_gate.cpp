// The PushKit completion gate: a reported VoIP push's completion waits for the call's INVITE,
// for the call to leave ringing, or for its 30 s to pass. The gate keeps nothing of its own; it
// lives in its scheduled re-checks, which read the call table and the SIP-ready set.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/clock.h"
#include "telephony/coordinator/coordinator_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::telephony {

using coordinator::logTelephony;

// The deadline and each later check read the same injected clock, so their values can be compared
// directly.
VelmoraCallCoordinator::Clock VelmoraCallCoordinator::defaultPushKitCompletionNow()
{
    return [] { return clock::uptimeSeconds(); };
}

VelmoraCallCoordinator::Schedule VelmoraCallCoordinator::defaultPushKitCompletionSchedule()
{
    return [](double seconds, WorkItem item) {
        // Rounding up keeps a re-check from firing early: 1.2345 s becomes 1235 ms. Negative
        // delays become 0, and so do infinite or NaN ones, which could not be converted to an
        // integer safely.
        const double ms = std::isfinite(seconds) ? std::max(0.0, std::ceil(seconds * 1000.0)) : 0.0;
        MainQueue::postAfter(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [item] { item.perform(); });
    };
}

// Decides from the two tables alone and changes nothing; the lock argument shows that the caller
// holds the lock. Readiness is tested first, so a call in the ready set counts as ready even after
// the deadline.
VelmoraCallCoordinator::PushKitGateOutcome
VelmoraCallCoordinator::pushKitGateOutcome(const VelmoraLockHeld &, const QString &callId, bool beforeDeadline) const
{
    if (sipReadyIncomingCallIds_.count(callId) != 0)
        return PushKitGateOutcome::ready;
    const auto it = calls_.find(callId);
    // Any state but "ended" and "failed" keeps the gate waiting. The same call gives wait before
    // the deadline and timedOut from then on.
    if (it != calls_.end() && it->second.direction == QLatin1String("incoming") &&
        it->second.state != QLatin1String("ended") && it->second.state != QLatin1String("failed"))
        return beforeDeadline ? PushKitGateOutcome::wait : PushKitGateOutcome::timedOut;
    // Reached when the call is no longer in the table, has ended or failed, or is not incoming.
    return PushKitGateOutcome::finished;
}

// One pass of the gate. Each pass either runs the completion once or schedules exactly one further
// pass, so the completion is neither lost nor repeated.
void VelmoraCallCoordinator::checkPushKitCompletion(const std::weak_ptr<VelmoraCallCoordinator> &weak,
                                                    const QString &callId, double deadline,
                                                    std::function<void()> completion)
{
    const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    // The completion still has to run when the coordinator is gone, because nobody else would
    // release the push.
    if (!self) {
        completion();
        return;
    }
    // The comparison is strict: with a deadline of 130, a check at 129.9 may still wait, while one
    // at 130 times out.
    const bool beforeDeadline = self->pushKitCompletionNow() < deadline;
    PushKitGateOutcome outcome;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        outcome = self->pushKitGateOutcome(guard.held(), callId, beforeDeadline);
    }
    switch (outcome) {
    case PushKitGateOutcome::ready:
        logTelephony(QStringLiteral("pushkit.completion.sip-ready"));
        completion();
        return;
    case PushKitGateOutcome::finished:
        logTelephony(QStringLiteral("pushkit.completion.lifecycle-finished"));
        completion();
        return;
    case PushKitGateOutcome::wait:
        // The next pass gets the original deadline, so repeated checks do not prolong the wait. It
        // holds the coordinator weakly and so does not keep it alive.
        self->schedulePushKitCompletionCheck(pushKitCompletionRecheck,
                                             WorkItem([weak, callId, deadline, completion = std::move(completion)] {
                                                 checkPushKitCompletion(weak, callId, deadline, completion);
                                             }));
        return;
    case PushKitGateOutcome::timedOut:
        break;
    }
    logTelephony(QStringLiteral("pushkit.completion.sip-timeout"), log::Level::Error);
    // The lock was released after the decision, so the call is looked up again. If it has gone
    // meanwhile, only the completion is left to run.
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (const auto it = self->calls_.find(callId); it != self->calls_.end())
            record = it->second;
    }
    // The call is failed before the completion runs, so this work is started while the push is
    // still held open.
    if (record)
        self->failIncomingCall(*record, QStringLiteral("incoming-sip-timeout"));
    completion();
}

void VelmoraCallCoordinator::holdPushKitCompletion(const QString &callId, const VelmoraIncomingCallIdentity &,
                                                   std::function<void()> completion)
{
    // Fixed before any hop to the main thread, so time spent in the queue counts: asked at uptime
    // 100 with a 30 s limit, the gate closes at 130.
    const double deadline = pushKitCompletionNow() + pushKitCompletionTimeout;
    std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // On the main thread the first check runs at once, so the completion may be called before this
    // method returns.
    if (MainQueue::isMainThread()) {
        checkPushKitCompletion(weak, callId, deadline, std::move(completion));
        return;
    }
    MainQueue::post([weak = std::move(weak), callId, deadline, completion = std::move(completion)] {
        checkPushKitCompletion(weak, callId, deadline, completion);
    });
}

}  // namespace velmora::telephony
