/*
 * Puts a TLS listener in front of both a WebSocket server and an ordinary HTTP double, so that one
 * port serves both. Front encrypts each connection, route() peeks at the first request head, and
 * the socket is then passed to the HTTP double, passed to the WebSocket server, or answered here.
 * Accepted sockets come back through newConnection to accept(), which records their frames and
 * closing under an index. State holds all of this, and its handlers run from the event loop, so
 * tests must keep that running, as the waitFor methods do.
 */
#include "support/realtime_double.h"

#include "support/test_pki.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <deque>
#include <vector>

namespace velmora::test {

namespace {

// The longest request head the listener reads before it gives up on a connection.
constexpr qsizetype headLimit = 64 * 1024;

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("realtime double: cannot read %s", qPrintable(path));
    return f.readAll();
}

// The clock starts at the first call and is shared by the whole process, so times of upgrades and
// connections can be compared, but they are not times of day.
qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The request line's target and the headers of a complete request head.
bool parseHead(const QByteArray &head, QByteArray *target, ServiceDouble::HeaderList *headers)
{
    // Splitting at the newline leaves the carriage return for trimmed() to remove. "GET /x
    // HTTP/1.1\r\nHost: a\r\n" gives the request line, one header and an empty piece that ends the
    // loop.
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3)
        return false;
    *target = requestLine.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        headers->append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Other methods return false although target and headers are filled in; route() then treats
    // the request as plain HTTP.
    return requestLine.at(0) == "GET";
}

}  // namespace

// What is known about one accepted WebSocket. The record outlives its socket, so frames and the
// close code can still be read after the connection ends.
struct Connection {
    // Becomes null when the socket is deleted, which turns later sends into no-ops.
    QPointer<QWebSocket> socket;
    QList<QByteArray> frames;
    bool open = true;
    bool closeFrameReceived = false;
    // Stays empty while the connection is open and also when it was dropped without a close frame.
    std::optional<int> closeCode;
    qint64 openedAtMs = 0;
    qint64 closedAtMs = 0;
};

struct RealtimeDouble::State {
    class Front;

    ServiceDouble *http = nullptr;
    QSslConfiguration tls;
    std::unique_ptr<Front> front;
    std::unique_ptr<QWebSocketServer> websockets;
    Answer answer = Answer::Accept;
    // One-time answers, used up from the front before the standing answer applies.
    std::deque<Answer> nextAnswers;
    FrameHandler onFrame;
    QList<Upgrade> upgrades;
    // Entries are never removed, so an index stays valid. The pointers keep each Connection at a
    // fixed address while the vector grows, which the handlers in accept() rely on.
    std::vector<std::unique_ptr<Connection>> connections;

    void route(QSslSocket *socket);
    void accept(QWebSocket *socket);
    Connection &at(int connection) const;
};

// Accepts TCP connections, sets TLS up and routes each by its first request head.
class RealtimeDouble::State::Front final : public QTcpServer {
public:
    explicit Front(State &state) : state_(state) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The listener is the parent at first, so sockets that are not passed on are deleted with
        // it.
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(state_.tls);
        // Fires for each arriving piece of the request, so route() may run several times before
        // the head is complete.
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket]() { state_.route(socket); });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError> &) {
            socket->abort();
        });
        socket->startServerEncryption();
    }

private:
    State &state_;
};

void RealtimeDouble::State::route(QSslSocket *socket)
{
    // Peeking leaves the bytes in the socket, because whoever takes it over has to read the
    // request from its beginning.
    const QByteArray buffered = socket->peek(socket->bytesAvailable());
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    // Without the blank line the head is incomplete: wait for more data, but give up once over
    // 65536 bytes have arrived without one.
    if (end < 0) {
        if (buffered.size() > headLimit)
            socket->abort();
        return;
    }
    // Routing happens once per socket. This drops the handlers set by Front, including the one
    // that deletes the socket on disconnect, so the paths below that keep or adopt it connect that
    // again.
    QObject::disconnect(socket, nullptr, socket, nullptr);
    QObject::disconnect(socket, &QSslSocket::readyRead, nullptr, nullptr);

    QByteArray target;
    ServiceDouble::HeaderList headers;
    // Keeps the line ending of the last header but not the blank line's.
    const bool parsed = parseHead(buffered.left(end + 2), &target, &headers);
    Upgrade upgrade;
    upgrade.target = target;
    upgrade.headers = headers;
    // Drops the query: "/realtime/v1?a=b" is compared as "/realtime/v1", while upgrade.target
    // keeps the full text.
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    const bool isUpgrade = parsed && path == "/realtime/v1" &&
                           upgrade.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (!isUpgrade) {
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Ends the listener's ownership; as its child the socket would be deleted along with it.
        socket->setParent(nullptr);
        http->adopt(socket);
        return;
    }

    // With Accept standing and one Refuse queued, the first upgrade gets 403 and the second is
    // accepted. Plain HTTP requests have returned above and use up no queued answer.
    upgrade.answer = answer;
    if (!nextAnswers.empty()) {
        upgrade.answer = nextAnswers.front();
        nextAnswers.pop_front();
    }
    upgrade.atMs = nowMs();
    upgrades.append(upgrade);
    if (upgrade.answer == Answer::Accept) {
        socket->setParent(nullptr);
        websockets->handleConnection(socket);
        // The request is already buffered and the client now waits for a reply, so no further
        // readyRead might come. Emitting it by hand makes the WebSocket server read the request;
        // queueing it lets this handler return first.
        QMetaObject::invokeMethod(
            socket, [socket]() { Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
        return;
    }
    // Consumes the head with its four-byte terminator, since no one else will read this request.
    socket->read(end + 4);
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // The client gets neither a reply nor a close; the socket lives until the client disconnects
    // or the listener is destroyed.
    if (upgrade.answer == Answer::Hang)
        return;
    if (upgrade.answer == Answer::Refuse) {
        socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
        socket->write("HTTP/1.1 302 Found\r\nLocation: wss://127.0.0.1" + RealtimeDouble::redirectPath() +
                      "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Closes only after the pending response bytes have been written.
    socket->disconnectFromHost();
}

void RealtimeDouble::State::accept(QWebSocket *socket)
{
    // The index is the position in connections, so accepted sockets count from 0 and refused
    // upgrades get no index.
    const int index = static_cast<int>(connections.size());
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    connection->openedAtMs = nowMs();
    Connection *c = connection.get();
    connections.push_back(std::move(connection));
    // Text and binary frames share one list in order of arrival, with no mark of their kind. The
    // handler runs after the append, so frames() already includes the frame it is given.
    auto received = [this, index, c](const QByteArray &frame) {
        c->frames.append(frame);
        if (onFrame)
            onFrame(index, frame);
    };
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [received](const QString &text) { received(text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, received);
    QObject::connect(socket, &QWebSocket::disconnected, socket, [c, socket]() {
        c->open = false;
        c->closedAtMs = nowMs();
        // A close frame from the client leaves its code; a dropped connection says 1006.
        if (socket->closeCode() != QWebSocketProtocol::CloseCodeAbnormalDisconnection)
            c->closeCode = static_cast<int>(socket->closeCode());
        socket->deleteLater();
    });
}

// A wrong index ends the test program through qFatal(), so code that may run before the connection
// exists must check the count first.
Connection &RealtimeDouble::State::at(int connection) const
{
    if (connection < 0 || connection >= static_cast<int>(connections.size()))
        qFatal("realtime double: no connection %d", connection);
    return *connections.at(static_cast<std::size_t>(connection));
}

// Returns the first match, ignoring case, or a null array if there is none; headerCount() reveals
// duplicates.
QByteArray RealtimeDouble::Upgrade::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}

int RealtimeDouble::Upgrade::headerCount(const QByteArray &name) const
{
    int count = 0;
    for (const auto &entry : headers)
        count += entry.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

// Names no port, so clients that use this URL reach the double only when it listens on 443, the
// default for wss.
QString RealtimeDouble::websocketUrl()
{
    return QStringLiteral("wss://127.0.0.1/realtime/v1");
}

QByteArray RealtimeDouble::redirectPath()
{
    return QByteArrayLiteral("/realtime/v1/elsewhere");
}

RealtimeDouble::RealtimeDouble(ServiceDouble &http, ServiceDouble::Certificate certificate, QObject *parent)
    : QObject(parent), state_(std::make_unique<State>())
{
    const auto [cert, key] = ServiceDouble::certificateFiles(certificate);
    state_->http = &http;
    state_->tls = QSslConfiguration::defaultConfiguration();
    state_->tls.setLocalCertificate(QSslCertificate(readFile(cert), QSsl::Pem));
    // The key file must hold an elliptic curve key in PEM form.
    state_->tls.setPrivateKey(QSslKey(readFile(key), QSsl::Ec, QSsl::Pem));
    // The server does not ask clients for a certificate.
    state_->tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    state_->front = std::make_unique<State::Front>(*state_);
    // TLS is the front's; the WebSocket server sees connections that are already encrypted.
    state_->websockets = std::make_unique<QWebSocketServer>(QStringLiteral("velmora-realtime-double"),
                                                            QWebSocketServer::NonSecureMode);
    state_->websockets->setSupportedSubprotocols({QStringLiteral("velmora.realtime.v1")});
    connect(state_->websockets.get(), &QWebSocketServer::newConnection, this, [this]() {
        // One signal may stand for several pending connections, so the queue is emptied each time.
        while (QWebSocket *socket = state_->websockets->nextPendingConnection())
            state_->accept(socket);
    });
}

RealtimeDouble::~RealtimeDouble()
{
    // The handlers point into State, so they are disconnected before abort() could trigger them.
    // The listener and its remaining sockets follow while State still exists, because those
    // handlers call State::route().
    for (auto &c : state_->connections) {
        if (c->socket) {
            c->socket->disconnect();
            c->socket->abort();
            delete c->socket.data();
        }
    }
    state_->front.reset();
    state_->websockets.reset();
}

bool RealtimeDouble::listen(quint16 port)
{
    return state_->front->listen(QHostAddress::LocalHost, port);
}

void RealtimeDouble::answerUpgrades(Answer answer)
{
    state_->answer = answer;
}

void RealtimeDouble::answerNext(Answer answer)
{
    state_->nextAnswers.push_back(answer);
}

void RealtimeDouble::onFrame(FrameHandler handler)
{
    // Replaces any earlier handler; an empty one turns the callback off.
    state_->onFrame = std::move(handler);
}

QList<RealtimeDouble::Upgrade> RealtimeDouble::upgrades() const
{
    return state_->upgrades;
}

int RealtimeDouble::connectionCount() const
{
    return static_cast<int>(state_->connections.size());
}

QList<QByteArray> RealtimeDouble::frames(int connection) const
{
    return state_->at(connection).frames;
}

bool RealtimeDouble::isOpen(int connection) const
{
    return state_->at(connection).open;
}

std::optional<int> RealtimeDouble::closeCode(int connection) const
{
    return state_->at(connection).closeCode;
}

qint64 RealtimeDouble::openedAtMs(int connection) const
{
    return state_->at(connection).openedAtMs;
}

qint64 RealtimeDouble::closedAtMs(int connection) const
{
    return state_->at(connection).closedAtMs;
}

void RealtimeDouble::send(int connection, const QByteArray &text)
{
    // After the socket has been deleted the text is dropped silently; only an unknown index is
    // fatal.
    if (QWebSocket *s = state_->at(connection).socket)
        s->sendTextMessage(QString::fromUtf8(text));
}

void RealtimeDouble::sendBinary(int connection, const QByteArray &data)
{
    if (QWebSocket *s = state_->at(connection).socket)
        s->sendBinaryMessage(data);
}

void RealtimeDouble::close(int connection, int code)
{
    // Starts the closing handshake. isOpen() stays true until the socket reports that it has
    // disconnected.
    if (QWebSocket *s = state_->at(connection).socket)
        s->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

void RealtimeDouble::abort(int connection)
{
    // Drops the connection without a closing handshake, so the client sees no close code from
    // here.
    if (QWebSocket *s = state_->at(connection).socket)
        s->abort();
}

bool RealtimeDouble::waitForConnections(int count, std::chrono::milliseconds timeout)
{
    // qWaitFor() runs the event loop, without which no connection would be accepted. The count is
    // a minimum and includes connections that have closed since.
    return QTest::qWaitFor([this, count]() { return connectionCount() >= count; }, static_cast<int>(timeout.count()));
}

bool RealtimeDouble::waitForUpgrades(int count, std::chrono::milliseconds timeout)
{
    // Counts every upgrade request, including those refused, redirected or left hanging, unlike
    // waitForConnections().
    return QTest::qWaitFor([this, count]() { return state_->upgrades.size() >= count; },
                           static_cast<int>(timeout.count()));
}

bool RealtimeDouble::waitForFrames(int connection, int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(
        [this, connection, count]() {
            // The count is checked first because at() would end the program for a connection that
            // has not arrived yet.
            return connection < connectionCount() && state_->at(connection).frames.size() >= count;
        },
        static_cast<int>(timeout.count()));
}

bool RealtimeDouble::waitForClosed(int connection, std::chrono::milliseconds timeout)
{
    // A connection that has not been made yet does not count as closed, so the wait covers both
    // its opening and its end.
    return QTest::qWaitFor([this, connection]() { return connection < connectionCount() && !isOpen(connection); },
                           static_cast<int>(timeout.count()));
}

}  // namespace velmora::test
