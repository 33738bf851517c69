// The realtime feed's side of the velmora-storectl tests: the ticket the service double hands
// out and the WebSocket double answering the feed's handshake and its one subscription.
#pragma once

#include "storectl_rig.h"
#include "realtime/realtime_ticket_request.h"
#include "support/realtime_double.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>

namespace velmora::test {

// The ticket text of the storectl tests.
inline QString storectlTicket()
{
    return realtime::realtimeTicketPrefix() + QStringLiteral("storectl-ticket");
}

// POST "/api/realtime/tickets": storectlTicket() for the WebSocket double, valid for `seconds`.
inline QJsonObject storectlTicketBody(int seconds = 60)
{
    return {{"ok", true},
            {"ticket", storectlTicket()},
            {"expiresAt", QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODateWithMs)},
            {"websocketUrl", RealtimeDouble::websocketUrl()},
            {"protocol", "velmora.realtime.v1"}};
}

inline QByteArray storectlFrame(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The double's side of the protocol: "authenticated" after "authenticate"; after
// "subscriptions.replace", for its first item, "subscription.ready" (snapshot mode, epoch "e1"),
// an empty snapshot at sequence 1, then `afterSnapshot(connection, key)` when given.
inline void serveStorectlFeed(RealtimeDouble &realtime,
                              std::function<void(int connection, const QString &key)> afterSnapshot = {})
{
    realtime.onFrame([&realtime, afterSnapshot](int connection, const QByteArray &frame) {
        const QJsonObject message = QJsonDocument::fromJson(frame).object();
        const QString type = message.value("type").toString();
        if (type == "authenticate")
            realtime.send(connection, storectlFrame({{"type", "authenticated"}, {"protocol", "velmora.realtime.v1"}}));
        if (type != "subscriptions.replace")
            return;
        const QString key = message.value("items").toArray().at(0).toObject().value("key").toString();
        realtime.send(connection, storectlFrame({{"type", "subscription.ready"},
                                                 {"subscriptionKey", key},
                                                 {"tenantId", "acme"},
                                                 {"mode", "snapshot"},
                                                 {"cursor", QJsonObject{{"epoch", "e1"}, {"sequence", 0}}}}));
        realtime.send(connection, storectlFrame({{"type", "telephony.snapshot"}, {"subscriptionKey", key},
                                                 {"tenantId", "acme"}, {"epoch", "e1"}, {"sequence", 1},
                                                 {"calls", QJsonArray()}}));
        if (afterSnapshot)
            afterSnapshot(connection, key);
    });
}

}  // namespace velmora::test
