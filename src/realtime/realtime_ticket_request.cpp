/*
 * Checks a ticket field by field and, if nothing is refused, builds the request that opens the
 * socket. The address is examined both as parsed by QUrl and as written, because parsing folds
 * case and can hide details of the text. The ticket itself is not put into the request.
 */
#include "realtime/realtime_ticket_request.h"

#include "api/models/api_error.h"
#include "api/models/server_date.h"

#include <QUrl>

namespace velmora::realtime {

namespace {

// Every refusal throws the same error, so a caller cannot tell which check failed.
[[noreturn]] void refuse()
{
    throw api::APIError::invalidResponse();
}

// The scheme as written (QUrl folds it to lower case).
QString writtenScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : text.left(colon);
}

// The authority as written: between "//" and the first "/", "?" or "#".
QString writtenAuthority(const QString &text)
{
    const qsizetype start = text.indexOf(QLatin1String("://"));
    if (start < 0)
        return QString();
    const QString rest = text.mid(start + 3);
    qsizetype end = rest.size();
    for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return rest.left(end);
}

}  // namespace

QString realtimeTicketPrefix()
{
    return QStringLiteral(VELMORA_REALTIME_TICKET_PREFIX);
}

QNetworkRequest makeSocketRequest(const api::IncomingRealtimeTicket &ticket, const QDateTime &now,
                                  const api::ServiceEndpoint &endpoint)
{
    if (!ticket.ok)
        refuse();
    if (ticket.protocol != QLatin1String(realtimeProtocol))
        refuse();
    if (!ticket.ticket.startsWith(realtimeTicketPrefix()))
        refuse();
    if (ticket.ticket.size() > maxTicketLength)
        refuse();
    const std::optional<QDateTime> expiry = api::parseServerDate(ticket.expiresAt);
    // A ticket expiring exactly at now is already refused, as is a date that cannot be parsed.
    if (!expiry || !(*expiry > now))
        refuse();

    const QString &text = ticket.websocketUrl;
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        refuse();
    if (writtenScheme(text) != QLatin1String("wss"))
        refuse();
    // Host names are compared as written; QUrl would fold their case.
    const QString authority = writtenAuthority(text);
    // Without an "@" lastIndexOf gives -1, so mid(0) keeps the whole authority.
    const QString hostAndPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    const QString apiHost = endpoint.baseURL.host();
    if (url.host().isEmpty() || url.host() != apiHost || !hostAndPort.startsWith(apiHost))
        refuse();
    // The written text must equal the host exactly, so even "api.example:" with no digits is
    // refused, as is an explicit 443.
    if (url.port() != -1 || hostAndPort != apiHost)
        refuse();
    if (!url.userName().isEmpty() || !url.password().isEmpty() || authority.contains(QLatin1Char('@')) ||
        url.hasQuery() || url.hasFragment())
        refuse();
    // Compared in encoded form, so "/realtime%2Fv1" does not pass for the real path.
    if (url.path(QUrl::FullyEncoded) != QLatin1String(realtimePath))
        refuse();
    const QUrl socketUrl = url.adjusted(QUrl::None);
    if (!socketUrl.isValid())
        refuse();

    QNetworkRequest request(socketUrl);
    // The WebSocket class reads this value for its own opening timer, and moves the two headers
    // below into the handshake.
    request.setTransferTimeout(socketOpeningTimeoutMs);
    request.setRawHeader(QByteArrayLiteral("Origin"), endpoint.webDeskOrigin.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Sec-WebSocket-Protocol"), QByteArray(realtimeProtocol));
    return request;
}

}  // namespace velmora::realtime
