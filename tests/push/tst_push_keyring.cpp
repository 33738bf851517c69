// The push service against gnome-keyring and a D-Bus session bus of its own: the pending-push
// item as other tools and later processes see it, and the notification permission asked of
// the desktop notification server.
#include "push/pending_push_store.h"
#include "push/push_service.h"

#include "platform/user_defaults.h"
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "support/child_process.h"
#include "support/keyring_fixture.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTest>

#include <cstdio>

using namespace velmora;
using namespace velmora::push;
using velmora::test::KeyringFixture;

namespace {

// Service and account together name the keyring item, so secret-tool can look it up below without
// going through the store.
const QString kService = QString::fromLatin1(storage::VelmoraKeychainStore::defaultService);
const QString kAccount = QString::fromLatin1(VelmoraPendingPushStore::account);
// Turns this same test binary into the child process that prints the stored state; main() tests
// for it.
const char *kPrintArg = "--print-pending-state";

// Every call builds a new backend, so a store made here shares no backend object with an earlier
// one.
std::unique_ptr<storage::VelmoraKeychainStore> keychainStore(UserDefaults &defaults)
{
    return std::make_unique<storage::VelmoraKeychainStore>(kService, std::make_shared<storage::SecretServiceBackend>(),
                                                           defaults);
}

VelmoraPushPayload incoming(const QString &eventId)
{
    // The call ID derives from the event ID, so "e1" gives "c-e1" and two events never belong to
    // one call. The result is dereferenced unchecked: the fields must stay a complete valid event,
    // or decode() returns an empty optional.
    return *VelmoraPushPayload::decode({{"schemaVersion", "1"}, {"eventId", eventId}, {"type", "incoming"},
                                        {"callId", "c-" + eventId}, {"tenantId", "t1"}, {"extension", "201"},
                                        {"occurredAt", "2026-01-01T10:00:00Z"}});
}

// What a new process loads from the keyring: "seen=N pending=M".
QByteArray stateSeenByAnotherProcess()
{
    // Runs this executable again with the print argument. A failure comes back as text in place of
    // the counts, so the caller's QCOMPARE shows the child's output.
    const test::ProcessEnd end = test::runToEnd(QCoreApplication::applicationFilePath(), {kPrintArg}, 30000);
    if (!end.finished || end.code != 0)
        return "child failed: " + end.output;
    return end.output.trimmed();
}

// Prints the state a fresh store loads (run as a child of the test).
int printPendingState(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child has a defaults file of its own, so nothing from the parent's file can explain the
    // counts it prints.
    UserDefaults defaults(test::makeTempDir("velmora-child") + "/Velmora.conf");
    auto keychain = keychainStore(defaults);
    VelmoraPendingPushStore store(*keychain);
    const VelmoraPendingPushState state = store.snapshot();
    std::printf("seen=%d pending=%d\n", int(state.seenEventIds.size()), int(state.pending.size()));
    return 0;
}

}  // namespace

// A desktop notification server that only tells who it is.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    // Qt D-Bus sends the return value as the first output and each non-const reference parameter
    // as a further one. The reply is thus four strings: name, vendor, version and specification
    // version. Making a parameter const or by value would turn it into an input and change the
    // call's signature.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = "Velmora tests";
        version = "1";
        specVersion = "1.2";
        return "fake";
    }
};

// One keyring and one defaults file serve all the tests here, so a test that leaves an item behind
// would be seen by the next. The first test ends with the item cleared.
class TstPushKeyring : public QObject {
    Q_OBJECT

    KeyringFixture keyring_;
    std::unique_ptr<UserDefaults> defaults_;

private slots:
    void initTestCase()
    {
        test::isolateUserDefaults();
        QString error;
        // A failure inside initTestCase() makes Qt Test skip the test functions, so none runs
        // without a keyring.
        QVERIFY2(keyring_.start(KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
        defaults_ = std::make_unique<UserDefaults>(test::makeTempDir("velmora-defaults") + "/Velmora.conf");
    }

    void theItemIsReadableAndSurvivesTheProcessUntilCleared()
    {
        auto keychain = keychainStore(*defaults_);
        VelmoraPendingPushStore store(*keychain);
        // After both events and the removal, e1 and e2 count as seen but e2 alone is pending.
        // Removing a pending event keeps its ID among the seen ones, hence "seen=2 pending=1"
        // below.
        store.update([](VelmoraPendingPushState &s) { return s.apply(incoming("e1")); });
        store.update([](VelmoraPendingPushState &s) { return s.apply(incoming("e2")); });
        store.removePending("e1");
        // Waits for the store's writes to reach the keyring; the lookup below bypasses the store
        // and could otherwise read an older item.
        QVERIFY(store.drain(std::chrono::milliseconds(10000)));

        QByteArray looked;
        QCOMPARE(keyring_.secretTool({"lookup", "service", kService, "account", kAccount}, &looked), 0);
        // The secret is the JSON form of the state, so the text another tool reads must decode to
        // exactly what the store holds in memory.
        QCOMPARE(VelmoraPendingPushState::fromJson(looked), std::optional<VelmoraPendingPushState>(store.snapshot()));
        QCOMPARE(stateSeenByAnotherProcess(), QByteArray("seen=2 pending=1"));

        store.clear();
        // There is no drain() after clear(), so the item must be gone by the time clear() returns.
        // secret-tool reports a missing item through a non-zero exit code.
        QVERIFY(keyring_.secretTool({"lookup", "service", kService, "account", kAccount}, &looked) != 0);
        QCOMPARE(stateSeenByAnotherProcess(), QByteArray("seen=0 pending=0"));
    }

    void notificationPermissionAsksTheNotificationServer()
    {
        auto keychain = keychainStore(*defaults_);
        // The service gets raw pointers. The keychain is declared before it and so is destroyed
        // after it when the test ends.
        std::shared_ptr<VelmoraPushService> service = VelmoraPushService::make({keychain.get(), defaults_.get(), nullptr});
        QString permission;
        service->notificationPermission([&](QString p) { permission = p; });
        // Nothing owns the notification name on this bus yet, which must read as "denied". The
        // macro runs the event loop while it waits, so an answer that comes later can still
        // arrive.
        QTRY_COMPARE_WITH_TIMEOUT(permission, QString("denied"), 10000);

        FakeNotificationServer server;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The object is registered before the name, so whoever finds the name on the bus also
        // finds an object that answers.
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        // Emptied so that the value compared next can only come from the second request.
        permission.clear();
        service->notificationPermission([&](QString p) { permission = p; });
        QTRY_COMPARE_WITH_TIMEOUT(permission, QString("granted"), 10000);
        bus.unregisterService("org.freedesktop.Notifications");
        bus.unregisterObject("/org/freedesktop/Notifications");
    }
};

int main(int argc, char **argv)
{
    // Checked before Qt Test sees the arguments, since it would reject an option it doesn't know.
    // The child also returns before the fixture is constructed, so it starts no second keyring.
    if (argc > 1 && qstrcmp(argv[1], kPrintArg) == 0)
        return printPendingState(argc, argv);
    QCoreApplication app(argc, argv);
    TstPushKeyring test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_push_keyring.moc"
