// IncomingRealtime: the client of the service's realtime WebSocket. It keeps one connection
// open while anything needs it and none when nothing does: the user's own scope while the
// application is in the foreground, and the scopes the call coordinator watches while it waits
// for an incoming call to be confirmed or ended. Each demanded scope is one feed, subscribed to
// the topic "telephony.calls" on that connection.
//
// Main thread only. The connection routine (a coroutine started on a later turn of the event
// loop) and its bootstrap watchdog suspend only while awaiting the ticket, the socket, the
// stored checkpoint or a pause; at each resumption they check their cancellation, the
// connection generation and (in the receive loop) that the socket is still theirs.
//
//     IncomingRealtime &feed = IncomingRealtime::shared();
//     feed.setForegroundScope(QStringLiteral("42"), QStringLiteral("201"));
//     feed.watch(callWatchId, tenant, extension);
#pragma once

#include "api/client/service_endpoint.h"
#include "api/models/realtime_ticket.h"
#include "platform/cancellation.h"
#include "realtime/incoming_attempt_evidence.h"
#include "realtime/realtime_checkpoint.h"
#include "realtime/realtime_scope.h"
#include "realtime/realtime_socket.h"
#include "realtime/realtime_task.h"

#include <QDateTime>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::realtime {

// What a feed takes from the build and the process besides its injected functions; the
// defaults are the shared instance's.
struct IncomingRealtimeSettings {
    // The API's address (the socket must be on its host), the web desk's origin and the
    // trusted CAs; the shared feed takes the shared API client's.
    api::ServiceEndpoint endpoint = api::ServiceEndpoint::fromBuildSettings();
    // Records "realtime.unavailable" with the error type; empty for MobileDiagnostics::shared().
    std::function<void(const QString &errorType)> recordUnavailable = {};
};

class IncomingRealtime final : public QObject {
    Q_OBJECT

public:
    // A ticket and the id of the session it was issued for; given the run's cancellation.
    using CreateTicket =
        std::function<QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>>(CancellationToken cancel)>;
    using CreateSocket = std::function<std::shared_ptr<IncomingRealtimeSocket>(const QNetworkRequest &request)>;
    using Now = std::function<QDateTime()>;
    // Announces that new call ends are known for a scope.
    using Publish = std::function<void(const IncomingRealtimeScope &scope)>;
    // The pause before the next connection attempt, in nanoseconds, for an attempt number.
    using RetryDelay = std::function<std::uint64_t(std::int64_t attempt)>;

    // The state of one demanded scope.
    struct Feed {
        QString key;
        std::optional<IncomingRealtimeCursor> cursor;
        std::optional<IncomingRealtimeCursor> requestCursor;
        qint64 replaySearchLow = 0;
        std::optional<qint64> replaySearchHigh;
        std::optional<qint64> replaySearchWatermark;
        bool accepted = false;
        bool ready = false;
        bool bootstrapped = false;
    };

    // One subscription item sent on the current connection.
    struct SubscriptionReceipt {
        QString key;
        IncomingRealtimeScope scope;
        qint64 generation = 0;
        std::optional<QString> acceptedEpoch;
    };

    using Settings = IncomingRealtimeSettings;

    static constexpr const char *logCategory = "incoming-realtime";
    static constexpr const char *topic = "telephony.calls";
    static constexpr std::size_t maxReceipts = 128;
    static constexpr qint64 maxFrameSize = 2097152;
    static constexpr std::chrono::nanoseconds bootstrapTimeout = std::chrono::seconds(8);

    // The feed of the process, made on first use on the main thread: tickets from
    // MobileAPI::shared(), its endpoint (origin, desk origin, trust), WebSocketIncomingRealtimeSocket
    // with the API client's TLS trust, the
    // checkpoint in the shared keychain store (IncomingRealtimeKeychain), the current time, and
    // the default retry delay.
    static IncomingRealtime &shared();
    // min(0.5 s x 2^min(n, 5), 15 s) in nanoseconds (0.5 s for n below 0).
    static std::uint64_t defaultRetryDelay(std::int64_t attempt);
    // SHA-256 in lower-case hexadecimal of the parts, each written as its UTF-8 length, ":" and
    // the part, joined with "|".
    static QString digestKey(const QStringList &parts);

    IncomingRealtime(CreateTicket createTicket, CreateSocket createSocket,
                     std::shared_ptr<IncomingRealtimeCheckpointStorage> storage, Now now, Publish publish,
                     RetryDelay retryDelay, Settings settings = Settings(), QObject *parent = nullptr);
    ~IncomingRealtime() override;

    // Demand. Each stops the process when called off the main thread.

    // Whether the user's own scope is demanded.
    void setForeground(bool foreground);
    // The user's own scope; an invalid pair leaves none.
    void setForegroundScope(const std::optional<QString> &tenant, const QString &extensionNumber);
    // Adds or replaces the coordinator's watch `id`; an invalid scope is logged and ignored.
    void watch(const QUuid &id, const std::optional<QString> &tenant, const QString &extensionNumber);
    void unwatch(const QUuid &id);
    // A new connection for the same demand.
    void reconnect();
    // Forgets the foreground scope, the watches, the feeds and the checkpoint (also the stored
    // one) and disconnects; `foreground` keeps its value.
    void reset();

    // Starts, keeps or ends the connection for the demanded scopes (main-thread code only).
    void updateDemand();
    // Ends the current connection and everything tied to it; feeds and checkpoint stay.
    void disconnect();

    // The connection run (started by updateDemand()).
    QCoro::Task<void> runConnection(QUuid generation, std::shared_ptr<RealtimeTask> task);
    // Cancels the watchdog, closes the socket and, when it is the current one, forgets it.
    void closeSocket(const std::shared_ptr<IncomingRealtimeSocket> &socket,
                     const std::shared_ptr<RealtimeTask> &watchdog);
    // Sends one "subscriptions.replace" with every feed, ordered by the scopes' digest keys.
    QCoro::Task<void> replaceSubscriptions(std::shared_ptr<IncomingRealtimeSocket> socket);
    // Appends the receipt of one feed and returns its item.
    QJsonObject subscriptionItem(const IncomingRealtimeScope &scope, const Feed &feed);
    // The newest receipt with that key whose generation the message does not contradict (no
    // "generation", or an equal integer); its index in subscriptionReceipts(), or nothing.
    std::optional<std::size_t> receiptIndex(const QString &subscriptionKey, const QJsonObject &message) const;
    // Moves the scope's cursor to `cursor` unless that is older within the same epoch; the
    // checkpoint takes it while no replay search is open, and is pruned and saved.
    void advanceCursor(const IncomingRealtimeCursor &cursor, const IncomingRealtimeScope &scope);
    // After a snapshot answer at `cursor`: starts the replay search, or narrows it upward on
    // "cursor_expired"; the position to probe next, or nothing.
    std::optional<IncomingRealtimeCursor> expiredCursorProbe(const IncomingRealtimeScope &scope,
                                                             const IncomingRealtimeCursor &cursor,
                                                             const std::optional<QString> &reason);
    // After a completed replay: narrows the search downward; the next probe, or nothing.
    std::optional<IncomingRealtimeCursor> replayCompletedProbe(const IncomingRealtimeScope &scope);
    // Drops ends that cannot be read, ended more than 180 s ago or lie more than 30 s ahead;
    // keeps the newest 128.
    void pruneTerminalCache();
    // Adds the ends not known yet (same key and event id), replacing older ends of the same key;
    // prunes and saves when something was added, and says so.
    bool rememberEnds(const std::vector<IncomingRealtimeEnd> &ends);
    // Cancels the bootstrap watchdog of the current connection (once every feed is bootstrapped).
    void cancelBootstrapWatchdog();

    // Server messages.

    // One server message after the handshake, on the connection's socket: ignores it, applies
    // it, throws APIError invalidResponse to fail the connection, or re-sends the subscriptions
    // for a replay probe (after which the run checks its generation again).
    QCoro::Task<void> handleMessage(QJsonObject message, std::shared_ptr<IncomingRealtimeSocket> socket);
    // The cursor of an object with "epoch" (1 to 200 characters) and "sequence" (a number, not
    // a Boolean, integral, 0 to 2^53 - 1); nothing otherwise.
    static std::optional<IncomingRealtimeCursor> readCursor(const std::optional<QJsonObject> &object);

    // Ended calls.

    // One end per call object of a telephony message that ended for the scope, in order; none
    // when the message's "tenantId" is not the scope's.
    static std::vector<IncomingRealtimeEnd> terminalEnds(const QJsonObject &message, const IncomingRealtimeScope &scope,
                                                         const QDateTime &now);
    // The end of one call object of `message` (whose "type" is `type`) for the scope, when the
    // call ended there between 180 s before and 30 s after `now`.
    static std::optional<IncomingRealtimeEnd> terminalEnd(const QJsonObject &call, const IncomingRealtimeScope &scope,
                                                          const QJsonObject &message, const QString &type,
                                                          const QDateTime &now);
    // The call objects whose "phase" is "ended", in order.
    static std::vector<QJsonObject> terminalCandidates(const std::vector<QJsonObject> &calls);
    // The call objects of a telephony message: a snapshot's "calls" (empty unless a list of
    // objects), or the one "call" of the others (an empty object when it is none).
    static std::vector<QJsonObject> callObjects(const QJsonObject &message);

    // Terminal evidence (incoming_attempt_evidence.cpp).

    // The attempt key of a call offered to `scope`: digestKey of the tenant, the call id, the
    // central call id (or the call id again) and the extension.
    static QString attemptKey(const IncomingRealtimeScope &scope, const VelmoraIncomingCallIdentity &identity);
    // What the feed knows now, never waiting: the first cached end (oldest first) matching the
    // attempt, when the scope's feed is accepted on an authenticated connection; prunes the
    // cache first. Stops the process off the main thread.
    std::optional<VelmoraIncomingAttemptEvidence> terminalEvidence(const VelmoraIncomingCallIdentity &identity,
                                                                   const QString &extensionNumber);
    // The evidence, waiting (up to 60 pauses of 50 ms) while the scope's feed exists and has not
    // finished its bootstrap; none at once for an invalid scope, no feed or a bootstrapped one.
    // Throws CancellationError once `cancellation` is cancelled (also during a pause) and
    // URLError timedOut after the 60th pause. Main thread.
    QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>>
    incomingAttemptEvidence(VelmoraIncomingCallIdentity identity, QString extensionNumber,
                            std::shared_ptr<RealtimeTask> cancellation = nullptr);

    // State, for the feed's own parts and for tests.
    bool foreground() const { return foreground_; }
    const std::optional<IncomingRealtimeScope> &foregroundScope() const { return foregroundScope_; }
    const std::map<QUuid, IncomingRealtimeScope> &watches() const { return watches_; }
    const std::unordered_map<IncomingRealtimeScope, Feed> &feeds() const { return feeds_; }
    std::unordered_map<IncomingRealtimeScope, Feed> &feeds() { return feeds_; }
    const std::optional<IncomingRealtimeCheckpoint> &checkpoint() const { return checkpoint_; }
    bool isConnectionRunning() const { return static_cast<bool>(connection_); }
    const std::shared_ptr<IncomingRealtimeSocket> &socket() const { return socket_; }
    const QUuid &connectionGeneration() const { return connectionGeneration_; }
    qint64 subscriptionGeneration() const { return subscriptionGeneration_; }
    const std::vector<SubscriptionReceipt> &subscriptionReceipts() const { return subscriptionReceipts_; }
    bool authenticatedConnection() const { return authenticatedConnection_; }
    const Now &now() const { return now_; }
    // Binds a checkpoint as a connection pass would (for the feed's own parts and tests).
    void setCheckpoint(std::optional<IncomingRealtimeCheckpoint> checkpoint) { checkpoint_ = std::move(checkpoint); }
    const Publish &publish() const { return publish_; }

private:
    // The failure path of a run: false when the run ends, true to go on after the pause.
    QCoro::Task<bool> failed(std::exception_ptr error, std::int64_t attempt, QUuid generation,
                             std::shared_ptr<RealtimeTask> task);
    // Binds the checkpoint to the session the ticket was issued for; false when the run ends.
    QCoro::Task<bool> bindCheckpoint(QString sessionId, QUuid generation, std::shared_ptr<RealtimeTask> task);
    // One frame of the receive loop: the handshake rules, then the dispatcher; throws to fail
    // the connection. `authenticated` and `passAttempt` are the pass's own.
    QCoro::Task<void> handleFrame(QByteArray frame, std::shared_ptr<IncomingRealtimeSocket> socket, QUuid generation,
                                  bool *authenticated, std::int64_t *passAttempt);
    void rebuildFeeds();
    std::shared_ptr<RealtimeTask> startWatchdog(std::shared_ptr<IncomingRealtimeSocket> socket, QUuid generation);
    void recordUnavailable(const std::exception_ptr &error);
    // The part of handleMessage() before any await; true when a replay probe must be sent.
    bool applyMessage(const QJsonObject &message);
    bool applyReady(const QJsonObject &message, std::size_t receipt, const IncomingRealtimeScope &scope, bool current);
    void applyData(const QJsonObject &message, const QString &type, std::size_t receipt,
                   const IncomingRealtimeScope &scope, bool current);
    bool applyReplayComplete(const QJsonObject &message, const IncomingRealtimeScope &scope);
    // A new key and the probe as the feed's cursor and request cursor.
    void startProbe(Feed &feed, const IncomingRealtimeCursor &probe);
    bool allFeedsBootstrapped() const;

    CreateTicket createTicket_;
    CreateSocket createSocket_;
    std::shared_ptr<IncomingRealtimeCheckpointStorage> storage_;
    Now now_;
    Publish publish_;
    RetryDelay retryDelay_;
    bool foreground_ = true;
    std::optional<IncomingRealtimeScope> foregroundScope_;
    std::map<QUuid, IncomingRealtimeScope> watches_;
    std::unordered_map<IncomingRealtimeScope, Feed> feeds_;
    std::optional<IncomingRealtimeCheckpoint> checkpoint_;
    std::shared_ptr<RealtimeTask> connection_;
    std::shared_ptr<IncomingRealtimeSocket> socket_;
    QUuid connectionGeneration_;
    qint64 subscriptionGeneration_ = 0;
    std::vector<SubscriptionReceipt> subscriptionReceipts_;
    bool authenticatedConnection_ = false;

    Settings settings_;
    // The instant (ms since the epoch, none when unreadable) of each cached end's "occurredAt"
    // as the last prune read it, in the order of the ends; spares reading them again.
    struct EndInstant {
        QString occurredAt;
        std::optional<qint64> ms;
    };
    std::vector<EndInstant> endInstants_;
    // The watchdog of the current connection, cancelled with it.
    std::weak_ptr<RealtimeTask> watchdog_;
};

}  // namespace velmora::realtime
