// Incoming lifecycle checks: whether a ringing incoming call already ended elsewhere (the
// realtime feed's evidence, one shared query per call incarnation), the feed's scope-ended
// notification, the foreground expiry of calls that rang too long, and the feed's functions
// the coordinator is given by default.
#include "telephony/coordinator/call_coordinator.h"

#include "platform/uuid.h"
#include "realtime/incoming_realtime.h"
#include "realtime/realtime_scope.h"
#include "telephony/coordinator/coordinator_support.h"

namespace velmora::telephony {

using coordinator::logTelephony;
using coordinator::requireMainThread;

namespace {

// Grace period added to a call's signalling deadline, not to the moment it began to ring.
constexpr double kRingingExpirySeconds = 30;

// Direction and state are separate fields that can both read "incoming". Either state name counts
// as ringing, but only for an incoming call that is visible to the app.
bool isRingingIncoming(const VelmoraCallRecord &record)
{
    return record.isVisibleToApp && record.direction == QLatin1String("incoming") &&
           (record.state == QLatin1String("incoming") || record.state == QLatin1String("ringing"));
}

// Compares UUID and generation because a matching call ID is not enough: the record stored under
// it may have been replaced since a copy was taken.
bool sameIncarnation(const VelmoraCallRecord &a, const VelmoraCallRecord &b)
{
    return a.uuid == b.uuid && a.lifecycleGeneration == b.lifecycleGeneration;
}

// Runs one check of the record on a later turn of the main loop; its result and any failure
// are dropped.
void confirmLater(std::weak_ptr<VelmoraCallCoordinator> weak, VelmoraCallRecord record)
{
    MainQueue::post([weak, record]() {
        // The coroutine takes its values as parameters, which are copied into its frame. Captures
        // would live in the lambda object, which is gone once the posted function returns, while
        // the coroutine may still be waiting.
        auto run = [](std::weak_ptr<VelmoraCallCoordinator> weak, VelmoraCallRecord record) -> QCoro::Task<void> {
            const std::shared_ptr<VelmoraCallCoordinator> coordinator = weak.lock();
            if (!coordinator)
                co_return;
            try {
                co_await coordinator->confirmIncomingTerminal(record);
            } catch (...) {
                // The call keeps ringing until a later check, a SIP event or its lease ends it.
            }
        };
        // A QCoro task starts when called and runs on after the returned object is dropped, so
        // nothing needs to keep it.
        run(weak, record);
    });
}

}  // namespace

// Connects the coordinator's hooks to the shared realtime feed. It overwrites what the hooks held,
// so a replacement has to be set afterwards. Until checkIncomingTerminal is set,
// confirmIncomingTerminal returns false without asking anyone.
void VelmoraCallCoordinator::installIncomingRealtimeDefaults()
{
    injected.checkIncomingTerminal = [](VelmoraIncomingCallIdentity identity, QString extension) {
        return realtime::IncomingRealtime::shared().incomingAttemptEvidence(identity, extension);
    };
    injected.watchIncomingRealtime = [](const VelmoraIncomingCallIdentity &identity, const QString &extension,
                                        const QUuid &watchId) {
        realtime::IncomingRealtime::shared().watch(watchId, identity.tenantId, extension);
    };
    injected.unwatchIncomingRealtime = [](const QUuid &watchId) {
        requireMainThread("unwatchIncomingRealtime");
        realtime::IncomingRealtime::shared().unwatch(watchId);
    };
}

void VelmoraCallCoordinator::removeIncomingLifecycleQuery(const VelmoraCallRecord &record, const QUuid &id)
{
    // The query map is used without the lock; keeping its users on the main thread is what
    // protects it.
    requireMainThread("removeIncomingLifecycleQuery(callId:)");
    const auto it = incomingLifecycleQueries_.find(record.lifecycleGeneration);
    // The ID must match, so a caller that resumes late cannot drop a newer query started for the
    // same generation.
    if (it != incomingLifecycleQueries_.end() && it->second.first == id)
        incomingLifecycleQueries_.erase(it);
}

// Asks whether a ringing call has already ended elsewhere and, if so, cancels it here. True means
// that this caller did the cancelling; false covers no evidence, an outdated record and a caller
// that came second. A failed query or a cancellation is thrown. The record is taken by value
// because it must outlive the waits.
QCoro::Task<bool> VelmoraCallCoordinator::confirmIncomingTerminal(VelmoraCallRecord record,
                                                                  CancellationToken cancellation)
{
    requireMainThread("confirmIncomingTerminal(_:)");
    cancellation.throwIfCancelled();
    if (!injected.checkIncomingTerminal || !isCurrent(record))
        co_return false;
    // The queries and the flows belong to this coordinator: it stays while a check waits.
    const std::shared_ptr<VelmoraCallCoordinator> self = shared_from_this();

    QUuid id;
    SharedTask<std::optional<VelmoraIncomingAttemptEvidence>> query;
    // A check that finds a query for the same generation waits on it instead of starting another.
    // The ID is kept to tell later whether that same query is still the registered one.
    if (const auto joined = incomingLifecycleQueries_.find(record.lifecycleGeneration);
        joined != incomingLifecycleQueries_.end()) {
        id = joined->second.first;
        query = joined->second.second;
    } else {
        id = uuid::generate();
        // The hook and its arguments are copied, so the running query depends neither on this
        // coroutine's frame nor on a later change of the hook.
        const auto check = injected.checkIncomingTerminal;
        const VelmoraIncomingCallIdentity identity = VelmoraIncomingCallIdentity::of(record);
        const QString extension = record.to;
        query = SharedTask<std::optional<VelmoraIncomingAttemptEvidence>>::start(
            [check, identity, extension]() { return check(identity, extension); });
        incomingLifecycleQueries_[record.lifecycleGeneration] = {id, query};
    }

    std::optional<VelmoraIncomingAttemptEvidence> evidence;
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>> waiting = query.result();
        evidence = co_await std::move(waiting);
    } catch (...) {
        failure = std::current_exception();
    }
    // Dropping the failed query lets the next check ask again instead of joining one that has
    // already failed.
    if (failure) {
        removeIncomingLifecycleQuery(record, id);
        std::rethrow_exception(failure);
    }
    // The shared entry goes as well, so a joined caller that resumes after this finds it missing
    // and returns false.
    if (cancellation.isCancelled()) {
        removeIncomingLifecycleQuery(record, id);
        throw CancellationError();
    }
    // Of the callers that joined one query, the first to resume acts; the others find it gone.
    const auto stored = incomingLifecycleQueries_.find(record.lifecycleGeneration);
    if (stored == incomingLifecycleQueries_.end() || stored->second.first != id || !evidence) {
        removeIncomingLifecycleQuery(record, id);
        co_return false;
    }

    // The call may have changed during the wait, so the decision rests on a fresh copy and not on
    // the record passed in.
    std::optional<VelmoraCallRecord> current;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        if (const auto it = calls_.find(record.callId); it != calls_.end())
            current = it->second;
    }
    // Evidence of "answered" does not cancel a call whose answer was already requested here, since
    // it may be about that very answer. Other terminal states still cancel it.
    if (!current || !sameIncarnation(*current, record) || !isRingingIncoming(*current) ||
        (evidence->terminal == VelmoraIncomingAttemptTerminal::answered && current->answerRequested)) {
        removeIncomingLifecycleQuery(record, id);
        co_return false;
    }

    const QString terminal = realtime::terminalName(evidence->terminal);
    logTelephony(QStringLiteral("incoming.lifecycle.terminal-confirmed source=events state=%1 proof=%2")
                     .arg(terminal, evidence->eventId.value_or(QStringLiteral("injected"))));
    const VelmoraIncomingCallIdentity identity = VelmoraIncomingCallIdentity::of(*current);
    // The observer gets the evidence before the cancellation, while the call has not yet been
    // cancelled by this check.
    if (injected.incomingAttemptObserved)
        injected.incomingAttemptObserved(identity, current->to, *evidence);
    if (incomingLifecycleFlows.cancelIncomingCall)
        incomingLifecycleFlows.cancelIncomingCall(current->callId, identity, terminal, true);
    else
        cancelIncomingCall(current->callId, identity, terminal, true);
    // No co_await stands between the lookup that chose this caller and this removal, so the entry
    // is held for the whole cancellation.
    removeIncomingLifecycleQuery(record, id);
    co_return true;
}

// When a feed scope ends, each ringing call of that tenant and extension gets one check. The
// notification alone ends no call; only evidence found by the check does.
void VelmoraCallCoordinator::incomingRealtimeScopeDidEnd(const Notification &notification)
{
    // The feed is the sender; the scope travels in the user info.
    const QVariant tenant = notification.userInfo.value(QStringLiteral("tenant"));
    const QVariant extension = notification.userInfo.value(QStringLiteral("extensionNumber"));
    // A missing key yields an invalid QVariant, which fails this type test just as a value of
    // another type does.
    if (tenant.typeId() != QMetaType::QString || extension.typeId() != QMetaType::QString)
        return;
    const std::optional<realtime::IncomingRealtimeScope> scope =
        realtime::IncomingRealtimeScope::make(tenant.toString(), extension.toString());
    if (!scope)
        return;

    // Copies are taken so that the lock is not held while the calls are worked through.
    std::vector<VelmoraCallRecord> copies;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        for (const auto &[callId, record] : calls_)
            copies.push_back(record);
    }
    for (const VelmoraCallRecord &record : copies) {
        if (!record.tenantId || *record.tenantId != scope->tenant() || record.to != scope->extensionNumber() ||
            !isRingingIncoming(record))
            continue;
        // The call may have gone or been replaced since the copy, so its incarnation is compared
        // again just before a check is queued.
        bool stillStored = false;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            const auto it = calls_.find(record.callId);
            stillStored = it != calls_.end() && sameIncarnation(it->second, record);
        }
        if (stillStored)
            confirmLater(weak_from_this(), record);
    }
}

// Works in two passes over one set of copies: the first fails calls that rang too long, the second
// resumes the checks of those still stored.
void VelmoraCallCoordinator::expireStaleRingingCalls()
{
    requireMainThread("expireStaleRingingCalls()");
    std::vector<VelmoraCallRecord> copies;
    {
        VelmoraCoordinatorLockGuard guard(lock_);
        for (const auto &[callId, record] : calls_)
            copies.push_back(record);
    }
    for (const VelmoraCallRecord &record : copies) {
        // With a signalling deadline of 1000, a call is kept at 1029.9 and fails from 1030 on.
        if (!isRingingIncoming(record) || injected.ringingNow() < record.signallingDeadline + kRingingExpirySeconds)
            continue;
        const QString cause = QStringLiteral("incoming-ringing-expired");
        if (incomingLifecycleFlows.failIncomingCall)
            incomingLifecycleFlows.failIncomingCall(record, cause);
        else
            failIncomingCall(record, cause);
    }
    // The copies still show the state from before the first pass, so the stored map has to be
    // asked again; a call that pass removed drops out here.
    for (const VelmoraCallRecord &record : copies) {
        if (!isRingingIncoming(record))
            continue;
        bool stillStored = false;
        {
            VelmoraCoordinatorLockGuard guard(lock_);
            const auto it = calls_.find(record.callId);
            stillStored = it != calls_.end() && sameIncarnation(it->second, record);
        }
        if (!stillStored)
            continue;
        if (incomingLifecycleFlows.startIncomingLifecycleChecks)
            incomingLifecycleFlows.startIncomingLifecycleChecks(record);
        else
            startIncomingLifecycleChecks(record);
        // Queued in addition to the checks started above, so one check comes on a later main loop
        // turn.
        confirmLater(weak_from_this(), record);
    }
}

}  // namespace velmora::telephony
