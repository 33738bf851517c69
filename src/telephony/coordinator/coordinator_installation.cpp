// Installing the SIP engine with the stored account, claiming the incoming calls already
// announced, registering on request, reopening admission and reporting start-up failures.
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/coordinator/coordinator_error_metadata.h"

#include "api/models/json.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "storage/keychain_error.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

bool isFinalState(const QString &state)
{
    return state == QLatin1String("ended") || state == QLatin1String("failed");
}

// Narrower than the test that selects calls for claiming in install(): an answered call is claimed
// but is not ringing, so it gets no ringing lease.
bool isRingingIncoming(const VelmoraCallRecord &record)
{
    return record.isVisibleToApp && record.direction == QLatin1String("incoming") &&
           (record.state == QLatin1String("incoming") || record.state == QLatin1String("ringing"));
}

// The installation's executor operation: the account (command 1), then each call's claim
// (command 7) with its central call id, or its call id, as the linked id.
VelmoraSipCommandExecutor::Operation registerOperation(std::optional<VelmoraSipAccount> account,
                                                       std::vector<VelmoraCallRecord> claiming)
{
    // Account and claims form one operation so that no other command comes between them. If
    // configure() throws, the claims are not made and the whole command fails.
    return [account = std::move(account), claiming = std::move(claiming)](SipEngine &engine) {
        if (account)
            engine.configure(*account);
        for (const VelmoraCallRecord &record : claiming)
            engine.claimIncomingCall(record.callId, record.centralCallId.value_or(record.callId));
    };
}

}  // namespace

// The order is: stop the work of the old session, publish the new engine, executor and epoch
// together, submit the account and claims, then restart the leases of the calls that still ring.
void VelmoraCallCoordinator::install(std::shared_ptr<SipEngine> engine, const std::optional<VelmoraSipAccount> &account)
{
    requireMainThread("install(engine:account:)");
    submitClearPathChangeFlags();

    std::vector<VelmoraOutgoingNetworkAttempt> attempts;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The attempts are collected under the lock but cancelled after it is released.
        attempts = cancelOutgoingNetworkAttempts(guard.held());
    }
    cancelAttempts(attempts);

    // The local copy keeps the lease alive while it finishes. Finishing may change the member, so
    // it is reset only if it still holds this lease; one stored meanwhile is kept.
    if (const std::shared_ptr<VelmoraIncomingExecutionLease> lease = networkRecoveryLease_) {
        lease->finish(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
        if (networkRecoveryLease_ == lease)
            networkRecoveryLease_.reset();
    }
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        networkRecoveryInFlight_.reset();
        activeHandoverInFlight_.reset();
        detachedCleanupIDs_.clear();
    }
    // Pending rejections are not carried into the new session: the claims below are built from
    // calls_ alone.
    finishRejectionLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);

    // The executor and the coordinator must hold the same epoch, as commands are submitted with
    // it. A new value also makes preparations from the previous session find themselves stale.
    const QUuid epoch = uuid::generate();
    auto executor = std::make_shared<VelmoraSipCommandExecutor>(engine, VelmoraSipCommandExecutor::commandQueueLabel,
                                                                epoch);
    std::shared_ptr<VelmoraSipCommandExecutor> previous;  // dropped after the lock; its queue finishes on its own
    {
        // All of these change in one hold, so a reader under the lock cannot see the new executor
        // with the old epoch or account.
        VelmoraCoordinatorLockGuard guard(lock_);
        engine_ = engine;
        previous = std::exchange(commandExecutor_, executor);
        appliedEngineAccount_ = account;
        commandAdmissionOpen_ = true;
        commandAdmissionEpoch_ = epoch;
    }
    previous.reset();
    // The engine gets a weak reference, so it does not keep the coordinator that owns it alive.
    if (engine)
        engine->setDelegate(std::weak_ptr<SipEngineDelegate>(shared_from_this()));
    submitSignallingPathUpdate(false);

    std::vector<VelmoraCallRecord> claiming;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        for (const auto &[callId, record] : calls_) {
            if (record.isVisibleToApp && record.direction == QLatin1String("incoming") && !isFinalState(record.state))
                claiming.push_back(record);
        }
    }
    // Calls are claimed even without an account; the command then skips configure(). With neither
    // account nor calls there is nothing to submit.
    if (account || !claiming.empty()) {
        const std::weak_ptr<VelmoraCallCoordinator> weakSelf = weak_from_this();
        const std::weak_ptr<SipEngine> weakEngine = engine;
        executor->submit(uuid::generate(), epoch, std::make_shared<VelmoraSipCommandToken>(),
                         registerOperation(account, claiming),
                         [weakSelf, weakEngine, account](const VelmoraSipCommandExecutor::Completion &completion) {
                             const auto self = weakSelf.lock();
                             const auto installed = weakEngine.lock();
                             // The result may arrive after another engine was installed. A failure
                             // of the earlier engine must not be reported against its successor,
                             // so it is dropped here.
                             if (!self || !installed || self->engine() != installed || completion.succeeded())
                                 return;
                             {
                                 VelmoraCoordinatorLockGuard guard(self->lock_);
                                 // The account was recorded as applied before the engine had
                                 // accepted it, and a failure takes that back. If a different
                                 // account has been recorded since, it is left as it is.
                                 if (self->appliedEngineAccount_ == account)
                                     self->appliedEngineAccount_.reset();
                             }
                             self->reportSipEngineStartupFailure(completion.error);
                         });
    }

    // Calls claimed here keep their ringing lease (with the deadline they had) and their
    // lifecycle checks, which finishing the leases above stopped.
    for (const VelmoraCallRecord &record : claiming) {
        // The list is a copy made before the submission, so each call is checked again: one that
        // ended or was replaced since then must not get a new lease.
        if (!isRingingIncoming(record) || !isCurrent(record))
            continue;
        startIncomingRingingLease(record);
        startIncomingLifecycleChecks(record);
    }
}

// A normal return means that the engine took the command, not that the registration succeeded: the
// state is left at "registering" here. Errors are thrown to the caller, and those of the command
// itself also set the state to "error" if the session is still the same.
QCoro::Task<void> VelmoraCallCoordinator::register_(std::optional<QUuid> expectedAdmissionEpoch)
{
    if (!receptionAllowed())
        throw VelmoraTelephonyError::incomingCallAdmissionClosed();
    if (!hasStoredAccount())
        throw VelmoraTelephonyError::accountNotConfigured();
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (!engine_ || !commandExecutor_)
            throw VelmoraTelephonyError::sipEngineUnavailable();
        executor = commandExecutor_;
    }
    const QUuid epoch = currentAdmissionEpoch();
    // A waiting preparation passes the epoch it began with. If the session has changed since, the
    // request is refused before the shown state is touched; without an expected epoch the current
    // one is used.
    if (expectedAdmissionEpoch && *expectedAdmissionEpoch != epoch)
        throw VelmoraSipCommandExecutorError::closed();
    // Set after all the checks, so that a request refused by them does not leave the state at
    // "registering".
    setRegistrationState(QStringLiteral("registering"), std::nullopt);

    std::exception_ptr failure;
    try {
        VelmoraSipCommandExecutor::Operation reregister = [](SipEngine &engine) {
            runEngineCommand(engine, &SipEngine::reregister);
        };
        co_await executor->submit(epoch, epoch, std::move(reregister));
        VelmoraCoordinatorLockGuard guard(lock_);
        // The lock is not held during the await, so the command may have succeeded in a session
        // that was closed or replaced meanwhile. That counts as a failure.
        if (commandExecutor_ != executor || !commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
            throw VelmoraSipCommandExecutorError::closed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    std::optional<Notification> post;
    {
        // One hold: sign-out cannot close admission between the test and the store.
        VelmoraCoordinatorLockGuard guard(lock_);
        // With a different epoch the state belongs to a newer session, and an old failure must not
        // overwrite it. The caller still gets the exception.
        if (commandAdmissionOpen_ && commandAdmissionEpoch_ == epoch)
            post = setRegistrationStateLocked(guard.held(), QStringLiteral("error"),
                                              QStringLiteral("register-command-failed"));
    }
    // Posted after the lock is released, so that receivers can call back into the coordinator.
    postNotification(post);
    std::rethrow_exception(failure);
}

void VelmoraCallCoordinator::runEngineCommand(SipEngine &engine, void (SipEngine::*command)())
{
    (engine.*command)();
}

// The epoch changes along with the flag, so a command or run that still holds the old one stays
// refused after admission opens again. The closed epoch is returned to the caller.
QUuid VelmoraCallCoordinator::closeCommandAdmission(const VelmoraLockHeld &)
{
    const QUuid previous = commandAdmissionEpoch_;
    commandAdmissionOpen_ = false;
    commandAdmissionEpoch_ = uuid::generate();
    return previous;
}

QUuid VelmoraCallCoordinator::reopenCommandAdmission(const std::shared_ptr<VelmoraSipCommandExecutor> &executor)
{
    const QUuid epoch = uuid::generate();
    // The executor learns the new epoch before the coordinator publishes it; in the other order, a
    // command could be submitted with an epoch the executor does not know yet.
    executor->reopenAdmission(epoch);
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        commandAdmissionEpoch_ = epoch;
        commandAdmissionOpen_ = true;
    }
    submitSignallingPathUpdate(false);
    return epoch;
}

// An empty result means that nothing is stored. Data that is not valid JSON, or is valid but not
// an object, such as an array, throws instead, so damaged data is not mistaken for a missing
// account.
std::optional<VelmoraSipAccount> VelmoraCallCoordinator::loadStoredAccount()
{
    const std::optional<QByteArray> data = keychain_->read(accountKey_);
    if (!data)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw json::DecodeError(QStringLiteral("$"), QStringLiteral("not a JSON object"));
    return VelmoraSipAccount::fromJson(document.object());
}

// Reads and parses the stored data on every call, and throws as loadStoredAccount() does when it
// cannot be decoded.
bool VelmoraCallCoordinator::hasStoredAccount()
{
    return loadStoredAccount().has_value();
}

void VelmoraCallCoordinator::finishRejectionLeases(VelmoraIncomingExecutionLease::FinishReason reason)
{
    requireMainThread("finishRejectionLeases(reason:)");
    std::vector<std::shared_ptr<VelmoraIncomingExecutionLease>> leases;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // The leases are copied out because finishing one leads to incomingRejectionDidFinish(),
        // which takes the lock and erases from this very map; finishing them inside the loop would
        // disturb the iteration.
        for (const auto &entry : incomingRejections_)
            leases.push_back(entry.second.lease);
    }
    for (const auto &lease : leases) {
        if (lease)
            lease->finish(reason);
    }
}

void VelmoraCallCoordinator::finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason reason)
{
    requireMainThread("finishRingingLeases(reason:)");
    std::vector<std::shared_ptr<VelmoraIncomingExecutionLease>> leases;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        for (const auto &entry : incomingRingingLeases_)
            leases.push_back(entry.second.lease);
    }
    for (const auto &lease : leases) {
        if (lease)
            lease->finish(reason);  // each lease's finish removes its own entry
    }
    // The lifecycle checks of all calls stop with the leases. install() starts them again for the
    // claimed calls that still ring.
    for (auto &entry : incomingLifecyclePolls_)
        entry.second.second.cancel();
    incomingLifecyclePolls_.clear();
    incomingLifecycleQueries_.clear();
}

// Engine errors supply their own cause. For others it is built from the error's identity: domain
// "net" with code 5 gives "sip-engine-startup-failed:net:5". The error must not be null.
QString VelmoraCallCoordinator::startupFailureCause(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BaresipEngineError &e) {
        return e.startupFailureCause();
    } catch (...) {
    }
    const VelmoraErrorIdentity identity = errorIdentity(error);
    return QStringLiteral("sip-engine-startup-failed:") + identity.domain + QLatin1Char(':') +
           QString::number(identity.code);
}

void VelmoraCallCoordinator::reportSipEngineStartupFailure(std::exception_ptr error)
{
    const QString cause = startupFailureCause(error);
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    // The error type is worked out now and captured as a value, so the recorded work does not need
    // the exception itself.
    diagnostics.record([&diagnostics, type = MobileDiagnostics::errorType(error)] {
        MobileDiagnostics::EventFields fields;
        fields.errorType = type;
        diagnostics.appendEvent(QStringLiteral("sip"), QStringLiteral("sip.startup_failed"), QStringLiteral("error"),
                                fields);
    });
    logTelephony(QStringLiteral("Native SIP engine startup failed: %1").arg(cause), log::Level::Error);
    setRegistrationState(QStringLiteral("error"), cause);
}

}  // namespace velmora::telephony
