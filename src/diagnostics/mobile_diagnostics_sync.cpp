// The scheduler of the diagnostics service: policy poll, context confirmation, back-off, scope
// reset and the upload of events. Everything here runs on the queue except the requests, which
// run on the Qt main thread and bring their outcome back with the generation, operation and
// binding they started with.
#include "diagnostics/mobile_diagnostics.h"

#include "api/models/api_error.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

// Bounds the failure count, and with it the shift in `backOff`.
constexpr qint64 maxFailures = 8;
constexpr qint64 maxBackOffSeconds = 900;
constexpr qint64 uploadIntervalSeconds = 30;

// Earlier than any real clock time, so a deadline set to it counts as reached at once.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// Awaits one request and hands its outcome to the port.
template<typename T>
QCoro::Task<void> perform(std::shared_ptr<MobileDiagnosticsRequests> requests,
                          std::shared_ptr<diagnostics::QueuePort> port,
                          std::function<QCoro::Task<T>(MobileDiagnosticsRequests &)> request,
                          std::function<void(T)> apply, std::function<void(std::exception_ptr)> fail)
{
    // The parameters are taken by value because they must live in the coroutine frame while the
    // request is suspended. `value` stays empty exactly when the request threw.
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value = co_await request(*requests);
    } catch (...) {
        error = std::current_exception();
    }
    // One of the two callbacks is handed over, never both, and it runs on the queue rather than on
    // the thread of the request. Once the port is closed, neither runs.
    if (value)
        port->deliver([apply = std::move(apply), v = std::move(*value)]() mutable { apply(std::move(v)); });
    else
        port->deliver([fail = std::move(fail), error] { fail(error); });
}

QJsonObject uploadBody(const std::vector<MobileDiagnosticEvent> &batch, const QString &revision)
{
    QJsonArray events;
    for (const MobileDiagnosticEvent &event : batch)
        events.append(event.toJson());
    QJsonObject body;
    body.insert(QStringLiteral("policy_revision"), revision);
    body.insert(QStringLiteral("events"), events);
    return body;
}

// An exception_ptr reveals its type only by rethrowing. A null pointer and every other exception
// type give false.
bool isConflict(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        return e.kind() == api::APIError::Case::http && e.status() == 409;
    } catch (...) {
    }
    return false;
}

}  // namespace

// Called on the queue with the operation already marked in the state. The request runs on the main
// thread, and `apply` or `fail` comes back through the port, so the callbacks may touch the state
// without a lock.
template<typename T>
void MobileDiagnostics::startRequest(std::function<QCoro::Task<T>(MobileDiagnosticsRequests &)> request,
                                     std::function<void(T)> apply, std::function<void(std::exception_ptr)> fail)
{
    std::shared_ptr<MobileDiagnosticsRequests> requests = options_.requests;
    if (!requests || !QCoreApplication::instance()) {
        // Nothing can reach the service: the request fails as a transport would.
        queue_.async([fail = std::move(fail)] {
            fail(std::make_exception_ptr(std::runtime_error("no service client for diagnostics")));
        });
        return;
    }
    MainQueue::post([requests = std::move(requests), port = port_, request = std::move(request),
                     apply = std::move(apply), fail = std::move(fail)]() mutable {
        // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
        // without its handle.
        perform<T>(std::move(requests), std::move(port), std::move(request), std::move(apply), std::move(fail));
    });
}

// Takes at most one step per call, in the order context, policy, upload. `operationID` is the
// lock: while it is set a request is in flight and further calls do nothing, so every outcome that
// is still current has to clear it.
void MobileDiagnostics::synchronize(bool force)
{
    if (!state_.started || state_.operationID)
        return;
    // Until the context is confirmed, neither policy nor events are requested. `nextPolicyAt`
    // doubles as the retry time of the confirmation, so `force` can't hurry it.
    if (state_.contextNeedsRefresh) {
        if (currentTime() >= state_.nextPolicyAt)
            confirmContext();
        return;
    }
    if (!state_.authenticated || !state_.journal.binding)
        return;

    const QDateTime now = currentTime();
    state_.journal.trim(now);
    // Generation, binding and operation are copied now and compared when the answer arrives, since
    // the state may change in the meantime.
    const qint64 generation = state_.generation;
    const MobileDiagnosticsBinding binding = *state_.journal.binding;
    const QUuid operation = QUuid::createUuid();

    // `force` skips the wait between polls only when nothing has failed; after a failure the
    // back-off holds even for a forced call.
    if (now >= state_.nextPolicyAt || (force && state_.failures == 0)) {
        state_.operationID = operation;
        std::optional<QString> revision;
        if (state_.journal.policy)
            revision = state_.journal.policy->revision;
        startRequest<MobileDiagnosticsPolicyResponse>(
            [revision](MobileDiagnosticsRequests &r) { return r.fetchPolicy(revision); },
            [this, generation, operation, binding](MobileDiagnosticsPolicyResponse response) {
                applyPolicyResponse(response, generation, operation, binding);
            },
            [this, generation, operation, binding](std::exception_ptr error) {
                operationFailed(error, false, generation, operation, binding);
            });
        return;
    }

    // A policy held in the journal isn't enough to upload: it must first have been confirmed by an
    // answer, and a scope reset withdraws that confirmation.
    if (state_.policyConfirmed && now >= state_.nextUploadAt && state_.journal.policy)
        uploadPass(now, operation, generation, binding);
}

// Tells whether an answer still belongs to the state it was requested for. A late one is ignored
// without clearing `operationID`, which may by then belong to a newer request.
bool MobileDiagnostics::isCurrent(qint64 generation, const QUuid &operation,
                                  const MobileDiagnosticsBinding &binding) const
{
    return state_.authenticated && state_.generation == generation && state_.operationID == operation &&
           state_.journal.binding == binding;
}

// Shared gate of policy and upload answers. The order matters: a stale answer changes nothing, a
// refused or invalid one backs off, and one whose scope differs resets everything. After false the
// caller must stop, because the journal may have been replaced.
bool MobileDiagnostics::takeAnswer(bool ok, const MobileDiagnosticsPolicy &received,
                                   const MobileDiagnosticsPolicy *held, qint64 generation, const QUuid &operation,
                                   const MobileDiagnosticsBinding &binding)
{
    if (!isCurrent(generation, operation, binding))
        return false;
    state_.operationID.reset();
    if (!ok || !received.isValid()) {
        backOff();
        return false;
    }
    // Without a held policy there is nothing to compare, so a first policy is taken as it is.
    if (held && MobileDiagnosticsPolicy::revisionScopeDiffers(*held, received)) {
        resetScope();
        return false;
    }
    return true;
}

void MobileDiagnostics::applyPolicyResponse(const MobileDiagnosticsPolicyResponse &response, qint64 generation,
                                            const QUuid &operation, const MobileDiagnosticsBinding &binding)
{
    MobileDiagnosticsJournal &journal = state_.journal;
    // A copy, because `takeAnswer` gets a pointer to it and may replace the whole journal through
    // `resetScope`.
    const std::optional<MobileDiagnosticsPolicy> held = journal.policy;
    if (!takeAnswer(response.ok, response.policy, held ? &*held : nullptr, generation, operation, binding))
        return;
    journal.adoptPolicy(response.policy, currentTime());
    state_.policyConfirmed = true;
    state_.failures = 0;
    state_.nextPolicyAt = currentTime().addSecs(response.policy.pollDelaySeconds());
    saveJournal();
    updateMetricSubscription();
    // With capture switched off, the remembered call states and correlations are dropped, so a
    // later policy doesn't continue from old ones.
    if (response.policy.mode == QLatin1String("off")) {
        state_.lastCallStates.clear();
        state_.lastCallCorrelations.clear();
    }
    // The operation is cleared and the policy confirmed by now, so this call can go straight on to
    // an upload.
    synchronize(false);
}

// Answers are checked by generation and operation alone: `isCurrent` would refuse them after a
// reset, when the service is not authenticated and the journal has been emptied.
void MobileDiagnostics::confirmContext()
{
    if (state_.operationID)
        return;
    const qint64 generation = state_.generation;
    const QUuid operation = QUuid::createUuid();
    state_.operationID = operation;
    startRequest<MobileDiagnosticsRequests::SignedIn>(
        [](MobileDiagnosticsRequests &r) { return r.fetchContext(); },
        [this, generation, operation](MobileDiagnosticsRequests::SignedIn signedIn) {
            applyConfirmedContext(signedIn, generation, operation);
        },
        [this, generation, operation](std::exception_ptr) {
            // The kind of error makes no difference here: every failed confirmation that is still
            // current backs off.
            if (state_.generation != generation || state_.operationID != operation)
                return;
            state_.operationID.reset();
            backOff();
        });
}

void MobileDiagnostics::applyConfirmedContext(const MobileDiagnosticsRequests::SignedIn &signedIn,
                                              qint64 generation, const QUuid &operation)
{
    if (state_.generation != generation || state_.operationID != operation)
        return;
    // Released first, so that the operation no longer blocks whatever binding or a later
    // `synchronize` starts.
    state_.operationID.reset();
    // A context without a session held by the client is a failed confirmation.
    if (!signedIn.session) {
        backOff();
        return;
    }
    bindOnQueue(signedIn.context, *signedIn.session);
}

void MobileDiagnostics::backOff()
{
    state_.failures = std::min(state_.failures + 1, maxFailures);
    // Doubles from 15 s: 15, 30, 60, 120, 240, 480, then 900, since the seventh failure would give
    // 960. The count is raised before the shift, so the exponent lies within 0 ... 7 when counting
    // starts from zero.
    const qint64 delay = std::min<qint64>(qint64(15) << (state_.failures - 1), maxBackOffSeconds);
    const QDateTime next = currentTime().addSecs(delay);
    // Both deadlines move whichever request failed, so a failed upload also delays the next policy
    // poll.
    state_.nextPolicyAt = next;
    state_.nextUploadAt = next;
    saveJournal();
}

// Discards everything tied to the old scope, including events not yet uploaded, and asks for the
// context again.
void MobileDiagnostics::resetScope()
{
    // Raising the generation makes the answers of requests still in flight stale.
    ++state_.generation;
    state_.operationID.reset();
    state_.authenticated = false;
    state_.policyConfirmed = false;
    state_.journal = MobileDiagnosticsJournal::empty(true);
    state_.lastCallStates.clear();
    state_.lastCallCorrelations.clear();
    saveJournal();
    // Set before confirming, so that if the confirmation fails, later `synchronize` calls retry it
    // once the back-off has passed.
    state_.contextNeedsRefresh = true;
    state_.nextPolicyAt = distantPast();
    confirmContext();
}

void MobileDiagnostics::uploadPass(const QDateTime &now, const QUuid &operation, qint64 generation,
                                   const MobileDiagnosticsBinding &binding)
{
    MobileDiagnosticsJournal &journal = state_.journal;
    // A copy of the policy the batch is sent under; its revision goes into the request, and the
    // answer is later compared with it.
    const MobileDiagnosticsPolicy policy = *journal.policy;
    const qint64 refused = gate_.takeDropped();

    if (policy.effectiveMode(now) != QLatin1String("off")) {
        // Events counted by the journal and those refused by the gate are reported together: 3 and
        // 2 give one event with a count of 5, and the journal's counter returns to 0. Larger sums
        // are capped at `maxDropped`.
        const qint64 total = journal.droppedEvents + refused;
        journal.droppedEvents = std::min(total, MobileDiagnosticsJournal::maxDropped);
        if (total > 0) {
            MobileDiagnosticEvent event = makeEvent("app", "diagnostics.events_dropped", "warning", now);
            event.dropped_count = journal.droppedEvents;
            journal.droppedEvents = 0;
            journal.append(event, now);
        }
        if (journal.persistenceFailed) {
            journal.persistenceFailed = false;
            journal.append(makeEvent("storage", "diagnostics.persistence_failed", "warning", now), now);
        }
    }

    // Taken after the two notices above, so they can travel in the same batch.
    std::vector<MobileDiagnosticEvent> batch = journal.uploadBatch(now);
    // Trimming and the notices may have changed the journal even when nothing is due, hence the
    // save. No operation is marked, as there would be no answer to clear it.
    if (batch.empty()) {
        saveJournal();
        return;
    }
    state_.operationID = operation;
    std::set<QString> batchIDs;
    // The IDs are collected before the batch is moved into the request; the answer needs them to
    // tell which events were sent.
    for (const MobileDiagnosticEvent &event : batch)
        batchIDs.insert(event.id);
    uploadEvents(std::move(batch), policy, generation, operation, binding, std::move(batchIDs));
}

void MobileDiagnostics::uploadEvents(std::vector<MobileDiagnosticEvent> batch, const MobileDiagnosticsPolicy &policy,
                                     qint64 generation, const QUuid &operation,
                                     const MobileDiagnosticsBinding &binding, std::set<QString> batchIDs)
{
    startRequest<MobileDiagnosticsUploadResponse>(
        [batch = std::move(batch), revision = policy.revision](MobileDiagnosticsRequests &r) {
            // The JSON body is built when the request runs, from the batch the closure owns, so
            // later journal changes don't affect it.
            return r.uploadEvents(uploadBody(batch, revision));
        },
        [this, generation, operation, binding, policy, sent = std::move(batchIDs)](
            MobileDiagnosticsUploadResponse response) {
            applyUploadResponse(response, generation, operation, binding, policy, sent);
        },
        [this, generation, operation, binding](std::exception_ptr error) {
            operationFailed(error, true, generation, operation, binding);
        });
}

void MobileDiagnostics::applyUploadResponse(const MobileDiagnosticsUploadResponse &response, qint64 generation,
                                            const QUuid &operation, const MobileDiagnosticsBinding &binding,
                                            const MobileDiagnosticsPolicy &heldPolicy,
                                            const std::set<QString> &sent)
{
    // Compared with the policy of the upload, not with the one now in the journal, since the
    // answer refers to the revision that was sent.
    if (!takeAnswer(response.ok, response.policy, &heldPolicy, generation, operation, binding))
        return;
    MobileDiagnosticsJournal &journal = state_.journal;
    // The accepted IDs are passed along with those sent in this batch, so the journal can match
    // one against the other.
    journal.removeAccepted(response.accepted_ids, sent);
    journal.adoptPolicy(response.policy, currentTime());
    state_.failures = 0;
    // No `synchronize` follows here, so the next batch waits for a later call at least 30 s from
    // now.
    state_.nextUploadAt = currentTime().addSecs(uploadIntervalSeconds);
    saveJournal();
    updateMetricSubscription();
}

// A 409 means a reset only for an upload; the same status on a policy request just backs off.
// Outcomes of an outdated request are ignored.
void MobileDiagnostics::operationFailed(const std::exception_ptr &error, bool conflictResetsScope, qint64 generation,
                                        const QUuid &operation, const MobileDiagnosticsBinding &binding)
{
    if (!isCurrent(generation, operation, binding))
        return;
    state_.operationID.reset();
    if (conflictResetsScope && isConflict(error))
        resetScope();
    else
        backOff();
}

}  // namespace velmora
