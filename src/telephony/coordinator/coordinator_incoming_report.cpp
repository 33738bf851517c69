// The incoming report's side of a call: whether a live incoming call is stored, which stored
// call an offered INVITE belongs to, the failure of a ringing incoming call, and the task that
// prepares the signalling of an accepted report.
#include "telephony/coordinator/call_coordinator.h"

#include "telephony/coordinator/coordinator_flow_support.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::isUnansweredIncoming;
using coordinator::nowDate;
using coordinator::requireMainThread;

namespace {

bool isFinalState(const QString &state)
{
    return state == QLatin1String("ended") || state == QLatin1String("failed");
}

bool correlatesWith(const VelmoraCallRecord &record, const QString &linkedId, const std::optional<QString> &tenantId)
{
    return record.direction == QLatin1String("incoming") && record.tenantId == tenantId &&
           record.centralCallId.value_or(record.callId) == linkedId;
}

}  // namespace

bool VelmoraCallCoordinator::hasLiveIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                                 const VelmoraIncomingCallIdentity &identity) const
{
    const auto it = calls_.find(callId);
    if (it == calls_.end())
        return false;
    const VelmoraCallRecord &record = it->second;
    return record.direction == QLatin1String("incoming") && VelmoraIncomingCallIdentity::of(record) == identity &&
           record.isVisibleToApp && !isFinalState(record.state);
}

std::optional<QString> VelmoraCallCoordinator::announcedIncomingCallId(const VelmoraLockHeld &, const QString &linkedId,
                                                                       const std::optional<QString> &tenantId)
{
    for (const auto &[callId, record] : calls_) {
        if (!isFinalState(record.state) && correlatesWith(record, linkedId, tenantId))
            return callId;
    }
    for (const auto &[callId, rejection] : incomingRejections_) {
        if (correlatesWith(rejection.record, linkedId, tenantId))
            return callId;
    }
    return std::nullopt;
}

void VelmoraCallCoordinator::failIncomingCall(const VelmoraCallRecord &record, const QString &cause)
{
    requireMainThread("failIncomingCall(_:cause:)");
    std::optional<VelmoraCallRecord> stored;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(record.callId); it != calls_.end())
            stored = it->second;
    }
    // A newer call or lifecycle generation under the same id is left alone.
    if (!stored || stored->uuid != record.uuid || stored->lifecycleGeneration != record.lifecycleGeneration)
        return;
    // Refused (486) while it was never answered, hung up otherwise.
    const bool reject = isUnansweredIncoming(*stored);
    const QString cleanupFailureCause = QStringLiteral("incoming-sip-cleanup-failed");
    if (incomingReportFlows.cleanUpSip)
        incomingReportFlows.cleanUpSip(*stored, reject, cleanupFailureCause);
    else
        cleanUpSip(*stored, reject, cleanupFailureCause);
    provider_->reportCallEnded(stored->uuid, nowDate(), CallEndedReason::failed);
    finish(stored->callId, QStringLiteral("failed"), cause);
}

QCoro::Task<void> VelmoraCallCoordinator::prepareReportedCall(std::weak_ptr<VelmoraCallCoordinator> weak,
                                                              VelmoraCallRecord record, QString correlation,
                                                              ErrorCompletion completion)
{
    std::shared_ptr<VelmoraCallCoordinator> self = weak.lock();
    if (!self) {
        if (completion)
            completion(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The preparation holds the coordinator only while it acts; so does this wait.
        QCoro::Task<void> preparing = self->prepareIncomingSignalling(record, correlation);
        self.reset();
        co_await std::move(preparing);
    } catch (...) {
        failure = std::current_exception();
    }
    self = weak.lock();
    if (failure && self)
        self->failIncomingCall(record, QStringLiteral("incoming-sip-setup-failed"));
    if (completion)
        completion(failure);
}

}  // namespace velmora::telephony
