// The push event handler: every push the service takes ends in handlePush().
#include "push/push_service.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "telephony/telephony_error.h"
#include "telephony/timestamp.h"

namespace velmora::push {

// Everything the later steps of one reported event need.
struct VelmoraPushService::ReportContext {
    // Empty once complete() or preReportFailure() has taken it, which is how a push is kept from
    // being answered twice.
    HandledCompletion completion;
    VelmoraPushPayload payload;
    VelmoraPushSource source;
    VelmoraIncomingCallIdentity identity;
    VelmoraPendingPushDecision decision = VelmoraPendingPushDecision::accepted;
    // False for a report made only because the push demands one: it prepares no media, is not
    // announced and is cancelled once answered.
    bool visible = true;
    bool live = false;  // a live incoming call of this identity already existed here
    // The registration generation when the push was handled. A different one by the time the
    // report is answered means the registration has changed, and the event is then not posted to
    // the application.
    std::int64_t generation = 0;

    bool voipMustReport() const { return source.isVoIP && source.mustReport; }
    // Calls the completion; later calls do nothing.
    void complete(bool handled)
    {
        // Taken out and cleared before the call, so a completion that leads back here finds
        // nothing to run. Moving alone does not promise an empty source.
        HandledCompletion done = std::move(completion);
        completion = nullptr;
        if (done)
            done(handled);
    }
};

namespace {

using telephony::VelmoraCallRecord;

// The identity leaves out the extension, so a check for one fork must compare the record's `to` as
// well.
VelmoraIncomingCallIdentity identityOf(const VelmoraCallRecord &record)
{
    return {record.callId, record.centralCallId, record.tenantId};
}

// True for the two admission errors that make a report a pre-report failure.
bool isAdmissionFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    // An exception_ptr shows its type only when rethrown. Any other error counts as the call
    // system's answer to a report that was made.
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraTelephonyError &failure) {
        return failure.kind() == VelmoraTelephonyError::Kind::IncomingCallAdmissionClosed ||
               failure.kind() == VelmoraTelephonyError::Kind::IncomingCallIdentityConflict;
    } catch (...) {
    }
    return false;
}

// Builds a candidate with fresh ids; admission may answer with a record already stored, and these
// ids are then not used.
VelmoraCallRecord recordFor(const VelmoraPushPayload &payload, bool visible)
{
    VelmoraCallRecord record;
    // Thirty seconds ahead on the uptime clock: built at 1000, the deadline is 1030.
    record.signallingDeadline = clock::uptimeSeconds() + 30;
    record.callId = payload.callId;
    record.uuid = uuid::generate();
    record.lifecycleGeneration = uuid::generate();
    record.centralCallId = payload.linkedId;
    record.state = QStringLiteral("incoming");
    record.direction = QStringLiteral("incoming");
    record.from = payload.callerNumber;
    // The extension, else the queue, else an empty text. processEvent() compares this field with
    // the extension of a fork's cancellation.
    record.to = payload.extension.isEmpty() ? payload.queue.value_or(QString()) : payload.extension;
    record.displayName = payload.displayName;
    record.tenantId = payload.tenantId;
    record.startedAtISO = telephony::normalizedISO8601Timestamp(payload.occurredAt);
    record.isVisibleToApp = visible;
    record.holdMediaReady = true;
    return record;
}

}  // namespace

void VelmoraPushService::handlePush(const QVariantMap &userInfo, VelmoraPushSource source,
                                    HandledCompletion completion)
{
    // The posted job holds the service by shared pointer, so it lives until the push has been
    // handled on the main thread.
    if (!MainQueue::isMainThread()) {
        MainQueue::post([self = shared_from_this(), userInfo, source, completion = std::move(completion)]() mutable {
            self->handleOnMain(userInfo, source, std::move(completion));
        });
        return;
    }
    handleOnMain(userInfo, source, std::move(completion));
}

// Refusals come first, and all of them happen before the event reaches the pending store. A
// refused push therefore leaves no seen id behind, and the same event can still be accepted later.
// A VoIP push that must be reported gets a placeholder call even when refused; any other push is
// just answered as not handled.
void VelmoraPushService::handleOnMain(const QVariantMap &userInfo, VelmoraPushSource source,
                                      HandledCompletion completion)
{
    const bool voipMustReport = source.isVoIP && source.mustReport;
    if (!registrationEnabled_ || !sessionValidation() || !receptionAllowed()) {
        if (voipMustReport)
            reportPlaceholder(QStringLiteral("session-unavailable"), std::move(completion));
        else
            completion(false);
        return;
    }

    std::optional<VelmoraPushPayload> payload = VelmoraPushPayload::decode(userInfo);
    if (!payload) {
        record(QStringLiteral("push.invalid_payload"), QStringLiteral("warning"));
        if (voipMustReport)
            reportPlaceholder(QStringLiteral("invalid-payload"), std::move(completion));
        else
            completion(false);
        return;
    }
    if (source.isVoIP && payload->type != QLatin1String("incoming")) {
        if (voipMustReport)
            reportPlaceholder(QStringLiteral("invalid-voip-event"), std::move(completion));
        else
            completion(false);
        return;
    }
    record(QStringLiteral("push.received"), QStringLiteral("info"),
           {.callID = payload->callId, .centralCallID = payload->linkedId, .state = payload->type});

    // Shared because the report's answer arrives later through several callbacks, all of which
    // need the one completion and the decision.
    auto context = std::make_shared<ReportContext>();
    context->completion = std::move(completion);
    context->payload = *payload;
    context->source = source;
    context->identity = {payload->callId, payload->linkedId, payload->tenantId};
    context->generation = registrationGeneration_;
    // The store's lock is released when update() returns, before the coordinator's lock is taken
    // below.
    context->decision =
        pendingStore_->update([&](VelmoraPendingPushState &state) { return state.apply(context->payload); });

    switch (context->decision) {
    // A finished event is worked through again in two cases. With a live call of the same identity
    // it is handled visibly; for a VoIP push that must be reported without such a call, a hidden
    // report is made and then cancelled. Otherwise it is answered as handled.
    case VelmoraPendingPushDecision::duplicate: {
        if (std::shared_ptr<VelmoraPushCallSink> sink = callSink.lock()) {
            telephony::VelmoraCoordinatorLockGuard guard(sink->lock());
            context->live = sink->hasLiveIncomingCall(guard.held(), payload->callId, context->identity);
        }
        if (context->voipMustReport() || context->live) {
            context->visible = context->live;
            processEvent(context);
        } else {
            context->complete(true);
        }
        return;
    }
    // Only incoming events get this decision. Passing true sends the answer to
    // completeEndedBeforeIncomingReport(), which ends the hidden call.
    case VelmoraPendingPushDecision::alreadyTerminal:
        if (context->voipMustReport()) {
            context->visible = false;
            reportIncoming(context, true);
        } else {
            // The call is known to be over: a notification of it must not ring.
            context->complete(true);
        }
        return;
    case VelmoraPendingPushDecision::accepted:
    // An event still pending was never finished, so its redelivery is treated like a new one.
    case VelmoraPendingPushDecision::duplicatePending:
        break;
    }
    context->visible = true;
    context->live = false;
    processEvent(context);
}

// Incoming events go on to a report whose answer comes later; ends are finished here in one pass.
// Without a coordinator an end is still cleared from the store, posted and answered.
void VelmoraPushService::processEvent(const std::shared_ptr<ReportContext> &context)
{
    const VelmoraPushPayload &payload = context->payload;
    if (payload.type == QLatin1String("incoming")) {
        reportIncoming(context, false);
        return;
    }
    std::shared_ptr<VelmoraPushCallSink> sink = callSink.lock();
    if (sink && payload.type == QLatin1String("cancelled") && !payload.extension.isEmpty()) {
        // One fork of the call: only the visible ringing record of that extension ends.
        std::optional<VelmoraCallRecord> stored;
        {
            // The guard covers only the lookup: the lock is not recursive, and
            // cancelIncomingCall() below is called without it.
            telephony::VelmoraCoordinatorLockGuard guard(sink->lock());
            stored = sink->callRecord(guard.held(), payload.callId);
        }
        // All of these must hold, or the call is left alone. If the record rings for 101 and fork
        // 102 is cancelled, `to` differs and 101 rings on; a call past ringing is not touched
        // either.
        if (stored && stored->direction == QLatin1String("incoming") && identityOf(*stored) == context->identity &&
            stored->isVisibleToApp && stored->to == payload.extension &&
            (stored->state == QLatin1String("incoming") || stored->state == QLatin1String("ringing")))
            sink->cancelIncomingCall(payload.callId, context->identity, QStringLiteral("cancelled"), true);
    } else if (sink) {
        // Without an extension, or for the other ends, the whole call is over and the event type
        // serves as the cause.
        sink->cancelIncomingCall(payload.callId, context->identity, payload.type, true);
    }
    // Comes after the cancellation: until now a redelivery would be duplicatePending and worked
    // through again, from here on it is a plain duplicate.
    pendingStore_->removePending(payload.eventId);
    postPushReceived(payload);
    context->complete(true);
}

// Goes through three checks that can stop it before the call system is asked: a correlated live
// call, a pending local rejection, and admission. Each takes the coordinator's lock in its own
// short scope, because the failure paths call back into the coordinator.
void VelmoraPushService::reportIncoming(const std::shared_ptr<ReportContext> &context, bool endedBefore)
{
    std::shared_ptr<VelmoraPushCallSink> sink = callSink.lock();
    if (!sink || !sink->receptionAllowed()) {
        preReportFailure(context);
        return;
    }
    const VelmoraPushPayload &payload = context->payload;

    // A call already reported from its INVITE under another call id: this push repeats it and
    // must not ring a second time. (A hidden report rings nothing and is ended at once.)
    std::optional<VelmoraCallRecord> correlated;
    if (context->visible) {
        telephony::VelmoraCoordinatorLockGuard guard(sink->lock());
        correlated =
            sink->liveIncomingCallCorrelated(guard.held(), payload.correlation(), payload.tenantId, payload.callId);
    }
    if (correlated) {
        pendingStore_->removePending(payload.eventId);
        context->complete(true);
        return;
    }

    std::weak_ptr<VelmoraPushService> weak = weak_from_this();
    // Holds the service weakly, so an outstanding report does not keep it alive, but the context
    // strongly, so the push is answered even if the service is gone.
    telephony::ErrorCompletion continuation = [weak, context, endedBefore](std::exception_ptr error) {
        std::shared_ptr<VelmoraPushService> service = weak.lock();
        if (!service) {
            context->complete(false);
            return;
        }
        if (endedBefore)
            service->completeEndedBeforeIncomingReport(context, error);
        else
            service->completeIncomingReport(context, error);
    };

    const VelmoraCallRecord built = recordFor(payload, context->visible);
    std::optional<VelmoraCallRecord> rejection;
    {
        telephony::VelmoraCoordinatorLockGuard guard(sink->lock());
        rejection = sink->incomingRejectionRecord(guard.held(), payload.callId);
    }
    // The user side has already rejected this call id. For the same identity a placeholder is
    // reported and its answer finishes the event the usual way; a different identity under the
    // same id is a failure.
    if (rejection) {
        if (rejection->direction == QLatin1String("incoming") && identityOf(*rejection) == context->identity)
            sink->reportRejectedPush(QStringLiteral("local-rejection-pending"), continuation);
        else
            preReportFailure(context);
        return;
    }

    VelmoraCallRecord admitted;
    try {
        telephony::VelmoraCoordinatorLockGuard guard(sink->lock());
        // When this throws, the guard is released before the handler runs, so preReportFailure()
        // can use the coordinator. From here on `admitted` counts and not `built`, since it may be
        // an earlier record with another uuid.
        admitted = sink->admitIncomingCall(guard.held(), payload.callId, built);
    } catch (const std::exception &) {
        preReportFailure(context);
        return;
    }
    // With central id "c7" and call id "a1" this is "c7"; without a central id it is "a1".
    const QString correlation = admitted.centralCallId.value_or(admitted.callId);
    const bool prepareMedia = context->visible;
    // Both must agree: a visible push can meet a stored record that is hidden from the
    // application.
    const bool announce = context->visible && admitted.isVisibleToApp;

    log::write("telephony", "incoming.report.submit");
    QUuid reportGeneration;
    {
        telephony::VelmoraCoordinatorLockGuard guard(sink->lock());
        // The entry has to be open before the report is submitted below, because the answer may
        // arrive at once and on any thread. It carries this generation back to the coordinator.
        reportGeneration = sink->beginIncomingReport(guard.held(), admitted);
    }
    std::weak_ptr<VelmoraPushCallSink> weakSink = sink;
    telephony::ErrorCompletion reported = sink->recordCallKitIncomingRejection(
        [weakSink, admitted, reportGeneration, prepareMedia, announce, correlation,
         continuation](std::exception_ptr error) {
            // handleIncomingReportResult() brings the continuation to the main thread itself; the
            // fallback below has to post it there.
            if (std::shared_ptr<VelmoraPushCallSink> coordinator = weakSink.lock()) {
                coordinator->handleIncomingReportResult(error, admitted, reportGeneration, prepareMedia, announce,
                                                        correlation, continuation);
                return;
            }
            // Without the coordinator the event still finishes, with the call system's answer.
            MainQueue::post([continuation, error] { continuation(error); });
        });
    sink->reportNewIncomingCall(admitted.uuid, admitted.callUpdate(), reported);
}

// The event is dropped from pending but stays seen, so a redelivery is a duplicate and not a fresh
// attempt.
void VelmoraPushService::preReportFailure(const std::shared_ptr<ReportContext> &context)
{
    pendingStore_->removePending(context->payload.eventId);
    if (context->voipMustReport()) {
        // The placeholder report takes over the completion; with the context's copy cleared, a
        // later complete() does nothing.
        HandledCompletion done = std::move(context->completion);
        context->completion = nullptr;
        reportPlaceholder(QStringLiteral("incoming-pre-report-failed"), std::move(done));
        return;
    }
    context->complete(false);
}

void VelmoraPushService::reportPlaceholder(const QString &cause, HandledCompletion completion)
{
    std::shared_ptr<VelmoraPushCallSink> sink = callSink.lock();
    if (!sink) {
        completion(false);
        return;
    }
    // The report's error is ignored: once a placeholder was submitted the push is answered as
    // handled, whatever the call system said.
    sink->reportRejectedPush(cause, [completion = std::move(completion)](std::exception_ptr) {
        if (completion)
            completion(true);
    });
}

// Runs with the call system's answer. Apart from admission failures, the push is answered as
// handled even when the report was refused.
void VelmoraPushService::completeIncomingReport(const std::shared_ptr<ReportContext> &context,
                                                std::exception_ptr error)
{
    if (isAdmissionFailure(error)) {
        preReportFailure(context);
        return;
    }
    const bool voipVisible = context->source.isVoIP && context->visible;
    // A visible VoIP event stays pending until its held completion is released. After a refused
    // report the event also stays, so a redelivery is tried again unless its call has ended
    // meanwhile.
    if (!error && !voipVisible)
        pendingStore_->removePending(context->payload.eventId);

    std::shared_ptr<VelmoraPushCallSink> sink = callSink.lock();
    // This was the hidden report of a finished event; the call is ended again without announcing
    // it.
    if (context->decision == VelmoraPendingPushDecision::duplicate && !context->live) {
        if (sink)
            sink->cancelIncomingCall(context->payload.callId, context->identity, QStringLiteral("duplicate-after-end"),
                                     false);
    } else if (!error && context->decision != VelmoraPendingPushDecision::duplicate &&
               registrationGeneration_ == context->generation) {
        postPushReceived(context->payload);
    }

    if (!error && voipVisible && sink) {
        std::weak_ptr<VelmoraPushService> weak = weak_from_this();
        // The completion is kept back while the call waits for its signalling; if the service has
        // gone by then, the push is still answered.
        sink->holdPushKitCompletion(context->payload.callId, context->identity, [weak, context] {
            if (std::shared_ptr<VelmoraPushService> service = weak.lock())
                service->releaseHeldPushKitCompletion(context);
            else
                context->complete(true);
        });
        return;
    }
    context->complete(true);
}

// Nothing has to be removed from pending here, because apply() adds no entry when it answers
// alreadyTerminal.
void VelmoraPushService::completeEndedBeforeIncomingReport(const std::shared_ptr<ReportContext> &context,
                                                           std::exception_ptr error)
{
    if (isAdmissionFailure(error)) {
        preReportFailure(context);
        return;
    }
    // After a change of registration the call is left alone and only the push is answered.
    if (registrationGeneration_ == context->generation) {
        if (std::shared_ptr<VelmoraPushCallSink> sink = callSink.lock())
            sink->cancelIncomingCall(context->payload.callId, context->identity,
                                     QStringLiteral("ended-before-incoming"), false);
    }
    context->complete(true);
}

// Only now is a visible VoIP event finished; until this point a redelivery counts as
// duplicatePending.
void VelmoraPushService::releaseHeldPushKitCompletion(const std::shared_ptr<ReportContext> &context)
{
    pendingStore_->removePending(context->payload.eventId);
    context->complete(true);
}

void VelmoraPushService::postPushReceived(const VelmoraPushPayload &payload)
{
    NotificationCenter::defaultCenter().post(QString::fromLatin1(pushReceivedName), this,
                                             payload.notificationUserInfo());
}

void VelmoraPushService::record(const QString &code, const QString &severity, const MobileDiagnosticEventFields &fields)
{
    // The hook is optional; without it diagnostics are dropped.
    if (recordDiagnostic)
        recordDiagnostic(code, severity, fields);
}

}  // namespace velmora::push
