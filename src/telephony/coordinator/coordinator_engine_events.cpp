// The engine's events as the coordinator first receives them: moved to the main queue, call
// states applied to the stored record, registration states stored and posted.
#include "telephony/coordinator/call_coordinator.h"

#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::orNone;

namespace {

bool isCallState(const QString &state)
{
    static const QStringList states{"incoming", "dialing", "ringing", "active", "held", "ended", "failed"};
    return states.contains(state);
}

bool isRegistrationState(const QString &state)
{
    static const QStringList states{"disconnected", "registering", "registered", "error"};
    return states.contains(state);
}

}  // namespace

void VelmoraCallCoordinator::engineCallStateDidChange(const QString &callId, const QString &state,
                                                      const std::optional<QString> &cause)
{
    if (!MainQueue::isMainThread()) {
        MainQueue::post([weak = weak_from_this(), callId, state, cause] {
            if (const auto self = weak.lock())
                self->applyEngineCallState(callId, state, cause);
        });
        return;
    }
    applyEngineCallState(callId, state, cause);
}

void VelmoraCallCoordinator::applyEngineCallState(const QString &callId, const QString &state,
                                                  const std::optional<QString> &cause)
{
    if (!isCallState(state))
        return;
    std::optional<VelmoraCallRecord> record;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        const auto it = calls_.find(callId);
        if (it == calls_.end())
            return;
        if (state == QLatin1String("ended") || state == QLatin1String("failed")) {
            record = it->second;
        } else {
            it->second.state = state;
            if (state == QLatin1String("incoming") && it->second.direction == QLatin1String("incoming")) {
                sipReadyIncomingCallIds_.insert(callId);
                wakeRegistrationCallIds_.erase(callId);
            }
            record = it->second;
        }
    }
    if (state == QLatin1String("ended") || state == QLatin1String("failed")) {
        finish(callId, state, cause);
        return;
    }
    if (state == QLatin1String("active") || state == QLatin1String("held"))
        outgoingCallStateDidChange(*record);
    postCallChanged(*record, cause);
    startActiveHandover();
}

void VelmoraCallCoordinator::engineRegistrationDidChange(const QString &state, const std::optional<QString> &cause)
{
    if (!MainQueue::isMainThread()) {
        MainQueue::post([weak = weak_from_this(), state, cause] {
            if (const auto self = weak.lock())
                self->applyEngineRegistration(state, cause);
        });
        return;
    }
    applyEngineRegistration(state, cause);
}

void VelmoraCallCoordinator::applyEngineRegistration(const QString &state, const std::optional<QString> &cause)
{
    if (!isRegistrationState(state))
        return;
    logTelephony(QStringLiteral("sip.registration.state=%1 cause=%2").arg(state, orNone(cause)));
    MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
    diagnostics.record([&diagnostics, state] {
        MobileDiagnostics::EventFields fields;
        fields.state = state;
        diagnostics.appendEvent(QStringLiteral("sip"), QStringLiteral("sip.registration"),
                                state == QLatin1String("error") ? QStringLiteral("error") : QStringLiteral("info"),
                                fields);
    });
    setRegistrationState(state, cause);
}

void VelmoraCallCoordinator::submitEngineCommand(std::shared_ptr<VelmoraSipCommandExecutor> executor,
                                                 std::weak_ptr<SipEngine> engine, const QUuid &admissionEpoch,
                                                 std::function<void(SipEngine &)> operation)
{
    const std::shared_ptr<SipEngine> target = engine.lock();
    if (!target || !executor)
        return;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (target != engine_ || !commandAdmissionOpen_ || commandAdmissionEpoch_ != admissionEpoch)
            return;
    }
    executor->submit(uuid::generate(), admissionEpoch, std::make_shared<VelmoraSipCommandToken>(),
                     std::move(operation), [](const VelmoraSipCommandExecutor::Completion &) {});
}

}  // namespace velmora::telephony
