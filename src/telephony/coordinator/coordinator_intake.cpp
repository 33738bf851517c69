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

// Seconds since the epoch as a double. Dividing by 1000.0 after the cast keeps the milliseconds:
// 1500 ms gives 1.5, where an integer division would give 1.
double nowDate()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Turns a stored exception into text for the log by rethrowing it, since an exception_ptr does not
// show its type otherwise. The pointer must not be null, so it is called only once an error is
// known. Anything that matches neither typed handler becomes "unknown".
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

// Stores a new incoming call, or recognises one that is already stored. Callers should go on with
// the returned record: for a repeat it is the stored one, not the argument. The lock parameter is
// unnamed because it only shows that the caller holds the lock while both maps are read and
// written.
VelmoraCallRecord VelmoraCallCoordinator::admitIncomingCall(const VelmoraLockHeld &, const QString &callId,
                                                            const VelmoraCallRecord &record)
{
    // Checked before the lookup, so a closed admission refuses even a repeat of a call that is
    // already stored.
    if (!commandAdmissionOpen_)
        throw VelmoraTelephonyError::incomingCallAdmissionClosed();
    if (const auto it = calls_.find(callId); it != calls_.end()) {
        const VelmoraCallRecord &stored = it->second;
        // A repeat with the same identity is harmless and changes nothing. The same call ID on a
        // call of another direction, or with another identity, is a conflict, and the stored call
        // stays as it was.
        if (stored.direction == QLatin1String("incoming") &&
            VelmoraIncomingCallIdentity::of(stored) == VelmoraIncomingCallIdentity::of(record))
            return stored;
        throw VelmoraTelephonyError::incomingCallIdentityConflict();
    }
    // Both maps change together under the one lock, after the last throw above, so a refused call
    // leaves no half entry. The second map leads from the call system's UUID back to the call ID.
    calls_[callId] = record;
    callIdsByUUID_[record.uuid] = callId;
    return record;
}

// Counts a report that is about to go to the call system. Reports are grouped by lifecycle
// generation, and the returned generation is the key handleIncomingReportResult needs to find this
// entry and count the report down again.
QUuid VelmoraCallCoordinator::beginIncomingReport(const VelmoraLockHeld &, const VelmoraCallRecord &record)
{
    const QUuid generation = record.lifecycleGeneration;
    // try_emplace leaves an existing entry alone, so a second report for the same generation
    // shares the first one's count and its announced and prepared flags.
    auto [it, made] = incomingReportStates_.try_emplace(generation);
    if (made) {
        it->second.generation = generation;
        it->second.callId = record.callId;
        it->second.callUUID = record.uuid;
    }
    // A record that is no longer the stored one is ended in the call system once accepted.
    const auto stored = calls_.find(record.callId);
    // Covers a call that was removed and one replaced under the same call ID. The reason set here
    // steers the result handler away from announcing the call and preparing its media.
    if (stored == calls_.end() || stored->second.lifecycleGeneration != generation ||
        stored->second.uuid != record.uuid)
        it->second.removalReason = CallEndedReason::remoteEnded;
    // Counted for an outdated record too, because its result still has to arrive before the entry
    // can go. Two reports in flight make this 2.
    ++it->second.pending;
    return generation;
}

// Shows the call system a placeholder call and ends it as failed once accepted, because PushKit
// expects a VoIP push to lead to a reported call. The UUID is fresh and is not entered in the call
// maps, so no stored call is touched. The completion receives the report's own error, or null.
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
            // A refusal is noted directly in the provider's callback; ending the placeholder and
            // calling the completion wait for the main queue.
            if (const auto self = weak.lock())
                self->reportCallKitRequestRejected(QStringLiteral("incoming"), error);
        }
        MainQueue::post([weak, uuid, completion, error] {
            // Only an accepted placeholder exists in the call system and needs ending. That
            // happens before the completion runs, and the completion runs even when the
            // coordinator is gone.
            if (!error) {
                if (const auto self = weak.lock())
                    self->provider_->reportCallEnded(uuid, nowDate(), CallEndedReason::failed);
            }
            if (completion)
                completion(error);
        });
    });
}

// Wraps a completion so that a refusal by the call system is noted before the caller hears of it.
// The weak reference keeps a waiting report from holding the coordinator alive; without a
// coordinator the error is still passed on. An empty completion is allowed.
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

// Settles one report counted by beginIncomingReport; a null error means the call system accepted
// it. The work is posted to the main queue, so everything it needs is captured by value.
void VelmoraCallCoordinator::handleIncomingReportResult(std::exception_ptr error, const VelmoraCallRecord &record,
                                                        const QUuid &reportGeneration, bool prepareMedia,
                                                        bool announce, const QString &correlation,
                                                        ErrorCompletion completion)
{
    MainQueue::post([weak = weak_from_this(), error, record, reportGeneration, prepareMedia, announce, correlation,
                     completion] {
        const auto self = weak.lock();
        // With no coordinator left, an accepted report cannot become a usable call, so success is
        // turned into actionFailed.
        if (!self) {
            if (completion)
                completion(error ? error : std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
            return;
        }
        // These four carry the decisions out of the locked block. Ending the call, diagnostics,
        // announcements and completions then run without this lock held.
        std::optional<VelmoraCallRecord> current;
        bool shouldRemoveCall = false;
        bool shouldEmit = false;
        bool shouldPrepareMedia = false;
        std::optional<std::pair<QUuid, CallEndedReason>> endRequest;
        {
            VelmoraCoordinatorLockGuard guard(self->lock_);
            auto &states = self->incomingReportStates_;
            const auto it = states.find(reportGeneration);
            // The entry must match in generation, call ID and UUID. Otherwise the defaults stand:
            // an error is only recorded and passed on, and a success ends as callNotFound below.
            if (it != states.end() && it->second.callId == record.callId && it->second.callUUID == record.uuid) {
                VelmoraIncomingReportState &entry = it->second;
                const int left = std::max(0, entry.pending - 1);
                entry.pending = left;
                if (!entry.removalReason) {
                    if (!error)
                        entry.hasSucceeded = true;
                    // One failure does not end a call that another report may still bring or has
                    // already brought. With two reports, a first failure leaves 1 pending and
                    // keeps the call; a second failure leaves 0 with no success, so the entry goes
                    // and the call is released. Had the first succeeded, the second failure would
                    // change nothing.
                    if (left > 0 || entry.hasSucceeded) {
                        const auto stored = self->calls_.find(record.callId);
                        if (!error && stored != self->calls_.end() && stored->second.uuid == record.uuid &&
                            stored->second.lifecycleGeneration == reportGeneration) {
                            // Announced once and prepared once per generation.
                            shouldEmit = announce && !entry.didEmit;
                            // Computed before the flag is set. If a first report only announces
                            // and a second asks for both, the second prepares media without
                            // announcing again.
                            shouldPrepareMedia = prepareMedia && !entry.didPrepareMedia;
                            if (prepareMedia)
                                entry.didPrepareMedia = true;
                            if (announce)
                                entry.didEmit = true;
                            current = stored->second;
                        }
                    } else {
                        states.erase(it);
                        shouldRemoveCall = true;
                    }
                } else {
                    // The call was outdated when reported, so each accepted report is answered
                    // with an end. The UUID and reason are copied because the entry may be erased
                    // just below, once the last pending report is in.
                    if (!error)
                        endRequest = std::make_pair(entry.callUUID, *entry.removalReason);
                    if (left <= 0)
                        states.erase(it);
                }
            }
        }
        if (endRequest)
            self->provider_->reportCallEnded(endRequest->first, nowDate(), endRequest->second);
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
            if (shouldRemoveCall)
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
        // Reception may have closed while the report was out, so it is asked again before the call
        // is announced or gets media.
        if (!self->receptionAllowed()) {
            self->failIncomingCall(*current, QStringLiteral("device-offline"));
            if (completion)
                completion(std::make_exception_ptr(VelmoraTelephonyError::incomingCallAdmissionClosed()));
            return;
        }
        if (shouldEmit)
            self->postCallChanged(*current);
        if (shouldPrepareMedia) {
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
                         .arg(shouldPrepareMedia ? QStringLiteral("true") : QStringLiteral("false")));
        // From here prepareReportedCall holds the completion. A report that needs no preparation,
        // including a repeat whose generation was already prepared, completes at once.
        if (shouldPrepareMedia)
            prepareReportedCall(weak, *current, correlation, completion);
        else if (completion)
            completion(nullptr);
    });
}

}  // namespace velmora::telephony
