/*
 * Passes the push handler's requests on to the call coordinator and translates between the two
 * sides' types. Lookups that take a `LockHeld` read the coordinator's tables and hand back copies,
 * while the reporting and completion calls are forwarded with their callbacks moved along. The
 * sink keeps no call state itself, so what it answers is what the coordinator holds at that
 * moment.
 */
#include "push/coordinator_push_sink.h"

#include "telephony/coordinator/call_coordinator.h"

namespace velmora::push {

using telephony::VelmoraCallRecord;

namespace {

// The push and telephony namespaces each have their own type of this name. The fields are copied
// one by one, so a field added to both sides reaches the coordinator only if it is copied here as
// well.
telephony::VelmoraIncomingCallIdentity coordinatorIdentity(const VelmoraIncomingCallIdentity &identity)
{
    telephony::VelmoraIncomingCallIdentity out;
    out.callId = identity.callId;
    out.centralCallId = identity.centralCallId;
    out.tenantId = identity.tenantId;
    return out;
}

// Works by exclusion: an incoming record in any state other than "ended" or "failed" counts as
// live, including a state added later.
bool isLiveIncoming(const VelmoraCallRecord &record)
{
    return record.direction == QLatin1String("incoming") && record.state != QLatin1String("ended") &&
           record.state != QLatin1String("failed");
}

}  // namespace

VelmoraCoordinatorPushSink::VelmoraCoordinatorPushSink(std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator)
    : coordinator_(std::move(coordinator))
{
}

// This is the coordinator's own lock rather than one of the sink's, so holding it also keeps out
// other code that takes the coordinator's lock.
telephony::VelmoraCoordinatorLock &VelmoraCoordinatorPushSink::lock()
{
    return coordinator_->lock();
}

bool VelmoraCoordinatorPushSink::hasLiveIncomingCall(const LockHeld &held, const QString &callId,
                                                     const VelmoraIncomingCallIdentity &identity)
{
    return coordinator_->hasLiveIncomingCall(held, callId, coordinatorIdentity(identity));
}

std::optional<VelmoraCallRecord> VelmoraCoordinatorPushSink::callRecord(const LockHeld &held, const QString &callId)
{
    const auto &calls = coordinator_->calls(held);
    const auto it = calls.find(callId);
    // The record is copied into the optional, so the caller may keep it after the table changes or
    // the lock is released.
    return it == calls.end() ? std::nullopt : std::optional<VelmoraCallRecord>(it->second);
}

std::optional<VelmoraCallRecord> VelmoraCoordinatorPushSink::liveIncomingCallCorrelated(const LockHeld &held,
                                                                                       const QString &correlation,
                                                                                       const QString &tenantId,
                                                                                       const QString &callId)
{
    for (const auto &[id, record] : coordinator_->calls(held)) {
        // The call named by `callId` is skipped, so a match is a different call with the same
        // correlation and tenant. A record's correlation is its central id, or its own id when it
        // has none: callId "a" with centralCallId "c" matches "c" but not "a", while callId "a"
        // alone matches "a". The first match in the table's order is returned.
        if (id != callId && isLiveIncoming(record) && record.tenantId == tenantId &&
            record.centralCallId.value_or(record.callId) == correlation)
            return record;
    }
    return std::nullopt;
}

std::optional<VelmoraCallRecord> VelmoraCoordinatorPushSink::incomingRejectionRecord(const LockHeld &held,
                                                                                    const QString &callId)
{
    const auto &rejections = coordinator_->incomingRejections(held);
    const auto it = rejections.find(callId);
    // A rejection entry wraps the call record; only that record is copied out.
    return it == rejections.end() ? std::nullopt : std::optional<VelmoraCallRecord>(it->second.record);
}

VelmoraCallRecord VelmoraCoordinatorPushSink::admitIncomingCall(const LockHeld &held, const QString &callId,
                                                               const VelmoraCallRecord &record)
{
    return coordinator_->admitIncomingCall(held, callId, record);
}

QUuid VelmoraCoordinatorPushSink::beginIncomingReport(const LockHeld &held, const VelmoraCallRecord &record)
{
    return coordinator_->beginIncomingReport(held, record);
}

bool VelmoraCoordinatorPushSink::receptionAllowed()
{
    return coordinator_->receptionAllowed();
}

void VelmoraCoordinatorPushSink::reportNewIncomingCall(const QUuid &uuid, const telephony::CallUpdate &update,
                                                       telephony::ErrorCompletion completion)
{
    // This goes to the coordinator's provider, not to the coordinator itself, and takes no
    // `LockHeld`.
    coordinator_->provider().reportNewIncomingCall(uuid, update, std::move(completion));
}

telephony::ErrorCompletion
VelmoraCoordinatorPushSink::recordCallKitIncomingRejection(telephony::ErrorCompletion completion)
{
    // The given completion is moved away, so the caller must go on with the returned one.
    return coordinator_->recordCallKitIncomingRejection(std::move(completion));
}

void VelmoraCoordinatorPushSink::handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                                            const QUuid &reportGeneration, bool prepareMedia,
                                                            bool announce, const QString &correlation,
                                                            telephony::ErrorCompletion completion)
{
    // The error travels as an exception_ptr, so a failure can be passed along without being thrown
    // here; a null pointer carries no exception.
    coordinator_->handleIncomingReportResult(error, record, reportGeneration, prepareMedia, announce, correlation,
                                             std::move(completion));
}

void VelmoraCoordinatorPushSink::reportRejectedPush(const QString &cause, telephony::ErrorCompletion completion)
{
    coordinator_->reportRejectedPush(cause, std::move(completion));
}

void VelmoraCoordinatorPushSink::holdPushKitCompletion(const QString &callId,
                                                       const VelmoraIncomingCallIdentity &identity,
                                                       std::function<void()> completion)
{
    // The completion is handed over for good; from here on the coordinator decides when it runs.
    coordinator_->holdPushKitCompletion(callId, coordinatorIdentity(identity), std::move(completion));
}

void VelmoraCoordinatorPushSink::cancelIncomingCall(const QString &callId, const VelmoraIncomingCallIdentity &identity,
                                                    const QString &cause, bool announce)
{
    coordinator_->cancelIncomingCall(callId, coordinatorIdentity(identity), cause, announce);
}

}  // namespace velmora::push
