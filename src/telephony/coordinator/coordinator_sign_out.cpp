// Sign-out and the device-offline cleanup: admission closed, every call ended with the engine,
// the account unregistered, the calls reported ended and the stored account deleted; a failure
// rolls back to an open admission and a new registration. Also the registration snapshot.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"
#include "telephony/coordinator/engine_cleanup.h"

#include <QDateTime>

namespace velmora::telephony {

using coordinator::requireMainThread;

namespace {

constexpr const char *kCleanupFailedCause = "logout-engine-cleanup-failed";

// Dividing by 1000.0 keeps the milliseconds as a fraction: 1500 ms gives 1.5 s.
double nowDate()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

// Shared by logout and prepareForProcessTermination. None means admission was closed already, so
// of two callers in a row only the first gets a batch to act on.
std::optional<VelmoraCallCoordinator::LogoutBatch> VelmoraCallCoordinator::closeAdmissionAndCollectCalls(
    const VelmoraLockHeld &held)
{
    if (!commandAdmissionOpen_)
        return std::nullopt;
    LogoutBatch batch;
    // The epoch and the call list come from the caller's single lock hold, so both describe the
    // same moment.
    batch.epoch = closeCommandAdmission(held);
    batch.calls.reserve(calls_.size());
    for (const auto &entry : calls_)
        batch.calls.push_back(entry.second);
    return batch;
}

// The termination variant: it ends the calls but does not unregister. The records are moved into
// the operation because it runs later, on the executor's queue.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::engineCleanupOperation(std::vector<VelmoraCallRecord> calls)
{
    return [calls = std::move(calls)](SipEngine &engine) {
        if (const std::exception_ptr failure = engine_cleanup::endCalls(engine, calls))
            std::rethrow_exception(failure);
    };
}

// Unregistering is attempted even when ending a call failed, so one stubborn call does not keep
// the account registered.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::logoutEngineOperation(std::vector<VelmoraCallRecord> calls)
{
    return [calls = std::move(calls)](SipEngine &engine) {
        const std::exception_ptr failure = engine_cleanup::endCalls(engine, calls);
        std::exception_ptr unregisterFailure;
        try {
            runEngineCommand(engine, &SipEngine::unregister);
        } catch (...) {
            // Held back instead of thrown at once, because a failure from the calls takes
            // precedence.
            unregisterFailure = std::current_exception();
        }
        // If a hang-up and the unregister both fail, the submitter sees the hang-up's exception
        // and the other one is dropped.
        if (failure)
            std::rethrow_exception(failure);
        if (unregisterFailure)
            std::rethrow_exception(unregisterFailure);
    };
}

// A failed re-registration ends in an error state, not in an exception, so logout can still
// rethrow the failure that brought it here. The executor is taken by value because the coroutine
// uses it again after suspending.
QCoro::Task<void> VelmoraCallCoordinator::rollBackLogout(std::shared_ptr<VelmoraSipCommandExecutor> executor)
{
    requireMainThread("rollBackLogout(executor:)");
    // Keeps the coordinator alive across the co_await below.
    [[maybe_unused]] const auto self = shared_from_this();
    // An installation that replaced the executor meanwhile opened admission on its own one;
    // reopening the old executor would leave the new one under a stale epoch.
    if (!executor || commandExecutor() != executor)
        co_return;
    // The new epoch also marks this rollback: after the wait it tells whether admission has been
    // closed or reopened by someone else.
    const QUuid epoch = reopenCommandAdmission(executor);
    // Admission stays reopened here, but no registration is attempted while reception is not
    // allowed.
    if (!receptionAllowed()) {
        setRegistrationState(QStringLiteral("error"), QStringLiteral("device-offline-cleanup-failed"));
        co_return;
    }
    setRegistrationState(QStringLiteral("registering"), std::nullopt);
    bool succeeded = true;
    try {
        VelmoraSipCommandExecutor::Operation reregister = [](SipEngine &engine) {
            runEngineCommand(engine, &SipEngine::reregister);
        };
        // The first argument is the generation, which cleanUpSip takes from a call record. No call
        // stands behind this command, so the epoch fills both places.
        co_await executor->submit(epoch, epoch, std::move(reregister));
    } catch (...) {
        succeeded = false;
    }
    std::optional<Notification> post;
    {
        // One hold: the test of admission and the store of the state.
        VelmoraCoordinatorLockGuard guard(lock_);
        // False when the executor was replaced, or admission closed or reopened, during the wait.
        // The registration state then belongs to that later change and is left alone.
        const bool current = commandExecutor_ == executor && commandAdmissionOpen_ && commandAdmissionEpoch_ == epoch;
        if (succeeded && current)
            co_return;
        if (current)
            post = setRegistrationStateLocked(guard.held(), QStringLiteral("error"),
                                              QStringLiteral("logout-rollback-register-failed"));
    }
    // Posted once the guard is gone; empty when the rollback was no longer current.
    postNotification(post);
}

QCoro::Task<void> VelmoraCallCoordinator::logout()
{
    requireMainThread("logout()");
    [[maybe_unused]] const auto self = shared_from_this();
    // Failures are parked here so that step 8 runs on success and on failure alike, before the
    // caller sees the exception.
    std::exception_ptr outcome;
    try {
        // 1. Outgoing network attempts and the network-change bookkeeping.
        std::vector<VelmoraOutgoingNetworkAttempt> attempts;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            // The attempts are taken out under the lock and cancelled after it is released.
            attempts = cancelOutgoingNetworkAttempts(guard.held());
        }
        cancelAttempts(attempts);

        // 2. The leases.
        if (const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_) {
            // finish calls the lease's owner back directly, which may already clear or replace the
            // member. That is why a local copy is used and the member is compared before it is
            // reset.
            lease->finish(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
            if (networkRecoveryLease_ == lease)
                networkRecoveryLease_.reset();
        }
        finishRejectionLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
        finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);

        std::shared_ptr<VelmoraSipCommandExecutor> executor;
        bool installed = false;
        bool admissionOpen = false;
        bool noCalls = false;
        bool accountApplied = false;
        {
            // One hold, so the five values that choose between steps 3, 4 and 5 belong together.
            VelmoraCoordinatorLockGuard guard(lock_);
            executor = commandExecutor_;
            installed = engine_ && commandExecutor_;
            admissionOpen = commandAdmissionOpen_;
            noCalls = calls_.empty();
            accountApplied = appliedEngineAccount_.has_value();
        }

        std::optional<LogoutBatch> batch;
        bool done = false;
        if (!installed) {
            // 3. Nothing to take down with an engine.
            if (!noCalls)
                throw VelmoraTelephonyError::sipEngineUnavailable();
            // With no engine and no calls, deleting the stored account is all that sign-out needs.
            // If this throws, the registration state stays as it was.
            keychain_->deleteItem(accountKey_);
            setRegistrationState(QStringLiteral("disconnected"), std::nullopt);
            done = true;
        } else if (!admissionOpen && noCalls && !accountApplied && !loadStoredAccount()) {
            // 4. Signed out already.
            setRegistrationState(QStringLiteral("disconnected"), std::nullopt);
            done = true;
        }

        if (!done) {
            // 5. Close admission.
            {
                VelmoraCoordinatorLockGuard guard(lock_);
                batch = closeAdmissionAndCollectCalls(guard.held());
            }
            // Reached when admission was closed already but a call, an applied account or a stored
            // account remains: sign-out fails instead of claiming to be done.
            if (!batch)
                throw VelmoraSipCommandExecutorError::closed();

            // 6. The last command: every call ended, then unregistered.
            std::exception_ptr failure;
            try {
                // The operation gets a copy of the calls, because the batch is read again below to
                // report or re-post each one.
                co_await executor->closeAndSubmitBarrier(uuid::generate(), batch->epoch,
                                                         logoutEngineOperation(batch->calls));
                // An executor replaced during the wait counts as a failure even though the command
                // succeeded. rollBackLogout then returns early, leaving the new executor
                // untouched.
                if (commandExecutor() != executor)
                    throw VelmoraTelephonyError::actionFailed();
            } catch (...) {
                // Only stored here: C++ does not allow co_await inside a catch handler, so the
                // rollback has to follow it.
                failure = std::current_exception();
            }

            // 7. Back on the main thread.
            if (failure) {
                co_await rollBackLogout(executor);
                for (const VelmoraCallRecord &record : batch->calls) {
                    std::optional<VelmoraCallRecord> current;
                    {
                        // The calls may have changed during the waits, so each is looked up
                        // afresh. Comparing the uuid as well skips a different call that now has
                        // the same callId, and the current record is posted, not the batch's copy.
                        VelmoraCoordinatorLockGuard guard(lock_);
                        const auto it = calls_.find(record.callId);
                        if (it != calls_.end() && it->second.uuid == record.uuid && it->second.isVisibleToApp)
                            current = it->second;
                    }
                    if (current)
                        postCallChanged(*current, QString::fromLatin1(kCleanupFailedCause));
                }
                std::rethrow_exception(failure);
            }
            // Reached only after the engine command succeeded, so a call is not reported ended
            // while the engine may still hold it.
            for (const VelmoraCallRecord &record : batch->calls) {
                engine_cleanup::reportSignedOut(*provider_, record, nowDate());
                finish(record.callId, QStringLiteral("ended"), QStringLiteral("logout"));
            }
            try {
                // Deleted after the engine is done, so a failed engine command leaves the account
                // stored. If the deletion itself fails, the account is registered again, but the
                // calls stay ended.
                keychain_->deleteItem(accountKey_);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                co_await rollBackLogout(executor);
                std::rethrow_exception(failure);
            }
            {
                VelmoraCoordinatorLockGuard guard(lock_);
                // Cleared only on full success; step 4 reads this value to recognise a finished
                // sign-out.
                appliedEngineAccount_.reset();
            }
            setRegistrationState(QStringLiteral("disconnected"), std::nullopt);
        }
    } catch (...) {
        outcome = std::current_exception();
    }
    // 8. Always last.
    failOutstandingActions(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
    if (outcome)
        std::rethrow_exception(outcome);
}

// The caller holds the lock, as the parameter shows. A pending network recovery overrides the
// stored state only while there are no calls: with a usable path it reads "registering", otherwise
// "disconnected".
QVariantMap VelmoraCallCoordinator::registrationSnapshot(const VelmoraLockHeld &) const
{
    if (networkRecoveryID_ && calls_.empty()) {
        const bool available = signallingPath_ && signallingPath_->available;
        return {{QStringLiteral("state"), available ? QStringLiteral("registering") : QStringLiteral("disconnected")},
                {QStringLiteral("cause"), QStringLiteral("network-recovery-pending")}};
    }
    QVariantMap snapshot{{QStringLiteral("state"), registrationStateValue_}};
    // Without a cause the key is absent, not null.
    if (registrationCause_)
        snapshot.insert(QStringLiteral("cause"), *registrationCause_);
    return snapshot;
}

}  // namespace velmora::telephony
