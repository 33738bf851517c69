// The delegate's launch, protected-data, remote-notification and termination steps and the
// runtime installer, over gnome-keyring, a real call coordinator, realtime feed, push service
// and diagnostics of the test's own; the installer's engine maker counts its calls or fails.
#include "../store/store_rig.h"

#include "app/native_app_delegate.h"
#include "app/native_runtime_installer.h"
#include "push/push_service.h"
#include "storage/secret_service_backend.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/telephony_error.h"
#include "api/models/url_error.h"

#include <QFileInfo>
#include <QTest>

using namespace velmora;
using namespace velmora::app;
using namespace std::chrono_literals;

namespace {

// The Rig's store and the cleanup in init() both use this name, so deleteAll() reaches the items
// an earlier test wrote.
const QString kService = QString::fromLatin1(storage::VelmoraKeychainStore::defaultService);
// The tests read this key in the Rig's defaults to tell whether the first-run keychain reset went
// through: false after a launch on a locked keyring, true once the launch completes.
const QString installedFlag = QStringLiteral("velmora.app.installation-initialized-v1");

// A path source that only counts its starts (the coordinator's start() makes one).
class CountingPathSource final : public telephony::VelmoraSignallingPathSource {
public:
    // The count lives outside the source because the coordinator takes ownership of it; the
    // referenced int must outlive the source.
    explicit CountingPathSource(int &starts) : starts_(starts) {}
    // The callback is dropped, so this source never reports a signalling path.
    void start(std::function<void(const telephony::VelmoraSignallingPath &)>) override { ++starts_; }
    void cancel() override {}

private:
    int &starts_;
};

}  // namespace

// Tests that launch the delegate build a Rig of their own, so defaults, counters and delegate
// start fresh. The keyring process is shared between tests, and init() empties its items.
class TstAppDelegate : public QObject {
    Q_OBJECT

    struct Rig {
        // The initializers follow the order of the member declarations: defaults must exist before
        // the keychain, which dereferences it, and both before availability.
        Rig()
            : defaults(std::make_unique<UserDefaults>(test::makeTempDir("velmora-app-defaults") + "/Velmora.conf")),
              keychain(std::make_unique<storage::VelmoraKeychainStore>(
                  kService, std::make_shared<storage::SecretServiceBackend>(), *defaults)),
              client(),
              availability(defaults.get(), *keychain)
        {
            // The directory is new, so the file is missing until diagnostics writes it; the launch
            // test takes its existence as proof that diagnostics ran.
            journal = test::makeTempDir("velmora-app-journal") + "/journal.json";
            MobileDiagnosticsOptions diagnosticsOptions;
            diagnosticsOptions.journalPath = journal;
            diagnosticsOptions.metricKitEnabled = false;
            diagnosticsOptions.loadSession = [] { return std::optional<api::MobileSession>(); };
            diagnostics = std::make_unique<MobileDiagnostics>(diagnosticsOptions);

            telephony::VelmoraCallCoordinator::Fixed fixed;
            fixed.keychain = keychain.get();
            fixed.systemCallSurface = std::make_shared<telephony::test::FakeCallSurface>();
            coordinator = telephony::VelmoraCallCoordinator::make(fixed);
            // The injected hooks are set after make() and before any launch. They capture the Rig
            // by pointer, so it has to stay where it was built.
            coordinator->injected.makeSignallingPathSource = [this] {
                return std::make_unique<CountingPathSource>(coordinatorStarts);
            };
            // Evaluated when asked, not at construction, so a test can still call setOffline() for
            // "dev-1" after building the Rig.
            coordinator->injected.receptionAllowed = [this] { return !availability.isOffline("dev-1"); };
            feed = test::makeRealtimeFeed(*client.api);
            // Cleared here so that a true foreground() in a test can only come from the delegate's
            // launch.
            feed->setForeground(false);
            push = push::VelmoraPushService::make({keychain.get(), defaults.get(), &availability});
            // The count goes up before the possible throw, so failed attempts count too. For
            // example, one failed launch followed by one successful retry gives 2.
            installer.makeEngine = [this]() -> std::shared_ptr<telephony::SipEngine> {
                ++engineMade;
                if (failEngine)
                    throw BaresipEngineError::trustStoreUnavailable();
                engine = std::make_shared<telephony::test::FakeSipEngine>();
                return engine;
            };

            NativeAppEnvironment environment;
            // Keychain, defaults, diagnostics, feed and installer are passed as plain pointers and
            // stay owned by the Rig, which must outlive the delegate's use of them.
            environment.keychain = keychain.get();
            environment.defaults = defaults.get();
            environment.diagnostics = diagnostics.get();
            environment.coordinator = coordinator;
            environment.realtime = feed.get();
            environment.push = push;
            environment.installer = &installer;
            // Stands in for the process environment: it knows a single variable, and reads
            // testConfiguration at call time so that a test may set it after the Rig is built.
            environment.environmentHas = [this](const char *name) {
                return testConfiguration && qstrcmp(name, NativeAppDelegate::testConfigurationVariable) == 0;
            };
            delegate = std::make_unique<NativeAppDelegate>(environment);
        }

        // The snapshot needs the coordinator's lock, and guard.held() is passed as evidence of it.
        // The map is returned by value, so callers read it after the lock is released.
        QVariantMap registration() const
        {
            telephony::VelmoraCoordinatorLockGuard guard(coordinator->lock());
            return coordinator->registrationSnapshot(guard.held());
        }

        // Declaration order matters in both directions: what is declared later borrows from what
        // is declared earlier, and destruction runs in reverse, so the delegate goes before the
        // objects it points to.
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<storage::VelmoraKeychainStore> keychain;
        test::ClientRig client;
        push::VelmoraDeviceAvailability availability;
        QString journal;
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::shared_ptr<telephony::VelmoraCallCoordinator> coordinator;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::shared_ptr<push::VelmoraPushService> push;
        // The Rig's own instance instead of NativeRuntimeInstaller::shared(), so an engine
        // installed by one test is not found by the next.
        NativeRuntimeInstaller installer;
        std::shared_ptr<telephony::test::FakeSipEngine> engine;
        std::unique_ptr<NativeAppDelegate> delegate;
        int engineMade = 0;
        int coordinatorStarts = 0;
        bool failEngine = false;
        bool testConfiguration = false;
    };

    test::KeyringFixture keyring;

    // Brings a locked keyring back to a usable one. A failed QVERIFY2 here marks the running test
    // as failed but returns from this helper only; the caller's next lines still run.
    void restartKeyring()
    {
        keyring.stopKeyring();
        QString error;
        QVERIFY2(keyring.restartKeyring(&error), qPrintable(error));
    }

private slots:
    // Isolation comes first, so the keyring starts with the private data home already in place.
    void initTestCase()
    {
        test::isolateUserDefaults();
        test::isolateDataHome();
        QString error;
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    // Qt Test runs this before each test function and each data row. It needs an unlocked keyring,
    // which is why the locked-keyring test restarts it before it ends.
    void init()
    {
        storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>());
        store.deleteAll();
    }

    // The name must match exactly: an empty text, another case or a trailing space gives no kind.
    // The shared installer must still be without an engine but ready to make one.
    void engineKinds()
    {
        QCOMPARE(rawValue(NativeRuntimeEngineKind::baresip), QStringLiteral("baresip"));
        QCOMPARE(engineKind("baresip"), std::optional(NativeRuntimeEngineKind::baresip));
        for (const char *other : {"", "Baresip", "pjsip", "baresip "})
            QVERIFY2(!engineKind(QString::fromLatin1(other)), other);
        QCOMPARE(NativeRuntimeInstaller::shared().engineKind, NativeRuntimeEngineKind::baresip);
        QVERIFY(!NativeRuntimeInstaller::shared().engine);
        QVERIFY(NativeRuntimeInstaller::shared().makeEngine);
    }

    // A launch with the test configuration variable starts everything but diagnostics.
    void launchUnderTestConfigurationSkipsDiagnostics_data()
    {
        QTest::addColumn<bool>("testConfiguration");
        QTest::newRow("plain") << false;
        QTest::newRow("test configuration") << true;
    }

    void launchUnderTestConfigurationSkipsDiagnostics()
    {
        QFETCH(bool, testConfiguration);
        Rig rig;
        rig.testConfiguration = testConfiguration;
        QVERIFY(rig.delegate->didFinishLaunching());
        // Diagnostics works in the background; draining it first keeps the snapshot and the file
        // check from racing with it.
        QVERIFY(rig.diagnostics->drain(5s));
        QCOMPARE(rig.diagnostics->snapshot().started, !testConfiguration);
        QCOMPARE(QFileInfo::exists(rig.journal), !testConfiguration);
        QCOMPARE(rig.coordinatorStarts, 1);
        QVERIFY(rig.feed->foreground());
        QVERIFY(rig.push->application.lock());
        QCOMPARE(rig.engineMade, 1);
        // Installer and coordinator must hold the very engine the maker returned. The conversion
        // gives QCOMPARE the same pointer type on both sides.
        QCOMPARE(rig.installer.engine, std::shared_ptr<telephony::SipEngine>(rig.engine));
        QCOMPARE(rig.coordinator->engine(), std::shared_ptr<telephony::SipEngine>(rig.engine));
        QVERIFY(rig.delegate->desktopActivity);
        QCOMPARE(rig.delegate->desktopActivity->options, std::uint64_t(0xEFFFFF));
        QCOMPARE(rig.delegate->desktopActivity->reason, QStringLiteral("Receber chamadas Velmora"));
        QVERIFY(rig.defaults->boolValue(installedFlag));
    }

    // Launch and then protected data: one engine.
    void launchThenProtectedDataMakesOneEngine()
    {
        // The second event finds an engine installed and leaves it; compare the undecodable
        // account below, where nothing was installed and the maker runs again.
        Rig rig;
        rig.delegate->didFinishLaunching();
        rig.delegate->protectedDataDidBecomeAvailable();
        QCOMPARE(rig.engineMade, 1);
        QCOMPARE(rig.coordinatorStarts, 1);
    }

    // A locked keyring at a first launch: nothing after the reset runs; once the keyring is
    // back, one protected-data event completes the launch, the coordinator's start included.
    void aLockedKeyringDefersTheLaunch()
    {
        Rig rig;
        // An item of an earlier installation that the reset cannot delete while locked.
        rig.keychain->write(test::sipAccountBytes(), QStringLiteral("sip-account-v1"));
        QString error;
        QVERIFY2(keyring.lockDefaultCollection(&error), qPrintable(error));
        // The launch still returns true when its steps are put off, so the checks that follow are
        // what show the deferral.
        QVERIFY(rig.delegate->didFinishLaunching());
        QVERIFY(!rig.defaults->boolValue(installedFlag));
        QCOMPARE(rig.engineMade, 0);
        QCOMPARE(rig.coordinatorStarts, 0);
        QVERIFY(!rig.feed->foreground());
        QVERIFY(!rig.push->application.lock());
        QVERIFY(rig.diagnostics->drain(5s));
        QVERIFY(!rig.diagnostics->snapshot().started);
        QVERIFY(!rig.delegate->launchServicesStarted());

        restartKeyring();
        rig.delegate->protectedDataDidBecomeAvailable();
        QVERIFY(rig.defaults->boolValue(installedFlag));
        QCOMPARE(rig.engineMade, 1);
        QCOMPARE(rig.coordinatorStarts, 1);
        QVERIFY(rig.feed->foreground());
        QVERIFY(rig.push->application.lock());
        QVERIFY(rig.diagnostics->drain(5s));
        QVERIFY(rig.diagnostics->snapshot().started);

        // The launch has been completed by now, so a repeated event must change neither count.
        rig.delegate->protectedDataDidBecomeAvailable();
        QCOMPARE(rig.engineMade, 1);
        QCOMPARE(rig.coordinatorStarts, 1);
    }

    // Protected data without a launch before it starts no coordinator.
    void protectedDataAloneLeavesTheCoordinator()
    {
        // The engine is installed by the event itself, while the coordinator's start and the
        // feed's foreground depend on a launch having been asked for.
        Rig rig;
        rig.delegate->protectedDataDidBecomeAvailable();
        QCOMPARE(rig.engineMade, 1);
        QCOMPARE(rig.coordinatorStarts, 0);
        QVERIFY(!rig.feed->foreground());
    }

    // The stored account goes in unless the device is offline.
    void theStoredAccountFollowsReception_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::newRow("online") << false;
        QTest::newRow("device offline") << true;
    }

    void theStoredAccountFollowsReception()
    {
        QFETCH(bool, offline);
        Rig rig;
        // Done before the write: with fresh defaults the launch would run the first-run reset
        // itself and delete the account just stored.
        rig.keychain->resetOnFirstRun();
        rig.keychain->write(test::sipAccountBytes(), QStringLiteral("sip-account-v1"));
        rig.availability.setOffline(offline, QStringLiteral("dev-1"));
        rig.delegate->didFinishLaunching();
        QVERIFY(rig.engine);
        // Gives a configure command time to reach the log; without the wait, its absence in the
        // offline row would prove little.
        QTest::qWait(200);
        const QStringList commands = rig.engine->log.lines();
        const bool configured = std::any_of(commands.begin(), commands.end(),
                                            [](const QString &line) { return line.startsWith("configure"); });
        QCOMPARE(configured, !offline);
        // Being offline withholds the account from the engine but must not delete it from the
        // keychain.
        QVERIFY(rig.keychain->read(QStringLiteral("sip-account-v1")).has_value());
    }

    // An undecodable stored account: no engine, a reported start-up failure, and the next
    // protected-data event tries again.
    void anUndecodableAccountInstallsNothing()
    {
        Rig rig;
        rig.keychain->resetOnFirstRun();
        rig.keychain->write("{not json", QStringLiteral("sip-account-v1"));
        rig.delegate->didFinishLaunching();
        // The maker runs before the account fails to decode, so the count is 1 although neither
        // installer nor coordinator keeps the engine.
        QCOMPARE(rig.engineMade, 1);
        QVERIFY(!rig.installer.engine);
        QVERIFY(!rig.coordinator->engine());
        const QVariantMap registration = rig.registration();
        // The coordinator reports the failure with its own state for it ("error").
        QVERIFY(registration.value("state").toString() != QLatin1String("registered"));
        // Compared by prefix, since the cause may carry more text after it.
        QVERIFY2(registration.value("cause").toString().startsWith("sip-engine-startup-failed"),
                 qPrintable(registration.value("cause").toString()));

        rig.delegate->protectedDataDidBecomeAvailable();
        QCOMPARE(rig.engineMade, 2);
        QVERIFY(!rig.coordinator->engine());

        // With the bad item gone there is no account to decode, so the third attempt installs its
        // engine: the counts run 1, 2, 3.
        rig.keychain->deleteItem(QStringLiteral("sip-account-v1"));
        rig.delegate->protectedDataDidBecomeAvailable();
        QCOMPARE(rig.engineMade, 3);
        QVERIFY(rig.coordinator->engine());
    }

    // The maker's exception must not leave didFinishLaunching(); it shows up as the registration's
    // cause, with the same prefix as an undecodable account. The next protected-data event then
    // retries.
    void anEngineThatFailsToStartIsReported()
    {
        Rig rig;
        rig.failEngine = true;
        rig.delegate->didFinishLaunching();
        QVERIFY(!rig.installer.engine);
        QVERIFY(rig.registration().value("cause").toString().startsWith("sip-engine-startup-failed"));
        rig.failEngine = false;
        rig.delegate->protectedDataDidBecomeAvailable();
        QVERIFY(rig.installer.engine);
    }

    void aRegistrationFailureIsRecorded()
    {
        Rig rig;
        rig.delegate->didFinishLaunching();
        QVERIFY(rig.diagnostics->drain(5s));
        rig.delegate->didFailToRegisterForRemoteNotifications(
            std::make_exception_ptr(api::URLError(api::URLError::Code::timedOut)));
        QVERIFY(rig.diagnostics->drain(5s));
        // A copy of the events, so the iterators stay valid after the temporary snapshot is gone.
        // The search goes by code because the launch may have recorded events of its own.
        const auto events = rig.diagnostics->snapshot().journal.events;
        const auto it = std::find_if(events.begin(), events.end(),
                                     [](const MobileDiagnosticEvent &e) { return e.code == "push.registration_failed"; });
        QVERIFY(it != events.end());
        QCOMPARE(it->category, QStringLiteral("push"));
        QCOMPARE(it->severity, QStringLiteral("error"));
        // The recorded type names the kind of error, not its code: timedOut appears as
        // "url_error".
        QCOMPARE(it->error_type, std::optional<QString>("url_error"));
        QVERIFY(!it->call_id && !it->state);
    }

    // Entering the foreground first gives the state a value that termination has to replace. The
    // activity object stays after its end so that its flag can be read, and the journal is checked
    // on disk as well as in memory.
    void terminationRecordsAndEndsTheActivity()
    {
        Rig rig;
        rig.delegate->didFinishLaunching();
        rig.delegate->willEnterForeground();
        rig.delegate->willTerminate();
        QVERIFY(rig.diagnostics->drain(5s));
        QCOMPARE(rig.diagnostics->snapshot().lastLifecycleState, std::optional<QString>("terminated"));
        QVERIFY(rig.delegate->desktopActivity && rig.delegate->desktopActivity->ended);
        QFile journal(rig.journal);
        QVERIFY(journal.open(QIODevice::ReadOnly));
        const QByteArray text = journal.readAll();
        QVERIFY(text.contains("app.lifecycle") && text.contains("terminated"));
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstAppDelegate)
#include "tst_app_delegate.moc"
