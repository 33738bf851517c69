// The coordinator over the real engine adapter, kamailio and gnome-keyring: the account is kept
// in the Secret Service, installation registers nothing, and one request gives one registration
// with "registering" then "registered".
#include "coordinator_rig.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "platform/user_defaults.h"
#include "storage/secret_service_backend.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

class TstCoordinatorRegistration : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void configureThenRegister()
    {
        velmora::test::KeyringFixture keyring;
        QString error;
        QVERIFY2(keyring.start(velmora::test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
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

        BaresipEngine::Options options;
        options.audioModel = &audio::MacAudioDevices::fixture;
        QuietAudioSession session;
        auto adapter = BaresipEngine::create(ResourceBundle({trust}), session, options);

        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        coordinator->install(adapter, std::nullopt);
        VelmoraSipAccount account;
        account.host = "127.0.0.1";
        account.port = rig.kamailio.tlsPort();
        account.transport = "tls";
        account.domain = rig.kamailio.domain();
        account.username = "alice";
        account.authorizationUser = "alice";
        account.password = "alice-secret";
        account.displayName = "Alice Velmora";
        account.tenantId = "tenant-1";
        account.extensionNumber = "201";
        const Ran<bool> configured = runTask(coordinator->configure(account));
        QVERIFY(!configured.failure);
        QVERIFY(*configured.value);

        // The account is an item of the Secret Service; its contents stay out of the output.
        QByteArray stored;
        QCOMPARE(keyring.secretTool({"lookup", "service", storage::VelmoraKeychainStore::defaultService, "account",
                                     "sip-account-v1"},
                                    &stored),
                 0);
        QVERIFY(stored.contains("\"username\":\"alice\""));
        QCOMPARE(coordinator->loadStoredAccount(), std::optional(account));

        QTest::qWait(1000);
        QVERIFY(!rig.kamailio.log().contains("REQ REGISTER"));
        QVERIFY(registration.states().isEmpty());  // "disconnected" already: nothing changed

        const Ran<void> registered = runTask(coordinator->register_());
        QVERIFY(!registered.failure);
        QVERIFY2(velmora::test::waitUntil([&] { return registration.states().contains("registered"); }, 10000),
                 qPrintable(registration.states().join(',')));
        QCOMPARE(registration.states(), QStringList({"registering", "registered"}));
        QTest::qWait(500);
        QCOMPARE(rig.kamailio.log().count("REGISTERED sip:alice@velmora.test"), 1);
        coordinator->finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCoordinatorRegistration)
#include "tst_coordinator_registration.moc"
