// The service's answer to a realtime ticket request (POST "/api/realtime/tickets").
#pragma once

#include <QJsonObject>
#include <QString>

namespace velmora::api {

// A short-lived credential for the realtime feed's socket; every member is required.
struct IncomingRealtimeTicket {
    bool ok = false;
    QString ticket;
    QString expiresAt;
    QString websocketUrl;
    QString protocol;

    static IncomingRealtimeTicket fromJson(const QJsonObject &object);
    bool operator==(const IncomingRealtimeTicket &) const = default;
};

}  // namespace velmora::api
