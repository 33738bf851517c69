/*
 * Wraps a QWebSocket's signals in coroutines. The signal handlers record frames, the opening or a
 * failure in a shared Core and ask for a wake; send() and receive() loop over that state,
 * suspending until it changes. The first failure is kept and ends later operations, except that
 * frames received before it are still handed out unless close() dropped them. Waiting operations
 * hold the Core themselves, so it can outlive the socket object.
 */
#include "realtime/websocket_realtime_socket.h"

#include "api/client/production_transport.h"
#include "api/models/api_error.h"
#include "api/models/url_error.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <coroutine>
#include <deque>
#include <vector>

namespace velmora::realtime {

namespace {

api::URLError::Code urlErrorCode(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInvalidUserDataError:
    case QAbstractSocket::SslInternalError:
        return api::URLError::Code::secureConnectionFailed;
    case QAbstractSocket::ConnectionRefusedError:
        return api::URLError::Code::cannotConnectToHost;
    case QAbstractSocket::HostNotFoundError:
        return api::URLError::Code::cannotFindHost;
    case QAbstractSocket::SocketTimeoutError:
        return api::URLError::Code::timedOut;
    case QAbstractSocket::RemoteHostClosedError:
        return api::URLError::Code::networkConnectionLost;
    case QAbstractSocket::NetworkError:
        return api::URLError::Code::notConnectedToInternet;
    default:
        return api::URLError::Code::unknown;
    }
}

}  // namespace

// The state both the socket and its waiting operations hold. Waiters are resumed on a later
// turn of the event loop, never inside a QWebSocket signal or inside close().
struct WebSocketIncomingRealtimeSocket::Core final : public QObject {
    // Has no parent; the destructor of Core arranges its deletion.
    QWebSocket *socket = nullptr;
    QTimer opening;
    bool open = false;
    bool closedHere = false;
    std::exception_ptr failure;
    std::deque<QByteArray> frames;
    std::vector<std::coroutine_handle<>> waiters;
    bool wakeQueued = false;

    ~Core() override
    {
        if (!socket)
            return;
        // The handlers capture a raw Core pointer, so none may run once destruction has begun.
        socket->disconnect(this);
        // The close frame may still be on its way: the socket goes once it is closed.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
            return;
        }
        QWebSocket *s = socket;
        QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
        // If the peer does not complete the close within 2 seconds, the connection is cut. The
        // socket is the timer's context, so the timer lapses if the socket is deleted first.
        QTimer::singleShot(2000, s, [s]() {
            s->abort();
            s->deleteLater();
        });
    }

    void fail(std::exception_ptr error)
    {
        opening.stop();
        // Later errors are often consequences of the first: the disconnected signal after close()
        // must not turn "cancelled" into "connection lost".
        if (!failure)
            failure = std::move(error);
        wake();
    }

    void wake()
    {
        // One queued call serves all waiters, so several changes in one turn, such as three
        // frames, cause a single wake.
        if (wakeQueued || waiters.empty())
            return;
        wakeQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                wakeQueued = false;
                std::vector<std::coroutine_handle<>> ready;
                // A resumed operation may suspend again and add itself to waiters. Swapping first
                // keeps the loop's list unchanged and leaves the new entry for the next wake.
                ready.swap(waiters);
                for (std::coroutine_handle<> waiter : ready)
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }
};

namespace {

// Suspends until something changes on the socket.
struct Change {
    // A raw pointer is enough, as the awaiting coroutine keeps a shared_ptr to the Core in its
    // frame.
    WebSocketIncomingRealtimeSocket::Core *core;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { core->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

}  // namespace

WebSocketIncomingRealtimeSocket::WebSocketIncomingRealtimeSocket(const QNetworkRequest &request,
                                                                 const QSslConfiguration &tls)
    : core_(std::make_shared<Core>())
{
    Core *core = core_.get();
    QNetworkRequest opening = request;
    // The subprotocol travels in the handshake options; Qt writes the header from them.
    QWebSocketHandshakeOptions options;
    // The header may list several names separated by commas: "a, b" becomes "a" and "b".
    const QByteArray subprotocols = opening.rawHeader(QByteArrayLiteral("Sec-WebSocket-Protocol"));
    if (!subprotocols.isEmpty()) {
        QStringList names;
        for (const QByteArray &name : subprotocols.split(','))
            names.append(QString::fromUtf8(name.trimmed()));
        options.setSubprotocols(names);
        // A null value takes the header out, so it is not sent a second time beside the one Qt
        // writes. The same goes for Origin, which is passed to the QWebSocket constructor.
        opening.setRawHeader(QByteArrayLiteral("Sec-WebSocket-Protocol"), QByteArray());
    }
    const QString origin = QString::fromUtf8(opening.rawHeader(QByteArrayLiteral("Origin")));
    opening.setRawHeader(QByteArrayLiteral("Origin"), QByteArray());

    core->socket = new QWebSocket(origin, QWebSocketProtocol::VersionLatest);
    QWebSocket *socket = core->socket;
    socket->setSslConfiguration(tls);
    socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
    // Both limits are set because one message may be assembled from several frames.
    socket->setMaxAllowedIncomingFrameSize(maxMessageSize);

    // The upgrade request carries no secret; the ticket goes in the first frame, so the peer's
    // name is checked here, before anything is sent. Qt's own check falls back to the common name.
    const QString host = request.url().host();
    QObject::connect(socket, &QWebSocket::connected, core, [core, host]() {
        core->opening.stop();
        if (!api::subjectAltNameNamesHost(core->socket->sslConfiguration().peerCertificate(), host)) {
            // Recorded before abort(), whose disconnected signal would otherwise store a lost
            // connection as the reason.
            core->fail(std::make_exception_ptr(api::URLError(api::URLError::Code::secureConnectionFailed)));
            core->socket->abort();
            return;
        }
        // Set only after the name check, so a waiting send() stays suspended until then. It is not
        // reset later; failure marks the end of the connection.
        core->open = true;
        core->wake();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, core, [core](const QString &text) {
        // Frames that arrive after a failure are dropped, so nothing new follows the error, and
        // none refill the queue after close().
        if (core->failure)
            return;
        core->frames.push_back(text.toUtf8());
        core->wake();
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, core, [core](const QByteArray &data) {
        if (core->failure)
            return;
        core->frames.push_back(data);
        core->wake();
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), core,
                     [core](QAbstractSocket::SocketError error) {
                         core->fail(std::make_exception_ptr(api::URLError(urlErrorCode(error))));
                     });
    QObject::connect(socket, &QWebSocket::disconnected, core, [core]() {
        core->fail(std::make_exception_ptr(api::URLError(api::URLError::Code::networkConnectionLost)));
    });

    core->opening.setSingleShot(true);
    core->opening.setTimerType(Qt::PreciseTimer);
    QObject::connect(&core->opening, &QTimer::timeout, core, [core]() {
        if (core->open)
            return;
        core->fail(std::make_exception_ptr(api::URLError(api::URLError::Code::timedOut)));
        core->socket->abort();
    });
    // Without a positive time-out in the request, the opening has no limit of its own here.
    if (request.transferTimeout() > 0)
        core->opening.start(request.transferTimeout());
    // Opened last, when the handlers and the timer are in place.
    socket->open(opening, options);
}

WebSocketIncomingRealtimeSocket::~WebSocketIncomingRealtimeSocket()
{
    // Operations still waiting are woken on a later turn and fail; their own hold keeps the Core
    // alive until then.
    close();
}

QCoro::Task<void> WebSocketIncomingRealtimeSocket::send(QJsonObject message)
{
    // This copy keeps the Core alive if the socket object is destroyed during a suspension.
    std::shared_ptr<Core> core = core_;
    // Checked again after each wake, since a wake only says that something changed.
    while (!core->open && !core->failure) {
        Change change{core.get()};
        co_await change;
    }
    if (core->failure)
        std::rethrow_exception(core->failure);
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    const qint64 sent = core->socket->sendTextMessage(text);
    // The count is in bytes, so it is compared with the UTF-8 size: "é" is one QChar but two
    // bytes.
    if (sent < text.toUtf8().size())
        throw api::URLError(api::URLError::Code::networkConnectionLost);
}

QCoro::Task<QByteArray> WebSocketIncomingRealtimeSocket::receive()
{
    std::shared_ptr<Core> core = core_;
    while (core->frames.empty() && !core->failure) {
        Change change{core.get()};
        co_await change;
    }
    // Frames come before the failure: if two arrive and the connection then drops, two calls
    // return them and the third throws.
    if (!core->frames.empty()) {
        QByteArray frame = std::move(core->frames.front());
        core->frames.pop_front();
        co_return frame;
    }
    std::rethrow_exception(core->failure);
}

void WebSocketIncomingRealtimeSocket::close()
{
    Core *core = core_.get();
    if (core->closedHere)
        return;
    core->closedHere = true;
    // Unread frames are discarded, so a receive() after close() throws instead of delivering them.
    core->frames.clear();
    // Must precede the socket's close() so that "cancelled" is stored before any disconnected
    // signal; an earlier failure still stands.
    core->fail(std::make_exception_ptr(api::URLError(api::URLError::Code::cancelled)));
    core->socket->close(QWebSocketProtocol::CloseCodeNormal);
}

}  // namespace velmora::realtime
