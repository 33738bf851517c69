// The registration flow against a small TLS peer of the test that plays the proxy: data that
// cannot be framed closes the flow at once and the engine answers on a new one; INVITEs that
// lack what every request carries, or carry a NUL in the linked id or a media port beyond
// 65535, are refused; a dial the proxy never answers fails as a 408.
#include "support/private_network.h"
#include "engine_events.h"

#include "engine/velmora_baresip.h"
#include "support/child_process.h"
#include "support/test_pki.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <vector>

using namespace velmora::test;

namespace {

// Accepts TLS connections, answers every REGISTER with 200 and keeps what each connection got.
class ProxyPeer : public QTcpServer {
public:
    struct Connection {
        QSslSocket *socket = nullptr;
        QByteArray received;
        int registersAnswered = 0;
    };

    ~ProxyPeer() override
    {
        for (const auto &c : connections) {
            QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
            delete c->socket;
        }
    }

    bool start()
    {
        const TestPki &pki = TestPki::shared();
        QFile cert(pki.serverCert), key(pki.serverKey);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        certificate_ = QSslCertificate(cert.readAll());
        key_ = QSslKey(key.readAll(), QSsl::Ec);
        return !certificate_.isNull() && !key_.isNull() && listen(QHostAddress::LocalHost, 0);
    }

    // The messages connection `index` received (without bodies: the engine sends none here).
    QStringList messages(std::size_t index) const
    {
        QStringList out;
        if (index >= connections.size())
            return out;
        QByteArray rest = connections[index]->received;
        for (int end; (end = rest.indexOf("\r\n\r\n")) >= 0; rest = rest.mid(end + 4)) {
            const QByteArray message = rest.left(end + 4).trimmed();
            if (!message.isEmpty())
                out.append(QString::fromUtf8(message));
        }
        return out;
    }

    // The status line of the final response with this Call-ID on connection `index`, or "".
    QString statusFor(std::size_t index, const QString &callId) const
    {
        for (const QString &m : messages(index)) {
            if (m.startsWith("SIP/2.0 ") && !m.startsWith("SIP/2.0 1") && sipHeader(m, "Call-ID") == callId)
                return m.section("\r\n", 0, 0);
        }
        return QString();
    }

    void send(std::size_t index, const QByteArray &bytes) { connections[index]->socket->write(bytes); }

    // Sent right behind the 200 of the first REGISTER on the first connection.
    QByteArray afterFirstAnswer;

    // Connection `index` is open and its REGISTER was answered.
    bool registered(std::size_t index) const
    {
        return index < connections.size() && connections[index]->registersAnswered > 0 &&
               connections[index]->socket->state() == QAbstractSocket::ConnectedState;
    }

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
        connections.push_back(std::move(connection));
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, c] {
            c->received += c->socket->readAll();
            answerRegisters(*c);
        });
        socket->startServerEncryption();
    }

private:
    void answerRegisters(Connection &c)
    {
        int seen = 0;
        QByteArray rest = c.received;
        for (int end; (end = rest.indexOf("\r\n\r\n")) >= 0; rest = rest.mid(end + 4)) {
            const QString m = QString::fromUtf8(rest.left(end + 4).trimmed());
            if (!m.startsWith("REGISTER "))
                continue;
            if (++seen <= c.registersAnswered)
                continue;
            QString response = QStringLiteral("SIP/2.0 200 OK\r\n");
            for (const char *name : {"Via", "From", "To", "Call-ID", "CSeq", "Contact"})
                response += QStringLiteral("%1: %2\r\n").arg(name, sipHeader(m, name));
            response += QStringLiteral("Expires: 300\r\nContent-Length: 0\r\n\r\n");
            QByteArray bytes = response.toUtf8();
            if (&c == connections.front().get() && seen == 1)
                bytes += afterFirstAnswer;
            c.socket->write(bytes);
            c.registersAnswered = seen;
        }
    }

    QSslCertificate certificate_;
    QSslKey key_;
};

// An INVITE of the proxy to alice: `headers` replaces the usual ones where given (a name with
// an empty value drops that header), then the SDP body.
QByteArray invite(const QString &callId, const QList<QPair<QString, QString>> &headers, const QByteArray &sdpPort = "40000")
{
    QList<QPair<QString, QString>> all = {
        {"Via", "SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-" + callId},
        {"From", "<sip:100@velmora.test>;tag=from-" + callId},
        {"To", "<sip:alice@velmora.test>"},
        {"Call-ID", callId},
        {"CSeq", "1 INVITE"},
        {"Contact", "<sip:100@127.0.0.1:5061;transport=tls>"},
        {"Max-Forwards", "70"},
        {"X-Velmora-Linked-ID", "linked-" + callId},
        {"Content-Type", "application/sdp"},
    };
    for (const auto &h : headers) {
        bool replaced = false;
        for (auto &a : all) {
            if (a.first == h.first) {
                a.second = h.second;
                replaced = true;
            }
        }
        if (!replaced)
            all.append(h);
    }
    const QByteArray body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio " + sdpPort + " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
    QByteArray out = "INVITE sip:alice@127.0.0.1:5061;transport=tls SIP/2.0\r\n";
    for (const auto &h : all) {
        if (!h.second.isNull())
            out += h.first.toUtf8() + ": " + h.second.toUtf8() + "\r\n";
    }
    return out + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The message with its Content-Length value replaced.
QByteArray withLength(QByteArray message, const QByteArray &value)
{
    const int at = message.indexOf("Content-Length: ") + 16;
    return message.replace(at, message.indexOf("\r\n", at) - at, value);
}

// A registered engine and its peer.
struct Rig {
    ProxyPeer peer;
    EngineEvents events;
    std::unique_ptr<EngineGuard> engine;

    // Starts the engine and registers it; waits for the registration on connection `index`.
    bool start(std::size_t index = 0)
    {
        if (!peer.start())
            return false;
        engine = std::make_unique<EngineGuard>(startEngine(&events));
        if (!engine->get())
            return false;
        velmora_baresip_set_offer_handler(engine->get(), EngineEvents::onOffer);
        return velmora_baresip_configure_account(engine->get(), "127.0.0.1", peer.serverPort(), "tls", "velmora.test",
                                                 "alice", "alice", "alice-secret", "Alice") == 0 &&
               velmora_baresip_reregister(engine->get()) == 0 &&
               waitUntil([&] { return events.lines().contains("reg registered -") && peer.registered(index); }, 5000);
    }

    bool closed(std::size_t index) const
    {
        return index < peer.connections.size() &&
               peer.connections[index]->socket->state() != QAbstractSocket::ConnectedState;
    }
};

}  // namespace

class TstEngineFlow : public QObject {
    Q_OBJECT
private slots:
    void unframeableDataClosesTheFlow_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("split");  // the bytes go in two pieces, the second this far in
        const QByteArray plain = invite("framing", {{"X-Velmora-Linked-ID", QString()}});
        const QByteArray noReason("SIP/2.0 200\r\nVia: SIP/2.0/TLS 127.0.0.1;branch=z9hG4bK-x\r\nCall-ID: x\r\nCSeq: 1 OPTIONS\r\n"
                                  "Content-Length: 0\r\n\r\n");
        QTest::newRow("INVITE with Content-Length 0 and a body") << withLength(plain, "0") << -1;
        QTest::newRow("Content-Length too small for the body") << withLength(plain, "10") << -1;
        QTest::newRow("negative length") << withLength(plain, "-5") << -1;
        QTest::newRow("huge length") << withLength(plain, "999999") << -1;
        QTest::newRow("response without a reason phrase") << noReason << -1;
        // the first piece alone is a whole message, or the start of one
        QTest::newRow("Content-Length 0, the body in a later piece")
            << withLength(plain, "0") << int(withLength(plain, "0").indexOf("\r\n\r\n") + 4);
        QTest::newRow("start line without a reason phrase in pieces") << noReason << 5;
    }

    // Whatever follows on the old flow would never be read: the flow is closed as soon as the
    // bytes are in, the engine registers on a new one and answers there, within 5 s.
    void unframeableDataClosesTheFlow()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, split);
        Rig rig;
        QVERIFY2(rig.start(), qPrintable(rig.events.lines().join('\n')));
        if (split > 0) {
            rig.peer.send(0, bytes.left(split));
            bytes = bytes.mid(split);
            // apart, so that the first piece is read alone; it keeps the flow
            QTest::qWait(500);
            QVERIFY(!rig.closed(0));
            QCOMPARE(int(rig.peer.connections.size()), 1);
        }
        QElapsedTimer clock;
        clock.start();
        rig.peer.send(0, bytes);
        QVERIFY2(waitUntil([&] { return rig.peer.registered(1); }, 5000),
                 qPrintable(rig.events.lines().join('\n') + "\n" + rig.peer.messages(0).join("\n--\n")));
        rig.peer.send(1, invite("after", {{"X-Velmora-Linked-ID", QString()}}));
        QVERIFY(waitUntil([&] { return !rig.peer.statusFor(1, "after").isEmpty(); }, 5000 - int(clock.elapsed())));
        QCOMPARE(rig.peer.statusFor(1, "after"), QStringLiteral("SIP/2.0 403 Missing Correlation"));
        QVERIFY(rig.peer.connections[0]->socket->state() != QAbstractSocket::ConnectedState ||
                waitUntil([&] { return rig.peer.connections[0]->socket->state() != QAbstractSocket::ConnectedState; }, 1000));
    }

    // Unframeable bytes right behind the registration's answer, in the same piece: the flow
    // they came on is closed and the engine registers on a new one.
    void unframeableDataWithTheAnswerClosesTheFlow()
    {
        Rig rig;
        rig.peer.afterFirstAnswer = "SIP/2.0 200\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n";
        QVERIFY2(rig.start(1), qPrintable(rig.events.lines().join('\n')));
        QVERIFY(waitUntil([&] { return rig.closed(0); }, 5000));
        QVERIFY(rig.peer.connections[0]->registersAnswered == 1);
        rig.peer.send(1, invite("after", {{"X-Velmora-Linked-ID", QString()}}));
        QVERIFY(waitUntil([&] { return !rig.peer.statusFor(1, "after").isEmpty(); }, 5000));
        QCOMPARE(rig.peer.statusFor(1, "after"), QStringLiteral("SIP/2.0 403 Missing Correlation"));
    }

    // A flow that only carries well-framed messages stays.
    void wellFramedDataKeepsTheFlow()
    {
        Rig rig;
        QVERIFY(rig.start());
        // a message in two pieces, and keep-alive line ends between messages
        const QByteArray whole = invite("split", {{"X-Velmora-Linked-ID", QString()}});
        rig.peer.send(0, "\r\n" + whole.left(40));
        QTest::qWait(600);
        rig.peer.send(0, whole.mid(40));
        QVERIFY(waitUntil([&] { return !rig.peer.statusFor(0, "split").isEmpty(); }, 3000));
        QCOMPARE(rig.peer.statusFor(0, "split"), QStringLiteral("SIP/2.0 403 Missing Correlation"));
        QTest::qWait(1500);
        QCOMPARE(int(rig.peer.connections.size()), 1);
        QCOMPARE(rig.events.lines(), QStringList({"reg registering -", "reg registered -"}));
    }

    // An INVITE that the proxy never answers fails with the transaction's timeout as 408.
    void unansweredInviteFailsAsATimeout()
    {
        Rig rig;
        QVERIFY(rig.start());
        QCOMPARE(velmora_baresip_dial(rig.engine->get(), "silent-1", "5550100"), 0);
        QVERIFY(waitUntil([&] { return rig.peer.messages(0).filter(QRegularExpression("^INVITE ")).size() == 1; }, 3000));
        QVERIFY2(waitUntil([&] { return rig.events.lines().contains("call silent-1 failed sip-408"); }, 40000),
                 qPrintable(rig.events.lines().join('\n')));
        QCOMPARE(rig.events.lines().filter("call silent-1 "), QStringList({"call silent-1 dialing -", "call silent-1 failed sip-408"}));
    }

    void malformedInvitesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("status");
        QTest::newRow("NUL in the linked id")
            << invite("nul", {{"X-Velmora-Linked-ID", QString::fromLatin1("a\0b", 3)}}) << "SIP/2.0 403 Missing Correlation";
        QTest::newRow("no Via") << invite("no-via", {{"Via", QString()}}) << "SIP/2.0 400 Bad Request";
        QTest::newRow("no To") << invite("no-to", {{"To", QString()}}) << "SIP/2.0 400 Bad Request";
        QTest::newRow("no From") << invite("no-from", {{"From", QString()}}) << "SIP/2.0 400 Bad Request";
        QTest::newRow("no CSeq") << invite("no-cseq", {{"CSeq", QString()}}) << "SIP/2.0 400 Bad Request";
        QTest::newRow("CSeq of another method") << invite("cseq-bye", {{"CSeq", "1 BYE"}}) << "SIP/2.0 400 Bad Request";
        QTest::newRow("media port 70000") << invite("port-70000", {}, "70000") << "SIP/2.0 488 Not Acceptable Here";
        QTest::newRow("media port 4464 (70000's low bits) is fine") << invite("port-4464", {}, "4464") << "offer";
    }

    void malformedInvitesAreRefused()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, status);
        Rig rig;
        QVERIFY(rig.start());
        const QString callId = QString::fromUtf8(message).section("\r\nCall-ID: ", 1).section("\r\n", 0, 0);
        rig.peer.send(0, message);
        if (status == "offer") {
            QVERIFY2(waitUntil([&] { return !rig.events.offeredCallId("linked-" + callId, 0).isEmpty(); }, 5000),
                     qPrintable(rig.events.lines().join('\n')));
            const QString id = rig.events.offeredCallId("linked-" + callId, 0);
            QCOMPARE(velmora_baresip_reject(rig.engine->get(), id.toUtf8()), 0);
            status = "SIP/2.0 486 Busy Here";
        }
        QVERIFY2(waitUntil([&] { return !rig.peer.statusFor(0, callId).isEmpty(); }, 5000),
                 qPrintable(rig.peer.messages(0).join("\n--\n")));
        QCOMPARE(rig.peer.statusFor(0, callId), status);
        if (!status.contains("486"))
            QVERIFY2(!rig.events.lines().join('\n').contains("offer "), qPrintable(rig.events.lines().join('\n')));
        // the flow goes on
        QCOMPARE(int(rig.peer.connections.size()), 1);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineFlow)
#include "tst_engine_flow.moc"
