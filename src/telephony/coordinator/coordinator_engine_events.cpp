// The engine's call and registration events: moved to the main queue in arrival order, then
// applied to the call's record (state, hold flags), reported to the call system, and handed to
// the flows that wait for them; registration states stored and posted on a change.
#include "telephony/coordinator/call_coordinator.h"

#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QDateTime>

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::orNone;

namespace {

// Filters the engine's reports and applies them on the main thread: both entry points run directly
// there and otherwise post copies of their arguments to the main queue. A call event passes a
// series of gates (pending rejection, offline reception, known state, stored record, repeated
// report) before a copy of the record is changed, stored under the lock and announced. Ended and
// failed leave early through finish, while an incoming report goes on to submit an answer that was
// waiting for it. The lock guards the shared maps and is released before the call system, leases
// or observers are called.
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

// What a hold cause sets of a record's hold flags; an absent value leaves the flag alone.
struct HoldFlags {
    const char *cause;
    std::optional<bool> locallyHeld;
    std::optional<bool> holdMediaReady;
    std::optional<bool> remotelyHeld;
};

// The local rows never touch remotelyHeld, so both sides can hold at once: "local-hold" then
// "remote-hold" leaves all three flags true, and "remote-resume" then clears only the last. The
// pending rows clear holdMediaReady until a later cause settles the change. A refused request sets
// the flags back to the settled state it started from: not held for a hold, held for a resume.
constexpr HoldFlags kHoldFlagTable[] = {
    {"local-hold-pending", true, false, std::nullopt},
    {"local-hold", true, true, std::nullopt},
    {"local-resume-pending", false, false, std::nullopt},
    {"local-resume-awaiting-audio", false, false, std::nullopt},
    {"local-resume", false, true, std::nullopt},
    {"local-resume-media-error", true, false, std::nullopt},
    {"local-resume-media-error-queued", false, false, std::nullopt},
    {"local-hold-refused", false, true, std::nullopt},
    {"local-resume-refused", true, true, std::nullopt},
    {"remote-hold", std::nullopt, std::nullopt, true},
    {"remote-resume", std::nullopt, std::nullopt, false},
};

// The match is exact, and a cause without a row, such as "audio-error", leaves the record as it
// was.
void applyHoldFlags(VelmoraCallRecord &record, const QString &cause)
{
    for (const HoldFlags &row : kHoldFlagTable) {
        if (cause != QLatin1String(row.cause))
            continue;
        if (row.locallyHeld)
            record.locallyHeld = *row.locallyHeld;
        if (row.holdMediaReady)
            record.holdMediaReady = *row.holdMediaReady;
        if (row.remotelyHeld)
            record.remotelyHeld = *row.remotelyHeld;
        return;
    }
}

// Seconds since the Unix epoch with the milliseconds as a fraction: 1500 ms gives 1.5.
double nowDate()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

void VelmoraCallCoordinator::engineCallStateDidChange(const QString &callId, const QString &state,
                                                      const std::optional<QString> &cause)
{
    if (!MainQueue::isMainThread()) {
        // The weak pointer lets the coordinator go away while the event is queued; the event is
        // then dropped.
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
    const bool isIncomingState = state == QLatin1String("incoming");

    // A call being rejected here: its events only end the rejection.
    std::optional<VelmoraPendingIncomingRejection> rejection;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = incomingRejections_.find(callId); it != incomingRejections_.end())
            rejection = it->second;
    }
    if (rejection) {
        // A failure caused by "audio-error" does not end the rejection. A failure with no cause
        // does, because an empty optional is unequal to any string.
        const bool ends = state == QLatin1String("ended") ||
                          (state == QLatin1String("failed") && cause != QStringLiteral("audio-error"));
        if (ends && rejection->lease) {
            // The lock was released after the copy was made, so the entry is looked up again. If
            // it is gone or belongs to another lifecycle, the copied lease is left alone.
            bool stillStored = false;
            {
                VelmoraCoordinatorLockGuard guard(lock_);
                const auto it = incomingRejections_.find(callId);
                stillStored = it != incomingRejections_.end() &&
                              it->second.record.lifecycleGeneration == rejection->record.lifecycleGeneration;
            }
            if (stillStored)
                rejection->lease->finish(VelmoraIncomingExecutionLease::FinishReason::nativeEnded);
        }
        return;
    }

    // Only a stored call is failed here; an unknown one falls through and is dropped at the record
    // lookup below.
    if (isIncomingState && !receptionAllowed()) {
        std::optional<VelmoraCallRecord> offline;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            if (const auto it = calls_.find(callId); it != calls_.end())
                offline = it->second;
        }
        if (offline) {
            failIncomingCall(*offline, QStringLiteral("device-offline"));
            return;
        }
    }

    if (!isCallState(state))
        return;
    std::optional<VelmoraCallRecord> found;
    bool repeated = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(callId); it != calls_.end()) {
            found = it->second;
            repeated = isIncomingState && isRepeatedIncomingReport(guard.held(), it->second);
        }
    }
    if (!found)
        return;
    if (repeated) {
        logTelephony(QStringLiteral("sip.call.incoming.repeated state=%1").arg(found->state));
        return;
    }
    // Changes go into this copy and become visible to others only when it is written back to
    // calls_ further down.
    VelmoraCallRecord record = *found;

    logTelephony(QStringLiteral("sip.call.state=%1 cause=%2").arg(state, orNone(cause)));
    if (cause)
        applyHoldFlags(record, *cause);
    record.state = state;

    const bool isIncomingCall = record.direction == QLatin1String("incoming");
    if (state == QLatin1String("active") && record.direction == QLatin1String("outgoing"))
        provider_->reportOutgoingConnected(record.uuid, nowDate());

    // Terminal states return before the copy is stored, so the entry in calls_ still has its
    // previous state when finish is called.
    if (state == QLatin1String("ended") || state == QLatin1String("failed")) {
        const bool failed = state == QLatin1String("failed");
        provider_->reportCallEnded(record.uuid, nowDate(), failed ? CallEndedReason::failed : CallEndedReason::remoteEnded);
        finish(callId, state, cause.value_or(QStringLiteral("normal-clearing")));
        return;
    }

    {
        VelmoraCoordinatorLockGuard guard(lock_);
        calls_[callId] = record;
        // After a failed resume the reservation aims for hold again, even for the queued variant,
        // whose table row marks the call as not held. The generation check keeps an older call's
        // event from steering a newer reservation.
        const bool mediaError = cause == QStringLiteral("local-resume-media-error") ||
                                cause == QStringLiteral("local-resume-media-error-queued");
        if (mediaError) {
            if (const auto it = holdTransitionReservations_.find(callId);
                it != holdTransitionReservations_.end() &&
                it->second.lifecycleGeneration == record.lifecycleGeneration)
                it->second.desiredHeld = true;
        }
        // This mark is what isRepeatedIncomingReport tests later, so it is set in the same lock
        // scope as the record.
        if (isIncomingState && isIncomingCall) {
            sipReadyIncomingCallIds_.insert(callId);
            wakeRegistrationCallIds_.erase(callId);
        }
    }

    // Held counts as connected too, so a call reported held without an earlier active still stops
    // ringing. The time-out item is taken under the lock and cancelled outside it.
    if (state == QLatin1String("active") || state == QLatin1String("held")) {
        finishIncomingRinging(record, VelmoraIncomingExecutionLease::FinishReason::connected);
        WorkItem answerTimeout;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            answerTimeout = confirmIncomingAnswerAttempt(guard.held(), record);
        }
        if (answerTimeout.isValid())
            answerTimeout.cancel();
        outgoingCallStateDidChange(record);
    }

    if (isIncomingState && isIncomingCall) {
        startIncomingRingingLease(record);
        // If the call is no longer current once the lease has started, nothing is posted or
        // answered for it.
        if (!isCurrent(record))
            return;
    }

    postCallChanged(record, cause);
    applyHoldEngineCause(record, cause);
    settleHoldTransition(record);
    startActiveHandover();

    if (!isIncomingState || !isIncomingCall)
        return;
    std::optional<VelmoraPendingIncomingAnswer> pending;
    bool engineReady = false;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        // An answer requested before the engine reported the call is picked up here, and the
        // engine check shares the lock scope so that both reflect the same moment.
        pending = takePendingIncomingAnswer(guard.held(), callId, std::nullopt);
        engineReady = engine_ && commandExecutor_;
    }
    if (!pending || !pending->action)
        return;
    if (engineReady) {
        submitAnswer(pending->action, record);
        return;
    }
    // An action that is already complete is not failed a second time, just closed with the
    // time-out error. The call itself fails in both cases.
    if (pending->action->isComplete()) {
        completeAction(pending->action, std::make_exception_ptr(VelmoraTelephonyError::actionTimedOut()));
    } else {
        pending->action->fail();
        completeAction(pending->action, std::make_exception_ptr(VelmoraTelephonyError::sipEngineUnavailable()));
    }
    failIncomingCall(record, QStringLiteral("engine-unavailable"));
}

// Example: a call already "active" and marked ready gets another "incoming" report; applying it
// would set the state back to "incoming". A first report passes, since its ID is not yet in the
// ready set. The unnamed parameter makes callers show that they hold the lock.
bool VelmoraCallCoordinator::isRepeatedIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record) const
{
    return record.direction == QLatin1String("incoming") && record.state != QLatin1String("incoming") &&
           sipReadyIncomingCallIds_.count(record.callId) > 0;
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
    // The recorded event carries the state alone; the cause goes to the log line and to
    // setRegistrationState.
    diagnostics.record([&diagnostics, state] {
        MobileDiagnostics::EventFields fields;
        fields.state = state;
        diagnostics.appendEvent(QStringLiteral("sip"), QStringLiteral("sip.registration"),
                                state == QLatin1String("error") ? QStringLiteral("error") : QStringLiteral("info"),
                                fields);
    });
    setRegistrationState(state, cause);
}

// Submits engine work that belongs to no call action. The command is dropped silently if the
// engine was replaced, admission is closed or the epoch has moved on since the caller read them.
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
    // A fresh UUID stands in for a call's lifecycle generation, and the empty completion discards
    // the result, so callers learn nothing of a failure.
    executor->submit(uuid::generate(), admissionEpoch, std::make_shared<VelmoraSipCommandToken>(),
                     std::move(operation), [](const VelmoraSipCommandExecutor::Completion &) {});
}

}  // namespace velmora::telephony
