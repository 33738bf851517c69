// velmora-storectl (VELMORA_STORECTL) against velmora-demo-service (VELMORA_DEMO_SERVICE), both
// over the same test CA: the demo credentials sign in and register, `ring` shows an incoming
// call that the caller gives up, and "900" answers a call. Runs in a private network namespace
// with a veth link carrying the default route.
#include "storectl_rig.h"

#include "engine/sipctl_process.h"
#include "support/demo_tenant.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/pulse_fixture.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmora::test;

// One scenario over two child programs, the demo service and storectl. Each is driven by commands
// on its input and followed by the lines it prints, so most steps are confirmed from both sides.
class TstStorectlDemo : public QObject {
    Q_OBJECT

    KeyringFixture keyring;
    PulseFixture pulse;

private slots:
    void initTestCase()
    {
        // The demo service and this test share one PKI folder.
        qputenv("VELMORA_TEST_PKI_DIR", makeTempDir("velmora-demo-pki").toLocal8Bit());
        // The folder is in the environment before this point, so the setup below and the programs
        // started later all see it.
        QString error;
        QVERIFY2(setUpStorectlSurroundings(keyring, &error), qPrintable(error));
        QVERIFY2(pulse.start(&error), qPrintable(error));
        // Without a stored session the launch ends in "phase signedOut", which the test waits for
        // before it signs in.
        clearStorectlKeychain();
    }

    void signsInRingsAndCallsTheEcho()
    {
        SipctlProcess service;
        // The caller gives up after 3 seconds, well within the 15 seconds allowed below for the
        // cancelled line.
        QVERIFY(service.start(qEnvironmentVariable("VELMORA_DEMO_SERVICE"), {"--ring-seconds", "3"},
                              QProcessEnvironment::systemEnvironment()));
        // The client starts only once the service is ready, so its first request finds a listener.
        QVERIFY2(service.waitForLine("ready", 30000), service.all().constData());

        SipctlProcess ctl;
        const QString config = makeTempDir("velmora-storectl-config");
        QVERIFY(startStorectl(ctl, config, makeTempDir("velmora-storectl-data")));
        // Built anew at each call, so a failure shows everything both programs have printed up to
        // then.
        const auto output = [&] { return QString::fromUtf8(ctl.all() + "\n--- service\n" + service.all()); };
        QVERIFY2(ctl.waitForLine("phase signedOut", 10000), qPrintable(output()));
        ctl.send(QByteArray("sign-in ") + demo::email + " " + demo::password);
        QVERIFY2(ctl.waitForLine("phase signedIn", 15000), qPrintable(output()));
        QVERIFY2(ctl.waitForLine("registration registered", 20000), qPrintable(output()));
        // The service has to know the registration too before it is told to ring the client.
        QVERIFY2(service.waitForLine("registered", 10000), qPrintable(output()));

        service.send("ring");
        const QRegularExpression incoming("^call ([0-9a-f-]{36}) incoming$");
        const QString ringing = ctl.waitForMatch(incoming, 15000);
        QVERIFY2(!ringing.isEmpty(), qPrintable(output()));
        QVERIFY2(service.waitForLine("sipp ring ringing", 5000), qPrintable(output()));
        QVERIFY2(service.waitForLine("sipp ring cancelled", 15000), qPrintable(output()));
        // Matches the found line again to take out its call id. The line "call <id> -" then has to
        // name this same call as gone.
        const QString id = incoming.match(ringing).captured(1);
        QVERIFY2(ctl.waitForLine("call " + id + " -", 10000), qPrintable(output()));

        ctl.send("dial 900");
        const QString active = ctl.waitForMatch(QRegularExpression("^call [0-9a-f-]{36} active$"), 15000);
        QVERIFY2(!active.isEmpty(), qPrintable(output()));
        QVERIFY2(service.waitForLine("sipp 900 answered", 5000), qPrintable(output()));
        // The second word of "call <id> active" is the id.
        ctl.send(("end " + active.section(' ', 1, 1)).toUtf8());
        QVERIFY2(service.waitForLine("sipp 900 ended", 10000), qPrintable(output()));

        // The client ends first, while the service it may still talk to is running.
        ctl.send("quit");
        QCOMPARE(ctl.finish(15000), 0);
        service.send("quit");
        QCOMPARE(service.finish(15000), 0);
        // Checked after both have ended, so the client's whole output is covered.
        QVERIFY(!ctl.all().contains(demo::password));
        QVERIFY(!ctl.all().contains("alice-secret"));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorectlDemo)
#include "tst_storectl_demo.moc"
