// The direct hold command: when the call system already shows the wanted hold state, the
// coordinator sends the engine's hold command itself under the call's reservation, waits 5 s
// for the state and, when the command or the wait fails, puts the engine back and waits up to
// 45 s for that before answering. Also the wait for the media of a state already reached. The
// waits hold the coordinator weakly; gone, the caller gets actionFailed.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

namespace {

// The values are nanoseconds: 5'000'000'000 is 5 s and 45'000'000'000 is 45 s.
constexpr std::chrono::nanoseconds kDirectHoldWait{5'000'000'000};
constexpr std::chrono::nanoseconds kDirectHoldRestoreWait{45'000'000'000};
constexpr std::chrono::nanoseconds kHoldMediaReadinessWait{5'000'000'000};

std::exception_ptr coordinatorGone()
{
    return std::make_exception_ptr(VelmoraTelephonyError::actionFailed());
}

}  // namespace

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::directHoldOperation(const QString &callId, bool held)
{
    // The id and the flag are copied into the operation, which runs on after this method's
    // arguments have gone.
    return [callId, held](SipEngine &engine) { engine.setHeld(held, callId); };
}

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::restoreHoldOperation(const VelmoraCallRecord &record,
                                                                                  bool held)
{
    return directHoldOperation(record.callId, held);
}

QCoro::Task<void> VelmoraCallCoordinator::awaitHoldState(std::weak_ptr<VelmoraCallCoordinator> weak, QString callId,
                                                         bool held, std::chrono::nanoseconds timeout)
{
    // The wait itself keeps only a weak reference between its checks.
    QCoro::Task<void> wait = [&] {
        // The strong reference ends with the lambda, before the co_await below, so the coordinator
        // can be destroyed while the wait is suspended. Capturing by reference works because the
        // lambda is called on the spot.
        const auto self = weak.lock();
        // A coordinator that is already gone surfaces as an exception at the caller's co_await,
        // like a failed wait.
        if (!self)
            throw VelmoraTelephonyError::callNotFound();
        return self->waitForHoldState(callId, held, timeout, {}, self->holdStateSleep_);
    }();
    co_await wait;
}

void VelmoraCallCoordinator::finishHoldReservation(const VelmoraCallRecord &record, const QUuid &reservationId,
                                                   bool held)
{
    bool release = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The state is judged under the lock, but the release follows outside it. If the call
        // exists and has not settled, the reservation stays and is noted as left, so that the hold
        // is not treated as finished.
        release = isHoldSettledOrGone(guard.held(), record, held);
    }
    if (release)
        releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
    else
        noteHoldReservationLeft(record.callId);
}

bool VelmoraCallCoordinator::isHoldSettled(const VelmoraLockHeld &, const VelmoraCallRecord &record, bool held) const
{
    const auto it = calls_.find(record.callId);
    // Settled takes more than the hold flag: the media must be ready too, and the generation must
    // match. A call with locallyHeld equal to held but holdMediaReady false is still in
    // transition.
    return it != calls_.end() && it->second.lifecycleGeneration == record.lifecycleGeneration &&
           it->second.locallyHeld == held && it->second.holdMediaReady;
}

bool VelmoraCallCoordinator::isHoldSettledOrGone(const VelmoraLockHeld &proof, const VelmoraCallRecord &record,
                                                 bool held) const
{
    const auto it = calls_.find(record.callId);
    // A call that is gone or replaced can no longer reach the state, so waiting for it would keep
    // the reservation for nothing.
    if (it == calls_.end() || it->second.lifecycleGeneration != record.lifecycleGeneration)
        return true;
    return isHoldSettled(proof, record, held);
}

void VelmoraCallCoordinator::completeDirectHoldCommand(const std::weak_ptr<VelmoraCallCoordinator> &weak,
                                                       const VelmoraSipCommandExecutor::Completion &outcome,
                                                       const VelmoraCallRecord &record, const QUuid &reservationId,
                                                       const QUuid &admissionEpoch,
                                                       const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                       bool held, const ErrorCompletion &completion)
{
    const auto self = weak.lock();
    if (!self) {
        completion(coordinatorGone());
        return;
    }
    const std::shared_ptr<VelmoraSipCommandExecutor> current = self->commandExecutor();
    // A result from another generation, a replaced executor or a call no longer current is not
    // acted upon. The reservation is released before the caller hears of it, under its own id and
    // generation.
    if (outcome.generation != record.lifecycleGeneration || !current || current != executor ||
        !self->isCurrent(record)) {
        self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
        completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // The returned task is not awaited: a QCoro task runs on by itself, and the coroutine takes
    // its arguments by value, so they outlast this method.
    finishDirectHoldCommand(weak, record, reservationId, admissionEpoch, executor, outcome.error, held, completion);
}

QCoro::Task<void> VelmoraCallCoordinator::finishDirectHoldCommand(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                  VelmoraCallRecord record, QUuid reservationId,
                                                                  QUuid admissionEpoch,
                                                                  std::shared_ptr<VelmoraSipCommandExecutor> executor,
                                                                  std::exception_ptr commandError, bool held,
                                                                  ErrorCompletion completion)
{
    std::exception_ptr error = commandError;
    // A failed command skips the wait for the state and goes directly to the restore below.
    if (!error) {
        try {
            // named first: g++ 12 destroys a temporary inside co_await twice
            std::weak_ptr<VelmoraCallCoordinator> waiter = weak;
            QString callId = record.callId;
            co_await awaitHoldState(std::move(waiter), std::move(callId), held, kDirectHoldWait);
        } catch (...) {
            error = std::current_exception();
        }
        // The coordinator may have gone during the await, so it is locked again before it is
        // touched.
        const auto self = weak.lock();
        if (!self) {
            completion(coordinatorGone());
            co_return;
        }
        if (!error) {
            self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
            completion(nullptr);
            co_return;
        }
    }

    // The record is the caller's snapshot, and its locallyHeld is the state to return to. If held
    // is true and the snapshot says false, the restore sends setHeld with false.
    const bool restore = record.locallyHeld;
    bool ours = false;
    bool settled = false;
    {
        const auto self = weak.lock();
        if (!self) {
            completion(coordinatorGone());
            co_return;
        }
        VelmoraCoordinatorLockGuard guard(self->lock_);
        // The reservation must still have this id and generation; another one under the same
        // callId belongs to a different transition. The wanted state is turned round before the
        // restore command, so that the reservation matches what is now awaited.
        if (const auto it = self->holdTransitionReservations_.find(record.callId);
            it != self->holdTransitionReservations_.end() && it->second.id == reservationId &&
            it->second.lifecycleGeneration == record.lifecycleGeneration) {
            it->second.desiredHeld = restore;
            ours = true;
            settled = self->isHoldSettled(guard.held(), record, restore);
        }
    }
    // Without the reservation this command may not change the hold any more, so it only reports
    // its error.
    if (!ours) {
        completion(error);
        co_return;
    }
    // The call is already in the state to return to, with media ready, so no restore command is
    // needed.
    if (settled) {
        if (const auto self = weak.lock())
            self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
        completion(error);
        co_return;
    }

    try {
        VelmoraSipCommandExecutor::Operation operation = restoreHoldOperation(record, restore);
        const std::optional<QUuid> expected = admissionEpoch;
        // The restore goes through the original executor under the original admission epoch, so it
        // belongs to the same admission as the command it undoes.
        co_await executor->submit(record.lifecycleGeneration, expected, std::move(operation));
        std::weak_ptr<VelmoraCallCoordinator> waiter = weak;
        QString callId = record.callId;
        co_await awaitHoldState(std::move(waiter), std::move(callId), restore, kDirectHoldRestoreWait);
    } catch (...) {
        // the revert's own failure is not the caller's answer
    }
    if (const auto self = weak.lock())
        self->finishHoldReservation(record, reservationId, restore);
    // The caller gets the first error, and only after the restore has ended, so this answer can
    // come up to 45 s after the restore wait began.
    completion(error);
}

// No command is sent here: the state has been reached and only its media is awaited. A timeout is
// passed on as the error and starts no restore.
QCoro::Task<void> VelmoraCallCoordinator::waitForHoldMediaReadiness(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                    VelmoraCallRecord record, QUuid reservationId,
                                                                    bool held, ErrorCompletion completion)
{
    std::exception_ptr error;
    try {
        std::weak_ptr<VelmoraCallCoordinator> waiter = weak;
        QString callId = record.callId;
        co_await awaitHoldState(std::move(waiter), std::move(callId), held, kHoldMediaReadinessWait);
    } catch (...) {
        error = std::current_exception();
    }
    const auto self = weak.lock();
    if (!self) {
        completion(coordinatorGone());
        co_return;
    }
    // The reservation is dealt with before the completion runs, so code started from the
    // completion does not meet one that is about to be released.
    self->finishHoldReservation(record, reservationId, held);
    completion(error);
}

}  // namespace velmora::telephony
