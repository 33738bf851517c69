// The SIP side of an incoming call announced before its INVITE is bound to it: the claim of
// the INVITE (submitted again on every pass until the INVITE is there), the refusal of a bound
// INVITE whose call went away or was declined, and the wait, with registration requests, until
// the engine reports the call as incoming. One run per lifecycle generation; later requests
// join it.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/clock.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"
#include "telephony/coordinator/coordinator_utilities.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>

namespace velmora::telephony {

using coordinator::errorDescription;
using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// The engine's answer to a claim while no INVITE carries the linked id yet.
constexpr std::int32_t kNoInviteYet = 2;

// The token is checked on both sides of the sleep, so a cancel made during it is noticed when the
// interval has passed, not at once. The cast drops fractions of a millisecond: 1,500,000 ns sleeps
// for 1 ms.
QCoro::Task<void> sleepCancellable(std::chrono::nanoseconds interval, CancellationToken cancellation)
{
    cancellation.throwIfCancelled();
    co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
    cancellation.throwIfCancelled();
}

// The exception has to be rethrown to look at its type. Both the kind and the code must match; a
// different exception, or code 2 under another kind, gives false and so ends the wait. The pointer
// must not be null.
bool isNoInviteYet(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BaresipEngineError &e) {
        return e.kind() == BaresipEngineError::Kind::OperationFailed && e.code() == kNoInviteYet;
    } catch (...) {
    }
    return false;
}

// A call id can come back with a newer call or generation under it, so an id match alone does not
// prove that two records mean the same call.
bool sameIncarnation(const VelmoraCallRecord &a, const VelmoraCallRecord &b)
{
    return a.uuid == b.uuid && a.lifecycleGeneration == b.lifecycleGeneration;
}

// The coordinator for the next step of a run; a run whose coordinator is gone ends.
std::shared_ptr<VelmoraCallCoordinator> stillThere(const std::weak_ptr<VelmoraCallCoordinator> &weak)
{
    std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    if (!self)
        throw VelmoraTelephonyError::actionFailed();
    return self;
}

}  // namespace

// The closure owns copies of both ids, because it runs later on the executor and must not depend
// on the caller's record. An error thrown by the engine reaches whoever awaits the submitted
// command.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::claimIncomingOperation(const VelmoraCallRecord &record,
                                                                                   const QString &correlationId)
{
    return [callId = record.callId, correlationId](SipEngine &engine) {
        engine.claimIncomingCall(callId, correlationId);
    };
}

VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::rejectIncomingOperation(const VelmoraCallRecord &record)
{
    return [callId = record.callId](SipEngine &engine) { engine.reject(callId); };
}

// A stored call decides alone: if calls_ holds generation B under this id, a record of generation
// A is not current, even with a pending rejection for A. The rejections are consulted when no call
// is stored under the id, which is how a declined call that has left calls_ still counts.
bool VelmoraCallCoordinator::isCurrentOrRejecting(const VelmoraLockHeld &, const VelmoraCallRecord &record) const
{
    if (const auto it = calls_.find(record.callId); it != calls_.end())
        return sameIncarnation(it->second, record);
    const auto rejection = incomingRejections_.find(record.callId);
    return rejection != incomingRejections_.end() && sameIncarnation(rejection->second.record, record);
}

// The test and the insert share the caller's hold of the lock, so an id is not marked for a call
// removed in between. False tells the run that the call is gone.
bool VelmoraCallCoordinator::markWakeRegistration(const VelmoraLockHeld &held, const VelmoraCallRecord &record)
{
    if (!isCurrentOrRejecting(held, record))
        return false;
    wakeRegistrationCallIds_.insert(record.callId);
    return true;
}

// Stale ends the waiting run, waiting sends it round again and ready completes it. The order of
// the tests matters, since a later one assumes that the session and the call are still the run's
// own.
VelmoraCallCoordinator::IncomingSignallingReadiness VelmoraCallCoordinator::incomingSignallingReadiness(
    const VelmoraLockHeld &held, const VelmoraCallRecord &record,
    const std::shared_ptr<VelmoraSipCommandExecutor> &executor, const QUuid &admissionEpoch) const
{
    // The executor pointer alone is not enough: reopenCommandAdmission() keeps the same executor
    // but gives it a new epoch, and a run from before that must end.
    if (commandExecutor_ != executor || !commandAdmissionOpen_ || commandAdmissionEpoch_ != admissionEpoch)
        return IncomingSignallingReadiness::stale;
    if (!isCurrentOrRejecting(held, record))
        return IncomingSignallingReadiness::stale;
    // A declined call is not reported ready even if the engine has announced it. The run goes on
    // polling until the rejection is removed, after which a call that is not stored either turns
    // stale, or until the deadline.
    if (incomingRejections_.count(record.callId))
        return IncomingSignallingReadiness::waiting;
    if (sipReadyIncomingCallIds_.count(record.callId))
        return IncomingSignallingReadiness::ready;
    return IncomingSignallingReadiness::waiting;
}

// This signals the runs without waiting for them or removing their entries. A run stops at its
// next token check, and prepareIncomingSignalling() then erases what it stored.
void VelmoraCallCoordinator::cancelIncomingPreparations()
{
    requireMainThread("cancelIncomingPreparations()");
    for (const auto &[generation, token] : incomingPreparationCancellations_)
        token.cancel();
}

// The first request for a generation starts the run and later clears its entries; a request that
// finds an entry awaits the same task and gets the same result or exception. The correlation id of
// a joining request is not used.
QCoro::Task<void> VelmoraCallCoordinator::prepareIncomingSignalling(VelmoraCallRecord record, QString correlationId)
{
    requireMainThread("prepareIncomingSignalling(for:correlationId:)");
    const QUuid generation = record.lifecycleGeneration;
    if (const auto joined = incomingPreparationTasks_.find(generation); joined != incomingPreparationTasks_.end()) {
        // The task is copied out of the map because the request that started the run erases the
        // entry when it ends, possibly while this one is still waiting.
        const SharedTask<void> running = joined->second;
        QCoro::Task<void> waiting = running.result();
        co_await std::move(waiting);
        co_return;
    }

    // Nothing here touches the coordinator once the run is awaited, except through `weak`.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    const CancellationToken cancellation;
    const SharedTask<void> task = SharedTask<void>::start([weak, record, correlationId, cancellation]() {
        return runIncomingSignallingPreparation(weak, record, correlationId, cancellation);
    });
    incomingPreparationTasks_[generation] = task;
    // This copy of the token shares its state with the one the run holds, which is how
    // cancelIncomingPreparations() reaches the run.
    incomingPreparationCancellations_[generation] = cancellation;

    std::exception_ptr failure;
    try {
        QCoro::Task<void> waiting = task.result();
        co_await std::move(waiting);
    } catch (...) {
        // The exception is kept until the entries are erased. An entry left behind after a failure
        // would make a later request join the finished run instead of starting a new one.
        failure = std::current_exception();
    }
    if (const std::shared_ptr<VelmoraCallCoordinator> self = weak.lock()) {
        self->incomingPreparationTasks_.erase(generation);
        self->incomingPreparationCancellations_.erase(generation);
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The arguments are taken by value because the coroutine outlives the call that starts it. The
// preconditions are checked first (admission, engine, account, call); a failure there leaves
// directly, without the clean-up that follows the wait.
QCoro::Task<void> VelmoraCallCoordinator::runIncomingSignallingPreparation(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                           VelmoraCallRecord record,
                                                                           QString correlationId,
                                                                           CancellationToken cancellation)
{
    // The joining entry is stored before anything here can end the run.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));

    std::shared_ptr<VelmoraCallCoordinator> self = stillThere(weak);
    if (!self->receptionAllowed())
        throw VelmoraTelephonyError::incomingCallAdmissionClosed();
    logTelephony(QStringLiteral("incoming.signalling.prepare.start"));
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (!self->engine_ || !self->commandExecutor_)
            throw VelmoraTelephonyError::sipEngineUnavailable();
        executor = self->commandExecutor_;
    }
    // Executor and epoch are fixed here for the whole run. If an engine is installed or admission
    // reopened later, the run does not move to the new session but ends.
    const QUuid epoch = self->currentAdmissionEpoch();
    // The account's presence is what counts here; its value is not used. Stored data that cannot
    // be decoded throws from the load and ends the run with that error.
    if (!self->loadStoredAccount())
        throw VelmoraTelephonyError::accountNotConfigured();
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        if (!self->markWakeRegistration(guard.held(), record))
            throw VelmoraTelephonyError::callNotFound();
    }
    // The strong reference is dropped before the long wait, which may last until the signalling
    // deadline and must not keep the coordinator alive.
    self.reset();

    std::exception_ptr failure;
    try {
        QCoro::Task<void> waiting = waitForIncomingSignalling(weak, record, correlationId, executor, epoch, cancellation);
        co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    self = weak.lock();
    if (!self)
        std::rethrow_exception(failure);
    // This does nothing unless a rejection of the same generation is pending. If one is, its lease
    // ends now instead of being held until the deadline for an INVITE that nobody is waiting for
    // any more.
    self->finishIncomingRejection(record, VelmoraIncomingExecutionLease::FinishReason::preparationFailed);
    logTelephony(QStringLiteral("incoming.signalling.prepare.failed error=%1").arg(errorDescription(failure)),
                 log::Level::Error);
    {
        VelmoraCoordinatorLockGuard guard(self->lock_);
        // Takes back the mark made before the wait. A run that succeeds returns earlier and leaves
        // its id in the set.
        self->wakeRegistrationCallIds_.erase(record.callId);
    }
    std::rethrow_exception(failure);
}

// Called once the engine has taken the claim. A live call returns at once, a declined one is
// refused and returns normally, and a call that has gone is refused and then reported as not
// found.
QCoro::Task<void> VelmoraCallCoordinator::settleIncomingBinding(const VelmoraCallRecord &record,
                                                                const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                                const QUuid &epoch)
{
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The claim was awaited without the lock, so the session may have been replaced meanwhile;
        // a binding made in the old one must not be carried on.
        if (commandExecutor_ != executor || !commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
            throw VelmoraSipCommandExecutorError::closed();
    }
    logTelephony(QStringLiteral("incoming.signalling.binding.ready"));

    bool gone = false;
    bool declined = false;
    {
        // Both answers come from one hold of the lock, so they describe the same moment. The lock
        // is released before the refusal is submitted and awaited.
        VelmoraCoordinatorLockGuard guard(lock_);
        gone = !isCurrentOrRejecting(guard.held(), record);
        declined = !gone && hasPendingRejection(guard.held(), record);
    }
    if (!gone && !declined)
        co_return;
    // The bound INVITE of a call that went away, or that the user declined, is refused (486).
    QCoro::Task<void> refusal = executor->submit(record.lifecycleGeneration, epoch, rejectIncomingOperation(record));
    co_await std::move(refusal);
    // A declined call falls through here, and the loop then sees its pending rejection as waiting.
    // If the refusal itself fails, that error is thrown in place of this one.
    if (gone)
        throw VelmoraTelephonyError::callNotFound();
}

// Each pass claims if still needed, tests readiness, then the deadline, requests registration if
// due, and pauses. The coordinator is locked afresh after the awaits and released before the
// pause.
QCoro::Task<void> VelmoraCallCoordinator::waitForIncomingSignalling(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                                    VelmoraCallRecord record, QString correlationId,
                                                                    std::shared_ptr<VelmoraSipCommandExecutor> executor,
                                                                    QUuid epoch, CancellationToken cancellation)
{
    Clock now;
    CancellableSleep sleep;
    {
        const std::shared_ptr<VelmoraCallCoordinator> self = stillThere(weak);
        // Clock and sleep can be replaced through incomingSignallingTiming. The clock must use the
        // same scale as the record's signallingDeadline, as the two are compared directly.
        now = self->incomingSignallingTiming.now ? self->incomingSignallingTiming.now : Clock(clock::uptimeSeconds);
        sleep = self->incomingSignallingTiming.sleep ? self->incomingSignallingTiming.sleep
                                                     : CancellableSleep(sleepCancellable);
    }
    const double deadline = record.signallingDeadline;
    int attempt = 0;
    std::optional<double> nextRequestTime;
    std::optional<double> registeringLimit;
    bool claimed = false;

    for (bool firstPass = true;; firstPass = false) {
        cancellation.throwIfCancelled();

        // The INVITE of a call announced ahead of it may not be there yet: the claim is made
        // again on each pass until the engine takes it.
        if (!claimed) {
            std::exception_ptr claimFailure;
            try {
                QCoro::Task<void> claim =
                    executor->submit(record.lifecycleGeneration, epoch, claimIncomingOperation(record, correlationId));
                co_await std::move(claim);
            } catch (...) {
                claimFailure = std::current_exception();
            }
            // Only the "no INVITE yet" answer is worth another pass; any other claim error ends
            // the run.
            if (claimFailure && !isNoInviteYet(claimFailure))
                std::rethrow_exception(claimFailure);
            if (!claimFailure) {
                claimed = true;
                // The reference is held across the await because settleIncomingBinding() is a
                // member coroutine that goes on using the coordinator after it resumes.
                const std::shared_ptr<VelmoraCallCoordinator> self = stillThere(weak);
                QCoro::Task<void> binding = self->settleIncomingBinding(record, executor, epoch);
                co_await std::move(binding);
            }
        }

        std::shared_ptr<VelmoraCallCoordinator> self = stillThere(weak);
        IncomingSignallingReadiness readiness;
        QString registration;
        {
            VelmoraCoordinatorLockGuard guard(self->lock_);
            readiness = self->incomingSignallingReadiness(guard.held(), record, executor, epoch);
            registration = self->registrationStateValue_;
        }
        if (readiness == IncomingSignallingReadiness::stale)
            throw VelmoraTelephonyError::callNotFound();
        if (readiness == IncomingSignallingReadiness::ready) {
            logTelephony(QStringLiteral("incoming.signalling.ready"));
            co_return;
        }
        const double passTime = now();
        // Reaching the deadline counts as late: with a deadline of 100.0, a pass at 99.9 goes on
        // and one at 100.0 throws. The negated test also times out on NaN. Readiness is tested
        // first, so a call that became ready during the last pause still succeeds.
        if (!(passTime < deadline))
            throw VelmoraTelephonyError::actionTimedOut();

        bool request = firstPass;
        // The first pass requests registration whatever its state. Later ones do so after the
        // backoff, and then just for a failed or lost registration, or for one that has been
        // "registering" past its own limit. In any other state the loop simply waits for the call.
        if (!firstPass && nextRequestTime && passTime >= *nextRequestTime) {
            if (registration == QLatin1String("error") || registration == QLatin1String("disconnected"))
                request = true;
            else if (registration == QLatin1String("registering") && registeringLimit && passTime >= *registeringLimit)
                request = true;
        }
        if (request) {
            std::exception_ptr registerFailure;
            try {
                QCoro::Task<void> registering = self->register_(epoch);
                co_await std::move(registering);
            } catch (...) {
                registerFailure = std::current_exception();
            }
            // A transient failure keeps the run alive. The times below are set for it too, so the
            // next try waits for the backoff.
            if (registerFailure && !isTransientEngineError(registerFailure))
                std::rethrow_exception(registerFailure);
            // The clock is read again because the request was awaited; counting from passTime
            // would shorten the backoff by the time the request took.
            const double requested = now();
            // Attempts 0, 1, 2, 3, 4 use entries 0, 1, 2, 3, 3: from the fourth request on, the
            // last delay repeats. The table must therefore have at least four entries.
            nextRequestTime = requested + incomingRegistrationBackoff[std::min(attempt, 3)];
            registeringLimit = requested + incomingRegisteringLimit;
            ++attempt;
        }
        self.reset();

        QCoro::Task<void> pause = sleep(incomingSignallingPollInterval, cancellation);
        co_await std::move(pause);
    }
}

}  // namespace velmora::telephony
