// Outgoing call start: the record, its call-system transaction, the dial command and its
// outcomes; the engine cleanup of a call whose action is already over.
#include "telephony/coordinator/call_coordinator.h"

#include "diagnostics/mobile_diagnostics.h"
#include "platform/clock.h"
#include "platform/uuid.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

namespace velmora::telephony {

using coordinator::requireMainThread;
using coordinator::telephonyError;
using coordinator::nowDate;
using coordinator::isExecutorError;

namespace {

constexpr double kSignallingWindowSeconds = 30.0;

void recordFailedCallState(const QString &callId)
{
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    diagnostics.record([&diagnostics, callId] { diagnostics.recordCallState(callId, QStringLiteral("failed")); });
}

}  // namespace

// A callId that is itself a UUID is used as it stands. Other text is hashed, so the same callId
// gives the same UUID whenever it is asked for. The null UUID in text form is treated like
// unparsable text and hashed too.
QUuid VelmoraCallCoordinator::callUUID(const QString &callId)
{
    const QUuid parsed = QUuid::fromString(callId);
    if (!parsed.isNull())
        return parsed;
    QByteArray digest = QCryptographicHash::hash(callId.toUtf8(), QCryptographicHash::Sha256).left(16);
    // Shapes the digest as an RFC 4122 UUID: the version nibble becomes 5 here and the next line
    // sets the variant bits. A byte 6 of 0xAB turns into 0x5B, and a byte 8 of 0xFF into 0xBF.
    digest[6] = static_cast<char>((static_cast<quint8>(digest[6]) & 0x0F) | 0x50);
    digest[8] = static_cast<char>((static_cast<quint8>(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

CallHandle VelmoraCallCoordinator::outgoingHandle(const QString &to)
{
    // An optional plus, then at least one digit, star or hash. "+4930*1" is a phone number, while
    // "alice", "+49 30" with its space and an empty string are Generic.
    static const QRegularExpression phoneNumber(QStringLiteral("^\\+?[0-9*#]+$"));
    CallHandle handle;
    handle.type = phoneNumber.match(to).hasMatch() ? CallHandle::Type::PhoneNumber : CallHandle::Type::Generic;
    handle.value = to;
    return handle;
}

// A refusal found here reaches the completion at once, with an empty ID and an error. Once the
// action is registered, the answer comes later through completeOutgoingStart().
void VelmoraCallCoordinator::start(const QString &callId, const QString &from, const QString &to,
                                   const std::optional<QString> &tenant, StartCompletion completion)
{
    requireMainThread("start(from:to:tenant:completion:)");
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    diagnostics.record([&diagnostics, callId] {
        MobileDiagnostics::EventFields fields;
        fields.callID = callId;
        diagnostics.appendEvent(QStringLiteral("call"), QStringLiteral("call.attempted"), QStringLiteral("info"), fields);
    });
    // Tested before a record exists, so there is nothing to take down on this path.
    if (!engine()) {
        recordFailedCallState(callId);
        completion(QString(), telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }

    VelmoraCallRecord record;
    // Counted on the uptime clock, so setting the wall clock does not move the deadline: a start
    // at uptime 500 s gives 530 s. startedAtISO below is wall-clock time in UTC.
    record.signallingDeadline = clock::uptimeSeconds() + kSignallingWindowSeconds;
    record.callId = callId;
    record.uuid = callUUID(callId);
    // The callId and the UUID derived from it can recur, so a fresh generation tells this call
    // from an earlier one. The command's completion is matched against it.
    record.lifecycleGeneration = uuid::generate();
    record.centralCallId.reset();
    record.state = QStringLiteral("dialing");
    record.direction = QStringLiteral("outgoing");
    record.from = from;
    record.to = to;
    record.displayName = to;
    record.tenantId = tenant;
    record.startedAtISO = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    record.isVisibleToApp = true;
    record.muted = false;
    record.speaker = false;
    record.answerRequested = false;
    record.locallyHeld = false;
    record.remotelyHeld = false;
    record.holdMediaReady = true;

    // The refusal is carried out of the locked block, so that the diagnostics and the caller's
    // completion run without lock_.
    std::exception_ptr refused;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (!commandAdmissionOpen_) {
            refused = std::make_exception_ptr(VelmoraSipCommandExecutorError::closed());
        } else if (calls_.count(callId)) {
            // A duplicate callId is refused and the call already stored under it stays untouched.
            refused = telephonyError(VelmoraTelephonyError::invalidArgument(QStringLiteral("call ID")));
        } else {
            // Both maps are filled under one lock, so another thread cannot find the UUID entry
            // without its record.
            calls_[callId] = record;
            callIdsByUUID_[record.uuid] = callId;
        }
    }
    if (refused) {
        recordFailedCallState(callId);
        completion(QString(), refused);
        return;
    }

    auto action = std::make_shared<callsystem::StartCallAction>(record.uuid, outgoingHandle(to));
    postCallChanged(record);

    // A weak pointer, so that a transaction still waiting for its answer does not keep the
    // coordinator alive.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    bool registered = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        registered = registerRequestedAction(guard.held(), action,
                                             [weak, callId, record, completion](std::exception_ptr error) {
                                                 completeOutgoingStart(weak, error, callId, record, completion);
                                             });
    }
    if (registered) {
        requestRegisteredTransaction(action);
        return;
    }
    // The record is already stored and announced at this point, so it has to be released before
    // the caller hears of the failure.
    recordFailedCallState(callId);
    releaseCallResources(callId, std::nullopt, CallEndedReason::failed);
    completion(QString(), std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
}

// Works from a weak pointer because the caller must get its answer even if the coordinator is
// gone. Releasing the call and posting the change are skipped in that case; the completion still
// runs.
void VelmoraCallCoordinator::completeOutgoingStart(const std::weak_ptr<VelmoraCallCoordinator> &weak,
                                                   std::exception_ptr error, const QString &callId,
                                                   const VelmoraCallRecord &record, const StartCompletion &completion)
{
    const auto self = weak.lock();
    if (error) {
        recordFailedCallState(callId);
        if (self)
            self->releaseCallResources(callId, std::nullopt, CallEndedReason::failed);
        if (completion)
            completion(QString(), error);
        return;
    }
    // The record as it was made at the start, whatever was posted since.
    if (self)
        self->postCallChanged(record);
    if (completion)
        completion(callId, nullptr);
}

void VelmoraCallCoordinator::performOutgoingStartAction(const std::shared_ptr<callsystem::StartCallAction> &action)
{
    requireMainThread("provider(_:perform: CXStartCallAction)");
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        record = recordForCallUUID(guard.held(), action->callUUID());
    }
    if (!record) {
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // The action ended before a dial was submitted, so the engine has nothing to hang up. Closing
    // the call in the call system and in the records is enough.
    if (action->isComplete()) {
        provider_->reportCallEnded(record->uuid, nowDate(), CallEndedReason::failed);
        finish(record->callId, QStringLiteral("failed"), QStringLiteral("callkit-timeout"));
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    // Without an epoch the dial is not submitted and the record is left as it is here.
    const std::optional<QUuid> epoch = admitAction(action);
    if (!epoch)
        return;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    bool hasEngine = false;
    {
        // Engine and executor are read under one lock, so both belong to the same moment; a
        // teardown between two separate reads could pair one with the absence of the other.
        VelmoraCoordinatorLockGuard guard(lock_);
        executor = commandExecutor_;
        hasEngine = static_cast<bool>(engine_);
    }
    if (!hasEngine || !executor) {
        finish(record->callId, QStringLiteral("failed"), QStringLiteral("engine-unavailable"));
        failAction(action, telephonyError(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    auto token = std::make_shared<VelmoraSipCommandToken>();
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Registered before the submit, so a cancellation that comes while the dial is queued
        // already finds the token. completeStartCommand() later reads the same token.
        registerActionToken(guard.held(), action, token);
    }
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    executor->submit(record->lifecycleGeneration, *epoch, token, dialCommandOperation(*record),
                     [weak, record = *record, executor, action, token](const VelmoraSipCommandExecutor::Completion &c) {
                         if (const auto self = weak.lock())
                             self->completeStartCommand(c, record, executor, action, token);
                     });
}

// Copies the two strings it needs, so the closure depends on neither the coordinator nor the
// record when it runs.
VelmoraSipCommandExecutor::Operation VelmoraCallCoordinator::dialCommandOperation(const VelmoraCallRecord &record)
{
    return [callId = record.callId, to = record.to](SipEngine &engine) { engine.dial(callId, to); };
}

void VelmoraCallCoordinator::completeStartCommand(const VelmoraSipCommandExecutor::Completion &completion,
                                                  const VelmoraCallRecord &record,
                                                  const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                  const std::shared_ptr<callsystem::StartCallAction> &action,
                                                  const std::shared_ptr<VelmoraSipCommandToken> &token)
{
    requireMainThread("completeStartCommand(_:record:executor:action:token:)");
    // A result from a replaced executor or for another generation says nothing reliable about this
    // call, so just the action is failed; record and engine are left alone.
    if (completion.generation != record.lifecycleGeneration || commandExecutor() != executor || !executor) {
        failAction(action, telephonyError(VelmoraTelephonyError::actionFailed()));
        return;
    }
    // An error of the executor itself is kept apart from one thrown by the engine: the action is
    // completed as timed out, and the call is not finished here.
    if (completion.error && isExecutorError(completion.error)) {
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    if (completion.error) {
        // finish() is given no more than a callId. Without this test, a late failure could end a
        // newer call stored under the same ID.
        if (isCurrent(record)) {
            provider_->reportCallEnded(record.uuid, nowDate(), CallEndedReason::failed);
            finish(record.callId, QStringLiteral("failed"), QStringLiteral("engine-failed"));
        }
        failAction(action, completion.error);
        return;
    }
    // The dial succeeded, but its action was cancelled or ended meanwhile. The engine now has a
    // call that nobody waits for, so it is hung up; the last argument, true, makes the call end as
    // failed.
    if ((token && token->cancellationRequested()) || action->isComplete()) {
        cleanUpEngineCall(record, false, QStringLiteral("callkit-timeout"), true);
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    // The record is no longer current, yet the engine did dial, so the hang-up is still needed.
    // completeEngineCleanup() then stops at its own isCurrent() test if that still holds.
    if (!isCurrent(record)) {
        cleanUpEngineCall(record, false, QStringLiteral("stale-start-cleanup"), false);
        failAction(action, telephonyError(VelmoraTelephonyError::callNotFound()));
        return;
    }
    provider_->reportOutgoingStartedConnecting(record.uuid, nowDate());
    // Asked a second time because the action may have ended while the provider was being told; a
    // finished action must not be fulfilled.
    if (action->isComplete()) {
        cleanUpEngineCall(record, false, QStringLiteral("callkit-timeout"), true);
        completeAction(action, telephonyError(VelmoraTelephonyError::actionTimedOut()));
        return;
    }
    action->fulfill();
    completeAction(action, nullptr);
}

// Posts the stored record rather than the one passed in, which may be a copy from before the
// command was submitted. If the call has gone, nothing is posted. The lock is released before
// posting.
void VelmoraCallCoordinator::postStoredCallChanged(const VelmoraCallRecord &record, const QString &cause)
{
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(record.callId); it != calls_.end() && it->second.uuid == record.uuid)
            stored = it->second;
    }
    if (stored)
        postCallChanged(*stored, cause);
}

// Asks the engine to end a call whose action is over. The record is not finished here; that waits
// for completeEngineCleanup(), so a call the engine could not end stays stored.
void VelmoraCallCoordinator::cleanUpEngineCall(const VelmoraCallRecord &record, bool rejectIfUnanswered,
                                               const QString &cause, bool reportFailure)
{
    requireMainThread("cleanUpEngineCall(_:rejectIfUnanswered:cause:reportFailure:)");
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    std::optional<QUuid> epoch;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // Executor and epoch are set together, so the test for a null executor below also covers
        // the dereference of epoch.
        if (engine_ && commandExecutor_ && commandAdmissionOpen_) {
            executor = commandExecutor_;
            epoch = commandAdmissionEpoch_;
        }
    }
    if (!executor) {
        postStoredCallChanged(record, QStringLiteral("engine-cleanup-failed"));
        return;
    }
    const bool reject = rejectIfUnanswered && record.direction == QLatin1String("incoming") &&
                        record.state == QLatin1String("incoming");
    // Begun before the submit, so that the rejection is already on the books when a failed command
    // has to finish it.
    if (reject)
        beginIncomingRejection(record);
    VelmoraSipCommandExecutor::Operation operation;
    if (rejectIfUnanswered)
        operation = [callId = record.callId](SipEngine &engine) { engine.reject(callId); };
    else
        operation = [callId = record.callId](SipEngine &engine) { engine.hangUp(callId); };
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    executor->submit(record.lifecycleGeneration, *epoch, std::make_shared<VelmoraSipCommandToken>(), std::move(operation),
                     [weak, record, executor, reportFailure, cause](const VelmoraSipCommandExecutor::Completion &c) {
                         if (const auto self = weak.lock())
                             self->completeEngineCleanup(c, record, executor, reportFailure, cause);
                     });
}

void VelmoraCallCoordinator::completeEngineCleanup(const VelmoraSipCommandExecutor::Completion &completion,
                                                   const VelmoraCallRecord &record,
                                                   const std::shared_ptr<VelmoraSipCommandExecutor> &executor,
                                                   bool reportFailure, const QString &cause)
{
    requireMainThread("completeEngineCleanup(_:record:executor:reportFailure:cause:)");
    if (completion.generation != record.lifecycleGeneration || !executor || commandExecutor() != executor)
        return;
    if (!completion.error) {
        if (!isCurrent(record))
            return;
        // reportFailure decides two things: true tells the provider and finishes the call as
        // "failed", false leaves the provider alone and finishes it as "ended".
        if (reportFailure)
            provider_->reportCallEnded(record.uuid, nowDate(), CallEndedReason::failed);
        finish(record.callId, reportFailure ? QStringLiteral("failed") : QStringLiteral("ended"), cause);
        return;
    }
    // The engine could not end the call. The rejection is closed as failed, and the record is kept
    // and posted again with a cause that says so.
    finishIncomingRejection(record, VelmoraIncomingExecutionLease::FinishReason::commandFailed);
    postStoredCallChanged(record, QStringLiteral("engine-cleanup-failed"));
}

}  // namespace velmora::telephony
