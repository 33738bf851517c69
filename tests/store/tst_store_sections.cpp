// The store's sections, its presence heartbeat and personal contacts against the service double
// and the real API client, signed in through signIn(), in a private network. The phone runs over
// a scripted call driver.
#include "store_rig.h"

#include "../phone/scripted_driver.h"

#include "store/section_order.h"

#include "support/private_network.h"
#include "support/temp_env.h"

#include <QJsonArray>
#include <QLocale>
#include <QTest>

using namespace velmora;
using namespace velmora::store;
using namespace std::chrono_literals;
using test::ServiceDouble;

namespace {

// Answers are registered, and requests counted, by these bare paths. The query is compared
// separately through a request's full target, so none belongs here.
const QByteArray contactsPath = "/api/personal-contacts";
const QByteArray directoryPath = "/api/directory";
const QByteArray historyPath = "/api/telephony/calls/history-bootstrap";
const QByteArray presencePath = "/api/presence/me";
const QByteArray tagsPath = "/api/contact-tags";
const QByteArray heartbeatPath = "/api/presence/me/heartbeat";

// What one refresh asks for, in the order the loads start.
const QList<QByteArray> refreshTargets{
    "/api/personal-contacts?tenant=acme", "/api/directory?tenant=acme",
    "/api/telephony/calls/history-bootstrap?scope=user&tenantId=acme", "/api/presence/me?tenant=acme",
    "/api/contact-tags?tenant=acme"};

// An unknown key gives an empty path. keyOf() runs the same table backwards, so a section added
// here must also join sectionKeys to be served and counted.
QByteArray sectionPath(const QString &key)
{
    static const QMap<QString, QByteArray> paths{{"contacts", contactsPath}, {"directory", directoryPath},
                                                 {"history", historyPath},   {"presence", presencePath},
                                                 {"tags", tagsPath}};
    return paths.value(key);
}

// The number goes out as the canonical number too, so a test can look a contact up by the digits
// it passed in.
QJsonObject contactJson(qint64 id, const QString &name, const QString &number, bool favorite = false)
{
    return {{"id", id}, {"name", name}, {"number", number}, {"canonicalNumber", number}, {"favorite", favorite}};
}

QJsonObject userJson(qint64 id, const QString &name, const QString &extension, const QString &presence = "disponivel")
{
    return {{"id", id},
            {"name", name},
            {"extensions", QJsonArray{QJsonObject{{"number", extension}}}},
            {"presence", QJsonObject{{"effectiveState", presence}}}};
}

// Direction and number are the same in every item, so items differ only by id, time and canonical
// call id, the values that ordering and merging are tested on.
QJsonObject historyJson(const QString &id, const QString &whenIso, std::optional<QString> canonical = std::nullopt)
{
    QJsonObject item{{"id", id}, {"whenIso", whenIso}, {"direction", "out"}, {"number", "912345678"}};
    // Without a canonical id the key is absent from the object, not sent as null.
    if (canonical)
        item.insert("canonicalCallId", *canonical);
    return item;
}

QJsonObject tagJson(const QString &name, const QString &number)
{
    return {{"name", name}, {"number", number}, {"canonicalNumber", number}};
}

// The two states are separate because the store keeps both but takes its desired presence from the
// manual one: "disponivel" with "em_chamada" gives the desired "disponivel".
QJsonObject presenceBody(const QString &manual, const QString &effective)
{
    return {{"presence", QJsonObject{{"manualState", manual}, {"effectiveState", effective}}}};
}

// The name of the array differs from the section's key for two sections: the directory answers
// "users" and the history "recents".
QJsonObject listBody(const char *key, const QJsonArray &items)
{
    return {{QString::fromLatin1(key), items}};
}

// The answer of a sign-in: user 42 of tenant 7 "acme" (or none), device "dev-1".
QJsonObject signInBody(bool withTenant = true, std::optional<qint64> preferredExtension = std::nullopt)
{
    // "access-1" is the token the heartbeat test later expects in the Authorization header. The
    // inserts below set "user" and "device" whatever authBody() put under those keys.
    QJsonObject auth = test::authBody("s-1", "access-1", "refresh-1");
    QJsonObject user{{"id", 42}, {"name", "Ana Lima"}, {"email", "ana@acme.pt"}, {"role", "agent"}};
    // With no tenant the key is left out. Signing in still succeeds, but refreshes, heartbeats and
    // contact changes then send nothing.
    if (withTenant)
        user.insert("tenant", QJsonObject{{"id", 7}, {"name", "Acme"}, {"slug", "acme"}});
    QJsonObject device{{"id", "dev-1"}, {"installation_id", test::installationId()}};
    // The id goes out as a number here, while the heartbeat is expected to send it back as a
    // string: 42 becomes "42".
    if (preferredExtension)
        device.insert("preferred_extension", QJsonObject{{"id", *preferredExtension}, {"number", "201"}});
    auth.insert("user", user);
    auth.insert("device", device);
    return auth;
}

// Two versions of each section's content: 0 is served at sign-in, 1 by a later refresh.
QJsonObject sectionBody(const QString &key, int version)
{
    // Each list grows from one item to two, so its size alone tells which version the store holds.
    // Presence has no size and changes its state from "disponivel" to "ausente" instead.
    if (key == "contacts")
        return listBody("contacts", version == 0 ? QJsonArray{contactJson(1, "Ana", "911111111")}
                                                 : QJsonArray{contactJson(1, "Ana", "911111111"),
                                                              contactJson(2, "Bruno", "922222222")});
    if (key == "directory")
        return listBody("users", version == 0 ? QJsonArray{userJson(10, "Carla", "201")}
                                              : QJsonArray{userJson(10, "Carla", "201"), userJson(11, "Duarte", "202")});
    if (key == "history")
        return listBody("recents", version == 0 ? QJsonArray{historyJson("h1", "2026-12-30T10:00:00Z")}
                                                : QJsonArray{historyJson("h2", "2026-12-31T10:00:00Z"),
                                                             historyJson("h1", "2026-12-30T10:00:00Z")});
    if (key == "presence")
        return version == 0 ? presenceBody("disponivel", "disponivel") : presenceBody("ausente", "ausente");
    // Tags are the fallthrough, so a misspelt key gets the body of the tags and no error. Version
    // 1 is deliberately out of alphabetical order, since tags are held as sent.
    return listBody("tags", version == 0 ? QJsonArray{tagJson("Loja", "210000000")}
                                         : QJsonArray{tagJson("Loja", "210000000"), tagJson("Armazém", "220000000")});
}

// These strings do more than pick a path: they are the keys of the store's sectionErrors(), the
// names of test rows and the start of the signal names, as in "contacts" and contactsChanged().
// All of these have to stay in step.
const QStringList sectionKeys{"contacts", "directory", "history", "presence", "tags"};

QStringList contactNames(const AppStore &store)
{
    QStringList names;
    for (const api::PersonalContact &c : store.contacts())
        names << c.name;
    return names;
}

// Ids tell apart contacts whose names count as equal, such as "ana" and "Ana", which a list of
// names could not show clearly when checking a stable order.
QList<qint64> contactIds(const AppStore &store)
{
    QList<qint64> ids;
    for (const api::PersonalContact &c : store.contacts())
        ids << c.id;
    return ids;
}

QList<qint64> directoryIds(const AppStore &store)
{
    QList<qint64> ids;
    for (const api::DirectoryUser &u : store.directory())
        ids << u.id;
    return ids;
}

QStringList historyIds(const AppStore &store)
{
    QStringList ids;
    for (const api::CallHistoryItem &item : store.history())
        ids << item.id;
    return ids;
}

QStringList tagNames(const AppStore &store)
{
    QStringList names;
    for (const api::ContactTag &tag : store.tags())
        names << tag.name;
    return names;
}

// QJsonObject keeps its keys sorted, so equal objects give equal bytes: "extensionId" comes before
// "tenant" whatever the order of insertion.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// Each test builds its own Rig as a local, scripts the answers of the shared double, signs in and
// then drives the store. The Rig dies when the test function returns, before cleanup() takes the
// double away.
class TstStoreSections : public QObject {
    Q_OBJECT

    // One store over the real client (memory keychain), a phone over a scripted driver, a
    // scripted push service and private user defaults.
    struct Rig {
        // Members are built in the order they are declared, not in the order of this list: the
        // keychain store needs the defaults, and the vault and the availability need both. The
        // driver, the push service and the path source already exist when the body runs, through
        // their own initialisers.
        explicit Rig(bool uiTesting = false)
            : defaults(std::make_unique<UserDefaults>(test::makeTempDir("velmora-sections-defaults") + "/Velmora.conf")),
              keychain(std::make_unique<storage::VelmoraKeychainStore>(
                  QString::fromLatin1(storage::VelmoraKeychainStore::defaultService),
                  std::make_shared<storage::MemoryKeychainBackend>(), *defaults)),
              vault(std::make_shared<storage::KeychainSessionVault>(*keychain, *defaults)),
              availability(defaults.get(), *keychain)
        {
            api = test::makeDoubleApi(vault, defaults.get());
            phone::NativePhoneEnvironment environment;
            // One scripted driver serves as both the phone's driver and its coordinator, so a test
            // that changes the driver changes what both see.
            environment.coordinator = driver;
            // The phone gets a notification center of its own, apart from the default center that
            // some tests post to.
            environment.notifications = &phoneCenter;
            phone = std::make_unique<phone::NativePhone>(driver, 20'000'000'000, std::move(environment));
            diagnostics = test::makeJournalDiagnostics("velmora-sections-journal");
            feed = test::makeRealtimeFeed(*api);

            // The store comes last because it is handed the API client, the phone, the feed, the
            // diagnostics and the availability, which must all exist by now.
            store = std::make_unique<AppStore>(*api, *phone, uiTesting, push, std::nullopt, &availability,
                                               std::make_shared<storage::MemoryCallNoteDraftVault>(),
                                               test::scriptedStoreOptions(feed.get(), diagnostics.get(),
                                                                          defaults.get(), paths));
        }
        // The store goes first, while everything it was handed is still alive. Anything new that
        // the store refers to must outlive this reset.
        ~Rig() { store.reset(); }

        // The answers for the login, the sections and the heartbeat must be scripted before this
        // call, because signing in also loads the sections and sends a heartbeat. The checks
        // return from this method only, which is why it returns nothing.
        void signIn()
        {
            QVERIFY(test::run(store->signIn(QStringLiteral("ana@acme.pt"), QStringLiteral("pw"))).done);
            QCOMPARE(store->phase(), AppStore::Phase::signedIn);
        }

        // The order of these members matters: each is built after those above it and destroyed
        // before them. Moving the defaults below the keychain store would hand the latter a null
        // pointer to dereference.
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<storage::VelmoraKeychainStore> keychain;
        std::shared_ptr<storage::KeychainSessionVault> vault;
        push::VelmoraDeviceAvailability availability;
        std::unique_ptr<api::MobileAPI> api;
        // Shared with the phone, so a test can change callList after construction and have the
        // phone read it on its next refresh().
        std::shared_ptr<phone::test::ScriptedDriver> driver = std::make_shared<phone::test::ScriptedDriver>();
        NotificationCenter phoneCenter;
        std::unique_ptr<phone::NativePhone> phone;
        std::shared_ptr<test::ScriptedPush> push = std::make_shared<test::ScriptedPush>();
        std::unique_ptr<MobileDiagnostics> diagnostics;
        std::unique_ptr<realtime::IncomingRealtime> feed;
        std::shared_ptr<test::ScriptedPathSource::Shared> paths = std::make_shared<test::ScriptedPathSource::Shared>();
        std::unique_ptr<AppStore> store;
    };

    // Replaced for every test by init(), so a pointer or reference to the double must not be kept
    // from one test to the next.
    std::unique_ptr<ServiceDouble> service;

    // Every section answers its content of `version`; the heartbeat answers that presence too.
    void serveSections(int version)
    {
        // Tests call this first and then script single paths again. The later answer takes the
        // place of the earlier one, so calling this afterwards would undo a test's own answers.
        for (const QString &key : sectionKeys)
            service->on("GET", sectionPath(key), ServiceDouble::Reply::json(200, sectionBody(key, version)));
        // The answer to a heartbeat replaces the held presence, just as a load does. If the two
        // disagreed, the presence held after signing in would not be the one this version stands
        // for.
        service->on("POST", heartbeatPath, ServiceDouble::Reply::json(200, sectionBody("presence", version)));
    }

    // The default body signs in user 42 with tenant "acme" and no preferred extension. Tests of a
    // missing tenant or of an extension pass their own.
    void serveLogin(const QJsonObject &body = signInBody())
    {
        service->on("POST", "/api/mobile/v1/auth/login", ServiceDouble::Reply::json(200, body));
    }

    // The section loads the double received, as sent.
    QList<QByteArray> sectionTargets() const
    {
        // Both conditions count: a new contact is a POST to the very path its section is loaded
        // from, and the heartbeat and login paths belong to no section.
        QList<QByteArray> targets;
        for (const ServiceDouble::Request &request : service->requests()) {
            if (request.method == "GET" && !keyOf(request.path()).isEmpty())
                targets << request.target;
        }
        return targets;
    }

    // Only an exact path matches, so that of a single contact, such as "/api/personal-contacts/7",
    // gives an empty key and is not taken for a section load.
    static QString keyOf(const QByteArray &path)
    {
        for (const QString &key : sectionKeys) {
            if (sectionPath(key) == path)
                return key;
        }
        return QString();
    }

    // Signs in with these personal contacts (the other sections at version 0), then forgets the
    // requests so far.
    void signInWithContacts(Rig &rig, const QJsonArray &contacts)
    {
        // The contacts are scripted after serveSections(), which would otherwise put its own list
        // back. Clearing the requests at the end lets a test expect exactly the ones it causes.
        serveSections(0);
        service->on("GET", contactsPath, ServiceDouble::Reply::json(200, listBody("contacts", contacts)));
        serveLogin();
        rig.signIn();
        service->clearRequests();
    }

    // Counts since the last clearRequests(). Signing in sends one heartbeat of its own unless the
    // device is locally offline or the user has no tenant.
    int heartbeats() const { return int(service->requests("POST", heartbeatPath).size()); }

private slots:
    // Runs once, before the first test, so no test sees the defaults or data of the user running
    // it. The locale set here holds for the whole run, and a test that changes it has to put it
    // back.
    void initTestCase()
    {
        test::isolateUserDefaults();
        test::isolateDataHome();
        // Names are ordered as a Portuguese system orders them.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
    }

    // A fresh double for each test: no scripted answer outlives its test.
    void init()
    {
        // Qt Test calls init() for every row of a data-driven test as well, so rows do not share
        // answers or recorded requests either.
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }

    // Runs after each row even when a check failed, so the next init() starts without an old
    // double.
    void cleanup() { service.reset(); }

    // ---- Refresh

    // The five loads leave together; a refresh asked for meanwhile sends nothing.
    void oneRefreshSendsTheFiveLoadsTogether()
    {
        // The test first signs in at version 0, then delays version 1, so the content held tells
        // whether the answers have been applied yet.
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        QCOMPARE(sectionTargets().size(), 5);
        service->clearRequests();

        // Loads one after another would need four of these delays before the fifth is sent.
        for (const QString &key : sectionKeys)
            service->on("GET", sectionPath(key), ServiceDouble::Reply::json(200, sectionBody(key, 1)).after(3s));
        // Created after signing in, so that the changes made by the refresh at sign-in are not
        // counted.
        QSignalSpy refreshing(rig.store.get(), &AppStore::refreshingChanged);
        // A QCoro task starts running when it is called, up to its first suspension. That is why
        // refreshing() can be checked on the next line, before the event loop has turned.
        QCoro::Task<void> running = rig.store->refresh();
        QVERIFY(rig.store->refreshing());
        // The limit is shorter than the 3 s an answer takes. Loads sent one by one would show a
        // single request by then, so seeing five proves that none waits for another.
        QVERIFY2(service->waitForRequests(5, 2500ms), qPrintable(QString::number(service->requests().size())));
        // All five are out but none is answered, so the list is still the one from sign-in.
        QCOMPARE(contactNames(*rig.store), QStringList{"Ana"});

        // This call ends at once because a refresh is already running. The total of five requests
        // checked below shows that it added none.
        QVERIFY(test::run(rig.store->refresh()).done);
        QVERIFY(test::waitUntil([&] { return !rig.store->refreshing(); }, 10s));
        QList<QByteArray> sent = sectionTargets();
        // Loads that overlap may arrive in another order than they were started in, so both lists
        // are sorted before they are compared.
        std::sort(sent.begin(), sent.end());
        QList<QByteArray> expected = refreshTargets;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(sent, expected);
        QCOMPARE(service->requests().size(), 5);
        // One change to true and one back to false. The refresh that was turned away must not
        // toggle the flag.
        QCOMPARE(refreshing.size(), 2);
        QCOMPARE(contactNames(*rig.store), (QStringList{"Ana", "Bruno"}));
        QCOMPARE(rig.store->presence()->manualState, QStringLiteral("ausente"));
        QCOMPARE(tagNames(*rig.store), (QStringList{"Loja", "Armazém"}));
        QVERIFY(rig.store->sectionErrors().isEmpty());
    }

    void refreshWithoutASignedInTenantSendsNothing_data()
    {
        // Both rows script a user without a tenant, but only the second signs in. The first thus
        // covers the missing session and the second the missing tenant.
        QTest::addColumn<bool>("signIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in without a tenant") << true;
    }

    void refreshWithoutASignedInTenantSendsNothing()
    {
        QFETCH(bool, signIn);
        Rig rig;
        serveSections(0);
        serveLogin(signInBody(false));
        if (signIn)
            rig.signIn();
        // The flag must not even flicker: the refresh has to be turned down before it counts as
        // running.
        QSignalSpy refreshing(rig.store.get(), &AppStore::refreshingChanged);
        QVERIFY(test::run(rig.store->refresh()).done);
        QVERIFY(test::run(rig.store->sendPresenceHeartbeat()).done);
        // A request that should not exist cannot be waited for, so the event loop gets 100 ms in
        // which one would show up.
        QTest::qWait(100);
        QVERIFY(sectionTargets().isEmpty());
        QCOMPARE(heartbeats(), 0);
        QCOMPARE(refreshing.size(), 0);
        QVERIFY(rig.store->contacts().empty());
    }

    // One section fails: only its error, its old content kept, the others applied; a later
    // equal content of it is not assigned again but clears the error.
    void aFailedSectionKeepsItsContentAlone_data()
    {
        // One row per section, so each one fails alone once while the other four succeed.
        QTest::addColumn<QString>("key");
        for (const QString &key : sectionKeys)
            QTest::newRow(qPrintable(key)) << key;
    }

    void aFailedSectionKeepsItsContentAlone()
    {
        QFETCH(QString, key);
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        QVERIFY(rig.store->sectionErrors().isEmpty());
        // make_tuple copies the values, so this stays a picture of the content at sign-in while
        // the store moves on.
        const auto before = std::make_tuple(rig.store->contacts(), rig.store->directory(), rig.store->history(),
                                            rig.store->presence(), rig.store->tags());

        serveSections(1);
        // Scripted after serveSections(1), so only this section fails and the others bring new
        // content.
        service->on("GET", sectionPath(key), ServiceDouble::Reply::json(500, {{"message", "Secção indisponível."}}));
        QVERIFY(test::run(rig.store->refresh()).done);
        QCOMPARE(rig.store->sectionErrors(), (QMap<QString, QString>{{key, "Secção indisponível."}}));
        // A list at version 0 has one item and at version 1 two. When "tags" fails, for instance,
        // contacts, directory and history have two, tags stay at one and the presence is
        // "ausente".
        QCOMPARE(rig.store->contacts().size(), size_t(key == "contacts" ? 1 : 2));
        QCOMPARE(rig.store->directory().size(), size_t(key == "directory" ? 1 : 2));
        QCOMPARE(rig.store->history().size(), size_t(key == "history" ? 1 : 2));
        QCOMPARE(rig.store->tags().size(), size_t(key == "tags" ? 1 : 2));
        QCOMPARE(rig.store->presence()->manualState, QString(key == "presence" ? "disponivel" : "ausente"));
        if (key == "contacts")
            QCOMPARE(rig.store->contacts(), std::get<0>(before));
        if (key == "directory")
            QCOMPARE(rig.store->directory(), std::get<1>(before));

        // The failed section's content, unchanged since sign-in, comes back.
        const QByteArray signal = "2" + key.toLatin1() + "Changed()";
        // The signal is chosen at run time by its string, such as "2contactsChanged()". The
        // leading 2 is what Qt's SIGNAL() macro puts before a signature, and connecting by string
        // needs it.
        QSignalSpy notified(rig.store.get(), signal.constData());
        QSignalSpy errors(rig.store.get(), &AppStore::sectionErrorsChanged);
        // Only this section goes back to version 0, the content the store kept through the
        // failure. The others still answer version 1, which they already hold.
        service->on("GET", sectionPath(key), ServiceDouble::Reply::json(200, sectionBody(key, 0)));
        QVERIFY(test::run(rig.store->refresh()).done);
        // Equal content must not raise the section's signal, or views would update for nothing.
        // The error still has to go, with one change of its own.
        QCOMPARE(notified.size(), 0);
        QCOMPARE(errors.size(), 1);
        QVERIFY(rig.store->sectionErrors().isEmpty());
    }

    // A session change while the loads are out: nothing of them is applied.
    void aSessionChangeDropsTheWholeRefresh()
    {
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        // The delay keeps all five answers out until the session has ended.
        for (const QString &key : sectionKeys)
            service->on("GET", sectionPath(key), ServiceDouble::Reply::json(200, sectionBody(key, 1)).after(1s));
        // One of the late answers is a failure, so the test also shows that an error of the old
        // session is not recorded.
        service->on("GET", directoryPath, ServiceDouble::Reply::json(500, {{"message", "falhou"}}).after(1s));
        service->clearRequests();
        QCoro::Task<void> running = rig.store->refresh();
        // The session may end only after all five loads have left. Ending it earlier would test a
        // refresh that never started.
        QVERIFY(service->waitForRequests(5));
        // Posting the notification directly ends the session at a chosen moment, between the
        // requests and their answers.
        NotificationCenter::defaultCenter().post(QString::fromLatin1(api::MobileAPI::sessionExpiredNotification));
        QVERIFY(test::waitUntil([&] { return rig.store->phase() == AppStore::Phase::signedOut; }));
        // The refresh must still finish and lower its flag although its results are dropped. A
        // flag left up would block later refreshes.
        QVERIFY(test::waitUntil([&] { return !rig.store->refreshing(); }, 10s));
        QTest::qWait(100);
        // Empty lists show two things: signing out cleared the version 0 content, and the late
        // version 1 answers did not fill it again.
        QVERIFY(rig.store->contacts().empty() && rig.store->directory().empty() && rig.store->history().empty() &&
                rig.store->tags().empty());
        QVERIFY(!rig.store->presence());
        QVERIFY(rig.store->sectionErrors().isEmpty());
    }

    // ---- Ordering

    void contactsAndDirectoryAreHeldByName_data()
    {
        QTest::addColumn<QStringList>("served");
        QTest::addColumn<QList<qint64>>("held");  // ids: the position served, from 1
        // The order is ana, Bruno, Contacto 9, Contacto 10, hence the ids 2, 4, 3, 1. Compared
        // character by character, "10" would come before "9", and with case counted "ana" would
        // come last.
        QTest::newRow("digit runs by value, case ignored")
            << QStringList{"Contacto 10", "ana", "Contacto 9", "Bruno"} << QList<qint64>{2, 4, 3, 1};
        // Together with the next row this rules out a tie-break by case: "ana" stays before "Ana"
        // here, and "Ana" before "ana" there, purely by the order served.
        QTest::newRow("equal names keep the service's order") << QStringList{"ana", "Ana", "Zé"} << QList<qint64>{1, 2, 3};
        QTest::newRow("equal names keep the service's order, other way")
            << QStringList{"Zé", "Ana", "ana"} << QList<qint64>{2, 3, 1};
        // Long enough for a sort that is not stable to move equal names.
        QStringList many;
        // Collects the ids of "ana" and "Ana" in the order served. The ids of "Bruno" go to a list
        // of their own, since that name sorts after them.
        QList<qint64> manyHeld;
        QList<qint64> brunos;
        // The names run Bruno, ana, Ana, Bruno, Ana, ana and so on. Ids 1, 4, 7 up to 40 are
        // Brunos, so the expected order is 2, 3, 5, 6 up to 39, followed by the Brunos.
        for (int i = 0; i < 40; ++i) {
            many << (i % 3 == 0 ? "Bruno" : i % 2 ? "ana" : "Ana");
            (i % 3 == 0 ? brunos : manyHeld) << i + 1;
        }
        QTest::newRow("many equal names") << many << manyHeld + brunos;
        // The accent does not push the name to the end: Eduardo, Élia, Elsa compares É as an E,
        // then d before l and i before s. By code point É would come after both plain names.
        QTest::newRow("accented after plain") << QStringList{"Élia", "Eduardo", "Elsa"} << QList<qint64>{2, 1, 3};
    }

    void contactsAndDirectoryAreHeldByName()
    {
        QFETCH(QStringList, served);
        QFETCH(QList<qint64>, held);
        QJsonArray contacts;
        QJsonArray users;
        // The id is the position served, from 1, and the numbers and extensions rise with it. An
        // item can therefore be traced to its place in the answer however the store orders it.
        for (qsizetype i = 0; i < served.size(); ++i) {
            contacts.append(contactJson(i + 1, served[i], QString::number(911000000 + i)));
            users.append(userJson(i + 1, served[i], QString::number(300 + i)));
        }
        Rig rig;
        serveSections(0);
        service->on("GET", contactsPath, ServiceDouble::Reply::json(200, listBody("contacts", contacts)));
        service->on("GET", directoryPath, ServiceDouble::Reply::json(200, listBody("users", users)));
        serveLogin();
        rig.signIn();
        QCOMPARE(contactIds(*rig.store), held);
        QCOMPARE(directoryIds(*rig.store), held);
        // The indexes follow the lists.
        QCOMPARE(rig.store->extensionNames().value("300"), served[0]);
        QVERIFY(rig.store->contactNames().entry("911000000"));
    }

    // Under the C locale too, digit runs count by value and case is ignored.
    void theCLocaleOrdersNamesAsWell()
    {
        // Sorts through sortedContacts() directly, with no store or service, because only the
        // comparison depends on the locale.
        QLocale::setDefault(QLocale::c());
        std::vector<api::PersonalContact> served;
        // The size is read before the contact is added, so the ids run from 1 to 5 in the order of
        // these names.
        for (const QString &name : QStringList{"Contacto 10", "ana", "Contacto 9", "Bruno", "Ana"})
            served.push_back(api::PersonalContact{qint64(served.size() + 1), name, "911111111", std::nullopt, false});
        const std::vector<api::PersonalContact> held = sortedContacts(served);
        // Put back before the check, because a failing QCOMPARE returns from the test and would
        // leave the C locale to the tests after it.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Portugal));
        QList<qint64> ids;
        for (const api::PersonalContact &c : held)
            ids << c.id;
        // That is ana, Ana, Bruno, Contacto 9, Contacto 10: "ana" was served before "Ana", and the
        // equal names keep that order.
        QCOMPARE(ids, (QList<qint64>{2, 5, 4, 3, 1}));
    }

    // Newest first, one item per call (the newest), an unreadable time last; tags as sent.
    void historyIsNewestFirstOncePerCall()
    {
        Rig rig;
        serveSections(0);
        // h1 and h2 share call "c1", and h2 is an hour newer, so only h2 stays. Its time also
        // carries fractions of a second, which must be readable. h4 comes twice without a
        // canonical id, so its own id has to identify the call. h3 has no readable time and goes
        // last, though it was served second.
        service->on("GET", historyPath,
                    ServiceDouble::Reply::json(
                        200, listBody("recents", QJsonArray{historyJson("h1", "2026-12-30T10:00:00Z", "c1"),
                                                            historyJson("h3", "not a time"),
                                                            historyJson("h2", "2026-12-30T11:00:00.250Z", "c1"),
                                                            historyJson("h4", "2026-12-30T09:00:00Z"),
                                                            historyJson("h4", "2026-12-30T08:00:00Z"),
                                                            historyJson("h5", "2026-12-29T08:00:00Z", "c5")})));
        service->on("GET", tagsPath,
                    ServiceDouble::Reply::json(200, listBody("tags", QJsonArray{tagJson("Zeta", "210000001"),
                                                                                tagJson("Alfa", "210000002")})));
        serveLogin();
        rig.signIn();
        QCOMPARE(historyIds(*rig.store), (QStringList{"h2", "h4", "h5", "h3"}));
        // The ids alone cannot tell which h4 was kept. The time shows that it is the 09:00 one and
        // not the 08:00 one.
        QCOMPARE(rig.store->history()[1].whenIso, QStringLiteral("2026-12-30T09:00:00Z"));
        QCOMPARE(tagNames(*rig.store), (QStringList{"Zeta", "Alfa"}));
    }

    // ---- Presence

    void theServicesPresenceAndTheDesiredOne_data()
    {
        // In test mode the desired presence is still set in memory, but nothing is written to the
        // defaults. Locally offline, the desired presence is "offline" although the service says
        // "disponivel".
        QTest::addColumn<bool>("uiTesting");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("desired");
        QTest::addColumn<QString>("stored");  // empty: nothing written
        QTest::newRow("online") << false << false << "disponivel" << "disponivel";
        QTest::newRow("locally offline") << false << true << "offline" << "offline";
        QTest::newRow("test mode") << true << false << "disponivel" << "";
    }

    void theServicesPresenceAndTheDesiredOne()
    {
        QFETCH(bool, uiTesting);
        QFETCH(bool, offline);
        QFETCH(QString, desired);
        QFETCH(QString, stored);
        Rig rig(uiTesting);
        // "dev-1" is the device id the sign-in answer gives. The flag is set before signing in, so
        // the store finds the device offline from the start.
        if (offline)
            rig.availability.setOffline(true, QStringLiteral("dev-1"));
        serveSections(0);
        // The load and the heartbeat answer alike, so the expected presence is the same whether or
        // not a heartbeat is sent: the offline row sends none.
        service->on("GET", presencePath, ServiceDouble::Reply::json(200, presenceBody("disponivel", "em_chamada")));
        service->on("POST", heartbeatPath, ServiceDouble::Reply::json(200, presenceBody("disponivel", "em_chamada")));
        serveLogin();
        rig.signIn();
        QCOMPARE(rig.store->locallyOffline(), offline);
        QCOMPARE(rig.store->presence(), std::optional<api::AgentPresence>(api::AgentPresence{"disponivel", "em_chamada"}));
        // The effective state "em_chamada" must not leak in here: it describes the moment, while
        // the desired presence is what the agent chose.
        QCOMPARE(rig.store->desiredPresence(), std::optional<QString>(desired));
        // The key ends in the user's id and the tenant's id, 42 and 7, so the choices of different
        // users or tenants do not overwrite each other.
        QCOMPARE(rig.store->desiredPresenceKey(), QStringLiteral("velmora.native.presence.42.7"));
        QCOMPARE(rig.defaults->stringValue("velmora.native.presence.42.7").value_or(QString()), stored);
    }

    // ---- Heartbeat

    void theHeartbeatNamesTheTenantAndThePreferredExtension_data()
    {
        // The tenant goes by its slug, not its id 7. Without a preferred extension the
        // "extensionId" key is missing altogether, which comparing the exact bytes verifies.
        QTest::addColumn<QJsonObject>("login");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no preferred extension") << signInBody() << QByteArray(R"({"tenant":"acme"})");
        QTest::newRow("preferred extension") << signInBody(true, 42) << QByteArray(R"({"extensionId":"42","tenant":"acme"})");
    }

    void theHeartbeatNamesTheTenantAndThePreferredExtension()
    {
        QFETCH(QJsonObject, login);
        QFETCH(QByteArray, body);
        Rig rig;
        serveSections(0);
        // Differs on purpose from the "disponivel" that the presence load answers, so the checks
        // at the end can tell that the held presence came from the heartbeat.
        service->on("POST", heartbeatPath, ServiceDouble::Reply::json(200, presenceBody("ocupado", "ocupado")));
        serveLogin(login);
        rig.signIn();
        const auto sent = service->requests("POST", heartbeatPath);
        // Exactly one: signing in sends the heartbeat by itself, without a call from the test.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().target, heartbeatPath);
        QCOMPARE(compact(sent.first().json()), body);
        QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer access-1"));
        QCOMPARE(rig.store->presence(), std::optional<api::AgentPresence>(api::AgentPresence{"ocupado", "ocupado"}));
        QCOMPARE(rig.store->desiredPresence(), std::optional<QString>("ocupado"));
    }

    void theHeartbeatIsSilent_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("locally offline") << "offline";
        QTest::newRow("in the background") << "background";
        QTest::newRow("signed out") << "signed-out";
    }

    void theHeartbeatIsSilent()
    {
        QFETCH(QString, when);
        Rig rig;
        serveSections(0);
        serveLogin();
        // Set before signing in, so that even the heartbeat of the sign-in is held back, which the
        // zero checked below confirms.
        if (when == "offline")
            rig.availability.setOffline(true, QStringLiteral("dev-1"));
        if (when != "signed-out") {
            rig.signIn();
            // The sign-in runs in the foreground and may send its heartbeat. Only the one asked
            // for after this must stay away, so the requests are cleared in between.
            if (when == "background")
                rig.store->setForeground(false);
            else
                QCOMPARE(heartbeats(), 0);
        }
        service->clearRequests();
        // The call still ends normally: a heartbeat that is not due is skipped, not reported as a
        // failure.
        QVERIFY(test::run(rig.store->sendPresenceHeartbeat()).done);
        QTest::qWait(100);
        QCOMPARE(heartbeats(), 0);
    }

    void aFailedHeartbeatShowsUntilOneSucceeds()
    {
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        // once() answers a single request, after which the success scripted by serveSections()
        // applies again. The second heartbeat below relies on that.
        service->once("POST", heartbeatPath, ServiceDouble::Reply::json(500, {{"message", "Presença indisponível."}}));
        QVERIFY(test::run(rig.store->sendPresenceHeartbeat()).done);
        QCOMPARE(rig.store->sectionErrors(), (QMap<QString, QString>{{"presence", "Presença indisponível."}}));
        // A failed heartbeat records its error but leaves the presence from sign-in in place.
        QCOMPARE(rig.store->presence(), std::optional<api::AgentPresence>(api::AgentPresence{"disponivel", "disponivel"}));
        QVERIFY(test::run(rig.store->sendPresenceHeartbeat()).done);
        QVERIFY(rig.store->sectionErrors().isEmpty());
    }

    // A presence change that starts (or runs) while a heartbeat or refresh is out keeps the
    // presence it set; the "presence" error goes all the same.
    void aPresenceChangeMeanwhileWins_data()
    {
        // The two ways need different evidence. A change still running is known by its flag, while
        // one that has already ended shows only in a revision that moved.
        QTest::addColumn<bool>("heartbeat");  // else a refresh
        QTest::addColumn<bool>("inFlight");   // running from before it; else one began and ended meanwhile
        QTest::newRow("heartbeat, change in flight") << true << true;
        QTest::newRow("heartbeat, change meanwhile") << true << false;
        QTest::newRow("refresh, change in flight") << false << true;
        QTest::newRow("refresh, change meanwhile") << false << false;
    }

    void aPresenceChangeMeanwhileWins()
    {
        QFETCH(bool, heartbeat);
        QFETCH(bool, inFlight);
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        // Planted so the test can see it cleared: the request succeeded, even if its presence is
        // not applied.
        rig.store->setSectionError(QStringLiteral("falhou"), QStringLiteral("presence"));
        const QByteArray method = heartbeat ? "POST" : "GET";
        const QByteArray path = heartbeat ? heartbeatPath : presencePath;
        // The answer brings "ausente", which must not be applied. The delay leaves time to start
        // and end a change while the request is out.
        service->on(method, path, ServiceDouble::Reply::json(200, presenceBody("ausente", "ausente")).after(500ms));
        service->clearRequests();
        if (inFlight) {
            // The revision moves before the request starts and not again afterwards, so comparing
            // revisions alone would miss this change. Only the flag gives it away.
            AppStoreProbe::bumpPresenceRevision(*rig.store);
            AppStoreProbe::setChangingPresence(*rig.store, true);
        }
        QCoro::Task<void> running = heartbeat ? rig.store->sendPresenceHeartbeat() : rig.store->refresh();
        // The request has to be out before the revision moves below. Otherwise the store would
        // start from the new revision and see no change.
        QVERIFY(test::waitUntil([&] { return service->requests(method, path).size() == 1; }));
        if (!inFlight) {
            // One step for the beginning of the change and one for its end. The flag is down again
            // when the answer arrives, so only the revision tells.
            AppStoreProbe::bumpPresenceRevision(*rig.store);
            AppStoreProbe::bumpPresenceRevision(*rig.store);
        }
        QVERIFY(test::run(std::move(running)).done);
        // Still the values from sign-in, because the probes move only the revision and the flag
        // and set no presence themselves.
        QCOMPARE(rig.store->presence(), std::optional<api::AgentPresence>(api::AgentPresence{"disponivel", "disponivel"}));
        QCOMPARE(rig.store->desiredPresence(), std::optional<QString>("disponivel"));
        QVERIFY(rig.store->sectionErrors().isEmpty());
        AppStoreProbe::setChangingPresence(*rig.store, false);
    }

    void aRegistrationNotificationSendsOneHeartbeat()
    {
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        service->clearRequests();
        NotificationCenter::defaultCenter().post(QStringLiteral("velmora.app.registrationChanged"));
        QVERIFY(test::waitUntil([&] { return heartbeats() == 1; }));
        // The first heartbeat has already been seen, so this waits for a second one, or for
        // section loads, that should not come.
        QTest::qWait(200);
        QCOMPARE(heartbeats(), 1);
        QVERIFY(sectionTargets().isEmpty());
    }

    // A change of the phone's calls: a heartbeat each time, the sections only once none is left.
    void aChangeOfTheCallsSendsAHeartbeatAndRefreshesWhenNoneIsLeft()
    {
        Rig rig;
        serveSections(0);
        serveLogin();
        rig.signIn();
        service->clearRequests();

        // The phone learns of the call only when refresh() makes it read the driver's list.
        // Setting the list alone changes nothing for the store.
        rig.driver->callList = {phone::test::makeCall("c1", "active")};
        rig.phone->refresh();
        QVERIFY(test::waitUntil([&] { return heartbeats() == 1; }));
        // Gives loads wrongly started by the new call time to reach the double.
        QTest::qWait(200);
        QVERIFY(sectionTargets().isEmpty());

        // Served before the call ends, so the refresh it causes brings two contacts and can be
        // told from the one at sign-in.
        serveSections(1);
        rig.driver->callList.clear();
        rig.phone->refresh();
        // This wait covers only the sending. The next one covers the answers, as the loads arrive
        // at the double before their content is applied.
        QVERIFY(test::waitUntil([&] { return heartbeats() == 2 && sectionTargets().size() == 5; }));
        QVERIFY(test::waitUntil([&] { return !rig.store->refreshing() && rig.store->contacts().size() == 2; }));
    }

    // ---- Personal contacts

    void savingANewContactSendsWhatWasMeant()
    {
        Rig rig;
        signInWithContacts(rig, QJsonArray{contactJson(1, "Ana", "911111111"), contactJson(2, "Zé", "933333333")});
        // The held contact comes from this answer, with the id 7 that the service assigned.
        service->on("POST", contactsPath,
                    ServiceDouble::Reply::json(201, {{"contact", contactJson(7, "Rui Sá", "912345678")}}));
        // No id means a new contact, sent as a POST. The name loses its outer spaces and the
        // number its inner ones, so "912 345 678" goes out as "912345678".
        const auto outcome = test::run(rig.store->saveContact(std::nullopt, QStringLiteral("  Rui Sá  "),
                                                              QStringLiteral("912 345 678"), false));
        QVERIFY2(outcome.done, test::describe(outcome.failure).constData());
        const auto sent = service->requests();
        // Just the save: the list is updated from the answer, with no reload of the section.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("POST"));
        QCOMPARE(sent.first().target, contactsPath);
        QCOMPARE(sent.first().json(), (QJsonObject{{"tenant", "acme"}, {"name", "Rui Sá"}, {"number", "912345678"},
                                                   {"favorite", false}}));
        // The new contact takes its place by name between the two held ones instead of being added
        // at the end, and the index of names has to know it too.
        QCOMPARE(contactNames(*rig.store), (QStringList{"Ana", "Rui Sá", "Zé"}));
        QCOMPARE(rig.store->contactNames().entry("912345678")->name, QStringLiteral("Rui Sá"));
    }

    void changingAContactReplacesItInOrder()
    {
        Rig rig;
        signInWithContacts(rig, QJsonArray{contactJson(1, "Ana", "911111111"), contactJson(7, "Rui Sá", "912345678"),
                                           contactJson(2, "Zé", "933333333")});

        // An answer equal to what is held assigns nothing.
        service->once("PATCH", contactsPath + "/7",
                      ServiceDouble::Reply::json(200, {{"contact", contactJson(7, "Rui Sá", "912345678")}}));
        QSignalSpy changed(rig.store.get(), &AppStore::contactsChanged);
        // The request is sent even though nothing differs. The store compares the answer, not the
        // input, with what it holds.
        QVERIFY(test::run(rig.store->saveContact(7, "Rui Sá", "912345678", false)).done);
        QCOMPARE(changed.size(), 0);

        service->once("PATCH", contactsPath + "/7",
                      ServiceDouble::Reply::json(200, {{"contact", contactJson(7, "Abel", "912345678", true)}}));
        QVERIFY(test::run(rig.store->saveContact(7, "Abel", "912345678", true)).done);
        const auto sent = service->requests("PATCH", contactsPath + "/7");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().target, contactsPath + "/7");
        QCOMPARE(sent.last().json(), (QJsonObject{{"tenant", "acme"}, {"name", "Abel"}, {"number", "912345678"},
                                                  {"favorite", true}}));
        // Renamed to "Abel", contact 7 moves from second place to first. It keeps its id, so it
        // replaces the old entry and adds none.
        QCOMPARE(contactIds(*rig.store), (QList<qint64>{7, 1, 2}));
        QCOMPARE(contactNames(*rig.store), (QStringList{"Abel", "Ana", "Zé"}));
        // The first save raised no signal and the second exactly one, so replacing and reordering
        // count as a single change.
        QCOMPARE(changed.size(), 1);
    }

    void aContactThatCannotBeSavedSendsNothing_data()
    {
        QTest::addColumn<bool>("tenant");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("failure");
        // Taken from the store, so these rows do not repeat its wording. The row without a tenant
        // expects a different message.
        const QString invalid = AppStore::contactValidationText();
        QTest::newRow("letters only") << true << "Rui" << "abc" << invalid;
        // Consists only of white space, line break included, so nothing is left after trimming.
        QTest::newRow("blank name") << true << " \n " << "912345678" << invalid;
        QTest::newRow("32 digits") << true << "Rui" << QString(32, QLatin1Char('9')) << invalid;
        // A plus sign passes as part of a number only when digits follow it.
        QTest::newRow("plus alone") << true << "Rui" << "+" << invalid;
        QTest::newRow("no tenant") << false << "Rui" << "912345678" << "A sessão expirou. Entra novamente.";
    }

    void aContactThatCannotBeSavedSendsNothing()
    {
        QFETCH(bool, tenant);
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QString, failure);
        Rig rig;
        serveSections(0);
        serveLogin(signInBody(tenant));
        // Signing in succeeds in the row without a tenant too, so it is the save that must refuse
        // there.
        rig.signIn();
        service->clearRequests();
        const auto outcome = test::run(rig.store->saveContact(std::nullopt, name, number, false));
        const std::optional<api::APIError> error = test::apiErrorIn(outcome.failure);
        // Checked before the arrows below: the optional is empty if the save succeeded or failed
        // with another kind of error.
        QVERIFY2(error, test::describe(outcome.failure).constData());
        // Input that is not valid carries its own message, while a missing tenant counts as
        // unauthorized, like a session that has ended.
        QCOMPARE(error->kind(), tenant ? api::APIError::Case::message : api::APIError::Case::unauthorized);
        QCOMPARE(error->localizedDescription(), failure);
        QTest::qWait(50);
        QVERIFY(service->requests().isEmpty());
        // Deleting without a tenant is refused the same way.
        if (!tenant) {
            // Calls removeContact(), which passes its failure on to the caller. deleteContact()
            // would turn it into false and a shown error.
            const auto removed = test::run(rig.store->removeContact(api::PersonalContact{7, "Rui", "912345678", std::nullopt, false}));
            QCOMPARE(test::apiErrorIn(removed.failure), std::optional<api::APIError>(api::APIError::unauthorized()));
        }
    }

    void deletingAContactRemovesIt()
    {
        Rig rig;
        signInWithContacts(rig, QJsonArray{contactJson(1, "Ana", "911111111"), contactJson(7, "Rui Sá", "912345678")});
        service->on("DELETE", contactsPath + "/7", ServiceDouble::Reply::raw(204));
        // An error left by an earlier action has to disappear when this one succeeds, which is
        // checked below.
        AppStoreProbe::setError(*rig.store, QStringLiteral("old"));
        // A copy, since the deletion changes the list that a reference would point into.
        const api::PersonalContact rui = rig.store->contacts()[1];
        const auto outcome = test::run(rig.store->deleteContact(rui));
        QCOMPARE(outcome.value, std::optional<bool>(true));
        const auto sent = service->requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("DELETE"));
        // A deletion names the tenant in the query, whereas saving a contact names it in the JSON
        // body.
        QCOMPARE(sent.first().target, contactsPath + "/7?tenant=acme");
        QCOMPARE(contactNames(*rig.store), QStringList{"Ana"});
        // The index must forget the number together with the contact, or calls would still show
        // the deleted name.
        QVERIFY(!rig.store->contactNames().entry("912345678"));
        QVERIFY(!rig.store->error());
        QVERIFY(!rig.store->working());
    }

    // The wrapper: one action at a time, the service's message on failure, and nothing shown for
    // a session that has changed meanwhile.
    void theDeleteActionsOutcomes_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<QString>("error");  // empty: none
        QTest::newRow("refused by the service") << "refused" << "Contacto em uso.";
        QTest::newRow("another action runs") << "busy" << "";
        QTest::newRow("the session changes meanwhile") << "session" << "";
    }

    void theDeleteActionsOutcomes()
    {
        QFETCH(QString, course);
        QFETCH(QString, error);
        Rig rig;
        signInWithContacts(rig, QJsonArray{contactJson(7, "Rui Sá", "912345678")});
        const api::PersonalContact rui = rig.store->contacts()[0];
        ServiceDouble::Reply refused = ServiceDouble::Reply::json(500, {{"message", "Contacto em uso."}});
        // The action returns false, and the service's own text becomes the shown error.
        if (course == "refused") {
            service->on("DELETE", contactsPath + "/7", refused);
            QCOMPARE(test::run(rig.store->deleteContact(rui)).value, std::optional<bool>(false));
        } else if (course == "busy") {
            service->on("DELETE", contactsPath + "/7", refused.after(500ms));
            // Kept unfinished while the second deletion is tried. working() is already true after
            // the call, which is what turns the second one away.
            QCoro::Task<bool> first = rig.store->deleteContact(rui);
            QVERIFY(rig.store->working());
            QCOMPARE(test::run(rig.store->deleteContact(rui)).value, std::optional<bool>(false));
            QVERIFY(test::waitUntil([&] { return !rig.store->working(); }));
            // The second deletion returned false without sending anything, so only the request of
            // the first was recorded.
            QCOMPARE(service->requests().size(), 1);
            // The first deletion has by now failed with the service's message. It is cleared
            // because the row is about the action that was turned away.
            AppStoreProbe::setError(*rig.store, std::nullopt);
        } else {
            service->on("DELETE", contactsPath + "/7", refused.after(500ms));
            QCoro::Task<bool> first = rig.store->deleteContact(rui);
            // The deletion has to reach the service before the session changes, so that its
            // refusal arrives under the new one.
            QVERIFY(service->waitForRequests(1));
            const api::MobileContext context = *rig.store->context();
            // Applying even the same context counts as a change of session: the user and tenant
            // stay the same, yet the late refusal must not be shown.
            QCoro::Task<void> again = rig.store->applySession(context);
            // The new session must not be left busy because of an action that belonged to the old
            // one.
            QVERIFY(test::waitUntil([&] { return !rig.store->working(); }));
            QVERIFY(test::run(std::move(again)).done);
        }
        // errorView() gives an empty string when there is no error, which matches the rows that
        // expect none.
        QCOMPARE(rig.store->errorView(), error);
        QVERIFY(!rig.store->working());
        QCOMPARE(contactNames(*rig.store), QStringList{"Rui Sá"});
    }

    // A save or delete answered after the session changed leaves the new session's list alone.
    void aContactAnswerOfAnEndedSessionChangesNothing_data()
    {
        QTest::addColumn<bool>("save");  // else a delete
        QTest::newRow("save") << true;
        QTest::newRow("delete") << false;
    }

    void aContactAnswerOfAnEndedSessionChangesNothing()
    {
        QFETCH(bool, save);
        Rig rig;
        signInWithContacts(rig, QJsonArray{contactJson(1, "Ana", "911111111")});
        // Both answers wait 1 s, so the new session and its loads can be finished before either
        // arrives.
        service->on("POST", contactsPath,
                    ServiceDouble::Reply::json(201, {{"contact", contactJson(7, "Rui Sá", "912345678")}}).after(1s));
        service->on("DELETE", contactsPath + "/1", ServiceDouble::Reply::raw(204).after(1s));
        // Starts one of the two operations without waiting for it. The result is collected only
        // after the session has changed.
        QCoro::Task<void> operation = save ? rig.store->saveContact(std::nullopt, "Rui Sá", "912345678", false)
                                           : rig.store->removeContact(rig.store->contacts()[0]);
        QVERIFY(service->waitForRequests(1));
        // Copied out first, since applySession() replaces the store's context while it runs.
        const api::MobileContext context = *rig.store->context();
        QVERIFY(test::run(rig.store->applySession(context)).done);
        // The new session has loaded all five sections again, so the list checked below is its
        // own. The save or delete is not counted, being no GET.
        QCOMPARE(sectionTargets().size(), 5);
        // The operation ends without a failure: an answer that came too late is dropped quietly
        // and not reported to the caller.
        const auto outcome = test::run(std::move(operation));
        QVERIFY2(outcome.done, test::describe(outcome.failure).constData());
        // For the save, "Rui Sá" must not appear in the new list, and for the delete, "Ana" must
        // not vanish from it.
        QCOMPARE(contactNames(*rig.store), QStringList{"Ana"});
    }

    void theNameOfAnExtension()
    {
        Rig rig;
        serveSections(0);
        // The name is served with white space around it, so the expected "Carla Reis" shows that
        // names are trimmed.
        service->on("GET", directoryPath,
                    ServiceDouble::Reply::json(200, listBody("users", QJsonArray{userJson(10, "  Carla Reis \n", "201")})));
        service->on("GET", contactsPath,
                    ServiceDouble::Reply::json(200, listBody("contacts", QJsonArray{contactJson(1, "Rui", "912345678")})));
        serveLogin();
        rig.signIn();
        // The argument is trimmed as well: " 201 " and "201" with a line break both find extension
        // 201.
        QCOMPARE(rig.store->displayName(QStringLiteral(" 201 ")), std::optional<QString>("Carla Reis"));
        QCOMPARE(rig.store->displayName(QStringLiteral("201\n")), std::optional<QString>("Carla Reis"));
        // This number belongs to the personal contact "Rui", yet no name is returned: only
        // extensions from the directory count here, not contacts.
        QCOMPARE(rig.store->displayName(QStringLiteral("912345678")), std::optional<QString>());
        QCOMPARE(rig.store->displayName(QStringLiteral("202")), std::optional<QString>());
    }
};

// The class with Q_OBJECT is declared in a source file and not a header, so the code moc generates
// for it is included below, after the full definition.
VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStoreSections)
#include "tst_store_sections.moc"
