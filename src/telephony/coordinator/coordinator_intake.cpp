// The first steps of an incoming call: its admission and report bookkeeping, the report's
// result, and the placeholder report of a push that is not taken.
#include "telephony/coordinator/call_coordinator.h"

#include "diagnostics/mobile_diagnostics.h"
#include "platform/uuid.h"
#include "telephony/coordinator/coordinator_support.h"

#include <QDateTime>

namespace velmora::telephony {

using coordinator::logTelephony;

namespace {

double nowDate()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraTelephonyError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

}  // namespace

VelmoraCallRecord VelmoraCallCoordinator::admitIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                                            const VelmoraCallRecord &record)
{
    if (!commandAdmissionOpen_)
        throw VelmoraTelephonyError::incomingCallAdmissionClosed();
    if (const auto it = calls_.find(callId); it != calls_.end()) {
        const VelmoraCallRecord &stored = it->second;
        if (stored.direction == QLatin1String("incoming") &&
            VelmoraIncomingCallIdentity::of(stored) == VelmoraIncomingCallIdentity::of(record))
            return stored;
        throw VelmoraTelephonyError::incomingCallIdentityConflict();
    }
    calls_[callId] = record;
    callIdsByUUID_[record.uuid] = callId;
    return record;
}

QUuid VelmoraCallCoordinator::beginIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const QUuid generation = record.lifecycleGeneration;
    auto [it, made] = incomingReportStates_.try_emplace(generation);
    if (made) {
        it->second.generation = generation;
        it->second.callId = record.callId;
        it->second.callUUID = record.uuid;
    }
    // A record that is no longer the stored one is ended in the call system once accepted.
    const auto stored = calls_.find(record.callId);
    if (stored == calls_.end() || stored->second.lifecycleGeneration != generation ||
        stored->second.uuid != record.uuid)
        it->second.removalReason = CallEndedReason::remoteEnded;
    ++it->second.pending;
    return generation;
}

void VelmoraCallCoordinator::reportRejectedPush(const QString &cause, ErrorCompletion completion)
{
    logTelephony(QStringLiteral("pushkit.rejected.report cause=%1").arg(cause));
    const QUuid uuid = uuid::generate();
    CallUpdate update;
    update.remoteHandle = CallHandle{CallHandle::Type::Generic, QStringLiteral("Velmora.")};
    update.localizedCallerName = QStringLiteral("Velmora.");
    update.hasVideo = false;
    const std::weak_ptr<VelmoraCallCoordinator> weak = weak_from_this();
    provider_->reportNewIncomingCall(uuid, update, [weak, uuid, completion](std::exception_ptr error) {
        if (error) {
            if (const auto self = weak.lock())
                self->reportCallKitRequestRejected(QStringLiteral("incoming"), error);
        }
        MainQueue::post([weak, uuid, completion, error] {
            if (!error) {
                if (const auto self = weak.lock())
                    self->provider_->reportCallEnded(uuid, nowDate(), CallEndedReason::failed);
            }
            if (completion)
                completion(error);
        });
    });
}

ErrorCompletion VelmoraCallCoordinator::recordCallKitIncomingRejection(ErrorCompletion completion)
{
    return [weak = weak_from_this(), completion = std::move(completion)](std::exception_ptr error) {
        if (error) {
            if (const auto self = weak.lock())
                self->reportCallKitRequestRejected(QStringLiteral("incoming"), error);
        }
        if (completion)
            completion(error);
    };
}

VelmoraIncomingReportOutcome VelmoraCallCoordinator::settleIncomingReport(const VelmoraLockHeld &, bool failed,
                                                                          const VelmoraCallRecord &record,
                                                                          const QUuid &reportGeneration,
                                                                          bool prepareMedia, bool announce)
{
    const auto it = incomingReportStates_.find(reportGeneration);
    if (it == incomingReportStates_.end() || it->second.callId != record.callId || it->second.callUUID != record.uuid)
        return neutralIncomingReportOutcome;
    VelmoraIncomingReportState &entry = it->second;
    const int left = std::max(0, entry.pending - 1);
    entry.pending = left;
    VelmoraIncomingReportOutcome outcome;
    if (entry.removalReason) {
        // Released or replaced while in flight: the call system is told it ended.
        if (!failed)
            outcome.endRequest = VelmoraCallKitEndRequest{entry.callUUID, *entry.removalReason};
        if (left <= 0)
            incomingReportStates_.erase(it);
        return outcome;
    }
    if (!failed)
        entry.hasSucceeded = true;
    if (left <= 0 && !entry.hasSucceeded) {
        // The last report in flight, and none succeeded.
        incomingReportStates_.erase(it);
        outcome.shouldRemoveCall = true;
        return outcome;
    }
    const auto stored = calls_.find(record.callId);
    if (failed || stored == calls_.end() || stored->second.uuid != record.uuid ||
        stored->second.lifecycleGeneration != reportGeneration)
        return neutralIncomingReportOutcome;
    // Announced once and prepared once per generation.
    outcome.shouldEmit = announce && !entry.didEmit;
    outcome.shouldPrepareMedia = prepareMedia && !entry.didPrepareMedia;
    if (prepareMedia)
        entry.didPrepareMedia = true;
    if (announce)
        entry.didEmit = true;
    outcome.record = stored->second;
    return outcome;
}

void VelmoraCallCoordinator::handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                                        const QUuid &reportGeneration, bool prepareMedia,
                                                        bool announce, const QString &correlation,
                                                        ErrorCompletion completion)
{
    MainQueue::post([weak = weak_from_this(), error, record, reportGeneration, prepareMedia, announce, correlation,
                     completion] {
        const auto self = weak.lock();
        if (!self) {
            if (completion)
                completion(error ? error : std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
            return;
        }
        VelmoraIncomingReportOutcome outcome;
        {
            VelmoraCoordinatorLockGuard guard(self->lock_);
            outcome = self->settleIncomingReport(guard.held(), error != nullptr, record, reportGeneration,
                                                 prepareMedia, announce);
        }
        const std::optional<VelmoraCallRecord> &current = outcome.record;
        if (outcome.endRequest)
            self->provider_->reportCallEnded(outcome.endRequest->uuid, nowDate(), outcome.endRequest->reason);
        if (error) {
            MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
            diagnostics.record([&diagnostics, record, type = MobileDiagnostics::errorType(error)] {
                MobileDiagnostics::EventFields fields;
                fields.callID = record.callId;
                fields.centralCallID = record.centralCallId;
                fields.errorType = type;
                diagnostics.appendEvent(QStringLiteral("call"), QStringLiteral("callkit.incoming_failed"),
                                        QStringLiteral("error"), fields);
            });
            logTelephony(QStringLiteral("incoming.report.failed error=%1").arg(describe(error)), log::Level::Error);
            if (outcome.shouldRemoveCall)
                self->releaseCallResources(record.callId, record.uuid, CallEndedReason::remoteEnded);
            if (completion)
                completion(error);
            return;
        }
        if (!current) {
            logTelephony(QStringLiteral("incoming.report.missing-current-call"), log::Level::Error);
            if (completion)
                completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
            return;
        }
        if (!self->receptionAllowed()) {
            self->failIncomingCall(*current, QStringLiteral("device-offline"));
            if (completion)
                completion(std::make_exception_ptr(VelmoraTelephonyError::incomingCallAdmissionClosed()));
            return;
        }
        if (outcome.shouldEmit)
            self->postCallChanged(*current);
        if (outcome.shouldPrepareMedia) {
            if (self->incomingReportFlows.startIncomingRingingLease)
                self->incomingReportFlows.startIncomingRingingLease(*current);
            else
                self->startIncomingRingingLease(*current);
            // Released (or replaced) while its lease started: the report did not bring a call.
            if (!self->isCurrent(*current)) {
                if (completion)
                    completion(std::make_exception_ptr(VelmoraTelephonyError::callNotFound()));
                return;
            }
        }
        logTelephony(QStringLiteral("incoming.report.accepted prepareMedia=%1")
                         .arg(outcome.shouldPrepareMedia ? QStringLiteral("true") : QStringLiteral("false")));
        if (outcome.shouldPrepareMedia)
            prepareReportedCall(weak, *current, correlation, completion);
        else if (completion)
            completion(nullptr);
    });
}

}  // namespace velmora::telephony
