// A test double of the service's realtime WebSocket, sharing one TLS listener with the REST
// double: on 127.0.0.1:443 (the ticket's address may name neither another host nor a port), an
// upgrade request for "/realtime/v1" goes to a QWebSocketServer and every other request to the
// ServiceDouble's routes. Scripted per test: the answer to an upgrade (accept, refuse, redirect),
// frames to send, closes with a code; it records each upgrade request and every frame received.
//
//     ServiceDouble service;
//     RealtimeDouble realtime(service);
//     QVERIFY(realtime.listen());
//     realtime.onFrame([&](int c, const QByteArray &frame) { realtime.send(c, authenticated); });
//     ... client tickets point at RealtimeDouble::websocketUrl() ...
//     QVERIFY(realtime.waitForFrames(0, 2));
#pragma once

#include "support/service_double.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {

class RealtimeDouble : public QObject {
    Q_OBJECT

public:
    // How an upgrade request on "/realtime/v1" is answered.
    enum class Answer {
        Accept,    // 101, a WebSocket connection
        Refuse,    // 403 and the connection closed
        Redirect,  // 302 to another path of the same origin
        Hang,      // no answer; the connection stays open until the client gives up
    };

    // One upgrade request as it arrived.
    struct Upgrade {
        QByteArray target;
        ServiceDouble::HeaderList headers;
        Answer answer = Answer::Accept;
        qint64 atMs = 0;  // monotonic milliseconds

        QByteArray header(const QByteArray &name) const;
        // How often a header of that name (any case) came.
        int headerCount(const QByteArray &name) const;
    };

    // A frame received (text as UTF-8) or the event a connection ended with.
    using FrameHandler = std::function<void(int connection, const QByteArray &frame)>;

    // "wss://127.0.0.1/realtime/v1".
    static QString websocketUrl();
    // Path of the redirect answer.
    static QByteArray redirectPath();

    explicit RealtimeDouble(ServiceDouble &http,
                            ServiceDouble::Certificate certificate = ServiceDouble::Certificate::Trusted,
                            QObject *parent = nullptr);
    ~RealtimeDouble() override;

    // Takes 127.0.0.1:port for both doubles; false when the port cannot be taken.
    bool listen(quint16 port = 443);

    // The answer to every later upgrade; `answerNext` scripts the next ones first, in order.
    void answerUpgrades(Answer answer);
    void answerNext(Answer answer);
    // Called for every frame a client sends, after it was recorded.
    void onFrame(FrameHandler handler);

    QList<Upgrade> upgrades() const;
    // Accepted connections, numbered from 0 in the order they opened.
    int connectionCount() const;
    QList<QByteArray> frames(int connection) const;
    bool isOpen(int connection) const;
    // The close code the client sent, or nothing when the connection just dropped (or is open).
    std::optional<int> closeCode(int connection) const;
    qint64 openedAtMs(int connection) const;
    qint64 closedAtMs(int connection) const;

    void send(int connection, const QByteArray &text);
    void sendBinary(int connection, const QByteArray &data);
    // A close frame with the code; the connection then ends.
    void close(int connection, int code);
    // Drops the connection without a close frame.
    void abort(int connection);

    // Each waits at most `timeout`, running the event loop.
    bool waitForConnections(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForUpgrades(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForFrames(int connection, int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForClosed(int connection, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmora::test
