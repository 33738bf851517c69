// The program-wide recorder of diagnostic events.
//
// Any thread hands it a unit of work with record(); the work is admitted through 128 capture
// slots without ever waiting (a refusal is only counted) and runs on the serial queue
// "velmora.diagnostics", which owns the journal and every other field. Capture is open once the
// service has started, while the journal is bound to a signed-in scope (or was never bound) and
// while the policy is not in effect "off".
//
// While bound it follows the service: it polls the diagnostics policy, uploads the events the
// policy admits and backs off after failures, one request at a time on the Qt main thread
// (Options::requests), each answer applied on the queue only if nothing changed meanwhile. It
// also turns the crash and hang reports of earlier runs, which the metrics manager delivers
// while it is subscribed, into events.
//
//     auto &d = MobileDiagnostics::shared();
//     d.record([&d, ms] { d.appendEvent("api", "api.request_completed", "info", {.durationMs = ms}); });
#pragma once

#include "diagnostics/capture_gate.h"
#include "diagnostics/capture_handoff.h"
#include "diagnostics/diagnostic_event.h"
#include "diagnostics/diagnostics_journal.h"
#include "diagnostics/diagnostics_requests.h"
#include "diagnostics/queue_port.h"

#include "api/models/account.h"
#include "api/models/mobile_session.h"
#include "metrics/metric_manager.h"
#include "platform/serial_queue.h"

#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace velmora {

// What a diagnostics service is made with; the defaults are those of the shared instance.
struct MobileDiagnosticsOptions {
    // The journal file; empty for "Diagnostics/journal-v1.json" in Velmora's data folder.
    QString journalPath = {};
    // The clock of every recording and retention decision; empty for the current time.
    std::function<QDateTime()> now = {};
    // Reads the stored session when start() is given none; may throw. Empty for the
    // session vault over the shared keychain store.
    std::function<std::optional<api::MobileSession>()> loadSession = {};
    // Whether crash and hang intake may be subscribed at all.
    bool metricKitEnabled = true;
    // The manager the intake subscribes with while capture is open; null for the shared one.
    metrics::MetricManager *metricManager = nullptr;
    // When given, told each time the intake subscription turns on (true) or off (false)
    // instead of subscribing with a manager.
    std::function<void(bool subscribed)> metricSubscription = {};
    // The policy poll, context confirmation and upload, called on the Qt main thread. Empty:
    // no service client, every request fails. The shared instance uses the installed requests.
    std::shared_ptr<MobileDiagnosticsRequests> requests = {};
};

// Optional fields of an event recorded with appendEvent().
struct MobileDiagnosticEventFields {
    std::optional<QString> callID = std::nullopt;
    std::optional<QString> centralCallID = std::nullopt;
    std::optional<QString> state = std::nullopt;
    std::optional<QString> previousState = std::nullopt;
    std::optional<QString> errorType = std::nullopt;
    std::optional<qint64> sipStatus = std::nullopt;
    std::optional<qint64> durationMs = std::nullopt;
    std::optional<QString> exceptionCode = std::nullopt;
};

class MobileDiagnostics final : public metrics::MetricManagerSubscriber {
public:
    using Options = MobileDiagnosticsOptions;
    using EventFields = MobileDiagnosticEventFields;

    // Everything the queue owns (the scheduler fields serve the policy poll and the upload);
    // a copy is handed out by snapshot().
    struct State {
        MobileDiagnosticsJournal journal;
        bool started = false;
        bool authenticated = false;
        bool policyConfirmed = false;
        bool contextNeedsRefresh = false;
        qint64 generation = 0;
        std::optional<QUuid> operationID;
        QDateTime nextPolicyAt;
        QDateTime nextUploadAt;
        qint64 failures = 0;
        QString network = QStringLiteral("unknown");
        std::map<QString, QString> lastCallStates;
        std::map<QString, QString> lastCallCorrelations;
        std::optional<QString> lastLifecycleState;
        bool metricsSubscribed = false;
        bool fileLoaded = false;
    };

    // The one instance of the process, made on first use; it lives until the process ends.
    static MobileDiagnostics &shared();

    explicit MobileDiagnostics(Options options = {});
    // Leaves the metrics manager, runs the work already queued, then stops the queue. Nobody
    // may record meanwhile.
    ~MobileDiagnostics() override;
    MobileDiagnostics(const MobileDiagnostics &) = delete;
    MobileDiagnostics &operator=(const MobileDiagnostics &) = delete;

    // Public entry points: each returns at once and runs its body on the queue.

    // Loads the journal, checks it against the session (read from the vault when none is given),
    // reports the calls the last run left open and records "app.started". Runs once; a failed
    // session read leaves the service not started so that a later call tries again.
    void start(std::optional<api::MobileSession> session = std::nullopt);
    // Binds the journal to the signed-in scope of the context and session, opening capture.
    void bind(const api::MobileContext &context, const api::MobileSession &session);
    // Drops the binding: the journal is emptied and capture stays closed until the next bind.
    void unbind();
    // Runs one scheduling pass of the policy poll and upload.
    void refreshPolicy(bool force);
    // Admits one unit of work without waiting: it runs later on the queue, or is counted as
    // dropped when all 128 slots are taken. Callable from any thread; never blocks, never throws.
    void record(std::function<void()> work);

    // Queue-side recording operations: call them only from a unit of work given to record().

    // Records one event of a subsystem after checking its vocabulary and field limits.
    void appendEvent(const QString &category, const QString &code, const QString &severity,
                     const EventFields &fields = {});
    // Records a change of the application's lifecycle state ("terminated" ends the run cleanly).
    void recordLifecycle(const QString &state);
    // Records a call's state; repeats are skipped, a new central identifier alone is a correlation.
    void recordCallState(const QString &callID, const QString &state,
                         const std::optional<QString> &centralCallID = std::nullopt,
                         std::optional<qint64> sipStatus = std::nullopt);
    // Records a change of the network kind; later events carry the new kind.
    void recordNetwork(const QString &kind);

    // Crash and hang intake; called by the metrics manager on a thread of its own.

    // Usage metrics are not recorded.
    void didReceiveMetricPayloads(const std::vector<metrics::MetricPayload> &payloads) override;
    // Hands the reports to the queue, where each crash, hang and CPU exception of the current
    // scope becomes one event, once.
    void didReceiveDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads) override;

    // An event stamped with a new id, the time, this run and the program and machine facts.
    // Queue only (reads the current network kind); does not validate its arguments.
    MobileDiagnosticEvent makeEvent(const QString &category, const QString &code, const QString &severity,
                                    const QDateTime &now) const;

    // The text when it is non-empty, at most maxLength UTF-8 bytes and only [A-Za-z0-9_.:-].
    static std::optional<QString> sanitizedIdentifier(const std::optional<QString> &text, int maxLength);
    // 486 for "sip-486"; nothing unless the cause is "sip-" and a number of 100 to 699.
    static std::optional<qint64> sipStatus(const std::optional<QString> &cause);
    // The diagnostics class of an error ("http", "url_error", "sip_engine", ... "operation_failed").
    static QString errorType(const std::exception &error);
    static QString errorType(const std::exception_ptr &error);

    // The identifier of this process run (lower-case UUID), stamped on its events as run_id.
    const QString &runID() const { return runID_; }
    const QString &journalPath() const { return journalPath_; }
    // Units refused by the capture gate and not yet taken by an upload.
    std::int64_t droppedCount() const { return gate_.dropped(); }
    // Waits until the work handed over before the call has run, at most `timeout`.
    bool drain(std::chrono::milliseconds timeout);
    // A copy of the queue's state, taken on the queue (waits for the work before it).
    State snapshot();

private:
    // Reads the session through the session vault over the shared keychain store.
    static std::optional<api::MobileSession> loadStoredSession();
    // Stops the process when a queue-side operation is called from another thread: the state
    // has no lock, so such a call would race the queue.
    void requireQueue(const char *operation) const;

    QDateTime currentTime() const;
    bool captureOpen(const QDateTime &now) const;
    void startOnQueue(std::optional<api::MobileSession> session);
    void bindOnQueue(const api::MobileContext &context, const api::MobileSession &session);
    void unbindOnQueue();
    void updateMetricSubscription();
    void handleDiagnosticPayloads(const std::vector<metrics::DiagnosticPayload> &payloads);

    // Scheduler of the policy poll, the context confirmation and the upload (queue only).
    void synchronize(bool force);
    void confirmContext();
    bool isCurrent(qint64 generation, const QUuid &operation, const MobileDiagnosticsBinding &binding) const;
    void backOff();
    void resetScope();
    // The common start of applying an answer: only one for the current operation counts, and it
    // ends the operation; a refused answer ("ok" false, an invalid policy) backs off and one of
    // another revision scope than `held` resets the scope. True when the answer is to be applied.
    bool takeAnswer(bool ok, const MobileDiagnosticsPolicy &received, const MobileDiagnosticsPolicy *held,
                    qint64 generation, const QUuid &operation, const MobileDiagnosticsBinding &binding);
    void applyPolicyResponse(const MobileDiagnosticsPolicyResponse &response, qint64 generation,
                             const QUuid &operation, const MobileDiagnosticsBinding &binding);
    void applyConfirmedContext(const MobileDiagnosticsRequests::SignedIn &signedIn, qint64 generation,
                               const QUuid &operation);
    void uploadPass(const QDateTime &now, const QUuid &operation, qint64 generation,
                    const MobileDiagnosticsBinding &binding);
    void uploadEvents(std::vector<MobileDiagnosticEvent> batch, const MobileDiagnosticsPolicy &policy,
                      qint64 generation, const QUuid &operation, const MobileDiagnosticsBinding &binding,
                      std::set<QString> batchIDs);
    void applyUploadResponse(const MobileDiagnosticsUploadResponse &response, qint64 generation,
                             const QUuid &operation, const MobileDiagnosticsBinding &binding,
                             const MobileDiagnosticsPolicy &heldPolicy, const std::set<QString> &sent);
    // A failed poll or upload of the current operation: back-off, or for an upload answered
    // with 409 the scope reset.
    void operationFailed(const std::exception_ptr &error, bool conflictResetsScope, qint64 generation,
                         const QUuid &operation, const MobileDiagnosticsBinding &binding);
    // Runs `request` on the main thread; its value goes to `apply`, its error to `fail`, both
    // back on the queue (and only while the service lives).
    template<typename T>
    void startRequest(std::function<QCoro::Task<T>(MobileDiagnosticsRequests &)> request,
                      std::function<void(T)> apply, std::function<void(std::exception_ptr)> fail);
    void loadJournal();
    void saveJournal();
    void resetSchedule();
    void setMetricsSubscribed(bool subscribed);

    Options options_;
    QString journalPath_;
    const QString runID_;
    MobileDiagnosticCaptureGate gate_;
    State state_;
    // Brings request results back to the queue; closed first on destruction.
    std::shared_ptr<diagnostics::QueuePort> port_;
    // Admitted units on their way to the queue; it outlives the queue, which may still run them.
    diagnostics::CaptureHandoff handoff_{queue_, gate_};
    // Last member: stopped first on destruction, while everything its work touches still lives.
    SerialQueue queue_{"velmora.diagnostics"};
};

}  // namespace velmora
