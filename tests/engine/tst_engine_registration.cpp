// Registration over TLS against kamailio: REGISTER with digest authentication, the events,
// server verification, unregistration and recovery after the registrar restarts.
#include "support/private_network.h"
#include "engine_events.h"

#include "engine/velmora_baresip.h"
#include "support/kamailio_fixture.h"
#include "support/test_pki.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>

using namespace velmora::test;

namespace {

// The defaults are the credentials kamailio accepts; a test that wants a refusal overrides just
// the field it needs, as wrongPasswordFails() does with the password.
struct Account {
    QByteArray user = "alice";
    QByteArray password = "alice-secret";
};

int configure(struct velmora_baresip *engine, const KamailioFixture &kamailio, const Account &a = {})
{
    return velmora_baresip_configure_account(engine, "127.0.0.1", kamailio.tlsPort(), "tls",
                                             "velmora.test", a.user.constData(), a.user.constData(),
                                             a.password.constData(), "Alice Velmora");
}

// Gives a null string while no REGISTER has been sent. contains() is false on it, so a caller that
// polls just keeps waiting.
QString lastRegister(const SipTrace &trace)
{
    const QStringList all = trace.sent(QStringLiteral("REGISTER"));
    return all.isEmpty() ? QString() : all.last();
}

// kamailio's lines about SIP requests and registrations only
QString sipLines(const QString &log)
{
    QStringList kept;
    for (const QString &line : log.split('\n')) {
        // Plain case-sensitive substrings: the space after REQ keeps a word such as REQUEST from
        // matching.
        if (line.contains("REQ ") || line.contains("REGISTERED"))
            kept.append(line.trimmed());
    }
    return kept.join('\n');
}

}  // namespace

class TstEngineRegistration : public QObject {
    Q_OBJECT
private slots:
    void registersOverTlsWithDigestAuthentication()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        SipTrace trace;
        EngineEvents events;
        // The engine keeps reporting to events, so events is declared before the guard: locals are
        // destroyed in reverse order, and the guard has to go first.
        EngineGuard guard(startEngine(&events));
        struct velmora_baresip *engine = guard.get();
        QVERIFY(engine);

        QCOMPARE(configure(engine, kamailio), 0);
        // configuring alone sends nothing
        QCOMPARE(velmora_baresip_clear_path_change(engine), 0);
        // An absence cannot be waited for, so a stray REGISTER gets 300 ms to show up in
        // kamailio's log before the check.
        QTest::qWait(300);
        QVERIFY2(!kamailio.log().contains("REQ "), qPrintable(sipLines(kamailio.log())));

        QCOMPARE(velmora_baresip_reregister(engine), 0);
        QVERIFY2(events.waitFor("reg registered -", 5000), qPrintable(events.lines().join('\n')));
        // Compares the whole list, not just the last event: configuring must have added none, and
        // the challenge to the first REGISTER must not surface as an error between the two.
        QCOMPARE(events.lines(), QStringList({"reg registering -", "reg registered -"}));

        // kamailio logs the binding after it has sent the 200, so the line may trail our event
        QVERIFY(waitUntil([&] { return kamailio.log().contains("REGISTERED sip:alice@velmora.test"); }, 3000));
        const QString log = kamailio.log();
        QVERIFY2(log.contains(QRegularExpression(
                     R"(REQ REGISTER sip:velmora\.test from 127\.0\.0\.1:\d+ proto=tls ua=\[Velmora/1\.0\])")),
                 qPrintable(sipLines(log)));
        QVERIFY2(log.contains("REGISTERED sip:alice@velmora.test"), qPrintable(sipLines(log)));
        // Digest authentication sends a hash computed from the password, so the clear text has no
        // reason to appear in the registrar's log.
        QVERIFY(!log.contains("alice-secret"));

        // the first REGISTER is challenged, the second answers with digest credentials
        const QStringList registers = trace.sent("REGISTER");
        // A failed QCOMPARE leaves the test, so this also guards registers[0] and registers[1]
        // below.
        QCOMPARE(registers.size(), 2);
        for (const QString &r : registers) {
            QVERIFY2(r.startsWith(QStringLiteral("REGISTER sip:velmora.test SIP/2.0\r\n")), qPrintable(r));
            QVERIFY2(r.contains(QRegularExpression(QStringLiteral(R"(\r\nTo: <sip:alice@velmora\.test>\r\n)"))), qPrintable(r));
            QVERIFY2(r.contains(QRegularExpression(QStringLiteral(R"(\r\nFrom: "Alice Velmora" <sip:alice@velmora\.test>;tag=)"))), qPrintable(r));
            // The dot does not match a newline, so reg-id=1 has to stand in the Contact line
            // itself. Together with the instance URN checked next it identifies the flow to the
            // registrar; 300 is the requested lifetime in seconds.
            QVERIFY2(r.contains(QRegularExpression(QStringLiteral(R"(\r\nContact: <sip:alice@[^>]+;transport=tls>;expires=300;.*reg-id=1)"))), qPrintable(r));
            QVERIFY2(r.contains(QRegularExpression(QStringLiteral(R"(\+sip\.instance="<urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}>")"))), qPrintable(r));
            QVERIFY2(r.contains(QStringLiteral("\r\nUser-Agent: Velmora/1.0\r\n")), qPrintable(r));
            QVERIFY2(r.contains(QRegularExpression(QStringLiteral(R"(\r\nRoute: <sip:127\.0\.0\.1:\d+;transport=tls;lr>\r\n)"))), qPrintable(r));
        }
        QVERIFY2(!registers[0].contains(QStringLiteral("Authorization:")), qPrintable(registers[0]));
        QVERIFY2(registers[1].contains(QRegularExpression(QStringLiteral(R"(\r\nAuthorization: Digest username="alice")"))), qPrintable(registers[1]));

        // the Contact's listener is no usable TLS server: nobody else reaches the user agent
        const QRegularExpressionMatch contact = QRegularExpression(
            QStringLiteral(R"(\r\nContact: <sip:alice@([0-9.]+):(\d+);transport=tls>)")).match(registers[1]);
        QVERIFY2(contact.hasMatch(), qPrintable(registers[1]));
        QSslSocket stranger;
        // With the stranger's own verification off, a certificate it would not accept cannot be
        // what makes the handshake fail.
        stranger.setPeerVerifyMode(QSslSocket::VerifyNone);
        stranger.connectToHostEncrypted(contact.captured(1), contact.captured(2).toUShort());
        // The TCP connection has to succeed first; otherwise the handshake check would pass merely
        // because nothing listens on that port.
        QVERIFY2(stranger.waitForConnected(3000), qPrintable(contact.captured(0)));
        QVERIFY(!stranger.waitForEncrypted(3000));

        // Drops the registration events, so the next wait sees only what unregistering causes.
        events.clear();
        QCOMPARE(velmora_baresip_unregister(engine), 0);
        QVERIFY(events.waitFor("reg disconnected -", 2000));
        // The event may come before the request is in the trace, hence the poll, which fetches the
        // last REGISTER anew each time. The earlier ";expires=300" does not contain ";expires=0",
        // so it cannot match.
        QVERIFY2(waitUntil([&] { return lastRegister(trace).contains(";expires=0"); }, 2000),
                 qPrintable(trace.sent("REGISTER").join('\n')));
    }

    void wrongPasswordFails()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        EngineEvents events;
        EngineGuard guard(startEngine(&events));
        struct velmora_baresip *engine = guard.get();
        Account account;
        account.password = "not-the-password";
        QCOMPARE(configure(engine, kamailio, account), 0);
        QCOMPARE(velmora_baresip_reregister(engine), 0);
        QVERIFY2(events.waitFor("reg error register-failed", 5000), qPrintable(events.lines().join('\n')));
        QCOMPARE(events.lines().first(), QStringLiteral("reg registering -"));
        QVERIFY(!events.lines().contains("reg registered -"));
        // The refusal is judged at both ends: the engine reported no success and kamailio logged
        // no binding.
        QVERIFY(!kamailio.log().contains("REGISTERED"));
    }

    // Each row breaks one condition of the verification, the issuing CA or the host name, so
    // neither check can hide the absence of the other.
    void refusesAnUnverifiedServer_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        const TestPki &pki = TestPki::shared();
        QTest::newRow("other CA") << pki.otherServerCert << pki.otherServerKey;
        QTest::newRow("other host name") << pki.wrongNameCert << pki.wrongNameKey;
    }

    void refusesAnUnverifiedServer()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        KamailioFixture kamailio(KamailioFixture::Options{cert, key});
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        EngineEvents events;
        EngineGuard guard(startEngine(&events));
        struct velmora_baresip *engine = guard.get();
        QCOMPARE(configure(engine, kamailio), 0);
        QCOMPARE(velmora_baresip_reregister(engine), 0);
        // This is the same event as for a wrong password, so it does not show where the attempt
        // stopped. The check that kamailio logged no request does.
        QVERIFY2(events.waitFor("reg error register-failed", 5000), qPrintable(events.lines().join('\n')));
        QVERIFY(!events.lines().contains("reg registered -"));
        velmora_baresip_stop(engine);  // nothing more can reach kamailio
        QVERIFY2(!kamailio.log().contains("REQ "), qPrintable(sipLines(kamailio.log())));
    }

    void registersAgainAfterTheRegistrarRestarts()
    {
        KamailioFixture kamailio;
        QString error;
        QVERIFY2(kamailio.start(&error), qPrintable(error));
        SipTrace trace;
        EngineEvents events;
        EngineGuard guard(startEngine(&events));
        struct velmora_baresip *engine = guard.get();
        QCOMPARE(configure(engine, kamailio), 0);
        QCOMPARE(velmora_baresip_reregister(engine), 0);
        QVERIFY(events.waitFor("reg registered -", 5000));

        // Taken before the restart, because the loss may be noticed while kamailio is still coming
        // back. The wait starts at this index, so the first registration's event cannot satisfy
        // it: after one registering and one registered event, it begins at index 2.
        const int before = events.lines().size();
        QVERIFY2(kamailio.restart(&error), qPrintable(error));
        // no command: the flow's loss is noticed and the account registers again
        QVERIFY2(events.waitFor("reg registered -", 10000, before), qPrintable(events.lines().join('\n')));
        // the binding of the new flow is the last word: no REGISTER with expires 0 after it
        QVERIFY2(lastRegister(trace).contains(";expires=300"),
                 qPrintable(trace.sent("REGISTER").join('\n')));
        QVERIFY2(waitUntil([&] { return kamailio.log().contains("REGISTERED sip:alice@velmora.test"); }, 3000),
                 qPrintable(sipLines(kamailio.log())));
    }
};

// The class is defined in a .cpp file, so its moc output has to be included after it, as the next
// line does; without that the Q_OBJECT members would be undefined at link time.
VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineRegistration)
#include "tst_engine_registration.moc"
