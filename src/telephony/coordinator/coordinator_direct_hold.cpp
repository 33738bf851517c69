// The direct hold command: when the call system already shows the wanted hold state, the
// coordinator sends the engine's hold command itself under the call's reservation, waits 5 s
// for the state and, when the command or the wait fails, puts the engine back and waits up to
// 45 s for that before answering. Also the wait for the media of a state already reached.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

namespace {

constexpr std::chrono::nanoseconds kDirectHoldWait{5'000'000'000};
constexpr std::chrono::nanoseconds kDirectHoldRestoreWait{45'000'000'000};
constexpr std::chrono::nanoseconds kHoldMediaReadinessWait{5'000'000'000};

}  // namespace

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::directHoldOperation(const QString &callId, bool held)
{
    return [callId, held](SipEngine &engine) { engine.setHeld(held, callId); };
}

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::restoreHoldOperation(const VelmoraCallRecord &record,
                                                                                  bool held)
{
    return directHoldOperation(record.callId, held);
}

bool VelmoraCallCoordinator::isHoldSettled(const VelmoraLockHeld &, const VelmoraCallRecord &record, bool held) const
{
    const auto it = calls_.find(record.callId);
    return it != calls_.end() && it->second.lifecycleGeneration == record.lifecycleGeneration &&
           it->second.locallyHeld == held && it->second.holdMediaReady;
}

bool VelmoraCallCoordinator::isHoldSettledOrGone(const VelmoraLockHeld &held_, const VelmoraCallRecord &record,
                                                 bool held) const
{
    const auto it = calls_.find(record.callId);
    if (it == calls_.end() || it->second.lifecycleGeneration != record.lifecycleGeneration)
        return true;
    return isHoldSettled(held_, record, held);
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
        completion(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        return;
    }
    const std::shared_ptr<VelmoraSipCommandExecutor> current = self->commandExecutor();
    if (outcome.generation != record.lifecycleGeneration || !current || current != executor ||
        !self->isCurrent(record)) {
        self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
        completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        return;
    }
    finishDirectHoldCommand(weak, record, reservationId, admissionEpoch, executor, outcome.error, held, completion);
}

QCoro::Task<void> VelmoraCallCoordinator::finishDirectHoldCommand(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                  VelmoraCallRecord record, QUuid reservationId,
                                                                  QUuid admissionEpoch,
                                                                  std::shared_ptr<VelmoraSipCommandExecutor> executor,
                                                                  std::exception_ptr commandError, bool held,
                                                                  ErrorCompletion completion)
{
    // Kept for the waits: they read the coordinator's records.
    const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    if (!self) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        co_return;
    }
    std::exception_ptr error = commandError;
    if (!error) {
        try {
            QString callId = record.callId;  // moved in: g++ 12 destroys a temporary inside co_await twice
            co_await self->waitForHoldState(std::move(callId), held, kDirectHoldWait, {}, self->holdStateSleep_);
        } catch (...) {
            error = std::current_exception();
        }
        if (!error) {
            self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
            completion(nullptr);
            co_return;
        }
    }

    const bool restore = record.locallyHeld;
    bool ours = false;
    bool settled = false;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (const auto it = self->holdTransitionReservations_.find(record.callId);
            it != self->holdTransitionReservations_.end() && it->second.id == reservationId &&
            it->second.lifecycleGeneration == record.lifecycleGeneration) {
            it->second.desiredHeld = restore;
            ours = true;
            settled = self->isHoldSettled(guard.held(), record, restore);
        }
    }
    if (!ours) {
        completion(error);
        co_return;
    }
    if (settled) {
        self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
        completion(error);
        co_return;
    }

    try {
        VelmoraSipCommandExecutor::Operation operation = restoreHoldOperation(record, restore);
        const std::optional<QUuid> expected = admissionEpoch;
        co_await executor->submit(record.lifecycleGeneration, expected, std::move(operation));
        QString callId = record.callId;
        co_await self->waitForHoldState(std::move(callId), restore, kDirectHoldRestoreWait, {}, self->holdStateSleep_);
    } catch (...) {
        // the revert's own failure is not the caller's answer
    }
    bool release = false;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        release = self->isHoldSettledOrGone(guard.held(), record, restore);
    }
    if (release)
        self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
    else
        self->noteHoldReservationLeft(record.callId);
    completion(error);
}

QCoro::Task<void> VelmoraCallCoordinator::waitForHoldMediaReadiness(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                    VelmoraCallRecord record, QUuid reservationId,
                                                                    bool held, ErrorCompletion completion)
{
    const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    if (!self) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        co_return;
    }
    std::exception_ptr error;
    try {
        QString callId = record.callId;
        co_await self->waitForHoldState(std::move(callId), held, kHoldMediaReadinessWait, {}, self->holdStateSleep_);
    } catch (...) {
        error = std::current_exception();
    }
    bool release = false;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        release = self->isHoldSettledOrGone(guard.held(), record, held);
    }
    if (release)
        self->releaseHoldTransitionReservation(record.callId, reservationId, record.lifecycleGeneration);
    else
        self->noteHoldReservationLeft(record.callId);
    completion(error);
}

}  // namespace velmora::telephony
