// The request performer behind the API client: one prepared HTTPS request in, the answer out.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace velmora::api {

// A request ready to be sent, headers in the order they go on the wire.
struct HTTPRequest {
    QUrl url;
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // Seconds the request may wait for data.
    double timeoutSeconds = 60.0;

    QByteArray header(const QByteArray &name) const;
};

// The answer: its body and, for an HTTP response, its status.
struct HTTPResponse {
    QByteArray body;
    std::optional<int> statusCode;
};

class HTTPTransport {
public:
    // The largest body the client accepts; a transport may stop reading one byte after it.
    static constexpr qsizetype bodyLimit = 16 * 1024 * 1024;

    virtual ~HTTPTransport() = default;

    // Performs the request once, never following a redirect; throws URLError when no answer
    // arrives (time-out, TLS failure, connection lost, ...). The caller wipes the request's body
    // and the answer's body when it is done with them, so a transport keeps neither for later.
    virtual QCoro::Task<HTTPResponse> data(HTTPRequest request) = 0;

    // Ends every exchange in flight: each waiting data() resumes (throwing URLError cancelled)
    // before this returns, and later requests fail the same way. The client ends its transport
    // when it goes, so that nothing it awaits stays suspended or resumes after it.
    virtual void end() = 0;

    // Whether the transport has ended (its requests fail as cancelled).
    virtual bool hasEnded() const { return false; }
};

}  // namespace velmora::api
