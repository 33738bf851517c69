// The shared client of the application: built from the build settings over the Secret Service
// keychain, reporting to the shared diagnostics service.
#include "api/client/mobile_api.h"
#include "diagnostics/mobile_diagnostics.h"
#include "platform/user_defaults.h"
#include "storage/session_vault.h"
#include "support/keyring_fixture.h"
#include "support/temp_env.h"

#include <QHostAddress>
#include <QTest>

using namespace velmora;
using namespace velmora::api;
using namespace std::chrono_literals;

// The two tests share one process and its shared client, and Qt Test runs them in the order they
// are declared. The sign-out comes last, and it is the only one in the process, which is why the
// client's generation can be compared with exactly 1. Another clearSession() in any earlier test
// would break that check.
class TstApiShared : public QObject {
    Q_OBJECT

private:
    test::KeyringFixture keyring;

private slots:
    void initTestCase()
    {
        // User defaults and the data directory are redirected before the tests first touch the
        // shared objects, so the key looked up after sign-out is looked up in the test's own
        // store.
        test::isolateUserDefaults();
        test::isolateDataHome();
        QString error;
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    void buildOriginIsAServiceOrigin()
    {
        const QUrl &origin = MobileAPI::baseURL();
        QCOMPARE(&MobileAPI::shared(), &MobileAPI::shared());
        QCOMPARE(MobileAPI::shared().endpoint().baseURL, origin);
        QCOMPARE(origin.scheme(), QStringLiteral("https"));
        // QUrl gives -1 only when the URL names no port, so even an explicit 443 would fail here.
        // In the same way a trailing slash would make the path "/" and fail the next check.
        QCOMPARE(origin.port(), -1);
        QVERIFY(origin.path().isEmpty());
        QVERIFY(origin.host() != QLatin1String("localhost"));
        // A DNS name parses to a null QHostAddress, which is not loopback, so this line catches
        // address literals only. The name localhost needs its own comparison above.
        QVERIFY(!QHostAddress(origin.host()).isLoopback());
        QVERIFY(QUrl(MobileAPI::shared().endpoint().webDeskOrigin).scheme() == QLatin1String("https"));
    }

    void requestEventsAndSignOutReachTheSharedDiagnostics()
    {
        MobileDiagnostics &diagnostics = MobileDiagnostics::shared();
        diagnostics.start();
        QVERIFY(diagnostics.drain(5s));
        APIRequestEvent failed;
        failed.code = QStringLiteral("api.request_failed");
        failed.severity = QStringLiteral("error");
        failed.errorType = QStringLiteral("http");
        failed.durationMs = 120;
        failed.exceptionCode = QStringLiteral("503");

        APIDiagnostics::shared()->recordRequest(failed);
        QVERIFY(diagnostics.drain(5s));
        const MobileDiagnostics::State before = diagnostics.snapshot();
        // The event is searched for by category, since the journal may hold events of other
        // origins. The iterator has to be checked against end() before it is dereferenced below.
        const auto recorded = std::find_if(before.journal.events.begin(), before.journal.events.end(),
                                           [](const MobileDiagnosticEvent &e) { return e.category == "api"; });
        QVERIFY(recorded != before.journal.events.end());
        QCOMPARE(recorded->code, QStringLiteral("api.request_failed"));
        QCOMPARE(recorded->severity, QStringLiteral("error"));
        QCOMPARE(recorded->error_type, std::optional<QString>("http"));
        QCOMPARE(recorded->exception_code, std::optional<QString>("503"));
        QCOMPARE(recorded->duration_ms, std::optional<qint64>(120));

        MobileAPI::shared().clearSession();
        QVERIFY(diagnostics.drain(5s));
        const MobileDiagnostics::State after = diagnostics.snapshot();
        // The diagnostics generation is compared with the earlier snapshot, so its starting value
        // does not matter.
        QCOMPARE(after.generation, before.generation + 1);
        QVERIFY(after.journal.events.empty());
        QCOMPARE(MobileAPI::shared().generation(), 1);
        QVERIFY(!UserDefaults::standard().contains(
            QString::fromLatin1(storage::KeychainSessionVault::pendingLogoutKey)));
    }
};

QTEST_GUILESS_MAIN(TstApiShared)
#include "tst_api_shared.moc"
