// Sign-out end to end: the real engine registered with kamailio, the account in the Secret
// Service, an INVITE from sipp turned into a ringing call by the desktop incoming report. Sign-out
// answers it 486, unregisters (Expires 0) and deletes "sip-account-v1". And termination: SIGTERM
// to a program with a ringing call answers it 486 before the program exits.
#include "coordinator_rig.h"
#include "kamailio_alice.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include "support/child_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <csignal>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

class TstCoordinatorSignOutSipp : public QObject {
    Q_OBJECT

private:
    velmora::test::KeyringFixture keyring;

private slots:
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
        velmora::test::isolateDataHome();
        QString error;
        QVERIFY2(keyring.start(velmora::test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        // What the program does at launch, before any account is stored: the first run's reset of
        // the keychain. Left to the first session load (the incoming call's realtime watch), it
        // would wipe the account the test stores, at a moment no test can order.
        QVERIFY(storage::VelmoraKeychainStore::shared().resetOnFirstRun());
    }

    void signOutRejectsUnregistersAndDeletes()
    {
        QString error;
        velmora::test::CallRig rig;
        QVERIFY2(rig.kamailio.start(&error), qPrintable(error));

        const QString trust = velmora::test::makeTempDir("trust");
        QVERIFY(QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem"));
        UserDefaults defaults(velmora::test::makeTempDir("defaults") + "/defaults.conf");
        storage::VelmoraKeychainStore store(storage::VelmoraKeychainStore::defaultService,
                                            std::make_shared<storage::SecretServiceBackend>(), defaults);
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &store;
        fixed.systemCallSurface = std::make_shared<FakeCallSurface>();
        auto coordinator = VelmoraCallCoordinator::make(fixed);
        coordinator->injected.makeSignallingPathSource = nullptr;
        coordinator->start();

        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report = liveSessionReport();
        QuietAudioSession session;
        auto adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        coordinator->install(adapter, std::nullopt);

        const VelmoraSipAccount account = aliceAt(rig.kamailio.tlsPort(), rig.kamailio.domain());
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        QVERIFY(!runTask(coordinator->configure(account)).failure);
        QVERIFY(!runTask(coordinator->register_()).failure);
        QVERIFY2(velmora::test::waitUntil([&] { return registration.states().contains("registered"); }, 10000),
                 qPrintable(registration.states().join(',')));

        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: desk-linked-1", "from_user", "351210000001"});
        QVERIFY(uac);
        QVERIFY2(velmora::test::waitUntil([&] { return coordinator->activeCallSnapshots().size() == 1; }, 10000),
                 qPrintable(rig.kamailio.log()));
        const QString state = coordinator->activeCallSnapshots().first().toMap().value("state").toString();
        QVERIFY2(state == "incoming" || state == "ringing", qPrintable(state));

        Notifications calls(VelmoraCallCoordinator::callChangedNotification);
        const Ran<void> signedOut = runTask(coordinator->logout());
        QVERIFY(!signedOut.failure);

        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        QVERIFY(uac->messageLog().contains("SIP/2.0 486 Busy Here"));
        // The last REGISTER sent removes the binding, and kamailio took it.
        QVERIFY2(velmora::test::waitUntil(
                     [&] {
                         const QStringList sent = rig.trace.sent(QStringLiteral("REGISTER"));
                         return !sent.isEmpty() && sent.last().contains(";expires=0") &&
                                rig.kamailio.log().count("REGISTERED sip:alice@velmora.test") == 2;
                     },
                     5000),
                 qPrintable(rig.trace.sent(QStringLiteral("REGISTER")).join('\n')));
        QVERIFY(coordinator->activeCallSnapshots().isEmpty());
        QVERIFY(!calls.received.empty());
        // The engine's own end of the rejected call may arrive first ("normal-clearing"), and
        // the call's signalling preparation, whose admission epoch the sign-out ended, may fail
        // it before the sign-out finishes it.
        const QVariantMap last = calls.received.back();
        if (last.value("state").toString() == QLatin1String("failed"))
            QCOMPARE(last.value("cause").toString(), QStringLiteral("incoming-sip-setup-failed"));
        else
            QCOMPARE(last.value("state").toString(), QStringLiteral("ended"));
        QCOMPARE(registration.states().last(), QStringLiteral("disconnected"));
        QCOMPARE(keyring.secretTool({"lookup", "service", storage::VelmoraKeychainStore::defaultService, "account",
                                     "sip-account-v1"}),
                 1);
        QVERIFY(!coordinator->loadStoredAccount());
    }

    void terminationRejectsTheRingingCall()
    {
        QString error;
        velmora::test::CallRig rig;
        QVERIFY2(rig.kamailio.start(&error), qPrintable(error));
        const QString trust = velmora::test::makeTempDir("trust");
        QVERIFY(QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem"));

        velmora::test::ChildProcess child;
        QVERIFY(child.start(QStringLiteral(TERMINATION_CHILD),
                            {"engine", trust, QString::number(rig.kamailio.tlsPort()), rig.kamailio.domain()}));
        QByteArray output;
        const auto seen = [&](const char *text, int timeoutMs) {
            return velmora::test::waitUntil(
                [&] {
                    output += child.readOutput();
                    return output.contains(text);
                },
                timeoutMs);
        };
        QVERIFY2(seen("ready", 20000), output.constData());
        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: desk-linked-2", "from_user", "351210000002"});
        QVERIFY(uac);
        QVERIFY2(seen("ringing", 10000), output.constData());

        QElapsedTimer timer;
        timer.start();
        QVERIFY(::kill(static_cast<pid_t>(child.pid()), SIGTERM) == 0);
        const velmora::test::SippResult r = uac->wait();
        const qint64 answeredAfter = timer.elapsed();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        QVERIFY2(answeredAfter < 3000, qPrintable(QString::number(answeredAfter)));

        QVERIFY(child.process()->waitForFinished(15000));
        output += child.readOutput();
        QVERIFY2(child.process()->exitStatus() == QProcess::NormalExit, output.right(6000).constData());
        QVERIFY2(child.process()->exitCode() == 0, output.constData());
        QVERIFY2(output.contains("sip.process-termination result=submitted calls=1"), output.constData());
        // the engine's loop has stopped before the process's libraries tear down
        QVERIFY2(output.contains("sip loop stopped\n"), output.constData());
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCoordinatorSignOutSipp)
#include "tst_coordinator_sign_out_sipp.moc"
