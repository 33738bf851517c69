/*
 * Checks the SIP server fixture from the outside: a TLS client must get a 200 to OPTIONS when it
 * trusts the test CA and fail the handshake when it trusts the unrelated one, and a SIPp user must
 * be able to register over UDP. Each test starts a fixture of its own, and the second also
 * restarts it and expects the TLS port to stay the same.
 */
#include "support/private_network.h"
#include "support/kamailio_fixture.h"
#include "support/sipp_runner.h"
#include "support/test_pki.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

using namespace velmora::test;

namespace {

// Sends an OPTIONS over TLS, trusting only `caFile`; returns the status line or the error.
QString optionsOverTls(quint16 port, const QString &caFile, bool *handshakeOk)
{
    QSslSocket socket;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // This replaces the default list, so the system's CAs do not count and trust hangs on caFile
    // alone.
    config.setCaCertificates(QSslCertificate::fromPath(caFile));
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(config);
    socket.setPeerVerifyName(QStringLiteral("sip.velmora.test"));
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("sip.velmora.test"));
    *handshakeOk = socket.waitForEncrypted(5000);
    if (!*handshakeOk)
        return socket.errorString();
    const QByteArray request =
        "OPTIONS sip:velmora.test SIP/2.0\r\n"
        "Via: SIP/2.0/TLS 127.0.0.1:1;branch=z9hG4bK-fixture-1;rport\r\n"
        "From: <sip:probe@velmora.test>;tag=fixture\r\n"
        "To: <sip:velmora.test>\r\n"
        "Call-ID: fixture-options-1\r\n"
        "CSeq: 1 OPTIONS\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n";
    socket.write(request);
    QByteArray reply;
    // The status line may arrive in pieces, so reading goes on until the first line end, or until
    // 5 s pass with no new data.
    while (!reply.contains("\r\n") && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    return QString::fromUtf8(reply.left(reply.indexOf("\r\n")));
}

}  // namespace

class TstFixtureKamailio : public QObject {
    Q_OBJECT
private slots:
    void answersOverVerifiedTlsAndRefusesTheOtherCa()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));

        bool ok = false;
        QCOMPARE(optionsOverTls(kamailio.tlsPort(), TestPki::shared().caFile, &ok),
                 QStringLiteral("SIP/2.0 200 Keepalive"));
        QVERIFY(ok);

        // Only the CA differs from the call above, so a refusal comes down to trust. ok is
        // overwritten here, and on a failed handshake the string is the socket's error text.
        QString refused = optionsOverTls(kamailio.tlsPort(), TestPki::shared().otherCaFile, &ok);
        QVERIFY2(!ok, qPrintable(refused));
    }

    void registersASippUserOverUdpAndRestarts()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        const QString target = QStringLiteral("127.0.0.1:%1").arg(kamailio.udpPort());
        SippResult result = SippRunner::run("uac_register.xml",
                                            {target, "-i", "127.0.0.1", "-p", "0", "-s", "bob", "-au", "bob",
                                             "-ap", "bob-secret", "-m", "1"},
                                            15000);
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        // kamailio logs the binding after it has sent the 200
        QVERIFY(waitUntil([&] { return kamailio.log().contains("REGISTERED sip:bob@velmora.test"); }, 3000));

        // Read before the restart, so that the comparison shows whether the port was kept.
        const quint16 port = kamailio.tlsPort();
        QVERIFY2(kamailio.restart(&error), qPrintable(error));
        QCOMPARE(kamailio.tlsPort(), port);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstFixtureKamailio)
#include "tst_fixture_kamailio.moc"
