// SystemCallDriver: the coordinator's snapshots as typed values and its completion-handler
// requests as operations that finish or fail once.
#include "phone/system_call_driver.h"

#include "api/models/api_error.h"
#include "callsystem/actions.h"
#include "phone/one_shot.h"
#include "platform/uuid.h"
#include "telephony/coordinator/call_coordinator.h"
#include "telephony/telephony_error.h"

#include <chrono>

namespace velmora::phone {

using telephony::VelmoraCallCoordinator;

namespace {

// The coordinator's own operations that have no driver form.
class SystemPhoneCoordinator final : public PhoneCoordinator {
public:
    explicit SystemPhoneCoordinator(std::shared_ptr<VelmoraCallCoordinator> coordinator)
        : coordinator_(std::move(coordinator))
    {
    }

    QCoro::Task<void> registerAgain() override
    {
        // The local copy lives in the coroutine frame and keeps the coordinator alive across the
        // wait, even if this object is destroyed meanwhile.
        const auto coordinator = coordinator_;
        co_await coordinator->register_(std::nullopt);
    }

    // The third argument is unnamed and ignored, since the coordinator's transfer needs only the
    // two call ids.
    QCoro::Task<void> attendedTransfer(QString callId, QString targetCallId, QString) override
    {
        const auto coordinator = coordinator_;
        co_await coordinator->attendedTransfer(std::move(callId), std::move(targetCallId));
    }

private:
    std::shared_ptr<VelmoraCallCoordinator> coordinator_;
};

// Answer and mute: the driver's own call-system transaction over a requested action.
void requestOwnTransaction(VelmoraCallCoordinator &coordinator, const QString &callId,
                           const std::function<std::shared_ptr<callsystem::Action>(const QUuid &)> &makeAction,
                           OneShot<Done> done)
{
    if (!coordinator.engine()) {
        // Failing before anyone waits is fine: the one-shot stores the error, so the later
        // co_await in execute does not suspend and rethrows it at once.
        done.fail(std::make_exception_ptr(VelmoraTelephonyError::sipEngineUnavailable()));
        return;
    }
    // The UUID is copied out under the lock, so no reference into the call table is used once the
    // lock is released.
    std::optional<QUuid> uuid;
    {
        telephony::VelmoraCoordinatorLockGuard guard(coordinator.lock());
        const auto &calls = coordinator.calls(guard.held());
        if (const auto it = calls.find(callId); it != calls.end())
            uuid = it->second.uuid;
    }
    if (!uuid) {
        done.fail(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
        return;
    }
    const std::shared_ptr<callsystem::Action> action = makeAction(*uuid);
    bool registered = false;
    {
        // Registration comes before the transaction request, so the coordinator already knows the
        // action when the request goes out. The completion given here is empty because the outcome
        // reaches the waiter through the transaction's handler below.
        telephony::VelmoraCoordinatorLockGuard guard(coordinator.lock());
        registered = coordinator.registerRequestedAction(guard.held(), action, [](std::exception_ptr) {});
    }
    if (!registered) {
        done.fail(std::make_exception_ptr(telephony::VelmoraSipCommandExecutorError::closed()));
        return;
    }
    // The handler holds the coordinator weakly, so a pending request does not keep it alive.
    // weak_from_this works only because the coordinator is owned by a shared_ptr.
    const std::weak_ptr<VelmoraCallCoordinator> weak = coordinator.weak_from_this();
    coordinator.systemCallSurface().requestTransaction(action, [weak, action, done](std::exception_ptr error) {
        const auto self = weak.lock();
        // With the coordinator gone there is nothing to record the result in, but the one-shot
        // must still be completed or execute would wait forever.
        if (!self) {
            if (error)
                done.fail(error);
            else
                done.resume(Done{});
            return;
        }
        // Called for success as well, with a null error. From here on the recorded value, not the
        // original error, decides the outcome.
        self->recordCallKitTransactionRejection(error, [weak, action, done](std::exception_ptr recorded) {
            MainQueue::post([weak, action, done, recorded]() mutable {
                // A refused transaction leaves no requested action behind.
                if (recorded) {
                    // The action is failed before the one-shot, so this clean-up has been called
                    // by the time the waiter continues.
                    if (const auto coordinator = weak.lock())
                        coordinator->failRequestedAction(action, recorded);
                    done.fail(recorded);
                } else {
                    // Reports that the transaction was accepted without error; the action's own
                    // completion was left empty at registration and is not awaited.
                    done.resume(Done{});
                }
            });
        });
    });
}

// A coordinator completion as the end of a one-shot.
telephony::ErrorCompletion completing(OneShot<Done> done)
{
    // The captured copy shares its state with the waiter's one-shot, so the handler stays valid
    // even if it runs after the coroutine is gone.
    return [done](std::exception_ptr error) mutable {
        if (error)
            done.fail(error);
        else
            done.resume(Done{});
    };
}

}  // namespace

SystemCallDriver::SystemCallDriver(std::shared_ptr<VelmoraCallCoordinator> coordinator)
    : coordinator_(std::move(coordinator))
{
}

SystemCallDriver::~SystemCallDriver() = default;

std::shared_ptr<PhoneCoordinator> SystemCallDriver::coordinatorOperations() const
{
    // Each call makes a new wrapper with no state of its own; the wrappers share this driver's
    // coordinator.
    return std::make_shared<SystemPhoneCoordinator>(coordinator_);
}

QList<NativeCall> callsFromSnapshots(const QVariantList &snapshots)
{
    QList<NativeCall> calls;
    calls.reserve(snapshots.size());
    for (const QVariant &entry : snapshots) {
        // Entries that are not maps, or that fromSnapshot rejects, are dropped and the rest keep
        // their order. Three entries with a string among them give at most two calls.
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        if (std::optional<NativeCall> call = NativeCall::fromSnapshot(entry.toMap()))
            calls.append(std::move(*call));
    }
    return calls;
}

QList<AudioOutput> outputsFromSnapshot(const QVariantMap &snapshot)
{
    QList<AudioOutput> outputs;
    const QVariant list = snapshot.value(QStringLiteral("outputs"));
    // A missing "outputs" key gives an invalid QVariant, which fails this check too, so the result
    // is an empty list.
    if (list.typeId() != QMetaType::QVariantList)
        return outputs;
    for (const QVariant &entry : list.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        if (std::optional<AudioOutput> output = AudioOutput::fromSnapshot(entry.toMap()))
            outputs.append(std::move(*output));
    }
    return outputs;
}

QList<NativeCall> SystemCallDriver::calls() const
{
    return callsFromSnapshots(coordinator_->activeCallSnapshots());
}

QString SystemCallDriver::registration() const
{
    QVariantMap snapshot;
    {
        // The lock covers only taking the snapshot; the copy is read after it is released.
        telephony::VelmoraCoordinatorLockGuard guard(coordinator_->lock());
        snapshot = coordinator_->registrationSnapshot(guard.held());
    }
    const QVariant state = snapshot.value(QStringLiteral("state"));
    // A missing or non-string state counts as "disconnected", which makes configure register
    // again.
    return state.typeId() == QMetaType::QString ? state.toString() : QStringLiteral("disconnected");
}

QList<AudioOutput> SystemCallDriver::outputs() const
{
    return outputsFromSnapshot(coordinator_->audioOutputsSnapshot());
}

QString SystemCallDriver::selectedOutput() const
{
    const QVariant selected = coordinator_->audioOutputsSnapshot().value(QStringLiteral("selectedId"));
    // An empty string means that the snapshot named no selected output.
    return selected.typeId() == QMetaType::QString ? selected.toString() : QString();
}

QCoro::Task<bool> SystemCallDriver::configure(api::SIPCredentials credentials)
{
    const auto coordinator = coordinator_;
    telephony::VelmoraSipAccount account = credentials.validatedAccount();
    const bool applied = co_await coordinator->configure(std::move(account));
    const QString state = registration();
    // When registration is in place or under way, a second one is not started and the result is
    // what configure returned. In any other state, such as "disconnected", registration is
    // requested and the result is true even if applied was false.
    if (state == QLatin1String("registered") || state == QLatin1String("registering"))
        co_return applied;
    // An exception thrown here leaves configure, so true is returned only after this step has
    // finished.
    co_await coordinator->register_(std::nullopt);
    co_return true;
}

QCoro::Task<QString> SystemCallDriver::start(QString from, QString to, QString tenant)
{
    const auto coordinator = coordinator_;
    OneShot<QString> started("start(from:to:tenant:)");
    if (!coordinator->receptionAllowed()) {
        started.fail(std::make_exception_ptr(VelmoraTelephonyError::incomingCallAdmissionClosed()));
    } else {
        // The call id is made here, before the coordinator is asked: 36 lower-case characters with
        // hyphens and no braces.
        const QString callId = uuid::generate().toString(QUuid::WithoutBraces).toLower();
        // An empty tenant is passed on as no tenant at all.
        const std::optional<QString> tenantValue = tenant.isEmpty() ? std::nullopt : std::optional<QString>(tenant);
        coordinator->start(callId, from, to, tenantValue, [started](const QString &id, std::exception_ptr error) mutable {
            if (error)
                started.fail(error);
            else
                started.resume(id);
        });
    }
    // Both paths end here: a refusal above is rethrown at once, otherwise the coroutine sleeps
    // until the completion arrives. The id returned is the one the completion delivered.
    QString callId = co_await started;
    co_return callId;
}

QCoro::Task<void> SystemCallDriver::execute(CallCommand command)
{
    const auto coordinator = coordinator_;
    OneShot<Done> done("execute(_:)");
    // Each case hands the one-shot to something that completes it. A new kind without a case would
    // leave the wait below pending forever.
    switch (command.kind) {
    case CallCommand::Kind::answer:
        requestOwnTransaction(
            *coordinator, command.callId,
            [](const QUuid &uuid) { return std::make_shared<callsystem::AnswerCallAction>(uuid); }, done);
        break;
    case CallCommand::Kind::mute: {
        const bool muted = command.flag;
        requestOwnTransaction(
            *coordinator, command.callId,
            [muted](const QUuid &uuid) { return std::make_shared<callsystem::SetMutedCallAction>(uuid, muted); },
            done);
        break;
    }
    case CallCommand::Kind::end:
        coordinator->requestEnd(command.callId, QStringLiteral("normal-clearing"), completing(done));
        break;
    case CallCommand::Kind::hold:
        coordinator->requestHold(command.callId, command.flag, completing(done));
        break;
    case CallCommand::Kind::dtmf:
        coordinator->requestDTMF(command.callId, command.digits, completing(done));
        break;
    }
    // A failure is rethrown here, so a refused hold never reaches the wait for its state.
    co_await done;
    if (command.kind == CallCommand::Kind::hold) {
        QString callId = command.callId;
        const std::chrono::nanoseconds timeout(holdMediaTimeoutNanoseconds);
        // Hold has a second stage: after the request is accepted, the command waits, within the
        // timeout, for the state that matches the flag. Releasing a hold waits in the same way,
        // with false.
        co_await coordinator->waitForHoldState(std::move(callId), command.flag, timeout);
    }
}

}  // namespace velmora::phone
