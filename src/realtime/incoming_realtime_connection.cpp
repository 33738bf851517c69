// IncomingRealtime: the connection run, its failure path and the bootstrap watchdog.
#include "realtime/incoming_realtime.h"

#include "api/models/api_error.h"
#include "api/models/json.h"
#include "api/models/url_error.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "realtime/realtime_ticket_request.h"

#include <QPointer>

namespace velmora::realtime {

namespace {

// Requires a non-null pointer, since rethrowing a null one is undefined. An error of another type,
// or an APIError of another kind, gives false, so the run retries after it instead of resetting.
bool isUnauthorized(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        return e.kind() == api::APIError::Case::unauthorized;
    } catch (...) {
    }
    return false;
}

// One of the three "incoming.realtime.unavailable" lines.
QString unavailableLine(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const api::APIError &e) {
        // An APIError that is not an HTTP failure leaves the handler without returning and gets
        // the plain line at the end, like an error of an unknown type.
        if (e.kind() == api::APIError::Case::http)
            return QStringLiteral("incoming.realtime.unavailable http=%1").arg(e.status());
    } catch (const api::URLError &e) {
        return QStringLiteral("incoming.realtime.unavailable transportCode=%1").arg(e.errorCode());
    } catch (...) {
    }
    return QStringLiteral("incoming.realtime.unavailable");
}

QJsonObject authenticateMessage(const QString &ticket)
{
    QJsonObject client;
    // The id is generated for each call, so each connection attempt presents itself as a new
    // instance, even within one run.
    client.insert(QStringLiteral("instanceId"), uuid::upperString(uuid::generate()));
    client.insert(QStringLiteral("kind"), QStringLiteral("native-ios"));
    QJsonObject message;
    message.insert(QStringLiteral("type"), QStringLiteral("authenticate"));
    message.insert(QStringLiteral("protocol"), QLatin1String(realtimeProtocol));
    message.insert(QStringLiteral("ticket"), ticket);
    message.insert(QStringLiteral("client"), client);
    return message;
}

// The duration's count is signed, so a count above the signed 64-bit maximum is clamped to it; a
// plain cast could turn a huge delay into a negative one.
std::chrono::nanoseconds nanoseconds(std::uint64_t count)
{
    constexpr std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(count, most)));
}

// Closes the socket once the bootstrap has had its time, unless cancelled first or the
// connection changed meanwhile; the run's pending receive then fails.
QCoro::Task<void> watchBootstrap(std::shared_ptr<RealtimeTask> watchdog,
                                 std::shared_ptr<IncomingRealtimeSocket> socket, QPointer<IncomingRealtime> feed,
                                 QUuid generation)
{
    const bool slept = co_await pause(watchdog, IncomingRealtime::bootstrapTimeout);
    if (!slept || watchdog->isCancelled())
        co_return;
    // The feed may have been destroyed during the pause, so the pointer is tested before the
    // generation is read. A changed generation means the socket belongs to an earlier connection,
    // whose run closes it itself.
    if (feed && feed->connectionGeneration() == generation)
        socket->close();
}

api::APIError invalid()
{
    return api::APIError::invalidResponse();
}

}  // namespace

void IncomingRealtime::closeSocket(const std::shared_ptr<IncomingRealtimeSocket> &socket,
                                   const std::shared_ptr<RealtimeTask> &watchdog)
{
    if (watchdog)
        watchdog->cancel();
    if (socket)
        socket->close();
    // Forgets the socket only if it is still the current one: a run that finishes late may be
    // closing its own socket after a newer run has installed another, which must stay in place.
    if (socket && socket_ == socket)
        socket_.reset();
}

std::shared_ptr<RealtimeTask> IncomingRealtime::startWatchdog(std::shared_ptr<IncomingRealtimeSocket> socket,
                                                             QUuid generation)
{
    auto watchdog = std::make_shared<RealtimeTask>();
    watchdog_ = watchdog;
    // The returned task is dropped, so the watchdog runs detached from the connection run. Its
    // coroutine owns the task and the socket while it sleeps; the member holds only a weak
    // reference for cancelling it.
    watchBootstrap(watchdog, std::move(socket), QPointer<IncomingRealtime>(this), generation);
    return watchdog;
}

void IncomingRealtime::recordUnavailable(const std::exception_ptr &error)
{
    settings_.recordUnavailable(MobileDiagnostics::errorType(error));
}

void IncomingRealtime::rebuildFeeds()
{
    // Keeps the demanded scopes but replaces each one's whole state: new key, all flags false, no
    // replay search. The cursor comes back from the checkpoint, looked up by digest; for tenant
    // "42" and extension "201" the hashed text is "2:42|3:201". A scope without a stored cursor
    // starts with none.
    for (auto &[scope, feed] : feeds_) {
        Feed fresh;
        fresh.key = uuid::upperString(uuid::generate());
        if (checkpoint_) {
            const QStringList parts{scope.tenant(), scope.extensionNumber()};
            if (auto stored = checkpoint_->cursors.find(digestKey(parts)); stored != checkpoint_->cursors.end()) {
                fresh.cursor = stored->second;
                fresh.requestCursor = stored->second;
            }
        }
        feed = fresh;
    }
}

QCoro::Task<bool> IncomingRealtime::bindCheckpoint(QString sessionId, QUuid generation,
                                                   std::shared_ptr<RealtimeTask> task)
{
    // For an unchanged session the checkpoint in memory stays, cursors included, and storage is
    // not read on a reconnect.
    if (checkpoint_ && checkpoint_->sessionId == sessionId)
        co_return true;
    QPointer<IncomingRealtime> self(this);
    std::shared_ptr<IncomingRealtimeCheckpointStorage> storage = storage_;
    std::optional<IncomingRealtimeCheckpoint> loaded;
    try {
        loaded = co_await storage->load();
    } catch (...) {
        // Unreadable counts as nothing stored.
        loaded.reset();
    }
    // The load may have taken several turns of the event loop. Cancellation and the feed's
    // existence are tested before the generation, because that is a member and must not be read
    // once the feed is gone.
    if (task->isCancelled() || !self || connectionGeneration_ != generation)
        co_return false;
    // Cursors are carried over only within the session they were stored under; for another session
    // the feed starts from an empty checkpoint.
    if (loaded && loaded->sessionId == sessionId) {
        checkpoint_ = std::move(*loaded);
    } else {
        IncomingRealtimeCheckpoint fresh;
        fresh.sessionId = sessionId;
        checkpoint_ = std::move(fresh);
    }
    co_return true;
}

QCoro::Task<bool> IncomingRealtime::failed(std::exception_ptr error, std::int64_t attempt, QUuid generation,
                                           std::shared_ptr<RealtimeTask> task)
{
    // Tested before any member is touched, since a cancelled task can mean that the feed no longer
    // exists.
    if (task->isCancelled())
        co_return false;
    if (connectionGeneration_ != generation)
        co_return false;
    // Comes after the generation check, so a run that has been replaced cannot clear the state of
    // its successor, and before the pause, so nothing counts as authenticated or bootstrapped
    // while waiting to retry.
    authenticatedConnection_ = false;
    for (auto &[scope, feed] : feeds_) {
        feed.ready = false;
        feed.bootstrapped = false;
    }
    // A refused authorization is final for this run: the demand and the checkpoint are dropped,
    // and there is no pause or retry.
    if (isUnauthorized(error)) {
        reset();
        co_return false;
    }
    recordUnavailable(error);
    log::write(logCategory, unavailableLine(error));
    const bool slept = co_await pause(task, nanoseconds(retryDelay_(attempt)));
    co_return slept;
}

QCoro::Task<void> IncomingRealtime::handleFrame(QByteArray frame, std::shared_ptr<IncomingRealtimeSocket> socket,
                                                QUuid generation, bool *authenticated, std::int64_t *passAttempt)
{
    // A frame of exactly 2097152 bytes still passes; one byte more fails the connection.
    if (connectionGeneration_ != generation || socket_ != socket || frame.size() > maxFrameSize)
        throw invalid();
    const QJsonValue parsed = json::parse(frame);
    const QJsonObject message = parsed.toObject();
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!parsed.isObject() || !type.isString())
        throw invalid();
    if (type.toString() != QLatin1String("authenticated")) {
        // Until the handshake has completed, a message of any other type fails the connection.
        if (!*authenticated)
            throw invalid();
        if (dispatcher_) {
            Dispatcher dispatch = dispatcher_;
            co_await dispatch(*this, message, socket);
        }
        co_return;
    }
    const QJsonValue protocol = message.value(QLatin1String("protocol"));
    // A second "authenticated" message is as much an error as a wrong or missing protocol.
    if (*authenticated || !protocol.isString() || protocol.toString() != QLatin1String(realtimeProtocol))
        throw invalid();
    authenticatedConnection_ = true;
    log::write(logCategory, "incoming.realtime.authenticated");
    *passAttempt = 0;
    // The attempt count is already back to 0 here, so a failure while subscribing is retried with
    // the shortest delay. The pass counts as authenticated only once the subscriptions have been
    // sent.
    co_await replaceSubscriptions(socket);
    *authenticated = true;
}

QCoro::Task<void> IncomingRealtime::runConnection(QUuid generation, std::shared_ptr<RealtimeTask> task)
{
    // Destroying the feed cancels its run, so a live task also means a live feed.
    QPointer<IncomingRealtime> self(this);
    auto ended = [&]() { return task->isCancelled() || !self; };
    std::int64_t attempt = 0;

    for (;;) {
        if (ended() || connectionGeneration_ != generation || feeds_.empty())
            co_return;

        std::optional<std::pair<api::IncomingRealtimeTicket, QString>> issued;
        // A coroutine may not await inside a catch handler, so each error is stored here and
        // handled after its try block. The variable is new on each pass, so an old error cannot
        // leak into the next.
        std::exception_ptr failure;
        try {
            // A copy: the function's own state must outlive this await whatever happens to the feed.
            CreateTicket create = createTicket_;
            issued = co_await create(task->token());
        } catch (...) {
            failure = std::current_exception();
        }
        if (ended())
            co_return;
        if (failure) {
            if (!co_await failed(failure, attempt, generation, task))
                co_return;
            attempt += 1;
            continue;
        }
        if (connectionGeneration_ != generation)
            co_return;

        if (!co_await bindCheckpoint(issued->second, generation, task))
            co_return;
        // The order matters: pruning and the feeds' cursors both work on the checkpoint that was
        // just bound.
        pruneTerminalCache();
        rebuildFeeds();

        QNetworkRequest request;
        try {
            request = makeSocketRequest(issued->first, now_(), settings_.endpoint);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!co_await failed(failure, attempt, generation, task))
                co_return;
            attempt += 1;
            continue;
        }

        std::shared_ptr<IncomingRealtimeSocket> socket = createSocket_(request);
        // Receipts describe items sent on one connection, so those of the previous socket must go
        // before this one is used.
        subscriptionReceipts_.clear();
        socket_ = socket;
        // Started before the ticket is sent, so the eight seconds cover the handshake as well as
        // the bootstrap.
        std::shared_ptr<RealtimeTask> watchdog = startWatchdog(socket, generation);

        try {
            const QJsonObject authenticate = authenticateMessage(issued->first.ticket);
            co_await socket->send(authenticate);
        } catch (...) {
            failure = std::current_exception();
        }
        // Must precede closeSocket(), which is a member and needs the feed alive.
        if (!self)
            co_return;
        if (failure) {
            closeSocket(socket, watchdog);
            if (!co_await failed(failure, attempt, generation, task))
                co_return;
            attempt += 1;
            continue;
        }
        // The send succeeded but the run may have been replaced meanwhile. After the pause, the
        // check at the top of the loop ends a run whose generation is out of date.
        if (task->isCancelled() || connectionGeneration_ != generation) {
            closeSocket(socket, watchdog);
            if (!co_await pause(task, nanoseconds(retryDelay_(attempt))))
                co_return;
            attempt += 1;
            continue;
        }

        // Starts at the run's attempt and drops to 0 on authentication. If attempt 4 fails before
        // that, the default delay is 0.5 s x 16 = 8 s and attempt 5 follows; if it fails
        // afterwards, the delay is 0.5 s and the next attempt is 1.
        std::int64_t passAttempt = attempt;
        bool authenticated = false;
        for (;;) {
            QByteArray frame;
            try {
                frame = co_await socket->receive();
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return;
            // Applies only when a frame arrived; a failed receive on a cancelled task takes the
            // failure path below, which closes the socket and ends the run too.
            if (!failure && task->isCancelled()) {
                closeSocket(socket, watchdog);
                co_return;
            }
            if (!failure) {
                try {
                    co_await handleFrame(std::move(frame), socket, generation, &authenticated, &passAttempt);
                } catch (...) {
                    failure = std::current_exception();
                }
                if (!self)
                    co_return;
            }
            if (failure) {
                closeSocket(socket, watchdog);
                if (!co_await failed(failure, passAttempt, generation, task))
                    co_return;
                attempt = passAttempt + 1;
                break;
            }
            // Handling a frame can itself change the demand or the connection, so both are checked
            // again before the next receive.
            if (!task->isCancelled() && connectionGeneration_ == generation)
                continue;
            closeSocket(socket, watchdog);
            if (!co_await pause(task, nanoseconds(retryDelay_(passAttempt))))
                co_return;
            attempt = passAttempt + 1;
            break;
        }
    }
}

}  // namespace velmora::realtime
