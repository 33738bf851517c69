// Restoring, signing in and applying a session against the service double, gnome-keyring, the
// real API client, push service and call coordinator (no engine), in a private network.
#include "store_rig.h"

#include "api/client/production_transport.h"
#include "api/models/device_locale.h"
#include "api/models/url_error.h"
#include "push/push_service.h"
#include "storage/secret_service_backend.h"
#include "support/keyring_fixture.h"
#include "support/private_network.h"
#include "support/temp_env.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTest>

using namespace velmora;
using namespace velmora::store;
using namespace std::chrono_literals;
using test::ServiceDouble;

namespace {

// init() empties the keychain under this service name before each test.
const QString kService = QString::fromLatin1(storage::VelmoraKeychainStore::defaultService);
// The rig writes and looks up the SIP account under this key, past the store, so a sign-out that
// leaves the item behind shows up as a failed check.
const QString kSipAccount = QStringLiteral("sip-account-v1");
const QString expiredText = QStringLiteral("A sessão expirou. Entra novamente.");
const QString draftsUnreadableText =
    QStringLiteral("Não foi possível abrir os rascunhos seguros. Abre novamente a app para tentar recuperar.");

// The id ends up in the draft scope and the slug in the name, so tenant 9 "beta" reads "Equipa
// beta".
QJsonObject tenantJson(qint64 id, const QString &slug)
{
    return {{"id", id}, {"name", "Equipa " + slug}, {"slug", slug}};
}

// The answer of GET "/api/mobile/v1/auth/me": user 42 of tenant 7 "acme", device "dev-1".
QJsonObject meBody(std::optional<QJsonObject> userTenant = tenantJson(7, "acme"),
                   std::optional<QJsonObject> selected = std::nullopt, const QString &deviceId = "dev-1")
{
    QJsonObject user{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"}};
    // Without a tenant the key is left out altogether rather than sent as null; the "no tenant"
    // row relies on this to reach scope "42-0".
    if (userTenant)
        user.insert("tenant", *userTenant);
    // The installation id is the one the test helpers share, while the device id is what the
    // offline marker's key ends in.
    QJsonObject device{{"id", deviceId}, {"installation_id", test::installationId()}};
    if (selected)
        device.insert("selected_tenant", *selected);
    return {{"user", user}, {"device", device}};
}

}  // namespace

// One keyring serves the whole class, while the service double is replaced for each test and data
// row. Each test builds its Rig as a local, so the rig and its store are gone before cleanup()
// drops the double they talk to.
class TstStoreSession : public QObject {
    Q_OBJECT

    // Everything one store runs over; the keychain is the fixture's gnome-keyring.
    struct Rig : test::KeyringStorage {
        // With start false the store stays null until makeStore() is called, which leaves room to
        // prepare what the store finds when it is built.
        explicit Rig(bool start = true) : KeyringStorage("velmora-store-defaults")
        {
            // Built in order of dependency: the push service takes the coordinator of the phone,
            // the feed takes the API client, and the store comes last because it takes all of
            // them.
            api = test::makeDoubleApi(vault, defaults.get());
            phone = test::makePhone(*keychain);
            push = push::VelmoraPushService::make({keychain.get(), defaults.get(), &availability});
            // The lambda holds its own copy of the coordinator handle instead of the rig, and
            // gives the push service a way to log the coordinator out.
            push->coordinatorLogout = [coordinator = phone->coordinator] { return coordinator->logout(); };
            diagnostics = test::makeJournalDiagnostics("velmora-store-journal");
            feed = test::makeRealtimeFeed(*api);
            if (start)
                makeStore();
        }
        // The store goes first, while the API client, phone, feed and diagnostics it received by
        // reference or raw pointer still exist.
        ~Rig() { store.reset(); }

        // When called a second time, the new store is built before the old one is destroyed, so
        // for a moment both run over the same parts.
        void makeStore()
        {
            store = std::make_unique<AppStore>(*api, *phone->phone, false, push, std::nullopt, &availability, drafts,
                                               test::scriptedStoreOptions(feed.get(), diagnostics.get(),
                                                                          defaults.get(), paths));
        }

        // A session of a previous run, valid for 15 more minutes.
        void storeSession() { vault->save(test::makeSession("s-1", "access-1", "refresh-1")); }
        void seedSipAccount() { keychain->write(test::sipAccountBytes(), kSipAccount); }
        bool sipAccountStored() { return keychain->read(kSipAccount).has_value(); }

        // QVERIFY returns from this helper alone. If the restore does not finish, the test is
        // marked as failed but its next lines still run.
        void restore() { QVERIFY(test::run(store->restore()).done); }

        // Members are destroyed in reverse order, so the API client, declared first, outlives the
        // feed made from it. Keep that order when adding members.
        std::unique_ptr<api::MobileAPI> api;
        std::unique_ptr<test::PhoneRig> phone;
        std::shared_ptr<push::VelmoraPushService> push;
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        // Shared with the scripted path source inside the store's options; a test reports a
        // network change through this handle.
        std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
        std::unique_ptr<AppStore> store;
    };

    test::KeyringFixture keyring;
    std::unique_ptr<ServiceDouble> service;

    // The phases a store passes through while `work` runs.
    QList<AppStore::Phase> phasesDuring(AppStore &store, const std::function<void()> &work)
    {
        QList<AppStore::Phase> phases;
        // The phase is read when the signal arrives, so the list holds the phases in the order
        // they were announced; the phase in force before `work` is not in it.
        const auto connection = connect(&store, &AppStore::phaseChanged, this, [&] { phases << store.phase(); });
        work();
        // The lambda refers to the local list, so it must be disconnected before returning; a
        // later phase change would otherwise write to a list that no longer exists.
        disconnect(connection);
        return phases;
    }

private slots:
    void initTestCase()
    {
        // Both isolations come before the keyring starts and before the first rig opens its
        // defaults.
        test::isolateUserDefaults();
        test::isolateDataHome();
        QString error;
        // A failure here makes Qt Test skip the tests of the class, since none of them can run
        // without the keyring.
        QVERIFY2(keyring.start(test::KeyringFixture::Mode::Unlocked, &error), qPrintable(error));
    }

    // A fresh double for each test: no scripted answer outlives its test.
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        // The keyring outlives the tests, so sessions, SIP accounts and drafts written by an
        // earlier one are removed here through a separate store.
        storage::VelmoraKeychainStore store(kService, std::make_shared<storage::SecretServiceBackend>());
        store.deleteAll();
    }

    // ---- Restore

    void restoreWithoutAUsableSessionSignsOut_data()
    {
        QTest::addColumn<int>("stored");  // 0 none, 1 refresh token expired
        QTest::newRow("no stored session") << 0;
        QTest::newRow("a session the client drops") << 1;
    }

    void restoreWithoutAUsableSessionSignsOut()
    {
        QFETCH(int, stored);
        Rig rig;
        // The negative lifetimes make the session expired from the start, so there is nothing
        // worth a request; the last check confirms that the service was not asked.
        if (stored == 1)
            rig.vault->save(test::makeSession("s-1", "access-1", "refresh-1", -600, -60));
        rig.seedSipAccount();
        // Starting from a failed phase with an old error makes two things visible: the move to
        // loading and the clearing of the error.
        AppStoreProbe::setPhase(*rig.store, AppStore::Phase::restoreFailed);
        AppStoreProbe::setError(*rig.store, QStringLiteral("old"));

        const auto phases = phasesDuring(*rig.store, [&] { rig.restore(); });
        // The comparison covers the full list, so an extra phase between loading and signedOut
        // fails too.
        QCOMPARE(phases, (QList<AppStore::Phase>{AppStore::Phase::loading, AppStore::Phase::signedOut}));
        QVERIFY(!rig.store->error());
        QVERIFY(!rig.sipAccountStored());
        QVERIFY(!rig.push->registrationEnabled());
        QVERIFY(service->requests().isEmpty());
    }

    // A lost connection says nothing about whether the session is valid, so the store ends in
    // restoreFailed instead of signedOut and shows the URL error's own text.
    void restoreWithADroppedConnectionFails()
    {
        Rig rig;
        rig.storeSession();
        // Dropped every time: the network stack resends an idempotent request once.
        service->on("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::dropped());
        rig.restore();
        QCOMPARE(rig.store->phase(), AppStore::Phase::restoreFailed);
        QCOMPARE(rig.store->errorView(), api::URLError(api::URLError::Code::networkConnectionLost).localizedDescription());
    }

    // Both restores use the same store and the session saved before the keyring was locked, so a
    // failed read must neither discard the session nor stop a later attempt.
    void restoreWithALockedKeyringFailsThenSucceedsOnceItIsBack()
    {
        Rig rig;
        rig.storeSession();
        QString error;
        QVERIFY2(keyring.lockDefaultCollection(&error), qPrintable(error));
        rig.restore();
        QCOMPARE(rig.store->phase(), AppStore::Phase::restoreFailed);
        QVERIFY2(rig.store->error() && rig.store->error()->startsWith("Keychain"), qPrintable(rig.store->errorView()));
        // The session could not be read, so there was no token to send a request with.
        QVERIFY(service->requests().isEmpty());

        keyring.stopKeyring();
        QVERIFY2(keyring.restartKeyring(&error), qPrintable(error));
        // Scripted after the failed attempt, for the one request the second restore should make.
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, meBody()));
        rig.restore();
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
        QVERIFY(!rig.store->error());
        QCOMPARE(rig.store->context()->user.id, 42);
        const auto me = service->requests("GET", "/api/mobile/v1/auth/me");
        QCOMPARE(me.size(), 1);
        // The token is that of the session saved at the start, which shows it survived the lock
        // and the restart.
        QCOMPARE(me.first().header("Authorization"), QByteArray("Bearer access-1"));
    }

    void restoreWhoseSessionTheServiceRefusesSignsOut()
    {
        Rig rig;
        rig.storeSession();
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(401, {{"message", "expired"}}));
        // A second refusal is scripted so that a repeated GET is turned down as well.
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(401, {{"message", "expired"}}));
        service->once("POST", "/api/mobile/v1/auth/refresh", ServiceDouble::Reply::json(401, {{"message", "refused"}}));
        rig.restore();
        // The sign-out may complete after restore() has returned, so the phase and the error are
        // waited for rather than compared at once.
        QVERIFY(test::waitUntil([&] { return rig.store->phase() == AppStore::Phase::signedOut; }));
        QVERIFY(test::waitUntil([&] { return rig.store->error() == std::optional(expiredText); }));
        QVERIFY(!rig.store->context());
    }

    // An expiry during the restore wins over the restore's own failure.
    void anExpiryDuringRestoreKeepsTheSignOut()
    {
        Rig rig;
        rig.storeSession();
        // The failure is held back for 400 ms, which leaves time to post the expiry while the
        // request is still in flight.
        service->once("GET", "/api/mobile/v1/auth/me",
                      ServiceDouble::Reply::json(500, {{"message", "Falha do serviço."}}).after(400ms));
        QCoro::Task<void> restore = rig.store->restore();
        // The expiry is posted once the request has arrived; posted earlier, it could precede the
        // restore's request instead of interrupting it.
        QVERIFY(service->waitForRequests(1));
        NotificationCenter::defaultCenter().post(QString::fromLatin1(api::MobileAPI::sessionExpiredNotification));
        QVERIFY(test::waitUntil([&] { return rig.store->phase() == AppStore::Phase::signedOut; }));
        QVERIFY(test::waitUntil([&] { return restore.isReady(); }));
        // Checked again after the delayed 500 has been handled, because a restore that applied its
        // own failure would have moved the phase to restoreFailed.
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedOut);
        QCOMPARE(rig.store->error(), std::optional(expiredText));
    }

    // ---- Sign-in

    void signInSendsTheDeviceInformation_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sent");
        QTest::newRow("application version") << "3.1.4" << "3.1.4";
        // An empty application version is replaced by "2.0.0", so the service still receives a
        // version.
        QTest::newRow("no version") << "" << "2.0.0";
    }

    void signInSendsTheDeviceInformation()
    {
        QFETCH(QString, version);
        QFETCH(QString, sent);
        QCoreApplication::setApplicationVersion(version);
        Rig rig;
        QJsonObject auth = test::authBody("s-9", "access-9", "refresh-9");
        // Gives the login answer the same user as the "me" answer: 42 in tenant 7.
        auth.insert("user", meBody().value("user"));
        service->once("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, auth));
        // The spaces around the address must be gone from the request, while the password is
        // expected as typed.
        QVERIFY(test::run(rig.store->signIn(QStringLiteral("  ana@acme.pt "), QStringLiteral("pw-typed"))).done);

        const auto logins = service->requests("POST", "/api/mobile/v1/auth/login");
        QCOMPARE(logins.size(), 1);
        QVERIFY(!logins.first().hasHeader("Authorization"));
        const QJsonObject body = logins.first().json();
        QCOMPARE(body.value("email").toString(), QStringLiteral("ana@acme.pt"));
        QCOMPARE(body.value("password").toString(), QStringLiteral("pw-typed"));
        const QJsonObject device = body.value("device").toObject();
        QStringList keys = device.keys();
        keys.sort();
        // The exact key list makes an added field fail as well as a missing one.
        QCOMPARE(keys, (QStringList{"app_version", "installation_id", "locale", "model", "name", "os_version", "platform"}));
        QCOMPARE(device.value("name").toString(), QStringLiteral("Velmora. Mac"));
        QCOMPARE(device.value("model").toString(), QStringLiteral("Mac"));
        QCOMPARE(device.value("platform").toString(), QStringLiteral("macos"));
        QCOMPARE(device.value("os_version").toString(), QSysInfo::prettyProductName());
        QCOMPARE(device.value("app_version").toString(), sent);
        QCOMPARE(device.value("locale").toString(), api::deviceLocaleIdentifier(QLocale::system()));
        QCOMPARE(device.value("installation_id").toString(), rig.vault->installationID());

        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
        QVERIFY(!rig.store->working());
        QVERIFY(!rig.store->error());
        // The version belongs to the whole application, so it is cleared for the tests that
        // follow.
        QCoreApplication::setApplicationVersion(QString());
    }

    void aSecondSignInWhileWorkingSendsNothing()
    {
        Rig rig;
        QJsonObject auth = test::authBody("s-9", "access-9", "refresh-9");
        // The delay keeps the first sign-in in flight while the second one is made.
        service->once("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, auth).after(300ms));
        QCoro::Task<void> first = rig.store->signIn("ana@acme.pt", "pw");
        // Checked without running the event loop: signIn() must set the flag before it first
        // suspends, or a second call could slip through.
        QVERIFY(rig.store->working());
        QVERIFY(test::run(rig.store->signIn("ana@acme.pt", "pw")).done);
        QVERIFY(test::waitUntil([&] { return !rig.store->working(); }));
        QCOMPARE(service->requests("POST", "/api/mobile/v1/auth/login").size(), 1);
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
    }

    void aRefusedSignInShowsTheServicesMessage()
    {
        Rig rig;
        // With nothing stored, the restore gives a settled signedOut phase to compare with after
        // the refusal.
        rig.restore();
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedOut);
        service->once("POST", "/api/mobile/v1/auth/login",
                      ServiceDouble::Reply::json(401, {{"message", "Credenciais inválidas."}}));
        QVERIFY(test::run(rig.store->signIn("ana@acme.pt", "wrong")).done);
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedOut);
        // A 401 on login shows the service's own message, not the expired-session text that a
        // refused restore produces.
        QCOMPARE(rig.store->error(), std::optional<QString>("Credenciais inválidas."));
        QVERIFY(!rig.store->working());
        QVERIFY(!rig.api->session());
    }

    // ---- Applying a session

    void applyingOpensTheScopesDrafts_data()
    {
        QTest::addColumn<QJsonObject>("me");
        QTest::addColumn<QString>("scope");
        QTest::newRow("selected tenant") << meBody(tenantJson(7, "acme"), tenantJson(9, "beta")) << "42-9";
        QTest::newRow("user tenant") << meBody() << "42-7";
        QTest::newRow("no tenant") << meBody(std::nullopt) << "42-0";
    }

    // The scope is the user id, a dash and the tenant id. A selected tenant wins over the user's
    // own, giving "42-9" instead of "42-7", and 0 stands in when there is neither. The draft is
    // saved under that scope beforehand, so it is found again if the store works out the same one.
    void applyingOpensTheScopesDrafts()
    {
        QFETCH(QJsonObject, me);
        QFETCH(QString, scope);
        Rig rig;
        api::CallNoteDraft draft;
        draft.id = QUuid::fromString(QStringLiteral("0b8f2c1e-3d4a-4b5c-8d6e-7f8091a2b3c4"));
        draft.callId = QStringLiteral("call-1");
        draft.number = QStringLiteral("912345678");
        draft.text = QStringLiteral("Ligar de volta");
        rig.drafts->save({draft}, scope);
        rig.storeSession();
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, me));
        rig.restore();
        QCOMPARE(rig.store->errorView(), QString());
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
        QCOMPARE(rig.store->callNoteErrorView(), QString());
        QCOMPARE(rig.store->callNoteScope(), std::optional(scope));
        QCOMPARE(rig.store->callNoteDrafts(), std::vector<api::CallNoteDraft>{draft});
        QVERIFY(!rig.store->callNoteError());
        // The first session applied brings the generation to 1; an expiry later adds another step.
        QCOMPARE(rig.store->generation(), 1);
    }

    void anUndecodableDraftItemLeavesNoScope()
    {
        Rig rig;
        // The key ends in the scope "42-7", the one the default "me" answer leads to, so the store
        // meets this item when it opens the drafts.
        rig.keychain->write("not json", QStringLiteral("call-note-drafts-v1-42-7"));
        rig.storeSession();
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, meBody()));
        rig.restore();
        // Unreadable drafts do not block the sign-in; they are reported through the note error,
        // with no scope left open.
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
        QVERIFY(!rig.store->callNoteScope());
        QVERIFY(rig.store->callNoteDrafts().empty());
        QCOMPARE(rig.store->callNoteError(), std::optional(draftsUnreadableText));
    }

    void anOfflineDeviceSignsInOffline_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<QString>("desired");
        QTest::addColumn<bool>("offline");
        QTest::newRow("device marker") << true << "" << true;
        QTest::newRow("desired offline") << false << "offline" << true;
        QTest::newRow("desired available") << false << "disponivel" << false;
    }

    // Either source is enough to sign in offline: the marker kept for device "dev-1", or the
    // presence kept for user 42 in tenant 7. A marker with no stored presence still yields the
    // desired presence "offline", and a stored "offline" also marks the device, whereas
    // "disponivel" leaves both untouched.
    void anOfflineDeviceSignsInOffline()
    {
        QFETCH(bool, marker);
        QFETCH(QString, desired);
        QFETCH(bool, offline);
        Rig rig;
        if (marker)
            rig.defaults->setValue(QStringLiteral("velmora.app.device-offline-v1.dev-1"), true);
        if (!desired.isEmpty())
            rig.defaults->setValue(QStringLiteral("velmora.native.presence.42.7"), desired);
        rig.storeSession();
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, meBody()));
        rig.restore();
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
        QCOMPARE(rig.store->locallyOffline(), offline);
        QCOMPARE(rig.store->desiredPresence(), std::optional(offline ? QStringLiteral("offline") : desired));
        QCOMPARE(rig.availability.isOffline(QStringLiteral("dev-1")), offline);
    }

    void sessionExpiryAfterSignInSignsOut()
    {
        Rig rig;
        rig.storeSession();
        rig.seedSipAccount();
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, meBody()));
        rig.restore();
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedIn);
        // A contact and a section error are planted so that the clearing at sign-out has something
        // to remove.
        AppStoreProbe::setContacts(*rig.store, {api::PersonalContact{7, "Rui", "912345678", {}, false}});
        rig.store->setSectionError(QStringLiteral("x"), QStringLiteral("sip"));
        const qint64 generation = rig.store->generation();

        NotificationCenter::defaultCenter().post(QString::fromLatin1(api::MobileAPI::sessionExpiredNotification));
        // The error is the one thing waited for. The checks below run straight after, so the rest
        // of the sign-out must be done by the time the error is seen.
        QVERIFY(test::waitUntil([&] { return rig.store->error() == std::optional(expiredText); }));
        QCOMPARE(rig.store->phase(), AppStore::Phase::signedOut);
        // The generation moves by exactly one, so the expiry counts as a single change of session.
        QCOMPARE(rig.store->generation(), generation + 1);
        QVERIFY(!rig.store->context() && rig.store->contacts().empty() && rig.store->sectionErrors().isEmpty());
        QVERIFY(!rig.store->callNoteScope());
        QVERIFY(!rig.sipAccountStored());
        QVERIFY(rig.phone->phone->origin().isEmpty());
    }

    // A store gone with a queued task and a request in flight: nothing touches it afterwards.
    void destroyedWithWorkOutstanding()
    {
        Rig rig;
        service->once("POST", "/api/mobile/v1/auth/login",
                      ServiceDouble::Reply::json(200, test::authBody("s-9", "access-9", "refresh-9")).after(300ms));
        QCoro::Task<void> signIn = rig.store->signIn("ana@acme.pt", "pw");
        QVERIFY(service->waitForRequests(1));
        NotificationCenter::defaultCenter().post(QString::fromLatin1(api::MobileAPI::sessionExpiredNotification));
        // Adds a network change to the pending work just before the store goes away.
        rig.paths->report(test::makePath(true, {{"eth0", network::InterfaceKind::ethernet}}));
        rig.store.reset();
        // Longer than the 300 ms delay, so the login answer arrives while the test waits, with the
        // store already destroyed.
        QTest::qWait(600);
        // The API client outlives the store and still completes the login, so the session is there
        // although no store is left to apply it.
        QVERIFY(rig.api->session().has_value());
    }

    void cleanup() { service.reset(); }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStoreSession)
#include "tst_store_session.moc"
