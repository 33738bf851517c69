// The cleanup BYEs' request layer against a TLS server of the test's own: the BYE as given on
// a connection of its own from an ephemeral port, the server verified like the agent's
// (CA and name), the connection closed at the end of its lifetime whatever passes over it,
// abandoned at once when released, and untouched by the agent's transport rebuild.
#include "call_rig.h"
#include "engine_events.h"

#include "engine/cleanup/cleanup_bye.h"
#include "engine/engine_errno.h"
#include "engine/ua/agent.h"
#include "engine/ua/fresh_bye.h"
#include "support/child_process.h"
#include "support/private_network.h"
#include "support/test_pki.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <mutex>
#include <vector>

using namespace velmora::test;
namespace engine = velmora::engine;
namespace ua = velmora::ua;

namespace {

// Accepts TLS connections with one certificate and keeps what each one received.
class TlsServer : public QTcpServer {
public:
    struct Connection {
        QSslSocket *socket = nullptr;
        quint16 peerPort = 0;
        QByteArray received;
        qint64 closedAtMs = -1;
    };

    ~TlsServer() override
    {
        // the sockets go before the records their handlers write to
        for (const auto &c : connections) {
            QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
            delete c->socket;
        }
    }

    bool start(const QString &certFile, const QString &keyFile)
    {
        QFile cert(certFile), key(keyFile);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        certificate_ = QSslCertificate(cert.readAll());
        key_ = QSslKey(key.readAll(), QSsl::Ec);
        clock_.start();
        return !certificate_.isNull() && !key_.isNull() && listen(QHostAddress::LocalHost, 0);
    }

    // Requests received on connection `index`, each with its empty line.
    QStringList requests(std::size_t index) const
    {
        QStringList out;
        QByteArray rest = connections[index]->received;
        for (int end; (end = rest.indexOf("\r\n\r\n")) >= 0; rest = rest.mid(end + 4)) {
            const QByteArray message = rest.left(end + 4);
            if (!message.trimmed().isEmpty())
                out.append(QString::fromUtf8(message));
        }
        return out;
    }

    // Answers `request` on its connection.
    void reply(std::size_t index, const QString &request, int status, const QString &reason)
    {
        QString response = QStringLiteral("SIP/2.0 %1 %2\r\n").arg(status).arg(reason);
        for (const char *name : {"Via", "From", "To", "Call-ID", "CSeq"})
            response += QStringLiteral("%1: %2\r\n").arg(name, sipHeader(request, name));
        response += QStringLiteral("Content-Length: 0\r\n\r\n");
        send(index, response.toUtf8());
    }

    void send(std::size_t index, const QByteArray &bytes)
    {
        if (QSslSocket *s = connections[index]->socket)
            s->write(bytes);
    }

    qint64 nowMs() const { return clock_.elapsed(); }

    std::vector<std::unique_ptr<Connection>> connections;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        auto connection = std::make_unique<Connection>();
        Connection *c = connection.get();
        c->socket = socket;
        c->peerPort = socket->peerPort();
        connections.push_back(std::move(connection));
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [c] { c->received += c->socket->readAll(); });
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, [this, c] {
            if (c->closedAtMs < 0)
                c->closedAtMs = nowMs();
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this, c] {
            if (c->closedAtMs < 0 && c->socket->state() != QAbstractSocket::ConnectedState)
                c->closedAtMs = nowMs();
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
    QElapsedTimer clock_;
};

// What the handlers of the test's BYEs were told, as "response 481" or "error 60".
class Outcomes {
public:
    engine::CleanupResponseHandler handler(int bye)
    {
        return [this, bye](int error, const engine::CleanupResponse *response) {
            std::lock_guard<std::mutex> lock(lock_);
            lines_.append(response ? QStringLiteral("%1 response %2").arg(bye).arg(response->status)
                                   : QStringLiteral("%1 error %2").arg(bye).arg(error));
        };
    }
    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    QStringList lines_;
};

// A BYE as the cleanup sender builds it, to a next hop on the test server.
engine::CleanupBye makeBye(quint16 port, const QString &callId)
{
    engine::CleanupDialog d;
    d.callId = callId.toStdString();
    d.localTag = "a1b2";
    d.remoteTag = "c3d4";
    d.localUri = "sip:alice@velmora.test";
    d.remoteUri = "sip:bob@velmora.test";
    d.remoteTarget = "sip:bob@127.0.0.1:5099;transport=udp";
    d.routeSet = {QStringLiteral("sip:127.0.0.1:%1;transport=tls;lr").arg(port).toStdString()};
    d.nextLocalCseq = 7;
    engine::CleanupBye bye;
    if (engine::velmora_cleanup_build_bye(d, d.nextLocalCseq, "", bye) != 0)
        QTest::qFail("the BYE could not be built", __FILE__, __LINE__);
    return bye;
}

// An engine with the account's server at localhost:<port> (not registered): the layer reads
// the agent's CA file and server name. The BYEs are released on the SIP thread at the end.
class Rig {
public:
    explicit Rig(quint16 port)
    {
        engine_ = startEngine(&events);
        if (engine_)
            configured = velmora_baresip_configure_account(engine_, "localhost", port, "tls", "velmora.test",
                                                           "alice", "alice", "alice-secret", "Alice") == 0;
    }
    ~Rig()
    {
        if (engine_)
            run([this] { byes.clear(); });
        velmora_baresip_stop(engine_);
    }

    void run(const std::function<void()> &fn) { onSipThread(trace, engine_, fn); }

    // Starts a BYE on `layer` (the agent's when none); its result.
    int send(const engine::CleanupBye &bye, int index, engine::CleanupRequestLayer *layer = nullptr)
    {
        int result = -1;
        run([&] {
            engine::CleanupRequestLayer *l = layer ? layer : ua::uag()->cleanupRequests.get();
            byes.resize(std::max<std::size_t>(byes.size(), std::size_t(index) + 1));
            result = l->sendByeFresh(bye, outcomes.handler(index), byes[index]);
        });
        return result;
    }
    void release(int index)
    {
        run([&] { byes[index].reset(); });
    }
    bool holds(int index)
    {
        bool held = false;
        run([&] { held = byes[index] != nullptr; });
        return held;
    }

    SipTrace trace;
    EngineEvents events;
    Outcomes outcomes;
    bool configured = false;

private:
    struct velmora_baresip *engine_ = nullptr;
    std::vector<std::unique_ptr<engine::CleanupRequest>> byes;  // SIP thread
};

bool waitFor(TlsServer &server, std::size_t connection, int requests, int timeoutMs = 5000)
{
    return waitUntil([&] {
        return server.connections.size() > connection && server.requests(connection).size() >= requests;
    }, timeoutMs);
}

}  // namespace

class TstFreshBye : public QObject {
    Q_OBJECT
private slots:
    void sendsTheByeAsGivenOnAConnectionOfItsOwn()
    {
        TlsServer server;
        QVERIFY(server.start(TestPki::shared().serverCert, TestPki::shared().serverKey));
        Rig rig(server.serverPort());
        QVERIFY(rig.configured);
        const engine::CleanupBye first = makeBye(server.serverPort(), "call-one");
        const engine::CleanupBye second = makeBye(server.serverPort(), "call-two");
        QCOMPARE(rig.send(first, 0), 0);
        QVERIFY(waitFor(server, 0, 1));
        // a second BYE while the first is open: a connection of its own, another port
        QCOMPARE(rig.send(second, 1), 0);
        QVERIFY(waitFor(server, 1, 1));
        QCOMPARE(server.connections.size(), std::size_t(2));
        QVERIFY(server.connections[0]->peerPort != server.connections[1]->peerPort);

        const QStringList requests = {server.requests(0).value(0), server.requests(1).value(0)};
        for (int i = 0; i < 2; ++i) {
            const engine::CleanupBye &bye = i == 0 ? first : second;
            const QString &request = requests[i];
            const QRegularExpression top(QStringLiteral("^BYE (\\S+) SIP/2.0\\r\\nVia: SIP/2.0/TLS [0-9.]+:(\\d+)"
                                                        ";branch=z9hG4bK[^;\\r\\n]+;rport\\r\\n"));
            const QRegularExpressionMatch m = top.match(request);
            QVERIFY2(m.hasMatch(), qPrintable(request));
            QCOMPARE(m.captured(1), QString::fromStdString(bye.requestUri));
            QVERIFY(m.captured(2).toUInt() != server.connections[i]->peerPort);  // its listening port
            QCOMPARE(request.mid(m.capturedLength()), QString::fromStdString(bye.headers));
            QVERIFY(!request.contains("User-Agent", Qt::CaseInsensitive));
        }

        // nothing orders what arrives on two connections: the first BYE is answered once the
        // second one's answers were handed over
        server.reply(1, requests[1], 100, "Trying");
        server.reply(1, requests[1], 481, "Call/Transaction Does Not Exist");
        QVERIFY(waitUntil([&] { return rig.outcomes.lines().size() == 2; }, 5000));
        server.reply(0, requests[0], 200, "OK");
        QVERIFY(waitUntil([&] { return rig.outcomes.lines().size() == 3; }, 5000));
        QCOMPARE(rig.outcomes.lines(), QStringList({"1 response 100", "1 response 481", "0 response 200"}));
        // each connection carried its own BYE only
        QCOMPARE(server.requests(0).size(), 1);
        QCOMPARE(server.requests(1).size(), 1);
        // released after completion, the connection goes
        rig.release(0);
        rig.release(1);
        QVERIFY(waitUntil([&] { return server.connections[0]->closedAtMs >= 0 && server.connections[1]->closedAtMs >= 0; },
                          3000));
    }

    void verifiesTheServerLikeTheAgent_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        const TestPki &pki = TestPki::shared();
        QTest::newRow("another CA") << pki.otherServerCert << pki.otherServerKey;
        QTest::newRow("another name") << pki.wrongNameCert << pki.wrongNameKey;
    }

    void verifiesTheServerLikeTheAgent()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        TlsServer server;
        QVERIFY(server.start(cert, key));
        Rig rig(server.serverPort());
        QVERIFY(rig.configured);
        QCOMPARE(rig.send(makeBye(server.serverPort(), "call-refused"), 0), 0);
        QVERIFY(waitUntil([&] { return !rig.outcomes.lines().isEmpty(); }, 5000));
        const QStringList lines = rig.outcomes.lines();
        QCOMPARE(lines, QStringList{QStringLiteral("0 error %1").arg(VELMORA_EPROTO)});
        QVERIFY(!server.connections.empty());
        QVERIFY(server.connections[0]->received.isEmpty());
    }

    // The connection is closed at the end of its lifetime whatever the server sends over it;
    // a BYE without its final response then fails with ETIMEDOUT.
    void closedAtTheEndOfItsLifetime_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("running") << false;
        QTest::newRow("answered and kept") << true;
    }

    void closedAtTheEndOfItsLifetime()
    {
        QFETCH(bool, answered);
        constexpr int kLifetimeMs = 600;
        TlsServer server;
        QVERIFY(server.start(TestPki::shared().serverCert, TestPki::shared().serverKey));
        Rig rig(server.serverPort());
        QVERIFY(rig.configured);
        ua::FreshByeLayer layer(kLifetimeMs);
        const qint64 sent = server.nowMs();  // the lifetime starts after this
        QCOMPARE(rig.send(makeBye(server.serverPort(), "call-slow"), 0, &layer), 0);
        QVERIFY(waitFor(server, 0, 1));
        const QString request = server.requests(0).value(0);
        server.reply(0, request, 100, "Trying");
        if (answered)
            server.reply(0, request, 200, "OK");
        // keep-alives and more provisional responses do not extend it: every 50 ms one comes,
        // yet the connection closes
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 10 * kLifetimeMs && server.connections[0]->closedAtMs < 0) {
            server.send(0, "\r\n\r\n");
            if (!answered)
                server.reply(0, request, 180, "Ringing");
            waitUntil([] { return false; }, 50);
        }
        QVERIFY(server.connections[0]->closedAtMs >= 0);
        const qint64 open = server.connections[0]->closedAtMs - sent;
        QVERIFY2(open >= kLifetimeMs - 10, qPrintable(QString::number(open)));  // 10: two clocks' rounding
        QVERIFY(waitUntil([&] { return rig.outcomes.lines().size() >= 2; }, 3000));
        const QStringList lines = rig.outcomes.lines();
        QCOMPARE(lines.first(), QStringLiteral("0 response 100"));
        QCOMPARE(lines.last(), answered ? QStringLiteral("0 response 200") : QStringLiteral("0 error %1").arg(VELMORA_ETIMEDOUT));
        QVERIFY(rig.holds(0));
    }

    // Released before its answer, the BYE goes at once and its handler hears nothing more.
    void abandonedAtOnce()
    {
        TlsServer server;
        QVERIFY(server.start(TestPki::shared().serverCert, TestPki::shared().serverKey));
        Rig rig(server.serverPort());
        QVERIFY(rig.configured);
        QCOMPARE(rig.send(makeBye(server.serverPort(), "call-left"), 0), 0);
        QVERIFY(waitFor(server, 0, 1));
        const qint64 released = server.nowMs();
        rig.release(0);
        QVERIFY(waitUntil([&] { return server.connections[0]->closedAtMs >= 0; }, 3000));
        QVERIFY(server.connections[0]->closedAtMs - released < 1000);
        waitUntil([] { return false; }, 100);
        QVERIFY(rig.outcomes.lines().isEmpty());
    }

    // The agent's rebuild flushes its own connections; the BYE in flight keeps its own.
    void survivesTheAgentsRebuild()
    {
        TlsServer server;
        QVERIFY(server.start(TestPki::shared().serverCert, TestPki::shared().serverKey));
        Rig rig(server.serverPort());
        QVERIFY(rig.configured);
        QCOMPARE(rig.send(makeBye(server.serverPort(), "call-moved"), 0), 0);
        QVERIFY(waitFor(server, 0, 1));
        int rebuilt = -1;
        rig.run([&] { rebuilt = ua::uag()->resetTransports(false, false); });
        QCOMPARE(rebuilt, 0);
        server.reply(0, server.requests(0).value(0), 481, "Call/Transaction Does Not Exist");
        QVERIFY(waitUntil([&] { return !rig.outcomes.lines().isEmpty(); }, 5000));
        QCOMPARE(rig.outcomes.lines(), QStringList{"0 response 481"});
        QCOMPARE(server.connections.size(), std::size_t(1));
        QCOMPARE(server.connections[0]->closedAtMs, qint64(-1));
    }

    void refusesWhatItCannotSend_data()
    {
        QTest::addColumn<QString>("nextHop");
        QTest::addColumn<QString>("requestUri");
        QTest::newRow("no next hop") << "" << "sip:bob@127.0.0.1";
        QTest::newRow("not a SIP URI") << "mailto:bob@example.com" << "sip:bob@127.0.0.1";
        QTest::newRow("no request URI") << "sip:127.0.0.1:5061" << "";
    }

    void refusesWhatItCannotSend()
    {
        QFETCH(QString, nextHop);
        QFETCH(QString, requestUri);
        TlsServer server;
        QVERIFY(server.start(TestPki::shared().serverCert, TestPki::shared().serverKey));
        Rig rig(server.serverPort());
        QVERIFY(rig.configured);
        engine::CleanupBye bye = makeBye(server.serverPort(), "call-bad");
        bye.nextHop = nextHop.toStdString();
        bye.requestUri = requestUri.toStdString();
        QCOMPARE(rig.send(bye, 0), int(VELMORA_EINVAL));
        QVERIFY(!rig.holds(0));
        waitUntil([] { return false; }, 50);
        QVERIFY(rig.outcomes.lines().isEmpty());
        QVERIFY(server.connections.empty());
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstFreshBye)
#include "tst_fresh_bye.moc"
