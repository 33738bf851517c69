// The realtime socket over QWebSocket, with the API client's TLS trust.
#pragma once

#include "realtime/realtime_socket.h"

#include <QNetworkRequest>
#include <QSslConfiguration>

#include <memory>

namespace velmora::realtime {

class WebSocketIncomingRealtimeSocket final : public IncomingRealtimeSocket {
public:
    // The largest frame accepted; a larger one ends the connection.
    static constexpr qint64 maxMessageSize = 2097152;

    // Starts opening the socket for the request (its headers, and its transfer time-out as the
    // limit of the opening) without waiting for the handshake; a failed opening shows as the
    // failure of the first send or receive. Verifies the server against `tls`'s authorities and
    // requires the request's host in its certificate's subjectAltName (secureConnectionFailed
    // otherwise, nothing sent); any answer but 101 (a redirect too) fails the opening.
    WebSocketIncomingRealtimeSocket(const QNetworkRequest &request, const QSslConfiguration &tls);
    ~WebSocketIncomingRealtimeSocket() override;

    QCoro::Task<void> send(QJsonObject message) override;
    QCoro::Task<QByteArray> receive() override;
    void close() override;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace velmora::realtime
