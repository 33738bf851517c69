// The feed against the service and WebSocket doubles: a real API client signed in against
// them, the feed over that client with a memory checkpoint store, and recorders for its
// diagnostics, pauses and publications. The double answers "authenticate" by itself and hands
// every "subscriptions.replace" to the test's script.
#pragma once

#include "../api/client/client_rig.h"
#include "realtime_rig.h"

#include "api/client/production_transport.h"
#include "realtime/websocket_realtime_socket.h"
#include "support/realtime_double.h"

#include <QElapsedTimer>
#include <QJsonArray>

namespace velmora::test {

inline const QByteArray ticketPath = "/api/realtime/tickets";
inline const QByteArray refreshPath = "/api/mobile/v1/auth/refresh";

// Milliseconds since the first call, which starts the clock and so returns about 0. Only
// differences between two values mean anything; changes of the wall clock don't affect them.
inline qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A frame that is not a JSON object yields an empty object, so its "type" reads as an empty string
// and the rig's frame handler ignores it.
inline QJsonObject objectOf(const QByteArray &frame)
{
    return QJsonDocument::fromJson(frame).object();
}

inline QByteArray frameOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray authenticatedFrame(const QString &protocol = QStringLiteral("velmora.realtime.v1"))
{
    return frameOf(QJsonObject{{"type", "authenticated"}, {"protocol", protocol}});
}

// Once a scope is set, the feed fetches a ticket, opens a socket, authenticates and sends its
// subscriptions; the rig records these steps in its lists before it calls the test's hook. The
// callbacks capture the rig itself, so it has to stay in place and outlive the feed.
struct Rig {
    // Called for each "subscriptions.replace" a connection received, numbered from 0 over the
    // whole rig.
    using Subscribed = std::function<void(int connection, const QJsonObject &replace, int index)>;

    // With `realTickets` false the ticket request skips the HTTP client and its route, and a ready
    // ticket is returned instead.
    explicit Rig(ServiceDouble::Certificate certificate = ServiceDouble::Certificate::Trusted,
                 bool realTickets = true)
        : service(std::make_unique<ServiceDouble>(certificate)),
          realtime(std::make_unique<RealtimeDouble>(*service, certificate)),
          storage(std::make_shared<realtime::MemoryIncomingRealtimeCheckpointStorage>())
    {
        using namespace velmora::realtime;
        // The ticket's URL names no port, so wss connects to 443 and the double must own exactly
        // that port. Without it no test could run, hence the abort.
        if (!realtime->listen())
            qFatal("realtime rig: 127.0.0.1:443 is taken");
        // The session id is the same one that fixedTicket() pairs with its ticket, so both ticket
        // paths speak for one session.
        client.signedIn(makeSession(testSessionId(), "access-1", "refresh-1"));
        service->on("POST", ticketPath, [this](const ServiceDouble::Request &) {
            ticketTimes.append(monotonicMs());
            return ServiceDouble::Reply::json(200, ticketJson(validTicket()));
        });
        // Answers the authenticate message unless a test scripts the frames itself.
        realtime->onFrame([this](int connection, const QByteArray &frame) {
            const QJsonObject object = objectOf(frame);
            const QString type = object.value("type").toString();
            // The flag is read for each frame, so a test can still clear it after the rig is
            // built, as long as it does so before the feed connects.
            if (autoAuthenticate && type == "authenticate")
                realtime->send(connection, authenticatedFrame());
            if (type == "subscriptions.replace") {
                replaces.append(object);
                // The message is appended first, so size minus one is its own index: the first
                // replacement is passed as 0, and the hook already finds it in `replaces`.
                if (onSubscribe)
                    onSubscribe(connection, object, static_cast<int>(replaces.size()) - 1);
            }
        });

        api::MobileAPI *api = client.api.get();
        IncomingRealtime::Settings settings;
        settings.endpoint = doubleEndpoint();
        settings.recordUnavailable = [this](const QString &errorType) { unavailable.append(errorType); };
        const QSslConfiguration tls = api::ProductionTransport::tlsConfiguration(TestPki::shared().caFile);
        IncomingRealtime::CreateTicket create;
        if (realTickets) {
            create = [api](CancellationToken cancel) { return api->realtimeTicket(std::move(cancel)); };
        } else {
            // A plain lambda, not a coroutine: it records the time and returns the task of a
            // static coroutine, whose frame holds no reference to the lambda or the rig.
            create = [this](CancellationToken) -> QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> {
                ticketTimes.append(monotonicMs());
                return fixedTicket();
            };
        }
        feed = std::make_unique<IncomingRealtime>(
            create,
            [this, tls](const QNetworkRequest &request) -> std::shared_ptr<IncomingRealtimeSocket> {
                // Counts sockets asked for, including those that never connect.
                ++sockets;
                return std::make_shared<WebSocketIncomingRealtimeSocket>(request, tls);
            },
            storage, []() { return QDateTime::currentDateTimeUtc(); },
            [this](const IncomingRealtimeScope &scope) {
                published.append(scope.extensionNumber());
                if (onPublished)
                    onPublished(scope);
            },
            [this](std::int64_t attempt) {
                attempts.append(attempt);
                // `scale` shortens the feed's own delays: with 10, a wait of 1000 ms would become
                // 100 ms. It is read at every attempt and must not be 0.
                return IncomingRealtime::defaultRetryDelay(attempt) / scale;
            },
            settings);
    }

    ~Rig()
    {
        // The feed goes first, and the wait lets its cancelled routines end while the doubles and
        // recorders still exist. The realtime double was built on a reference to the service
        // double, so it has to go before it.
        feed.reset();
        settle(50);
        realtime.reset();
        service.reset();
        settle();
    }

    static QCoro::Task<std::pair<api::IncomingRealtimeTicket, QString>> fixedTicket()
    {
        co_return std::make_pair(validTicket(), testSessionId());
    }

    // The scope t1/100 matches the default extension of keyIn() and resumeIn().
    void connectForeground() { feed->setForegroundScope(QStringLiteral("t1"), QStringLiteral("100")); }

    // The key the feed of t1/`extension` sent in that replacement.
    static QString keyIn(const QJsonObject &replace, const QString &extension = QStringLiteral("100"))
    {
        for (const QJsonValue &item : replace.value("items").toArray()) {
            // Only the first extension id of an item is compared; an item with an empty list reads
            // as an empty string and is passed over.
            if (item.toObject().value("extensionIds").toArray().at(0).toString() == extension)
                return item.toObject().value("key").toString();
        }
        return QString();
    }

    // The "resumeAfter" of t1/`extension` in that replacement, as "epoch:sequence", or "-".
    static QString resumeIn(const QJsonObject &replace, const QString &extension = QStringLiteral("100"))
    {
        for (const QJsonValue &item : replace.value("items").toArray()) {
            const QJsonObject o = item.toObject();
            if (o.value("extensionIds").toArray().at(0).toString() != extension)
                continue;
            // "-" means the item is there but asks for no resumption, while an empty result means
            // the extension has no item at all.
            if (!o.contains("resumeAfter"))
                return QStringLiteral("-");
            const QJsonObject r = o.value("resumeAfter").toObject();
            // For example, epoch "e1" with sequence 7 gives "e1:7". toInteger() reads 64 bits, so
            // large sequences are kept whole.
            return r.value("epoch").toString() + ":" + QString::number(r.value("sequence").toInteger());
        }
        return QString();
    }

    // Declared first and so destroyed last: the ticket callback keeps a raw pointer to its API
    // client.
    ClientRig client;
    std::unique_ptr<ServiceDouble> service;
    std::unique_ptr<RealtimeDouble> realtime;
    std::shared_ptr<realtime::MemoryIncomingRealtimeCheckpointStorage> storage;
    std::unique_ptr<realtime::IncomingRealtime> feed;
    bool autoAuthenticate = true;
    std::uint64_t scale = 1;
    int sockets = 0;
    // Filled by the HTTP route or by the ready-ticket callback, depending on `realTickets`, so a
    // request is recorded once in either mode.
    QList<qint64> ticketTimes;
    QList<std::int64_t> attempts;
    QStringList unavailable;
    // Extension numbers of the scopes published, in order.
    QStringList published;
    QList<QJsonObject> replaces;
    Subscribed onSubscribe;
    // Called after each publication was recorded.
    std::function<void(const realtime::IncomingRealtimeScope &)> onPublished;
    // As a member it exists before the constructor's body runs, so it is in place when the feed is
    // created.
    log::Capture capture;
};

}  // namespace velmora::test
