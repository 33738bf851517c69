// Turns a realtime ticket into the request that opens the feed's WebSocket, after checking it.
#pragma once

#include "api/client/service_endpoint.h"
#include "api/models/realtime_ticket.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QString>

namespace velmora::realtime {

// The realtime protocol, also the WebSocket subprotocol.
inline constexpr const char *realtimeProtocol = "velmora.realtime.v1";
// The only path the socket may be opened on.
inline constexpr const char *realtimePath = "/realtime/v1";
// The longest ticket accepted, in characters.
inline constexpr int maxTicketLength = 160;
// How long the opening of the socket may take, in milliseconds.
inline constexpr int socketOpeningTimeoutMs = 8000;

// The four characters every ticket of the service begins with (build setting
// VELMORA_REALTIME_TICKET_PREFIX).
QString realtimeTicketPrefix();

// The request for the ticket's socket: "wss" on the API's host, no port, credentials, query or
// fragment, the path "/realtime/v1", with "Origin" (the web desk's origin) and
// "Sec-WebSocket-Protocol" and an 8 s time-out. Throws APIError::invalidResponse for a ticket
// that is not granted, of another protocol or prefix, longer than 160 characters, expired at
// `now`, or whose address differs from that.
QNetworkRequest makeSocketRequest(const api::IncomingRealtimeTicket &ticket, const QDateTime &now,
                                  const api::ServiceEndpoint &endpoint);

}  // namespace velmora::realtime
