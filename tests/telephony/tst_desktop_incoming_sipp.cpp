// An INVITE through kamailio that no push announced, offered by the engine to the adapter and
// refused by the desktop incoming-call report (no stored session): the caller gets 486.
#include "support/private_network.h"
#include "kamailio_alice.h"
#include "telephony_fakes.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "platform/serial_queue.h"
#include "platform/user_defaults.h"
#include "storage/memory_keychain_backend.h"
#include "storage/session_vault.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

class TstDesktopIncomingSipp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void inviteWithoutSessionIsRefused()
    {
        velmora::test::CallRig rig;  // kamailio and sipp only; the adapter runs the engine
        QString error;
        QVERIFY2(rig.kamailio.start(&error), qPrintable(error));

        const QString trust = velmora::test::makeTempDir("trust");
        QVERIFY(QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem"));
        UserDefaults defaults(velmora::test::makeTempDir("defaults") + "/defaults.conf");
        storage::VelmoraKeychainStore store("velmora.test", std::make_shared<storage::MemoryKeychainBackend>(), defaults);
        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        options.report.emplace();
        options.report->microphonePermissionGranted = [] { return true; };
        options.report->loadSession = [&] {
            storage::KeychainSessionVault vault(store, defaults);
            return vault.load();
        };

        SerialQueue executor("velmora.test.executor");
        QuietAudioSession session;
        auto adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);
        const VelmoraSipAccount account = aliceAt(rig.kamailio.tlsPort(), rig.kamailio.domain());
        auto coordinator = std::make_shared<FakeCoordinator>();
        coordinator->commandQueue = &executor;
        coordinator->install(adapter, account);
        adapter->setDelegate(coordinator);

        executor.async([&] {
            try {
                adapter->configure(account);
                adapter->reregister();
            } catch (const BaresipEngineError &e) {
                coordinator->log.add(QStringLiteral("setup failed %1").arg(e.code()));
            }
        });
        QVERIFY2(coordinator->log.waitFor("reg registered -", 10000), qPrintable(coordinator->log.lines().join('\n')));

        auto uac = rig.startUac("uac_linked.xml", {"hdrs", "X-Velmora-Linked-ID: desk-linked-1", "from_user", "351210000001"});
        QVERIFY(uac);
        QTRY_VERIFY_WITH_TIMEOUT(coordinator->log.lines().contains("command done"), 10000);
        const velmora::test::SippResult r = uac->wait();
        QVERIFY2(r.exitCode == 0, qPrintable(r.output.right(2000)));
        QCOMPARE(velmora::test::sippLog(r, "FINAL"), QStringList{"FINAL 486"});
        QVERIFY(uac->messageLog().contains("SIP/2.0 486 Busy Here"));

        // refused at the session check: nothing was admitted or reported
        QCOMPARE(coordinator->submissions.size(), size_t(1));
        QVERIFY(coordinator->admitted.empty());
        QVERIFY(coordinator->reports.empty());
        QTRY_VERIFY2_WITH_TIMEOUT(coordinator->log.lines().contains(QRegularExpression("^call [0-9a-f-]{36} ended normal-clearing$")),
                                  qPrintable(coordinator->log.lines().join('\n')), 5000);
        QVERIFY(executor.drain(std::chrono::milliseconds(5000)));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstDesktopIncomingSipp)
#include "tst_desktop_incoming_sipp.moc"
