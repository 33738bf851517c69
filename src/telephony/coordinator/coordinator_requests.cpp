// The coordinator's face towards the phone controller: call and audio-output snapshots, applying
// a SIP account, and the requests to end, hold, resume, send tones and transfer.
#include "telephony/coordinator/call_coordinator.h"

#include "audio/audio_devices.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>

#include <algorithm>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// Equals 25 ms. It is both the pause between two checks in waitForHoldState and the unit in which
// that method counts its timeout.
constexpr std::chrono::nanoseconds kHoldPollInterval{25'000'000};

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The cast to milliseconds drops any smaller remainder: 25'000'000 ns gives exactly 25 ms, while
// an interval below 1 ms would become 0.
QCoro::Task<void> sleepFor(std::chrono::nanoseconds interval)
{
    co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(interval));
}

}  // namespace

// The result has exactly one entry, with the fixed id "system"; only its label varies. The label
// comes from the device the user selected, failing that from the system's default device, and
// failing that from a fixed text, so it is never empty.
std::vector<VelmoraAudioOutput> currentSystemAudioOutputs(const audio::MacAudioDevices &devices)
{
    QString label;
    const QString selected = devices.selectedOutputID();
    for (const audio::MacAudioDevice &device : devices.outputs()) {
        // The system-default id is an entry of its own and not a real device, so selecting it
        // leaves the label empty here and lets the second loop name the device behind it.
        if (selected != audio::MacAudioDevices::systemDefaultID && device.id == selected)
            label = device.label;
    }
    // Also reached when the selected device is no longer listed, for example after it was
    // unplugged, or when it has an empty label.
    if (label.isEmpty()) {
        for (const audio::MacAudioDevice &device : devices.outputs()) {
            // The system-default entry is skipped even if it is flagged as default, because its
            // label would not name the actual device.
            if (device.isDefault && device.id != audio::MacAudioDevices::systemDefaultID)
                label = device.label;
        }
    }
    if (label.isEmpty())
        label = QString::fromUtf8("Áudio do Mac");
    return {VelmoraAudioOutput{QStringLiteral("system"), label, QStringLiteral("other")}};
}

// The lock is held until the last snapshot is built, because the sorted vector holds pointers into
// calls_, and a call erased meanwhile would leave one dangling.
QVariantList VelmoraCallCoordinator::activeCallSnapshots()
{
    VelmoraCoordinatorLockGuard guard(lock_);
    std::vector<const VelmoraCallRecord *> shown;
    shown.reserve(calls_.size());
    for (const auto &entry : calls_) {
        const VelmoraCallRecord &r = entry.second;
        // Ended and failed calls are left out even while their records are still stored.
        if (r.isVisibleToApp && r.state != QLatin1String("ended") && r.state != QLatin1String("failed"))
            shown.push_back(&r);
    }
    // The start times are compared as stored, so the order is chronological only while all of them
    // use the same format and time zone. Calls with equal start times may come out in either
    // order.
    std::sort(shown.begin(), shown.end(),
              [](const VelmoraCallRecord *a, const VelmoraCallRecord *b) { return a->startedAtISO < b->startedAtISO; });
    QVariantList snapshots;
    snapshots.reserve(static_cast<qsizetype>(shown.size()));
    for (const VelmoraCallRecord *r : shown)
        snapshots.append(callSnapshot(*r));
    return snapshots;
}

QVariantMap VelmoraCallCoordinator::audioOutputsSnapshot()
{
    requireMainThread("audioOutputsSnapshot()");
    // Without a device list set on the coordinator, the process-wide one is used.
    const std::vector<VelmoraAudioOutput> outputs =
        currentSystemAudioOutputs(audioDevices_ ? *audioDevices_ : audio::MacAudioDevices::shared());
    QVariantList list;
    QString selectedId = QStringLiteral("system");
    for (const VelmoraAudioOutput &output : outputs) {
        list.append(QVariantMap{{QStringLiteral("id"), output.id},
                                {QStringLiteral("label"), output.label},
                                {QStringLiteral("kind"), output.kind}});
        // A pending choice counts only while CallKit audio is inactive and only if its id is in
        // the list just built. Otherwise the answer stays "system", so selectedId always names a
        // listed output.
        if (pendingAudioOutput_ && !callKitAudioActive_ && pendingAudioOutput_->second == output.id)
            selectedId = output.id;
    }
    return {{QStringLiteral("outputs"), list}, {QStringLiteral("selectedId"), selectedId}};
}

// Returns true when the account was taken over and false when nothing had to change. With an
// engine present the order is engine, appliedEngineAccount_, keychain, registration state, so an
// account the engine refuses is neither remembered nor stored.
QCoro::Task<bool> VelmoraCallCoordinator::configure(VelmoraSipAccount account)
{
    if (!receptionAllowed())
        throw VelmoraTelephonyError::incomingCallAdmissionClosed();
    const QByteArray json = QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact);
    const std::optional<VelmoraSipAccount> stored = loadStoredAccount();
    std::shared_ptr<SipEngine> engine;
    std::shared_ptr<VelmoraSipCommandExecutor> executor;
    std::optional<VelmoraSipAccount> applied;
    {
        // Engine, executor and applied account are copied under one lock so that they belong
        // together. The lock must be released before the co_await below, since the coroutine may
        // be suspended there for a while.
        VelmoraCoordinatorLockGuard guard(lock_);
        engine = engine_;
        executor = commandExecutor_;
        applied = appliedEngineAccount_;
    }
    // A matching stored account alone is not enough. If the engine exists but applied is empty or
    // differs, the comparison is false and the account is still sent to the engine.
    if (stored && *stored == account && (!engine || applied == account))
        co_return false;

    // Without an engine there is no command to submit: the account is remembered and stored, and
    // the call counts as a change.
    if (!engine) {
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            appliedEngineAccount_ = account;
        }
        keychain_->write(json, accountKey_);
        setRegistrationState(QStringLiteral("disconnected"), std::nullopt);
        co_return true;
    }
    if (!executor)
        throw VelmoraTelephonyError::sipEngineUnavailable();

    // A closed admission is only noted in the handler; whether it is an error depends on the
    // accounts, which is decided below.
    QUuid epoch;
    bool closed = false;
    try {
        epoch = currentAdmissionEpoch();
    } catch (const VelmoraSipCommandExecutorError &) {
        closed = true;
    }
    if (closed) {
        // Admission is reopened only when there is neither a stored nor an applied account. If
        // either exists, the closed state stands and the caller gets the error, so a configure
        // call cannot undo a closing that happened while an account was in use.
        if (stored || applied)
            throw VelmoraSipCommandExecutorError::closed();
        epoch = reopenCommandAdmission(executor);  // the state after sign-out
    }

    // Named first: g++ 12 destroys a temporary inside co_await twice.
    VelmoraSipCommandExecutor::Operation configureAccount = [account](SipEngine &e) { e.configure(account); };
    // Commands for a call pass its lifecycle generation as the first argument. This one belongs to
    // no call, so the epoch fills both places.
    co_await executor->submit(epoch, epoch, std::move(configureAccount));
    {
        // During the await the executor may have been replaced, or admission closed or reopened
        // under another epoch. The result then belongs to a past session, and throwing here keeps
        // this account out of appliedEngineAccount_ and the keychain.
        VelmoraCoordinatorLockGuard guard(lock_);
        if (commandExecutor_ != executor || !commandAdmissionOpen_ || commandAdmissionEpoch_ != epoch)
            throw VelmoraSipCommandExecutorError::closed();
        appliedEngineAccount_ = account;
    }
    keychain_->write(json, accountKey_);
    setRegistrationState(QStringLiteral("disconnected"), std::nullopt);
    co_return true;
}

// Asks the call system to end the call, with the cause kept aside for the action. The completion
// may be empty; if it is set, each refusal below answers it after the lock has been released.
void VelmoraCallCoordinator::requestEnd(const QString &callId, const QString &cause, ErrorCompletion completion)
{
    std::shared_ptr<callsystem::EndCallAction> action;
    bool registered = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = calls_.find(callId);
        if (it != calls_.end()) {
            action = std::make_shared<callsystem::EndCallAction>(it->second.uuid);
            const QUuid id = action->uuid();
            // The cause is filed under the action's own id, not the call id, and in the same
            // locked section as the registration, so no other holder of the lock sees the action
            // registered without its cause.
            pendingEndCauses_[id] = cause;
            const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
            // The handler holds the coordinator weakly, so a pending request does not keep it
            // alive. On an error it removes the cause under the lock, then calls the completion
            // with the lock released. On success it leaves the cause in place.
            registered = registerRequestedAction(guard.held(), action, [weak, id, completion](std::exception_ptr error) {
                if (error) {
                    if (const auto self = weak.lock()) {
                        VelmoraCoordinatorLockGuard inner(self->lock_);
                        self->pendingEndCauses_.erase(id);
                    }
                }
                if (completion)
                    completion(error);
            });
            // A refused registration leaves nobody to use the cause, so it is taken back before
            // the lock is released.
            if (!registered)
                pendingEndCauses_.erase(id);
        }
    }
    if (!action) {
        if (completion)
            completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        return;
    }
    if (!registered) {
        if (completion)
            completion(std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
        return;
    }
    // Requested only after the lock is released and the action is registered, so an answer that
    // comes at once finds its entry.
    requestRegisteredTransaction(action);
}

// Brings three things into line with the wish: the hold flag the call system shows, the record's
// locallyHeld and its holdMediaReady. Depending on which one lags behind, it requests a
// transaction, sends a SIP command directly, waits for the media or reports success at once.
void VelmoraCallCoordinator::requestHold(const QString &callId, bool held, ErrorCompletion completion)
{
    requireMainThread("requestHold(callId:held:)");
    if (!completion)
        completion = [](std::exception_ptr) {};  // every path below answers it
    const std::shared_ptr<SipEngine> engine = this->engine();
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!engine || !executor) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(callId); it != calls_.end())
            record = it->second;
    }
    if (!record) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        return;
    }
    // If the call system does not list the call or shows the other hold state, the ordinary
    // transaction does the work. Everything below handles the case where the system already shows
    // the wished state.
    const std::vector<callsystem::Call> systemCalls = systemCallSurface_->calls();
    const auto shown = std::find_if(systemCalls.begin(), systemCalls.end(),
                                    [&](const callsystem::Call &call) { return call.uuid == record->uuid; });
    if (shown == systemCalls.end() || shown->isOnHold != held) {
        requestTransaction(std::make_shared<callsystem::SetHeldCallAction>(record->uuid, held), std::move(completion));
        return;
    }

    // System, record and media all agree, so there is nothing to do and no reservation is taken.
    if (held == record->locallyHeld && record->holdMediaReady) {
        completion(nullptr);
        return;
    }
    // The reservation allows one direct transition per call id. A second request meanwhile fails
    // with actionFailed, even if it asks for the same state. The fresh id lets a later release
    // recognise exactly this reservation.
    const QUuid reservation = uuid::generate();
    bool reserved = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (!holdTransitionReservations_.count(callId)) {
            holdTransitionReservations_[callId] = {reservation, record->lifecycleGeneration, held};
            reserved = true;
        }
    }
    if (!reserved) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        return;
    }
    logTelephony(QStringLiteral("callkit.hold.reconcile held=%1").arg(boolText(held)));
    QUuid epoch;
    try {
        epoch = currentAdmissionEpoch();
    } catch (const VelmoraSipCommandExecutorError &) {
        // Without this release the entry would stay and block further direct transitions of the
        // call.
        releaseHoldTransitionReservation(callId, reservation, record->lifecycleGeneration);
        completion(std::make_exception_ptr(VelmoraSipCommandExecutorError::closed()));
        return;
    }

    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    // Example: held is true and the system shows true, but locallyHeld is false, so the SIP side
    // lags and a direct command is sent. If locallyHeld is already true and only holdMediaReady is
    // false, no command is sent and the code below waits for the media.
    if (held != record->locallyHeld) {
        executor->submit(record->lifecycleGeneration, epoch, std::make_shared<VelmoraSipCommandToken>(),
                         directHoldOperation(callId, held),
                         [weak, executor, epoch, record = *record, reservation, held,
                          completion](const VelmoraSipCommandExecutor::Completion &outcome) {
                             completeDirectHoldCommand(weak, outcome, record, reservation, epoch, executor, held,
                                                       completion);
                         });
        return;
    }
    MainQueue::post([weak, record = *record, reservation, held, completion] {
        waitForHoldMediaReadiness(weak, record, reservation, held, completion);
    });
}

// Removes the reservation only if both its id and the generation match, so a late release cannot
// delete a newer reservation for the same call id. The handover is attempted in either case.
void VelmoraCallCoordinator::releaseHoldTransitionReservation(const QString &callId, const QUuid &id,
                                                              const QUuid &lifecycleGeneration)
{
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = holdTransitionReservations_.find(callId);
        if (it != holdTransitionReservations_.end() && it->second.id == id &&
            it->second.lifecycleGeneration == lifecycleGeneration)
            holdTransitionReservations_.erase(it);
    }
    // Posted to the main queue, so the handover runs on a later turn and not inside the caller; if
    // the coordinator is gone by then, nothing happens.
    MainQueue::post([weak = weak_from_this()] {
        if (const auto self = weak.lock())
            self->startActiveHandover();
    });
}

// The completion must be set, because the failing paths call it directly. The record is needed
// only for the call system's uuid, so just that is copied out of the lock.
void VelmoraCallCoordinator::requestDTMF(const QString &callId, const QString &digits, ErrorCompletion completion)
{
    if (!engine()) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    std::optional<QUuid> uuid;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(callId); it != calls_.end())
            uuid = it->second.uuid;
    }
    if (!uuid) {
        completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        return;
    }
    requestTransaction(std::make_shared<callsystem::PlayDTMFCallAction>(*uuid, digits,
                                                                       callsystem::PlayDTMFCallAction::Type::singleTone),
                       std::move(completion));
}

// Checks first and sleeps afterwards, so a state already reached returns without any delay. The
// timeout counts intervals slept, not clock time. With 60 ms the checks happen after 0, 25 and 50
// ms; after the third sleep 50 + 25 exceeds 60 and actionTimedOut is thrown.
QCoro::Task<void> VelmoraCallCoordinator::waitForHoldState(QString callId, bool held, std::chrono::nanoseconds timeout,
                                                           CancellationToken cancellation, HoldStateSleep sleep)
{
    if (!sleep)
        sleep = sleepFor;
    // Between the checks the coordinator is held weakly: gone, the call is gone too.
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    std::chrono::nanoseconds slept{0};
    for (;;) {
        std::optional<VelmoraCallRecord> record;
        // The strong reference and the lock both end with this block, so neither is held across
        // the sleep. The record is copied anew each round to see changes made meanwhile.
        if (const auto self = weak.lock()) {
            VelmoraCoordinatorLockGuard guard(self->lock_);
            if (const auto it = self->calls_.find(callId); it != self->calls_.end())
                record = it->second;
        }
        if (!record)
            throw VelmoraTelephonyError::callNotFound();
        // Both are needed: locallyHeld may already have the wished value while the media has not
        // followed yet.
        if (record->holdMediaReady && record->locallyHeld == held)
            co_return;
        co_await sleep(kHoldPollInterval);
        // Cancellation is noticed only once the current sleep ends, and it takes precedence over a
        // timeout reached in the same round.
        cancellation.throwIfCancelled();
        if (slept + kHoldPollInterval > timeout)
            throw VelmoraTelephonyError::actionTimedOut();
        slept += kHoldPollInterval;
    }
}

// Joins two existing calls by one engine command. Errors before the submission go straight to the
// caller; from the submission on they are also recorded as a diagnostics event and logged before
// being thrown again.
QCoro::Task<void> VelmoraCallCoordinator::attendedTransfer(QString callId, QString targetCallId)
{
    std::optional<VelmoraCallRecord> first;
    std::optional<VelmoraCallRecord> target;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(callId); it != calls_.end())
            first = it->second;
    }
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(targetCallId); it != calls_.end())
            target = it->second;
    }
    if (!first || !target) {
        logTelephony(QStringLiteral("transfer.attended.rejected reason=call-not-found"), log::Level::Error);
        throw VelmoraTelephonyError::callNotFound();
    }
    const std::shared_ptr<SipEngine> engine = this->engine();
    const std::shared_ptr<VelmoraSipCommandExecutor> executor = commandExecutor();
    if (!engine || !executor)
        throw VelmoraTelephonyError::sipEngineUnavailable();
    const QUuid epoch = currentAdmissionEpoch();
    logTelephony(QStringLiteral("transfer.attended.requested"));

    std::exception_ptr failure;
    try {
        VelmoraSipCommandExecutor::Operation transfer = [callId, targetCallId](SipEngine &e) {
            e.attendedTransfer(callId, targetCallId);
        };
        // The command runs under the first call's generation only, so the state of the target has
        // to be checked separately afterwards.
        co_await executor->submit(first->lifecycleGeneration, epoch, std::move(transfer));
        bool current = false;
        {
            // The session and both calls may have changed while the command was awaited. If so,
            // the transfer is reported as callNotFound even though the command itself returned
            // without an error.
            VelmoraCoordinatorLockGuard guard(lock_);
            current = commandExecutor_ == executor && commandAdmissionOpen_ && commandAdmissionEpoch_ == epoch;
        }
        if (!current || !isCurrent(*first) || !isCurrent(*target))
            throw VelmoraTelephonyError::callNotFound();
        logTelephony(QStringLiteral("transfer.attended.submitted"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    const QString type = MobileDiagnostics::errorType(failure);
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    // The closure captures copies of the ids and the error type, so it does not depend on this
    // coroutine's frame.
    diagnostics.record([&diagnostics, callId, centralCallId = first->centralCallId, type] {
        MobileDiagnostics::EventFields fields;
        fields.callID = callId;
        fields.centralCallID = centralCallId;
        fields.errorType = type;
        diagnostics.appendEvent(QStringLiteral("call"), QStringLiteral("call.transfer_failed"), QStringLiteral("error"),
                                fields);
    });
    logTelephony(QStringLiteral("transfer.attended.failed type=%1").arg(type), log::Level::Error);
    // The caller receives the original exception, not a replacement made for the log.
    std::rethrow_exception(failure);
}

}  // namespace velmora::telephony
