/*
 * Records application, call, network and other subsystem events in one journal and writes the
 * journal to disk after each change. The public entry points pass their arguments to the serial
 * queue, and the matching bodies with OnQueue in their names change state_ there, which is why no
 * lock is taken. A successful start() has to come before bind() has an effect, and unbind() closes
 * capture until the next bind(). Recording operations check that capture is open, build an event
 * with makeEvent(), append it and save. Binding changes raise a generation number, which marks the
 * answers to earlier requests as stale.
 */
#include "diagnostics/mobile_diagnostics.h"

#include "diagnostics/event_environment.h"
#include "diagnostics/journal_file.h"
#include "platform/uuid.h"
#include "storage/session_vault.h"

namespace velmora {

namespace {

// Year 1 lies before any real clock reading, so a schedule time set to it is already due.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

// The tenant a context is signed in to: the device's selected tenant, else the user's, else 0.
qint64 tenantOf(const api::MobileContext &context)
{
    if (context.device.selected_tenant)
        return context.device.selected_tenant->id;
    if (context.user.tenant)
        return context.user.tenant->id;
    // bindOnQueue() takes tenants from 1 up, so 0 makes it ignore the context.
    return 0;
}

// Drops the status but not the event that carries it: 486 passes, while 99 and 700 become no
// value.
std::optional<qint64> statusInSipRange(std::optional<qint64> status)
{
    if (status && *status >= 100 && *status <= 699)
        return status;
    return std::nullopt;
}

}  // namespace

// The first call fixes the options, including the requests installed at that moment; later calls
// return the same object.
MobileDiagnostics &MobileDiagnostics::shared()
{
    // Never destroyed: threads may still record while the process exits.
    static MobileDiagnostics *instance =
        new MobileDiagnostics(Options{.requests = MobileDiagnosticsRequests::installed()});
    return *instance;
}

std::optional<api::MobileSession> MobileDiagnostics::loadStoredSession()
{
    storage::KeychainSessionVault vault;
    return vault.load();
}

// Only prepares the object: the journal file is not read and nothing is recorded until start() has
// run on the queue.
MobileDiagnostics::MobileDiagnostics(Options options)
    : options_(std::move(options)),
      journalPath_(options_.journalPath.isEmpty() ? diagnostics::defaultJournalPath() : options_.journalPath),
      runID_(uuid::lowerString(uuid::generate())),
      port_(std::make_shared<diagnostics::QueuePort>(queue_))
{
    // Filled in once here so that startOnQueue() can call it without testing for an empty
    // function.
    if (!options_.loadSession)
        options_.loadSession = &MobileDiagnostics::loadStoredSession;
    state_.nextPolicyAt = distantPast();
    state_.nextUploadAt = distantPast();
}

MobileDiagnostics::~MobileDiagnostics()
{
    // Requests still running on the main thread find the port closed and drop their results.
    port_->close();
    // Waits for the work queued before it, then takes this object off the manager's list, which
    // would otherwise keep a pointer to a destroyed subscriber. A metricSubscription callback
    // holds no such pointer and is not called here.
    queue_.sync([this] {
        if (state_.metricsSubscribed && !options_.metricSubscription)
            setMetricsSubscribed(false);
    });
}

QDateTime MobileDiagnostics::currentTime() const
{
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

// A binding is not required: a started service whose journal was never blocked records before the
// first bind() as well.
bool MobileDiagnostics::captureOpen(const QDateTime &now) const
{
    return state_.started && !state_.journal.blockedUntilBind && state_.journal.policyAllowsCapture(now);
}

void MobileDiagnostics::start(std::optional<api::MobileSession> session)
{
    queue_.async([this, session = std::move(session)]() mutable { startOnQueue(std::move(session)); });
}

void MobileDiagnostics::bind(const api::MobileContext &context, const api::MobileSession &session)
{
    // Context and session are captured by value because the caller's references may be gone when
    // the queue runs this.
    queue_.async([this, context, session] { bindOnQueue(context, session); });
}

void MobileDiagnostics::unbind()
{
    queue_.async([this] { unbindOnQueue(); });
}

void MobileDiagnostics::refreshPolicy(bool force)
{
    queue_.async([this, force] { synchronize(force); });
}

void MobileDiagnostics::record(std::function<void()> work)
{
    // The slot is taken before the hand-off, so refused work never reaches the queue.
    if (gate_.tryEnter())
        handoff_.handOff(std::move(work));
}

bool MobileDiagnostics::drain(std::chrono::milliseconds timeout)
{
    return queue_.drain(timeout);
}

MobileDiagnostics::State MobileDiagnostics::snapshot()
{
    State copy;
    queue_.sync([&] { copy = state_; });
    return copy;
}

void MobileDiagnostics::loadJournal()
{
    if (state_.fileLoaded)
        return;
    // Set before the read, so a failed read is not repeated and a later call cannot replace the
    // journal in memory with the file.
    state_.fileLoaded = true;
    diagnostics::loadJournalFile(journalPath_, state_.journal);
}

void MobileDiagnostics::saveJournal()
{
    diagnostics::saveJournalFile(journalPath_, state_.journal);
}

void MobileDiagnostics::resetSchedule()
{
    state_.nextPolicyAt = distantPast();
    state_.nextUploadAt = distantPast();
}

void MobileDiagnostics::startOnQueue(std::optional<api::MobileSession> session)
{
    if (state_.started)
        return;
    state_.started = true;

    if (!session) {
        try {
            session = options_.loadSession();
        } catch (...) {
            // Undoes the mark set above; otherwise the check at the top would turn every later
            // start() into a no-op.
            state_.started = false;
            return;
        }
    }

    loadJournal();

    MobileDiagnosticsJournal &journal = state_.journal;
    const std::optional<QString> boundDevice =
        journal.binding ? std::optional<QString>(journal.binding->device) : std::nullopt;
    const std::optional<QString> boundSession =
        journal.binding ? std::optional<QString>(journal.binding->session) : std::nullopt;
    const std::optional<QString> device = session ? std::optional<QString>(session->deviceId) : std::nullopt;
    const std::optional<QString> sessionId = session ? std::optional<QString>(session->sessionId) : std::nullopt;
    // With neither a binding nor a session both pairs are empty and equal, so the journal is kept.
    // A bound journal whose device or session differs, or that finds no session, is emptied and
    // blocked until bind(). An unbound journal that meets a session is emptied too but keeps its
    // earlier blocked flag, so an unbind() from the last run still holds.
    if (boundDevice != device || boundSession != sessionId)
        journal = MobileDiagnosticsJournal::empty(journal.binding ? true : journal.blockedUntilBind);

    const QDateTime now = currentTime();
    if (!journal.blockedUntilBind && journal.policyAllowsCapture(now)) {
        // Taken out first: the trims of the appends below must not drop calls of days ago.
        const std::map<QString, MobileDiagnosticsJournal::PendingCall> interrupted = std::move(journal.calls);
        journal.calls.clear();
        for (const auto &[id, call] : interrupted) {
            MobileDiagnosticEvent event = makeEvent("call", "call.interrupted_unconfirmed", "warning", now);
            // Replaces the current run's identifier set by makeEvent(), so the event belongs to
            // the run in which the call was open.
            event.run_id = call.runID;
            event.call_id = call.callID;
            event.central_call_id = call.centralCallID;
            event.state = QStringLiteral("interrupted_unconfirmed");
            journal.append(event, now);
        }
        journal.calls.clear();
        journal.lastRunID = runID_;
        journal.lastActivityAt = now;
        // Stays false in the saved file unless recordLifecycle() sees "terminated", so a run that
        // ends abruptly leaves false behind.
        journal.cleanTermination = false;
        journal.append(makeEvent("app", "app.started", "info", now), now);
    }

    // Saved even when capture is closed, so that a journal emptied above also replaces the old one
    // on disk.
    saveJournal();
    updateMetricSubscription();
}

void MobileDiagnostics::bindOnQueue(const api::MobileContext &context, const api::MobileSession &session)
{
    const qint64 tenant = tenantOf(context);
    // A context of another device than the session's would bind the journal to a mixed scope, so
    // the whole call is ignored and the old binding stays.
    if (!state_.started || context.device.id != session.deviceId || tenant < 1)
        return;

    const MobileDiagnosticsBinding binding{context.user.id, tenant, context.device.id, session.sessionId};
    const std::optional<MobileDiagnosticsBinding> old = state_.journal.binding;
    const bool scopeChanged = old && !old->sameScope(binding);

    // Events and remembered states of the old scope must not pass into the new one. A binding that
    // differs but still satisfies sameScope() keeps its journal.
    if (scopeChanged) {
        state_.journal = MobileDiagnosticsJournal::empty();
        state_.lastCallStates.clear();
        state_.lastCallCorrelations.clear();
        state_.lastLifecycleState.reset();
    }

    // Raising the generation and clearing the operation makes answers still under way count as
    // outdated. Binding again with an equal binding while authenticated skips this, so a running
    // request and the failure count survive.
    if (!old || *old != binding || !state_.authenticated) {
        ++state_.generation;
        state_.operationID.reset();
        state_.policyConfirmed = false;
        resetSchedule();
        state_.failures = 0;
    }

    // Tested before the flag is cleared below. Units refused while capture was blocked, or under
    // the old scope, are not counted for the new one.
    if (state_.journal.blockedUntilBind || scopeChanged)
        gate_.resetDropped();

    MobileDiagnosticsJournal &journal = state_.journal;
    journal.blockedUntilBind = false;
    state_.contextNeedsRefresh = false;
    journal.binding = binding;
    // Only the first bind of a scope sets the start time; later binds in the same scope keep it.
    if (!journal.scopeStartedAt)
        journal.scopeStartedAt = currentTime();
    state_.authenticated = true;

    // The binding is on disk before the scheduling pass begins.
    saveJournal();
    synchronize(true);
}

// Leaves started and the network kind alone, so a later bind() works without another start(). The
// emptied, blocked journal is saved, which keeps capture closed across a restart as well.
void MobileDiagnostics::unbindOnQueue()
{
    ++state_.generation;
    state_.operationID.reset();
    state_.authenticated = false;
    state_.policyConfirmed = false;
    state_.journal = MobileDiagnosticsJournal::empty(true);
    gate_.resetDropped();
    state_.contextNeedsRefresh = false;
    // Without this a call or lifecycle state seen before the unbind would be taken for a repeat
    // after the next bind and skipped.
    state_.lastCallStates.clear();
    state_.lastCallCorrelations.clear();
    state_.lastLifecycleState.reset();
    resetSchedule();
    saveJournal();
    updateMetricSubscription();
}

void MobileDiagnostics::setMetricsSubscribed(bool subscribed)
{
    state_.metricsSubscribed = subscribed;
    // The callback stands in for the manager entirely, so with one set no manager is touched.
    if (options_.metricSubscription) {
        options_.metricSubscription(subscribed);
        return;
    }
    metrics::MetricManager &manager =
        options_.metricManager ? *options_.metricManager : metrics::MetricManager::shared();
    if (subscribed)
        manager.addSubscriber(this);
    else
        manager.removeSubscriber(this);
}

// Acts only when the wanted state differs from metricsSubscribed, so the manager or callback hears
// of each change once. The policy's answer depends on the time, so the result can change without a
// new policy.
void MobileDiagnostics::updateMetricSubscription()
{
    if (!options_.metricKitEnabled)
        return;
    if (!state_.started || state_.journal.blockedUntilBind) {
        if (state_.metricsSubscribed)
            setMetricsSubscribed(false);
        return;
    }
    const bool wanted = state_.journal.policyAllowsCapture(currentTime());
    if (wanted != state_.metricsSubscribed)
        setMetricsSubscribed(wanted);
}

// Takes the network kind from state_, so a caller that changes the kind has to do so before
// calling this.
MobileDiagnosticEvent MobileDiagnostics::makeEvent(const QString &category, const QString &code,
                                                   const QString &severity, const QDateTime &now) const
{
    const diagnostics::EventEnvironment &environment = diagnostics::EventEnvironment::current();
    MobileDiagnosticEvent event;
    event.occurred_at = diagnostics::formatEventDate(now);
    event.id = uuid::lowerString(uuid::generate());
    event.run_id = runID_;
    event.app_version = environment.appVersion;
    event.app_build = environment.appBuild;
    event.os_version = environment.osVersion;
    event.device_model = environment.deviceModel;
    event.network = state_.network;
    event.category = category;
    event.code = code;
    event.severity = severity;
    return event;
}

void MobileDiagnostics::requireQueue(const char *operation) const
{
    if (!queue_.isCurrent())
        qFatal("MobileDiagnostics.%s must run on the diagnostics queue (through record())", operation);
}

void MobileDiagnostics::appendEvent(const QString &category, const QString &code, const QString &severity,
                                    const EventFields &fields)
{
    requireQueue("appendEvent");
    const QDateTime now = currentTime();
    if (!captureOpen(now))
        return;
    // A bad category, severity or code drops the whole event, whereas an optional field that fails
    // its check below is merely left empty.
    if (!diagnostics::categories().contains(category) || !diagnostics::severities().contains(severity) ||
        !sanitizedIdentifier(code, diagnostics::codeLimit))
        return;

    MobileDiagnosticEvent event = makeEvent(category, code, severity, now);
    event.call_id = sanitizedIdentifier(fields.callID, diagnostics::callIdLimit);
    event.central_call_id = sanitizedIdentifier(fields.centralCallID, diagnostics::callIdLimit);
    event.state = sanitizedIdentifier(fields.state, diagnostics::stateLimit);
    event.previous_state = sanitizedIdentifier(fields.previousState, diagnostics::stateLimit);
    event.error_type = sanitizedIdentifier(fields.errorType, diagnostics::errorTypeLimit);
    event.exception_code = sanitizedIdentifier(fields.exceptionCode, diagnostics::exceptionCodeLimit);
    event.sip_status = statusInSipRange(fields.sipStatus);
    // Out-of-range durations are pulled to the nearest limit, not dropped: -5 becomes 0. A missing
    // duration stays missing.
    if (fields.durationMs)
        event.duration_ms = std::clamp<qint64>(*fields.durationMs, 0, diagnostics::maxDurationMs);

    state_.journal.append(event, now);
    // Saving after each event means that what was recorded before a crash is there for the next
    // run.
    saveJournal();
}

void MobileDiagnostics::recordLifecycle(const QString &lifecycleState)
{
    requireQueue("recordLifecycle");
    const QDateTime now = currentTime();
    if (!captureOpen(now))
        return;
    // Compared only once capture is open, so a state reported while it was closed is not
    // remembered and can still be recorded later.
    if (state_.lastLifecycleState == lifecycleState)
        return;
    state_.lastLifecycleState = lifecycleState;

    MobileDiagnosticsJournal &journal = state_.journal;
    journal.lastActivityAt = now;
    // Ends the run in order: with no open calls left in the journal, the next start has none to
    // report as interrupted.
    if (lifecycleState == QLatin1String("terminated")) {
        journal.cleanTermination = true;
        journal.calls.clear();
    }
    MobileDiagnosticEvent event = makeEvent("app", "app.lifecycle", "info", now);
    event.state = sanitizedIdentifier(lifecycleState, diagnostics::stateLimit);
    journal.append(event, now);
    saveJournal();
}

void MobileDiagnostics::recordCallState(const QString &callID, const QString &callState,
                                        const std::optional<QString> &centralCallID, std::optional<qint64> status)
{
    requireQueue("recordCallState");
    if (!state_.started || state_.journal.blockedUntilBind)
        return;
    // Checked before anything is stored, because callID becomes a map key and is copied into the
    // event unchanged.
    if (!sanitizedIdentifier(callID, diagnostics::callIdLimit) || !diagnostics::callStates().contains(callState))
        return;
    const QDateTime now = currentTime();
    if (!state_.journal.policyAllowsCapture(now))
        return;

    std::optional<QString> previous;
    if (auto it = state_.lastCallStates.find(callID); it != state_.lastCallStates.end())
        previous = it->second;
    const std::optional<QString> central = sanitizedIdentifier(centralCallID, diagnostics::callIdLimit);
    // A missing or invalid central identifier counts as unchanged, so it cannot turn a repeated
    // state into a new event.
    bool correlationUnchanged = !central;
    if (central) {
        auto it = state_.lastCallCorrelations.find(callID);
        correlationUnchanged = it != state_.lastCallCorrelations.end() && it->second == *central;
    }
    // For a call already in the given state, a repeat without an identifier ends here, a first
    // identifier "c1" goes on, and a second report with "c1" ends here again.
    if (previous == callState && correlationUnchanged)
        return;

    state_.lastCallStates[callID] = callState;
    if (central)
        state_.lastCallCorrelations[callID] = *central;

    MobileDiagnosticsJournal &journal = state_.journal;
    // journal.calls holds the calls still open; what remains there when the process dies is
    // reported by the next start as interrupted.
    if (diagnostics::isTerminalCallState(callState))
        journal.calls.erase(callID);
    else
        journal.calls[callID] = MobileDiagnosticsJournal::PendingCall{callID, central, runID_, now};

    // Ended calls stay remembered up to this point so that a repeated final state is recognised.
    // Past 100 entries only calls still open are kept, which bounds both maps by the journal's own
    // list.
    if (state_.lastCallStates.size() > 100) {
        std::erase_if(state_.lastCallStates, [&](const auto &e) { return !journal.calls.contains(e.first); });
        std::erase_if(state_.lastCallCorrelations, [&](const auto &e) { return !journal.calls.contains(e.first); });
    }

    // Getting here with an unchanged state means that only the central identifier is new. On a
    // call's first report previous is empty, so that is "call.state".
    const bool correlation = previous == callState;
    MobileDiagnosticEvent event = makeEvent("call", correlation ? "call.correlation" : "call.state",
                                            callState == QLatin1String("failed") ? "error" : "info", now);
    event.call_id = callID;
    event.central_call_id = central;
    event.state = sanitizedIdentifier(callState, diagnostics::stateLimit);
    event.previous_state = sanitizedIdentifier(previous, diagnostics::stateLimit);
    event.sip_status = statusInSipRange(status);
    journal.append(event, now);
    saveJournal();
}

void MobileDiagnostics::recordNetwork(const QString &kind)
{
    requireQueue("recordNetwork");
    if (!diagnostics::networkKinds().contains(kind) || kind == state_.network)
        return;
    // Done before the capture check, so the kind stays up to date while capture is closed and
    // later events carry it.
    const QString old = std::exchange(state_.network, kind);
    const QDateTime now = currentTime();
    if (!captureOpen(now))
        return;
    // Going from "unknown" to "offline" gives a warning whose network and state are "offline" and
    // whose previous state is "unknown".
    MobileDiagnosticEvent event =
        makeEvent("network", "network.changed", kind == QLatin1String("offline") ? "warning" : "info", now);
    event.state = sanitizedIdentifier(kind, diagnostics::stateLimit);
    event.previous_state = sanitizedIdentifier(old, diagnostics::stateLimit);
    state_.journal.append(event, now);
    saveJournal();
}

}  // namespace velmora
