/*
 * Reads a realtime ticket answer from JSON, keeping the expiry and the socket address as text and
 * leaving the value of "ok" to the caller.
 */
#include "api/models/realtime_ticket.h"

#include "api/models/json.h"

namespace velmora::api {

IncomingRealtimeTicket IncomingRealtimeTicket::fromJson(const QJsonObject &object)
{
    json::Reader r(object);
    IncomingRealtimeTicket t;
    t.ok = r.required<bool>("ok");
    t.ticket = r.required<QString>("ticket");
    t.expiresAt = r.required<QString>("expiresAt");
    t.websocketUrl = r.required<QString>("websocketUrl");
    t.protocol = r.required<QString>("protocol");
    return t;
}

}  // namespace velmora::api
