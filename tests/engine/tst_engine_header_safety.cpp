// Texts of the account that go into headers, against kamailio: a display name's quotes and
// backslashes go out as quoted-pairs that kamailio parses; control characters and over-long
// texts are refused with EINVAL and leave the registered account as it was.
#include "support/private_network.h"
#include "engine_events.h"

#include "engine/velmora_baresip.h"
#include "support/child_process.h"
#include "support/kamailio_fixture.h"

#include <QTest>

#include <memory>

using namespace velmora::test;

namespace {

// Only the display name and the authentication user vary. The engine's result comes back
// unchanged, so a caller can compare it with 0 or VELMORA_EINVAL. Both texts travel as C strings,
// so a test row with a NUL byte in it would be cut short there.
int configure(struct velmora_baresip *engine, const KamailioFixture &kamailio, const QByteArray &displayName,
              const QByteArray &authUser = "alice")
{
    return velmora_baresip_configure_account(engine, "127.0.0.1", kamailio.tlsPort(), "tls", "velmora.test", "alice",
                                             authUser.constData(), "alice-secret", displayName.constData());
}

// kamailio and an engine registered with it under `displayName`.
struct Registered {
    KamailioFixture kamailio;
    SipTrace trace;
    EngineEvents events;
    // Declared last so that it is destroyed first: the engine was given the address of `events`,
    // which must outlive it.
    std::unique_ptr<EngineGuard> guard;

    // kamailio has to run before the account is configured, because configure() asks it for its
    // TLS port.
    bool start(const QByteArray &displayName)
    {
        QString error;
        if (!kamailio.start(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        guard = std::make_unique<EngineGuard>(startEngine(&events));
        // Each step runs only if the one before it succeeded. True means that the registration was
        // reported within 5 seconds, so callers may rely on a REGISTER having been sent.
        return guard->get() && configure(guard->get(), kamailio, displayName) == 0 &&
               velmora_baresip_reregister(guard->get()) == 0 && events.waitFor("reg registered -", 5000);
    }
};

}  // namespace

// Qt Test runs each test once per row of its _data slot. Every run builds its own Registered, so
// no row sees the account or trace of another.
class TstEngineHeaderSafety : public QObject {
    Q_OBJECT
private slots:
    void displayNameGoesOutQuoted_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("from");  // the From of the REGISTER, before its tag
        QTest::newRow("quote") << QByteArray("Bad\"Name") << "\"Bad\\\"Name\" <sip:alice@velmora.test>";
        QTest::newRow("backslash") << QByteArray("Back\\slash") << "\"Back\\\\slash\" <sip:alice@velmora.test>";
        // The longest name that is accepted; the 257-byte row of unsafeTextIsRefused_data is one
        // byte past it.
        QTest::newRow("256 bytes") << QByteArray(256, 'n') << "\"" + QString(256, 'n') + "\" <sip:alice@velmora.test>";
        // The bytes c3 a3 are a single character in the QString, and they go out without a
        // backslash.
        QTest::newRow("UTF-8") << QByteArray("Jo\xc3\xa3o") << QString::fromUtf8("\"Jo\xc3\xa3o\" <sip:alice@velmora.test>");
    }

    void displayNameGoesOutQuoted()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, from);
        Registered r;
        QVERIFY(r.start(name));
        KamailioFixture &kamailio = r.kamailio;
        SipTrace &trace = r.trace;
        // The tag is cut off before comparing, since its value cannot be known beforehand.
        const QString sent = sipHeader(trace.sent("REGISTER").last(), "From");
        QCOMPARE(sent.section(";tag=", 0, 0), from);
        // kamailio took the From apart (it refuses a malformed one before anything else)
        QVERIFY(waitUntil([&] { return kamailio.log().contains("REGISTERED sip:alice@velmora.test"); }, 3000));
        // Cutting at " <" keeps the quotes and backslashes, so the first row looks for
        // name=["Bad\"Name"] in the log.
        QVERIFY2(kamailio.log().contains("name=[" + from.section(" <", 0, 0) + "]"), qPrintable(kamailio.log().right(2000)));
        QVERIFY(!kamailio.log().contains("MALFORMED"));
    }

    // Each row spoils one of the two texts and leaves the other acceptable, so a refusal can only
    // come from the spoiled one.
    void unsafeTextIsRefused_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("authUser");
        QTest::newRow("CR in the name") << QByteArray("Bad\rName") << QByteArray("alice");
        QTest::newRow("LF in the name") << QByteArray("Bad\nX-Injected: 1") << QByteArray("alice");
        QTest::newRow("CRLF in the name") << QByteArray("Bad\r\nX-Injected: 1") << QByteArray("alice");
        QTest::newRow("tab in the name") << QByteArray("Bad\tName") << QByteArray("alice");
        // The hex escape ends at N only because N is no hex digit; a letter from a to f there
        // would be read as part of it.
        QTest::newRow("0x7f in the name") << QByteArray("Bad\x7fName") << QByteArray("alice");
        QTest::newRow("257-byte name") << QByteArray(257, 'n') << QByteArray("alice");
        QTest::newRow("200000-byte name") << QByteArray(200000, 'n') << QByteArray("alice");
        QTest::newRow("LF in the authentication user") << QByteArray("Alice") << QByteArray("alice\nX: 1");
        // A quote or backslash is refused here, although the display name may carry both.
        QTest::newRow("quote in the authentication user") << QByteArray("Alice") << QByteArray("ali\"ce");
        QTest::newRow("backslash in the authentication user") << QByteArray("Alice") << QByteArray("ali\\ce");
        QTest::newRow("257-byte authentication user") << QByteArray("Alice") << QByteArray(257, 'a');
    }

    void unsafeTextIsRefused()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, authUser);
        Registered r;
        QVERIFY(r.start("Alice Velmora"));
        KamailioFixture &kamailio = r.kamailio;
        SipTrace &trace = r.trace;
        EngineEvents &events = r.events;
        EngineGuard &guard = *r.guard;
        const int registers = trace.sent("REGISTER").size();

        QCOMPARE(configure(guard.get(), kamailio, name, authUser), int(VELMORA_EINVAL));
        // the account registered before is still there: no unregistration, and it registers
        // again with its own name
        QTest::qWait(200);
        // The whole list is compared, so an unregistration or a second registration would show up
        // as an extra line.
        QCOMPARE(events.lines(), QStringList({"reg registering -", "reg registered -"}));
        QCOMPARE(trace.sent("REGISTER").size(), registers);
        QCOMPARE(velmora_baresip_reregister(guard.get()), 0);
        // The 2 skips the two reports already seen; otherwise the first "reg registered -" would
        // match at once.
        QVERIFY(events.waitFor("reg registered -", 5000, 2));
        QCOMPARE(sipHeader(trace.sent("REGISTER").last(), "From").section(";tag=", 0, 0),
                 QStringLiteral("\"Alice Velmora\" <sip:alice@velmora.test>"));
        for (const QString &m : trace.allSent())
            QVERIFY2(!m.contains("X-Injected") && !m.contains("X: 1"), qPrintable(m));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineHeaderSafety)
#include "tst_engine_header_safety.moc"
