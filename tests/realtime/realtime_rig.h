// Shared pieces of the realtime feed's tests: a feed over scripted or real parts, ticket
// bodies, and the lines the feed logged.
#pragma once

#include "api/models/api_error.h"
#include "platform/log.h"
#include "realtime/incoming_realtime.h"
#include "realtime/realtime_ticket_request.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace velmora::test {

inline const QString &testSessionId()
{
    static const QString id = QStringLiteral("sess-rt-1");
    return id;
}

// A ticket the feed accepts for the double at `now`.
inline api::IncomingRealtimeTicket validTicket(const QDateTime &now = QDateTime::currentDateTimeUtc())
{
    api::IncomingRealtimeTicket t;
    t.ok = true;
    t.ticket = realtime::realtimeTicketPrefix() + QStringLiteral("secret-ticket-1");
    t.expiresAt = now.addSecs(60).toString(Qt::ISODateWithMs);
    t.websocketUrl = QStringLiteral("wss://127.0.0.1/realtime/v1");
    t.protocol = QStringLiteral("velmora.realtime.v1");
    return t;
}

inline QJsonObject ticketJson(const api::IncomingRealtimeTicket &t)
{
    return QJsonObject{{"ok", t.ok},
                       {"ticket", t.ticket},
                       {"expiresAt", t.expiresAt},
                       {"websocketUrl", t.websocketUrl},
                       {"protocol", t.protocol}};
}

// Lets queued resumptions run, so that cancelled routines end before the next test.
inline void settle(int ms = 20)
{
    QTest::qWait(ms);
    QCoreApplication::processEvents();
}

// The feed's log messages starting with `prefix`, without their category.
inline QStringList feedLines(const log::Capture &capture, const QString &prefix)
{
    const QString category = QStringLiteral("incoming-realtime: ");
    QStringList out;
    for (const QString &line : capture.linesStartingWith(prefix)) {
        if (line.startsWith(category))
            out.append(line.mid(category.size()));
    }
    return out;
}

}  // namespace velmora::test
