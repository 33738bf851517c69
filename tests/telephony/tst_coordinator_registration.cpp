// The coordinator over the real engine adapter, kamailio and gnome-keyring: the account is kept
// in the Secret Service, installation registers nothing, and one request gives one registration
// with "registering" then "registered". Beside it, the coordinator's events in the shared
// diagnostics journal.
#include "coordinator_rig.h"
#include "kamailio_alice.h"

#include "engine/call_rig.h"

#include "audio/audio_devices.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/user_defaults.h"
#include "storage/secret_service_backend.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"
#include "telephony/baresip_engine.h"

#include <QFile>

#include <algorithm>
#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

// The three tests run in declaration order after initTestCase() and share the keyring and the
// process-wide diagnostics journal. The first two put a CoordinatorRig into a failing situation
// and then look up the recorded event. The last one builds its own coordinator over the engine
// adapter, stores an account through configure(), shows that this alone sends no REGISTER, and
// then registers once against kamailio.
class TstCoordinatorRegistration : public QObject {
    Q_OBJECT

private:
    // A member rather than a local, so the keyring started in initTestCase() stays up until the
    // last test is over.
    velmora::test::KeyringFixture keyring;

private slots:
    void initTestCase()
    {
        // Both isolations run before the keyring starts and before a test touches the shared
        // diagnostics or builds a store.
        velmora::test::isolateUserDefaults();
        velmora::test::isolateDataHome();
        QString error;
        QVERIFY2(keyring.start(velmora::test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    // An installation whose account the engine refuses records "sip.startup_failed" in the
    // shared diagnostics, with the engine's error type.
    void startupFailureIsRecorded()
    {
        using namespace std::chrono_literals;
        // shared() hands every test the same journal, which may hold events from other tests. The
        // checks therefore search for an event by its code and do not count events or rely on
        // positions.
        MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
        diagnostics.start();
        QVERIFY(diagnostics.drain(5s));
        CoordinatorRig rig;
        // The expected error type further down is that of unsupportedTransport, so the "udp" in
        // the account is what makes this installation fail.
        rig.coordinator->install(rig.engine, testAccount("udp"));
        // The order matters: settle() lets the installation run to its failure first, and only
        // then can drain() wait for the journal to take that event in. A snapshot taken earlier
        // could miss it.
        QVERIFY(rig.settle());
        QVERIFY(diagnostics.drain(5s));
        const MobileDiagnostics::State state = diagnostics.snapshot();
        const auto recorded = std::find_if(state.journal.events.begin(), state.journal.events.end(),
                                           [](const MobileDiagnosticEvent &e) { return e.code == "sip.startup_failed"; });
        // Checked before the iterator is used. QVERIFY returns from the test on failure, so the
        // lines below never read the end iterator.
        QVERIFY(recorded != state.journal.events.end());
        QCOMPARE(recorded->category, QStringLiteral("sip"));
        QCOMPARE(recorded->severity, QStringLiteral("error"));
        QCOMPARE(recorded->error_type,
                 std::optional<QString>(MobileDiagnostics::errorType(BaresipEngineError::unsupportedTransport())));
        // A startup failure belongs to no call, so the field stays empty; the failed transfer in
        // the next test does carry its call id.
        QVERIFY(!recorded->call_id);
    }

    // A refused transaction and a failed transfer are recorded with their codes.
    void rejectionsAreRecorded()
    {
        using namespace std::chrono_literals;
        MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
        diagnostics.start();
        CoordinatorRig rig;
        // No account is given, so no startup failure comes into play here. The engine itself is
        // needed for the transfer further down.
        rig.coordinator->install(rig.engine, std::nullopt);
        rig.store(testRecord("c1", "outgoing", "held"));
        rig.store(testRecord("c2", "outgoing", "active"));
        // Set before the request, so the surface refuses the end transaction. This error comes
        // back in the journal as its domain and as the exception code "4", kept as text.
        rig.surface->error = std::make_exception_ptr(
            callsystem::CallSystemError::requestTransaction(callsystem::RequestTransactionErrorCode::unknownCallUUID));
        bool ended = false;
        rig.coordinator->requestEnd("c1", "normal-clearing", [&](std::exception_ptr) { ended = true; });
        QVERIFY(velmora::test::waitUntil([&] { return ended; }, 5000));
        // The engine now answers the transfer with 100, so the second event comes from the engine
        // and not from the call system.
        rig.engine->setResult("attendedTransfer", 100);
        QVERIFY(runTask(rig.coordinator->attendedTransfer("c1", "c2")).failure);
        QVERIFY(diagnostics.drain(5s));
        const MobileDiagnostics::State state = diagnostics.snapshot();
        // Gives the first event with the code, or the end iterator when there is none. The
        // iterators point into the local snapshot and are valid while it lives.
        auto find = [&](const char *code) {
            return std::find_if(state.journal.events.begin(), state.journal.events.end(),
                                [code](const MobileDiagnosticEvent &e) { return e.code == QLatin1String(code); });
        };
        const auto rejected = find("callkit.transaction_rejected");
        QVERIFY(rejected != state.journal.events.end());
        QCOMPARE(rejected->category, QStringLiteral("call"));
        QCOMPARE(rejected->error_type, std::optional<QString>(callsystem::CallSystemError::requestTransactionDomain));
        QCOMPARE(rejected->exception_code, std::optional<QString>("4"));
        const auto transfer = find("call.transfer_failed");
        QVERIFY(transfer != state.journal.events.end());
        QCOMPARE(transfer->call_id, std::optional<QString>("c1"));
        QCOMPARE(transfer->severity, QStringLiteral("error"));
    }

    // Runs in three stages: the account is stored, a quiet second shows that nothing registers by
    // itself, and one register_() call must then lead to exactly one registration on the server.
    void configureThenRegister()
    {
        QString error;
        velmora::test::CallRig rig;
        QVERIFY2(rig.kamailio.start(&error), qPrintable(error));

        // The test CA is copied under the file name VelmoraSipTrust.pem into a directory that
        // becomes the adapter's resource bundle, because the account connects to kamailio's TLS
        // port.
        const QString trust = velmora::test::makeTempDir("trust");
        QVERIFY(QFile::copy(velmora::test::TestPki::shared().caFile, trust + "/VelmoraSipTrust.pem"));
        // The coordinator gets the store as a plain pointer, so the defaults and the store are
        // declared before it and destroyed after it.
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

        // Created before install(), so a state change caused by the installation or by configure()
        // would be collected too. The later check for an empty list depends on this.
        Notifications registration(VelmoraCallCoordinator::registrationChangedNotification);
        coordinator->install(adapter, std::nullopt);
        const VelmoraSipAccount account = aliceAt(rig.kamailio.tlsPort(), rig.kamailio.domain());
        const Ran<bool> configured = runTask(coordinator->configure(account));
        QVERIFY(!configured.failure);
        QVERIFY(*configured.value);

        // The account is an item of the Secret Service; its contents stay out of the output.
        QByteArray stored;
        // The lookup goes through the keyring's own tool and not through the store, so exit code 0
        // shows that the item really reached the Secret Service under these two attributes.
        QCOMPARE(keyring.secretTool({"lookup", "service", storage::VelmoraKeychainStore::defaultService, "account",
                                     "sip-account-v1"},
                                    &stored),
                 0);
        QVERIFY(stored.contains("\"username\":\"alice\""));
        QCOMPARE(coordinator->loadStoredAccount(), std::optional(account));

        // An absence can only be shown by giving it time: a REGISTER sent because of configure()
        // would have a second to appear in the server's log.
        QTest::qWait(1000);
        QVERIFY(!rig.kamailio.log().contains("REQ REGISTER"));
        QVERIFY(registration.states().isEmpty());  // "disconnected" already: nothing changed

        const Ran<void> registered = runTask(coordinator->register_());
        QVERIFY(!registered.failure);
        // The end of the register_() task is not taken as proof of registration. The test waits up
        // to 10 s for the state and prints the states seen if it does not come.
        QVERIFY2(velmora::test::waitUntil([&] { return registration.states().contains("registered"); }, 10000),
                 qPrintable(registration.states().join(',')));
        // The whole list is compared, so a repeated "registering" or a drop in between would fail
        // the test as well.
        QCOMPARE(registration.states(), QStringList({"registering", "registered"}));
        // Leaves half a second for a second registration to reach the log before the count is
        // taken.
        QTest::qWait(500);
        QCOMPARE(rig.kamailio.log().count("REGISTERED sip:alice@velmora.test"), 1);
        coordinator->finishRingingLeases(VelmoraIncomingExecutionLease::FinishReason::sessionEnded);
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstCoordinatorRegistration)
#include "tst_coordinator_registration.moc"
