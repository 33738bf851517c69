// The root view over the real state store, its API client against the service double (in a
// private network namespace), the phone over a call coordinator without an engine: the launch
// restore, the connection-error screen's retry, a rebuilt view, and the light tick's requests.
#include "../api/client/client_rig.h"
#include "../store/store_rig.h"
#include "support/private_network.h"
#include "support/service_double.h"
#include "ui_rig.h"

#include "ui/root_services.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace velmora;
using namespace std::chrono_literals;
using test::ServiceDouble;
using test::UiRig;
using ui::RootServices;

namespace {

// GET "/api/mobile/v1/auth/me": user 42 of tenant 7 "acme", device "dev-1".
QJsonObject meBody()
{
    // The tenant sits inside the user object, while the device is a sibling of the user. The
    // installation id comes from the shared helper, so it follows that value instead of repeating
    // it.
    const QJsonObject tenant{{"id", 7}, {"name", "Equipa acme"}, {"slug", "acme"}};
    return {{"user", QJsonObject{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"}, {"tenant", tenant}}},
            {"device", QJsonObject{{"id", "dev-1"}, {"installation_id", test::installationId()}}}};
}

// The paths of the requests of interest, in arrival order.
QStringList pathsOf(const QList<ServiceDouble::Request> &requests, const QSet<QString> &wanted)
{
    // Each entry is compared as "METHOD path", so the wanted set must use that exact form. Repeats
    // are kept: the size of the result counts requests, not distinct paths.
    QStringList out;
    for (const ServiceDouble::Request &request : requests) {
        const QString line = QString::fromLatin1(request.method + ' ' + request.path());
        if (wanted.contains(line))
            out.append(line);
    }
    return out;
}

}  // namespace

// Each test builds its own Rig and then its own UiRig on the stack, so the view is torn down
// before the objects it is bound to. The service double, the clock and the hooks live in the
// class.
class TstUiRootStore : public QObject {
    Q_OBJECT

    // The real store outside test mode over the double.
    struct Rig {
        Rig()
            : availability(client.defaults.get(), *client.store),
              push(std::make_shared<test::ScriptedPush>()),
              paths(std::make_shared<test::ScriptedPathSource::Shared>()),
              vault(std::make_shared<storage::MemoryCallNoteDraftVault>())
        {
            // The store is built last because it is handed raw pointers and references to the
            // feed, diagnostics, phone and client made before it.
            diagnostics = test::makeJournalDiagnostics("velmora-ui-journal");
            feed = test::makeRealtimeFeed(*client.api);
            phone = test::makePhone(*client.store);
            store = std::make_unique<store::AppStore>(
                *client.api, *phone->phone, false, push, std::nullopt, &availability, vault,
                test::scriptedStoreOptions(feed.get(), diagnostics.get(), client.defaults.get(), paths));
        }
        // The store goes first, while everything it was handed is still alive. Member order
        // already gives this, and the explicit reset keeps it true if the members are rearranged.
        ~Rig() { store.reset(); }

        QVariantMap properties()
        {
            // The casts put plain QObject pointers into the variants. No ownership passes, so the
            // Rig must outlive any view loaded with these properties.
            return {{"store", QVariant::fromValue(static_cast<QObject *>(store.get()))},
                    {"phone", QVariant::fromValue(static_cast<QObject *>(phone->phone.get()))}};
        }

        // Must stay ahead of availability, whose initializer reads client.defaults and
        // client.store.
        test::ClientRig client;
        push::VelmoraDeviceAvailability availability;
        std::shared_ptr<test::ScriptedPush> push;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths;
        std::shared_ptr<storage::MemoryCallNoteDraftVault> vault;
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::unique_ptr<test::PhoneRig> phone;
        std::unique_ptr<store::AppStore> store;
    };

    std::unique_ptr<ServiceDouble> service;
    // Clock value served by the hook set in initTestCase. It stands still unless a test moves it,
    // and it is not reset between tests.
    std::chrono::milliseconds now{5000000};

    int meRequests() const { return int(service->requests("GET", "/api/mobile/v1/auth/me").size()); }

private slots:
    void initTestCase()
    {
        UiRig::prepareProcess();
        test::isolateUserDefaults();
        // The hooks sit in a process-wide instance and the last one captures this, so
        // cleanupTestCase replaces them before the test object goes away. The clock lambda reads
        // now on each call, so later changes are seen.
        RootServices::instance().setHooks({[](const QString &) {}, [] {}, [](bool) {}, [this] { return now; }});
    }
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }
    void cleanup() { service.reset(); }
    void cleanupTestCase() { RootServices::instance().setHooks({}); }

    // No stored session: the launch view, then the sign-in screen.
    void emptyKeychainShowsLaunchThenSignIn()
    {
        Rig rig;
        UiRig ui;
        bool launchFirst = false;
        // Looked up in the creation callback, because the restore replaces the launch view and a
        // check after load() could come too late.
        ui.onCreated = [&](QObject *root) { launchFirst = root->findChild<QQuickItem *>(QStringLiteral("launchView")); };
        QVERIFY(ui.load(QStringLiteral("RootView"), rig.properties()));
        QVERIFY(launchFirst);
        QVERIFY(ui.waitForItem(QStringLiteral("loginView")));
        QVERIFY(!ui.isShown(QStringLiteral("launchView")));
        QVERIFY(rig.store->bootstrapped());
        // With no stored session the restore must end without touching the network.
        QVERIFY(service->requests().isEmpty());
        ui.verifyNoWarnings();
    }

    // A failed restore shows the store's error; "Tentar novamente" restores again; a rebuilt
    // root view does not restore a second time.
    void failedRestoreRetriesAndRestoresOnce()
    {
        Rig rig;
        // The session has to be stored before the view loads, since loading is what starts the
        // restore.
        rig.client.signedIn(test::makeSession("s-1", "access-1", "refresh-1"));
        service->on("GET", "/api/mobile/v1/auth/me",
                    ServiceDouble::Reply::json(500, QJsonObject{{"message", "Serviço indisponível"}}));
        UiRig ui;
        QVERIFY(ui.load(QStringLiteral("RootView"), rig.properties()));
        QVERIFY(ui.waitForItem(QStringLiteral("connectionError")));
        // The description is compared with the store's own text, so only the title's wording is
        // pinned here.
        const QString error = rig.store->errorView();
        QVERIFY(!error.isEmpty());
        QCOMPARE(ui.item(QStringLiteral("emptyStateDescription"))->property("text").toString(), error);
        QCOMPARE(ui.item(QStringLiteral("emptyStateTitle"))->property("text").toString(),
                 QString::fromUtf8("Não foi possível ligar"));
        // Taken as a baseline, since one restore may send more than one request. If it is 1, the
        // retry has to bring the count to at least 2.
        const int first = meRequests();
        QVERIFY(first >= 1);

        QVERIFY(ui.click(QStringLiteral("retryRestore")));
        // The new request is awaited before the phase: the phase may still be restoreFailed from
        // the first attempt, and checking it alone could pass before the retry had begun.
        QVERIFY(ui.waitFor([&] { return meRequests() > first; }));
        QVERIFY(ui.waitFor([&] { return rig.store->phase() == store::AppStore::Phase::restoreFailed; }));
        QVERIFY(ui.waitForItem(QStringLiteral("connectionError")));
        const int second = meRequests();

        // Only the view is dropped; the store in the Rig keeps its failed state, which the new
        // view must show.
        ui.unload();
        QVERIFY(ui.load(QStringLiteral("RootView"), rig.properties()));
        QVERIFY(ui.waitForItem(QStringLiteral("connectionError")));
        // Gives a stray restore 300 ms to reach the double; comparing at once could miss a late
        // request.
        ui.settle(300);
        QCOMPARE(meRequests(), second);
        ui.verifyNoWarnings();
    }

    // A light tick asks, in turn, for the context, the presence heartbeat and the sections.
    void lightTickRequestsInOrder()
    {
        Rig rig;
        rig.client.signedIn(test::makeSession("s-1", "access-1", "refresh-1"));
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, meBody()));
        UiRig ui;
        QQuickItem *root = qobject_cast<QQuickItem *>(ui.load(QStringLiteral("RootView"), rig.properties()));
        QVERIFY(root);
        QVERIFY(ui.waitForItem(QStringLiteral("macDesktopView"), 10000));
        // Let the session's own start-up requests finish.
        QVERIFY(ui.waitFor([&] { return !rig.store->refreshing() && !rig.store->preparing(); }, 10000));
        ui.settle(500);
        // Empties the log so that index 0 below is the tick's first request and not one from
        // start-up.
        service->clearRequests();

        const QSet<QString> wanted{"GET /api/mobile/v1/auth/me", "POST /api/presence/me/heartbeat",
                                   "GET /api/personal-contacts", "GET /api/directory",
                                   "GET /api/telephony/calls/history-bootstrap", "GET /api/presence/me",
                                   "GET /api/contact-tags"};
        // Moves the clock from 5000000 to 5030000 ms before the tick fires, so the tick already
        // sees the later time.
        now += 30s;
        QMetaObject::invokeMethod(ui.find(QStringLiteral("serviceTicker")), "fire");
        // Seven is one context request, one heartbeat and five sections. Repeats count too, so
        // reaching seven does not prove that every path arrived; the comparisons below do. It does
        // guarantee that the indexes they use exist.
        QVERIFY(ui.waitFor([&] { return pathsOf(service->requests(), wanted).size() >= 7; }, 10000));
        const QStringList paths = pathsOf(service->requests(), wanted);
        QCOMPARE(paths.at(0), QStringLiteral("GET /api/mobile/v1/auth/me"));
        QCOMPARE(paths.at(1), QStringLiteral("POST /api/presence/me/heartbeat"));
        // Entries 2 to 6 are compared as a set because the sections may arrive in any order. A
        // repeat among them would shrink the set to four and fail.
        QCOMPARE(QSet<QString>(paths.begin() + 2, paths.begin() + 7),
                 (QSet<QString>{"GET /api/personal-contacts", "GET /api/directory",
                                "GET /api/telephony/calls/history-bootstrap", "GET /api/presence/me",
                                "GET /api/contact-tags"}));
        ui.verifyNoWarnings();
    }
};

int main(int argc, char **argv)
{
    QString reason;
    // Runs before QGuiApplication, which may start threads: on Linux a thread inherits its
    // creator's network namespace, so threads started earlier would stay outside. On failure the
    // program exits with 1 instead of testing on the host's network.
    if (!velmora::test::enterPrivateNetwork(&reason)) {
        std::fprintf(stderr, "FAIL: cannot enter a private network namespace: %s\n", qPrintable(reason));
        return 1;
    }
    QGuiApplication app(argc, argv);
    TstUiRootStore tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_ui_root_store.moc"
