// The store where no Secret Service exists: a session bus without one, and no bus at all.
#include "storage/keychain_store.h"
#include "storage/secret_service_backend.h"
#include "storage/session_vault.h"

#include "api/models/api_error.h"

#include "platform/user_defaults.h"
#include "support/keyring_fixture.h"
#include "support/temp_env.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velmora;
using namespace velmora::storage;
using velmora::test::KeyringFixture;

// The same battery runs twice over the real SecretServiceBackend: first with the bus address
// pointing at a socket that does not exist, then on the fixture's bus, which has no secret
// service. Qt Test runs private slots in the order they are declared, so moving a slot changes
// what the process-wide D-Bus connection has already seen.
class TstKeychainNoService : public QObject {
    Q_OBJECT

    KeyringFixture bus_;

    // Both cases must end in the same status and text, so reasonPart is what ties a refusal to its
    // cause. A failed check returns from this helper only; the calling slot carries on.
    void expectEveryOperationRefused(const QString &reasonPart)
    {
        UserDefaults defaults(velmora::test::makeTempDir("velmora-defaults") + "/Velmora.conf");
        VelmoraKeychainStore store(QString::fromLatin1(VelmoraKeychainStore::defaultService),
                                   std::make_shared<SecretServiceBackend>(), defaults);
        const std::vector<std::pair<const char *, std::function<void()>>> operations = {
            {"read", [&] { store.read("mobile-session-v1"); }},
            {"write", [&] { store.write("x", "mobile-session-v1"); }},
            {"delete", [&] { store.deleteItem("mobile-session-v1"); }},
            {"delete all", [&] { store.deleteAll(); }},
        };
        for (const auto &[name, operation] : operations) {
            QElapsedTimer timer;
            timer.start();
            try {
                operation();
                QFAIL(qPrintable(QStringLiteral("%1 succeeded").arg(name)));
            } catch (const VelmoraKeychainError &e) {
                QCOMPARE(e.status(), keychain_status::interactionNotAllowed);
                QCOMPARE(e.localizedDescription(), QStringLiteral("Keychain operation failed (-25308)."));
                QVERIFY2(e.reason().contains(reasonPart), qPrintable(e.reason()));
            }
            // An answer from the bus, not the time limit.
            QVERIFY2(timer.elapsed() < 3000, name);
        }
        // A failed first-run reset must leave the flag unset. If it were set here, a later launch
        // would take the reset as done and keep items it should have deleted.
        QVERIFY(!store.resetOnFirstRun());
        QCOMPARE(store.lastResetFailure()->status(), keychain_status::interactionNotAllowed);
        QVERIFY(!defaults.contains(QString::fromLatin1(VelmoraKeychainStore::installationInitializedKey)));

        // With the reset failed, load stops at the vault's storage check, so the caller gets an
        // APIError with a text for the user instead of the VelmoraKeychainError seen above.
        KeychainSessionVault vault(store, defaults);
        try {
            vault.load();
            QFAIL("load succeeded");
        } catch (const api::APIError &e) {
            QCOMPARE(e.localizedDescription(), QStringLiteral("Desbloqueia o Mac para aceder à sessão segura."));
        }
    }

private slots:
    void initTestCase()
    {
        velmora::test::isolateUserDefaults();
        QString error;
        QVERIFY2(bus_.start(KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
    }

    // Runs first: GIO keeps a session bus connection once one was made, so a later change of the
    // address would not be seen.
    void noSessionBus()
    {
        // The directory is created but nothing listens at bus inside it, so connecting fails at
        // once.
        const QString missing = velmora::test::makeTempDir("velmora-nobus") + "/bus";
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + missing).toLocal8Bit());
        expectEveryOperationRefused("session bus");
        // The fixture's address has to be back before the next slot, which needs a bus that
        // answers.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.busAddress().toLocal8Bit());
    }

    void busWithoutSecretService() { expectEveryOperationRefused("org.freedesktop.secrets"); }
};

QTEST_GUILESS_MAIN(TstKeychainNoService)
#include "tst_keychain_no_service.moc"
