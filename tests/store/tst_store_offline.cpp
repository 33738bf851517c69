// Offline mode, the presence change, push-token sync, the extension change and sign-out of the
// state store: the real API client against the service double, the phone model over a scripted
// driver, a scripted push service (or the real one for the notification permission), in a
// private network.
#include "preparation_rig.h"

#include "api/models/api_error.h"
#include "push/push_invalidation_store.h"
#include "push/push_registration_error.h"
#include "push/push_service.h"
#include "storage/keychain_error.h"
#include "storage/session_vault.h"
#include "store/failure_text.h"

#include "support/keyring_fixture.h"
#include "support/notification_server_double.h"
#include "support/private_network.h"

#include <QJsonArray>
#include <QTest>

using namespace velmora;
using namespace velmora::store;
using namespace std::chrono_literals;
using test::PreparationRig;
using test::ServiceDouble;
using Reason = AppStore::Reason;

namespace {

const QByteArray kCredentials = "/api/mobile/v1/sip/credentials";
const QByteArray kMe = "/api/mobile/v1/auth/me";
const QByteArray kState = "/api/presence/me/state";
const QByteArray kHeartbeat = "/api/presence/me/heartbeat";
const QByteArray kPushTokens = "/api/mobile/v1/push-tokens";
const QByteArray kLogout = "/api/mobile/v1/auth/logout";
// Every failure that ends a running sync is compared as this text plus the failure's own text, so
// the trailing space is part of the expected value.
const QString syncPrefix = QStringLiteral("As chamadas em segundo plano ainda não estão prontas. ");
const QString invalidText = QStringLiteral("A resposta do serviço não é válida. Tenta novamente.");
const QString voipInvalidatedText =
    QStringLiteral("As chamadas em segundo plano não estão prontas: o token VoIP foi invalidado.");
const QString revocationPrefix =
    QStringLiteral("Sessão terminada neste Mac. Não foi possível confirmar a revogação no servidor: ");
const QString stopFailedPrefix =
    QStringLiteral("Não foi possível terminar a sessão enquanto o telefone ainda tem operações por concluir: ");

// Token ids: "<n>" stands for a UUID ending in n.
QString tokenId(int n)
{
    // The number is padded to twelve digits, so tokenId(7) ends in 000000000007 and tokenId(101)
    // in 000000000101. Because of the padding, text order equals number order, which the "ids
    // ascending" expectations rely on.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The environment defaults to "production", the same value tokenJson() and the echoing upload
// answer use, so a record and its answer agree unless a test changes one of them on purpose.
push::VelmoraPushTokenRecord record(const QString &purpose, const QString &value, const QString &environment = "production")
{
    return {{"provider", "apns"}, {"purpose", purpose}, {"value", value}, {"environment", environment}};
}

// Both states get the same value, so a test that reads manualState does not depend on how an
// effective state might differ from it.
QJsonObject presenceBody(const QString &manual)
{
    return {{"presence", QJsonObject{{"manualState", manual}, {"effectiveState", manual}}}};
}

QJsonObject tokenJson(const QString &id, const QString &purpose, const QString &provider = "apns",
                      bool invalidated = false)
{
    QJsonObject token{{"id", id}, {"provider", provider}, {"purpose", purpose}, {"environment", "production"}};
    // The key is written only for an invalidated token; a live token has no such key at all,
    // rather than a null one.
    if (invalidated)
        token.insert("invalidated_at", "2026-12-30T10:00:00Z");
    return token;
}

// meJson() with another device id and push tokens.
QJsonObject meWithDevice(const QString &deviceId, const QJsonArray &tokens = {})
{
    QJsonObject me = test::meJson();
    // toObject() returns a copy, so the changed device has to be put back into the result below;
    // without that step the new id and tokens would be lost.
    QJsonObject device = me["device"].toObject();
    device["id"] = deviceId;
    // An empty list leaves the device as meJson() built it instead of adding an empty
    // "push_tokens" array.
    if (!tokens.isEmpty())
        device["push_tokens"] = tokens;
    me["device"] = device;
    return me;
}

// A push service whose registration the test scripts: the records or failure of an enable, the
// failure of a disable, and either held until the test releases it.
class SyncPush final : public push::VelmoraPushManaging {
public:
    // The count rises before the completion is held or run, so a test can check that a
    // registration was asked for while its answer is still open. When not held, the completion
    // runs inside this call, before it returns.
    void enableRegistration(EnableCompletion completion) override
    {
        ++enables;
        if (holdEnable)
            heldEnables.push_back(std::move(completion));
        else
            completion(records, enableError);
    }
    // Works like enableRegistration(), but an immediate answer uses disableError, while a held one
    // gets the error passed to releaseDisables().
    void disableRegistration(DisableCompletion completion) override
    {
        ++disables;
        if (holdDisable)
            heldDisables.push_back(std::move(completion));
        else
            completion(disableError);
    }
    // The records are ignored: the test alone decides which purposes count as missing, whatever
    // the enable delivered.
    QStringList missingPurposes(const QList<push::VelmoraPushTokenRecord> &) const override { return missing; }
    void notificationPermission(PermissionCompletion completion) override { completion(permission); }

    void releaseEnables()
    {
        // The hold ends before any completion runs, and std::exchange empties the member first. A
        // completion may lead straight to another enable; that one is then answered at once and
        // does not grow the vector being looped over.
        holdEnable = false;
        for (EnableCompletion &c : std::exchange(heldEnables, {}))
            c(records, enableError);
    }
    // The error applies only to the completions held so far. A later disable is answered from
    // disableError, so a test can fail the held call and let the retry succeed without further
    // setup.
    void releaseDisables(std::exception_ptr error = nullptr)
    {
        holdDisable = false;
        for (DisableCompletion &c : std::exchange(heldDisables, {}))
            c(error);
    }

    QList<push::VelmoraPushTokenRecord> records;
    std::exception_ptr enableError;
    std::exception_ptr disableError;
    QStringList missing;
    QString permission = QStringLiteral("granted");
    bool holdEnable = false;
    bool holdDisable = false;
    std::vector<EnableCompletion> heldEnables;
    std::vector<DisableCompletion> heldDisables;
    int enables = 0;
    int disables = 0;
};

// `sync` and the base's pushService point to the same object; the first keeps the concrete type so
// that a test can script it and read its counters. The constructor sets the service and the sync
// flag, so both are in place before a test calls makeStore().
struct OfflineRig : PreparationRig {
    std::shared_ptr<SyncPush> sync = std::make_shared<SyncPush>();

    explicit OfflineRig(bool syncOn)
    {
        pushService = sync;
        pushSyncEnabled = syncOn;
    }
};

// Wraps the text as an API message error, so the tests can expect exactly this text, alone or
// after a prefix, wherever the store shows the failure.
std::exception_ptr failure(const QString &text)
{
    return std::make_exception_ptr(api::APIError::message(text));
}

}  // namespace

// The service double is new for each test row, while the private bus is started once and shared.
// Each test builds its own rig as a local, so the store is gone before cleanup() removes the
// service it talks to.
class TstStoreOffline : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;
    test::KeyringFixture bus;
    test::NotificationServerDouble notificationServer;

    // Counts what has arrived so far, so a check for zero means something only after the task has
    // finished or the test has waited.
    int count(const QByteArray &method, const QByteArray &path) const
    {
        return int(service->requests(method, path).size());
    }

    // The targets of the DELETE requests, in order, as token numbers or the raw text.
    QStringList deletes() const
    {
        QStringList ids;
        for (const ServiceDouble::Request &r : service->requests()) {
            // Only the last path segment is kept: "/api/mobile/v1/push-tokens/<id>" gives "<id>".
            // The order of arrival stays, since the tests check the order of deletion as well as
            // the set.
            if (r.method == "DELETE")
                ids << QString::fromLatin1(r.target).section('/', -1);
        }
        return ids;
    }

    // PUT push-tokens answered with the record's own fields and a new id (n from 100), or as
    // `mode` says: "otherPurpose", "otherEnvironment", "otherProvider", "badId".
    void answerUploads(const QString &mode = "echo")
    {
        // The counter is shared because the handler outlives this function. It rises with each
        // answered upload, so the first gets id 100, the second 101 and a later one 102, which
        // lets a test tell which upload a stored id came from.
        auto next = std::make_shared<int>(100);
        service->on("PUT", kPushTokens, [next, mode](const ServiceDouble::Request &r) {
            const QJsonObject body = r.json();
            QString purpose = body["purpose"].toString();
            QString environment = body["environment"].toString();
            QString provider = body["provider"].toString();
            QString id = tokenId((*next)++);
            // Each mode changes a single field and echoes the rest, so a rejected answer can be
            // traced to the one check that the mode aims at.
            if (mode == "otherPurpose")
                purpose = purpose == "voip" ? "notifications" : "voip";
            else if (mode == "otherEnvironment")
                environment = "sandbox";
            else if (mode == "otherProvider")
                provider = "fcm";
            else if (mode == "badId")
                id = "token-1";
            return ServiceDouble::Reply::json(
                200, {{"push_token", QJsonObject{{"id", id}, {"provider", provider}, {"purpose", purpose},
                                                 {"environment", environment}}}});
        });
    }

    // Flattens the store's ids for comparison: tokenId(101) under "voip" becomes "voip:101", and
    // the text id "zz-not-a-uuid" becomes "voip:uid".
    static QStringList serverIds(const AppStore &store)
    {
        QStringList ids;
        for (const auto &[purpose, set] : store.serverPushTokenIdsByPurpose()) {
            // A purpose with an empty set still gives an entry, "voip:", so the result differs
            // from one where the purpose is not in the map at all.
            if (set.empty())
                ids << purpose + ":";
            for (const QString &id : set)
                ids << purpose + ":" + id.right(3);
        }
        return ids;
    }

private slots:
    void initTestCase()
    {
        // User defaults and the data directory are redirected before any test creates a store, so
        // the markers the tests write do not end up in the user's own settings.
        test::isolateUserDefaults();
        test::isolateDataHome();
        QString error;
        QVERIFY2(bus.start(test::KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
    }

    // Qt Test calls this before each data row, not only before each function, so request counts
    // start from zero every time. The default heartbeat answer serves any heartbeat the store
    // sends by itself; a test that needs another one scripts it on top.
    void init()
    {
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
        service->on("POST", kHeartbeat, ServiceDouble::Reply::json(200, presenceBody("disponivel")));
    }

    void cleanup() { service.reset(); }

    // ---- Presence

    // Choosing "offline": the marker and the desired presence kept, the feed reset, push
    // registration off once per offline period, no heartbeat while offline.
    void offlineMarksTheDevice()
    {
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        rig.configure(*service, "registered");
        // Checked first because the test later expects the scope to be gone; without a foreground
        // scope here that later check would prove nothing.
        QVERIFY(rig.feed->foregroundScope());
        const qint64 generation = store.generation();

        QVERIFY(test::run(store.changePresence("offline")).done);
        // Going offline starts a new generation, so work begun under the old one can tell that it
        // is out of date.
        QCOMPARE(store.generation(), generation + 1);
        QVERIFY(store.locallyOffline());
        QCOMPARE(store.desiredPresence().value_or(QString()), QStringLiteral("offline"));
        QVERIFY(rig.defaults->boolValue("velmora.app.device-offline-v1.dev-1"));
        QCOMPARE(rig.defaults->stringValue("velmora.native.presence.42.7").value_or(QString()), QStringLiteral("offline"));
        QVERIFY(!rig.feed->foregroundScope());
        // Push registration is turned off even though token sync is off in this rig: the flag
        // governs the server tokens, not the local registration.
        QCOMPARE(rig.sync->disables, 1);
        QVERIFY(store.offlineServicesStopped());

        // The heartbeat call still completes normally while offline; it just sends nothing.
        QVERIFY(test::run(store.sendPresenceHeartbeat()).done);
        QCOMPARE(count("POST", kHeartbeat), 0);

        QVERIFY(test::run(store.changePresence("offline")).done);
        // The services are already stopped, so choosing "offline" again does not disable push a
        // second time. The zero state requests below cover both calls: "offline" is a local mode
        // and is never posted as a state.
        QCOMPARE(rig.sync->disables, 1);
        QCOMPARE(count("POST", kState), 0);
    }

    // Leaving offline sends the state, clears the marker, prepares the phone again and (with
    // sync on) runs one push sync; between two online states neither happens.
    void leavingOffline_data()
    {
        QTest::addColumn<bool>("fromOffline");
        QTest::addColumn<bool>("syncOn");
        QTest::newRow("offline, sync off") << true << false;
        QTest::newRow("offline, sync on") << true << true;
        QTest::newRow("online, sync on") << false << true;
    }

    void leavingOffline()
    {
        QFETCH(bool, fromOffline);
        QFETCH(bool, syncOn);
        OfflineRig rig(syncOn);
        AppStore &store = rig.makeStore();
        // The registration fails on purpose: the attempt is still counted in `enables`, but the
        // sync ends there, so no upload answers have to be scripted.
        rig.sync->enableError = failure("sem tokens");
        service->on("GET", kMe, ServiceDouble::Reply::json(200, test::meJson()));
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        // Only one state change is expected. The step into "offline" below sends none, so this
        // answer is still unused when the change to "disponivel" needs it.
        service->once("POST", kState, ServiceDouble::Reply::json(200, presenceBody("disponivel")));
        if (fromOffline) {
            QVERIFY(test::run(store.changePresence("offline")).done);
            QVERIFY(rig.defaults->boolValue("velmora.app.device-offline-v1.dev-1"));
        }

        QVERIFY(test::run(store.changePresence("disponivel")).done);

        const auto posts = service->requests("POST", kState);
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().json(), (QJsonObject{{"tenant", "acme"}, {"state", "disponivel"}}));
        QVERIFY(!store.locallyOffline());
        QVERIFY(!store.offlineServicesStopped());
        QVERIFY(!store.changingPresence());
        // Written false, not removed, also between two online states.
        QVERIFY(rig.defaults->contains("velmora.app.device-offline-v1.dev-1"));
        QVERIFY(!rig.defaults->boolValue("velmora.app.device-offline-v1.dev-1"));
        QCOMPARE(store.desiredPresence().value_or(QString()), QStringLiteral("disponivel"));
        QCOMPARE(store.presence()->manualState, QStringLiteral("disponivel"));
        // Reading the credentials is the visible sign that the phone is prepared again. The
        // offline rows expect one read, the online row none; a sync is expected only in the row
        // with both flags set.
        QCOMPARE(count("GET", kCredentials), fromOffline ? 1 : 0);
        QCOMPARE(rig.sync->enables, fromOffline && syncOn ? 1 : 0);
    }

    // A failed state change leaves presence and offline mode alone and reaches the caller.
    void aRefusedStateChangesNothing()
    {
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        QVERIFY(test::run(store.changePresence("offline")).done);
        // Taken after the step to "offline", so the difference checked below belongs to the
        // refused change alone.
        const int revision = store.presenceRevision();
        service->once("POST", kState, ServiceDouble::Reply::json(500, {{"message", "Estado recusado."}}));

        // A task that gives no value counts as true here, so the check below fails for an
        // unfinished call as well as for one that reports success.
        const bool done = test::run(store.choosePresence("disponivel")).value.value_or(true);
        QVERIFY(!done);
        QCOMPARE(store.errorView(), QStringLiteral("Estado recusado."));
        QVERIFY(store.locallyOffline());
        QVERIFY(rig.defaults->boolValue("velmora.app.device-offline-v1.dev-1"));
        QVERIFY(!store.changingPresence());
        // The refused attempt moves the revision on by two although the presence itself stays as
        // it was. Code that compares revisions must therefore expect a change even after a
        // failure.
        QCOMPARE(store.presenceRevision(), revision + 2);
        QCOMPARE(count("GET", kCredentials), 0);
    }

    // The screen action for "offline" judges the session after its own generation step: a
    // failing stop shows its text, a successful one gives true.
    void chooseOffline_data()
    {
        QTest::addColumn<bool>("disableFails");
        QTest::newRow("stop succeeds") << false;
        QTest::newRow("stop fails") << true;
    }

    void chooseOffline()
    {
        QFETCH(bool, disableFails);
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        if (disableFails)
            rig.sync->disableError = failure("Sem ligação ao serviço de push.");

        // The optional is kept so that a task without a result is told apart from one that
        // answered false, which is the expected answer in the failing row.
        const std::optional<bool> done = test::run(store.choosePresence("offline")).value;
        QVERIFY(done.has_value());
        QCOMPARE(*done, !disableFails);
        QCOMPARE(store.errorView(), disableFails ? QStringLiteral("Sem ligação ao serviço de push.") : QString());
        QVERIFY(!store.working());
        // The device counts as offline in both rows. A failed stop only leaves
        // offlineServicesStopped() false, so offline mode and finished cleanup are two separate
        // facts.
        QVERIFY(store.locallyOffline());
        QCOMPARE(store.offlineServicesStopped(), !disableFails);
    }

    // A heartbeat answered after a change started does not overwrite the change, but clears
    // the "presence" error.
    void aLateHeartbeatYieldsToTheChange()
    {
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        store.setSectionError(QStringLiteral("antes"), QStringLiteral("presence"));
        // The delays fix the order: the heartbeat's answer comes about 200 ms after its request
        // and the change's about 600 ms after its own, so there is a span in which the heartbeat
        // is finished and the change still waits.
        service->once("POST", kHeartbeat, ServiceDouble::Reply::json(200, presenceBody("ausente")).after(200ms));
        service->once("POST", kState, ServiceDouble::Reply::json(200, presenceBody("pausa")).after(600ms));

        QCoro::Task<void> heartbeat = store.sendPresenceHeartbeat();
        // The heartbeat must have left before the change starts; otherwise it would not be the
        // older of the two requests that this test is about.
        QVERIFY(service->waitForRequests(1));
        QCoro::Task<void> change = store.changePresence("pausa");
        QVERIFY(test::waitUntil([&] { return heartbeat.isReady(); }));
        // The heartbeat's "ausente" was dropped, and the change has no answer yet, so there is no
        // presence at all at this point.
        QVERIFY(!store.presence());
        QVERIFY(!store.sectionErrors().contains("presence"));
        QVERIFY(test::waitUntil([&] { return change.isReady(); }));
        QCOMPARE(store.presence()->manualState, QStringLiteral("pausa"));
    }

    // ---- The offline stop

    // Overlapping stops share one push disable; a failed disable is retried by the next stop,
    // and the waiter of a failed stop returns normally.
    void overlappingStops_data()
    {
        QTest::addColumn<bool>("disableFails");
        QTest::newRow("disable succeeds") << false;
        QTest::newRow("disable fails") << true;
    }

    void overlappingStops()
    {
        QFETCH(bool, disableFails);
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        // Holding the disable keeps the first stop open, so the second one is sure to meet it
        // while it runs.
        rig.sync->holdDisable = true;

        // A QCoro task runs at once up to its first real wait. After these two lines the first
        // stop is waiting for the held disable and the second for the first, with no event loop
        // turn needed.
        QCoro::Task<void> first = store.stopPhoneForOffline();
        QCoro::Task<void> second = store.stopPhoneForOffline();
        QVERIFY(store.offlineCleanupInProgress());
        QCOMPARE(rig.sync->disables, 1);
        rig.sync->releaseDisables(disableFails ? failure("push parado") : nullptr);

        // Only the stop that made the disable call carries its failure. The second one just ends,
        // so its caller has to look at offlineServicesStopped() to learn how it went.
        QCOMPARE(bool(test::run(std::move(first)).failure), disableFails);
        const test::Outcome<void> waited = test::run(std::move(second));
        QVERIFY(waited.done);
        QVERIFY(!store.offlineCleanupInProgress());
        QCOMPARE(store.offlineServicesStopped(), !disableFails);
        // Without token sync the whole stop stays local: neither the device nor its tokens are
        // requested from the service.
        QCOMPARE(service->requests().size(), 0);

        // A third stop shows whether the result was kept. After a success there is nothing left to
        // do and the count stays 1; after a failure push is disabled again, which makes 2.
        QVERIFY(test::run(store.stopPhoneForOffline()).done);
        QCOMPARE(rig.sync->disables, disableFails ? 2 : 1);
    }

    // With sync on, the stop reads the device again and deletes its tokens by purpose, ids
    // ascending, only while it is the same device and still offline.
    void offlineStopDeletesTheTokens_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<bool>("leaveOffline");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QString>("pushError");
        // Of the five tokens in the answer, 3 is the only "notifications" one and goes first, then
        // the "voip" ones as 1 and 2. Token 4 is already invalidated and 5 belongs to another
        // provider, so neither is deleted.
        QTest::newRow("same device") << "dev-1" << false << QStringList{tokenId(3), tokenId(1), tokenId(2)} << "";
        QTest::newRow("device changed") << "dev-2" << false << QStringList() << "antes";
        QTest::newRow("left offline meanwhile") << "dev-1" << true << QStringList() << "antes";
    }

    void offlineStopDeletesTheTokens()
    {
        QFETCH(QString, deviceId);
        QFETCH(bool, leaveOffline);
        QFETCH(QStringList, deleted);
        QFETCH(QString, pushError);
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        // Set directly rather than through changePresence("offline"), which would run a stop of
        // its own before the one under test.
        AppStoreProbe::setLocallyOffline(store, true);
        AppStoreProbe::setSyncedPush(store, {"voip:production:aa"});
        store.setSectionError(QStringLiteral("antes"), QStringLiteral("push"));
        // The ids are listed out of order, so the expected sequence can only come from the store's
        // own sorting.
        const QJsonArray tokens{tokenJson(tokenId(2), "voip"), tokenJson(tokenId(3), "notifications"),
                                tokenJson(tokenId(1), "voip"), tokenJson(tokenId(4), "voip", "apns", true),
                                tokenJson(tokenId(5), "voip", "fcm")};
        // The delay leaves a gap between the request for the device and its answer, in which the
        // last row takes the device out of offline mode.
        service->once("GET", kMe, ServiceDouble::Reply::json(200, meWithDevice(deviceId, tokens)).after(200ms));
        service->on("DELETE", QByteArray(kPushTokens) + "/" + tokenId(1).toLatin1(), ServiceDouble::Reply::raw(204));
        service->on("DELETE", QByteArray(kPushTokens) + "/" + tokenId(2).toLatin1(), ServiceDouble::Reply::raw(204));
        service->on("DELETE", QByteArray(kPushTokens) + "/" + tokenId(3).toLatin1(), ServiceDouble::Reply::raw(204));

        QCoro::Task<void> stop = store.stopPhoneForOffline();
        if (leaveOffline) {
            QVERIFY(service->waitForRequests(1));
            AppStoreProbe::setLocallyOffline(store, false);
        }
        QVERIFY(test::run(std::move(stop)).done);

        QCOMPARE(count("GET", kMe), 1);
        QCOMPARE(deletes(), deleted);
        // The record of uploaded tokens is emptied in all three rows, also when no token is
        // deleted, so a later sync cannot take the old uploads as still valid.
        QVERIFY(store.syncedPush().isEmpty());
        // The earlier message goes only when the deletion really ran. In the two rows where it is
        // skipped the "antes" text stays, because nothing was confirmed with the server.
        QCOMPARE(store.sectionErrors().value("push"), pushError);
        if (!deleted.isEmpty())
            QVERIFY(store.serverPushTokenIdsByPurpose().empty());
    }

    // A failed delete ends the stop with its failure; the next stop starts afresh.
    void aFailedDeleteEndsTheStop()
    {
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        AppStoreProbe::setLocallyOffline(store, true);
        // This answer is not limited to one use, since the second stop needs to read the device
        // again to find the token that is still there.
        service->on("GET", kMe, ServiceDouble::Reply::json(200, meWithDevice("dev-1", {tokenJson(tokenId(1), "voip")})));
        service->once("DELETE", QByteArray(kPushTokens) + "/" + tokenId(1).toLatin1(),
                      ServiceDouble::Reply::json(500, {{"message", "Falha ao apagar."}}));

        const std::exception_ptr failed = test::run(store.stopPhoneForOffline()).failure;
        QCOMPARE(store::failureText(failed), QStringLiteral("Falha ao apagar."));
        QVERIFY(!store.offlineCleanupInProgress());

        service->on("DELETE", QByteArray(kPushTokens) + "/" + tokenId(1).toLatin1(), ServiceDouble::Reply::raw(204));
        QVERIFY(test::run(store.stopPhoneForOffline()).done);
        QCOMPARE(deletes().size(), 2);
        // The push disable had already succeeded in the first stop, so the second repeats only the
        // server part: two deletes, but still one disable.
        QCOMPARE(rig.sync->disables, 1);
    }

    // ---- Push-token sync

    // Invalidated purposes ("notifications" then "voip", ids ascending) are deleted first, then
    // each record is uploaded; failures end the sync with the prefixed message.
    void syncRuns_data()
    {
        QTest::addColumn<QStringList>("held");         // "purpose:n" server ids before the sync
        QTest::addColumn<QString>("badId");            // a server id that is not a UUID, for "voip"
        QTest::addColumn<QString>("uploads");          // how the service answers the uploads
        QTest::addColumn<QStringList>("deleted");      // token numbers (or the raw id), in order
        QTest::addColumn<int>("puts");
        QTest::addColumn<QString>("message");          // after the prefix; empty: no "push" error
        QTest::addColumn<QStringList>("after");        // "purpose:nnn" server ids after

        // Deliberately unsorted and mixed by purpose, so that the expected order 9, 1, 2 shows
        // both rules: purpose first, then id.
        const QStringList held{"voip:2", "notifications:9", "voip:1"};
        // The full run: three deletes empty both purposes, then the two records are uploaded and
        // get the ids 100 and 101.
        QTest::newRow("deletes then uploads")
            << held << "" << "echo" << QStringList{tokenId(9), tokenId(1), tokenId(2)} << 2 << ""
            << QStringList{"notifications:100", "voip:101"};
        // The bad id sorts after the zero-padded ones, so 1 and 2 are deleted before it stops the
        // sync. All three ids stay listed under "voip": a purpose is cleared only once all its ids
        // are gone. No upload follows a failed deletion.
        QTest::newRow("an id that is not a UUID")
            << held << "zz-not-a-uuid" << "echo" << QStringList{tokenId(9), tokenId(1), tokenId(2)} << 0
            << invalidText << QStringList{"notifications:", "voip:001", "voip:002", "voip:uid"};
        // In this row and the next three the first upload is answered wrongly, so the second
        // record is never sent and the count is 1. No ids were held, but both purposes still went
        // through the deletion step and are left with empty sets.
        QTest::newRow("answer of another purpose")
            << QStringList() << "" << "otherPurpose" << QStringList() << 1 << invalidText << QStringList{"notifications:", "voip:"};
        QTest::newRow("answer of another environment")
            << QStringList() << "" << "otherEnvironment" << QStringList() << 1 << invalidText << QStringList{"notifications:", "voip:"};
        QTest::newRow("answer of another provider")
            << QStringList() << "" << "otherProvider" << QStringList() << 1 << invalidText << QStringList{"notifications:", "voip:"};
        QTest::newRow("answer without a UUID")
            << QStringList() << "" << "badId" << QStringList() << 1 << invalidText << QStringList{"notifications:", "voip:"};
    }

    void syncRuns()
    {
        QFETCH(QStringList, held);
        QFETCH(QString, badId);
        QFETCH(QString, uploads);
        QFETCH(QStringList, deleted);
        QFETCH(int, puts);
        QFETCH(QString, message);
        QFETCH(QStringList, after);
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        std::map<QString, std::set<QString>> ids;
        // An entry such as "voip:2" is split at the colon and puts tokenId(2) into the "voip" set.
        for (const QString &entry : held)
            ids[entry.section(':', 0, 0)].insert(tokenId(entry.section(':', 1).toInt()));
        if (!badId.isEmpty())
            ids["voip"].insert(badId);
        AppStoreProbe::setServerPushTokenIds(store, ids);
        // A synced entry is "purpose:environment:value". The old values belong to the invalidated
        // purposes, and the successful row expects them to be gone, not merely joined by the new
        // ones.
        AppStoreProbe::setSyncedPush(store, {"voip:production:old", "notifications:production:old"});
        // "voip" is marked as invalidated only in the persistent store, while "notifications"
        // comes only with the posted notification below. Deletions for both show that the sync
        // joins the two sources.
        push::VelmoraPushInvalidationStore(*rig.defaults).insert("voip");
        store.setSectionError(QStringLiteral("antes"), QStringLiteral("push"));
        // The id that is not a UUID gets an answer too, and that row still expects no delete for
        // it. The id is thus rejected before a request is made, not by the service.
        for (const QString &id : ids["voip"])
            service->on("DELETE", QByteArray(kPushTokens) + "/" + id.toLatin1(), ServiceDouble::Reply::raw(204));
        for (const QString &id : ids["notifications"])
            service->on("DELETE", QByteArray(kPushTokens) + "/" + id.toLatin1(), ServiceDouble::Reply::raw(204));
        answerUploads(uploads);
        rig.sync->records = {record("notifications", "aa"), record("voip", "bb")};

        // "notifications" arrives as a reported invalidation (an unknown purpose is dropped).
        NotificationCenter::defaultCenter().post(QString::fromLatin1(push::VelmoraPushService::registrationChangedName),
                                                 nullptr,
                                                 {{"invalidatedPurposes", QStringList{"notifications", "bogus"}}});
        // Waiting only for "not syncing" could succeed before the posted notification has started
        // anything, so some activity, an enable or a delete, is required as well. The pause after
        // it gives an unwanted further run time to show up in the counts.
        QVERIFY(test::waitUntil([&] { return rig.sync->enables + deletes().size() > 0 && !store.pushSyncing(); }));
        PreparationRig::settle();

        QCOMPARE(deletes(), deleted);
        QCOMPARE(count("PUT", kPushTokens), puts);
        // A successful run also clears the "antes" message set above; a failed one replaces it.
        QCOMPARE(store.sectionErrors().value("push"), message.isEmpty() ? QString() : syncPrefix + message);
        QCOMPARE(serverIds(store), after);
        if (message.isEmpty()) {
            // The uploads follow the order of the records, which is why the bodies can be checked
            // by index.
            const auto bodies = service->requests("PUT", kPushTokens);
            QCOMPARE(bodies[0].json(), (QJsonObject{{"provider", "apns"}, {"purpose", "notifications"},
                                                    {"environment", "production"}, {"token", "aa"}}));
            QCOMPARE(bodies[1].json(), (QJsonObject{{"provider", "apns"}, {"purpose", "voip"},
                                                    {"environment", "production"}, {"token", "bb"}}));
            // The stored invalidation is dropped only after a run that went through, so the "voip"
            // tokens are not deleted again by the next sync.
            QVERIFY(push::VelmoraPushInvalidationStore(*rig.defaults).purposes().isEmpty());
            QCOMPARE(store.syncedPush(), (QSet<QString>{"notifications:production:aa", "voip:production:bb"}));
            QVERIFY(store.pendingPushInvalidations().isEmpty());
        } else {
            // A token whose upload was never confirmed must not count as synced, or the next run
            // would skip it.
            QVERIFY(!store.syncedPush().contains("voip:production:bb"));
        }
    }

    // Failures before the uploads: the registration's own and missing purposes.
    void registrationFailures_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<QString>("message");
        QTest::newRow("not authenticated") << false
            << push::VelmoraPushRegistrationError::notAuthenticated().localizedDescription();
        QTest::newRow("a purpose without a token") << true
            << push::VelmoraPushRegistrationError::missingPurposes({"voip"}).localizedDescription();
    }

    void registrationFailures()
    {
        QFETCH(bool, missing);
        QFETCH(QString, message);
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        // Here the registration itself succeeds and even delivers a valid "notifications" record.
        // It is not uploaded either: one purpose without a token holds back the whole set.
        if (missing) {
            rig.sync->records = {record("notifications", "aa")};
            rig.sync->missing = {"voip"};
        } else {
            rig.sync->enableError = std::make_exception_ptr(push::VelmoraPushRegistrationError::notAuthenticated());
        }
        // The call ends normally in spite of the failure; the error goes to the "push" section and
        // is not thrown to the caller.
        QVERIFY(test::run(store.syncPush()).done);
        QCOMPARE(store.sectionErrors().value("push"), syncPrefix + message);
        QCOMPARE(count("PUT", kPushTokens), 0);
        QVERIFY(!store.pushSyncing());
    }

    // An uploaded record is not sent again until its purpose is invalidated.
    void anUploadIsNotRepeated()
    {
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        answerUploads();
        // The third record has a purpose but no value, provider or environment. It is passed over,
        // so three records give two uploads.
        rig.sync->records = {record("notifications", "aa"), record("voip", "bb"), {{"purpose", "voip"}}};
        QVERIFY(test::run(store.syncPush()).done);
        QCOMPARE(count("PUT", kPushTokens), 2);
        // The registration delivers the same records again, but both are already in the synced
        // set, so the upload count stays at 2.
        QVERIFY(test::run(store.syncPush()).done);
        QCOMPARE(count("PUT", kPushTokens), 2);

        // "voip" was the second upload and so holds id 101. Only that id is deleted after the
        // invalidation; "notifications" keeps 100, and the new "voip" token gets 102.
        service->on("DELETE", QByteArray(kPushTokens) + "/" + tokenId(101).toLatin1(), ServiceDouble::Reply::raw(204));
        store.handlePushRegistrationChanged(Notification{{}, nullptr, {{"invalidatedPurposes", QStringList{"voip"}}}});
        QVERIFY(test::waitUntil([&] { return count("PUT", kPushTokens) == 3 && !store.pushSyncing(); }));
        QCOMPARE(deletes(), QStringList{tokenId(101)});
        QCOMPARE(service->requests("PUT", kPushTokens).last().json()["purpose"].toString(), QStringLiteral("voip"));
        QCOMPARE(serverIds(store), (QStringList{"notifications:100", "voip:102"}));
        QVERIFY(!store.sectionErrors().contains("push"));
    }

    // Any number of requests while a sync runs gives exactly one more run.
    void requestsDuringARunGiveOneMore()
    {
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        // The first run is kept open at the registration, so the three calls below all arrive
        // while it is active.
        rig.sync->holdEnable = true;
        rig.sync->enableError = failure("sem tokens");
        QCoro::Task<void> running = store.syncPush();
        QVERIFY(store.pushSyncing());
        // Each of these calls returns at once without waiting for the running sync; it only leaves
        // a note that another run is wanted, and three notes count as one.
        for (int i = 0; i < 3; ++i)
            QVERIFY(test::run(store.syncPush()).done);
        QCOMPARE(rig.sync->enables, 1);
        // The first run now fails with "sem tokens", and the noted run still follows. It is
        // answered immediately because the release also ended the hold.
        rig.sync->releaseEnables();
        QVERIFY(test::run(std::move(running)).done);
        QVERIFY(test::waitUntil([&] { return rig.sync->enables == 2 && !store.pushSyncing(); }));
        // Two runs have been seen at this point; the pause gives a third one the chance to appear
        // before the count is checked again.
        PreparationRig::settle(100);
        QCOMPARE(rig.sync->enables, 2);
    }

    // A new session generation ends a running sync without a message or an upload.
    void aNewGenerationEndsTheSyncSilently()
    {
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        answerUploads();
        rig.sync->records = {record("voip", "bb")};
        rig.sync->holdEnable = true;
        store.setSectionError(QStringLiteral("antes"), QStringLiteral("push"));
        QCoro::Task<void> running = store.syncPush();
        // The generation changes while the registration is still open, so the sync notices it only
        // when the held answer comes in with a record it could otherwise upload.
        AppStoreProbe::setGeneration(store, store.generation() + 1);
        rig.sync->releaseEnables();
        QVERIFY(test::run(std::move(running)).done);
        QCOMPARE(count("PUT", kPushTokens), 0);
        // The old message is neither cleared nor replaced: a sync of a past generation must not
        // write to the state of the new one. It does release the running flag, or no later sync
        // could start.
        QCOMPARE(store.sectionErrors().value("push"), QStringLiteral("antes"));
        QVERIFY(!store.pushSyncing());
    }

    // With sync off nothing is sent, but a VoIP invalidation still shows its message.
    void syncOffStillShowsTheVoipMessage()
    {
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        // A held id gives the store something to delete, so the zero requests below show that the
        // sync flag prevents the delete, not a lack of tokens.
        AppStoreProbe::setServerPushTokenIds(store, {{"voip", {tokenId(1)}}});
        store.handlePushRegistrationChanged(Notification{{}, nullptr, {{"invalidatedPurposes", QStringList{"voip"}}}});
        QVERIFY(test::waitUntil([&] { return store.sectionErrors().contains("push"); }));
        QCOMPARE(store.sectionErrors().value("push"), voipInvalidatedText);
        PreparationRig::settle(100);
        QCOMPARE(service->requests().size(), 0);
        QCOMPARE(rig.sync->enables, 0);
        // A direct call ends normally as well and does not even ask for a registration.
        QVERIFY(test::run(store.syncPush()).done);
        QCOMPARE(rig.sync->enables, 0);
    }

    // While offline a sync only stops the services; a failing stop shows the offline message.
    void aSyncWhileOffline()
    {
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        AppStoreProbe::setLocallyOffline(store, true);
        // The failure comes from the local push disable, so the stop ends before the device is
        // read. The message adds the failure's text to the offline wording and not to the usual
        // sync prefix.
        rig.sync->disableError = failure("push parado");
        QVERIFY(test::run(store.syncPush()).done);
        QCOMPARE(store.sectionErrors().value("push"),
                 QStringLiteral("O Mac está offline. Não foi possível confirmar a desativação de push no servidor: push parado"));
        QCOMPARE(rig.sync->enables, 0);
    }

    // The notification permission: the real push service asks the desktop notification
    // server; test mode answers "denied" without asking.
    void permissions()
    {
        OfflineRig rig(false);
        push::VelmoraPushService::Environment environment;
        // The environment holds plain pointers into the rig, so the rig has to outlive the service
        // built from them. The new service replaces the scripted one before makeStore().
        environment.keychain = rig.keychain.get();
        environment.defaults = rig.defaults.get();
        environment.availability = &rig.availability;
        rig.pushService = push::VelmoraPushService::make(environment);
        AppStore &store = rig.makeStore();

        QString error;
        // The notification server joins the private bus only now, after the store exists; the
        // permission is asked for on each call, so it can change from "granted" to "denied" when
        // the server stops.
        QVERIFY2(notificationServer.start(bus.busAddress(), &error), qPrintable(error));
        QVERIFY(test::run(store.permissions()).done);
        QCOMPARE(store.notificationStatus(), QStringLiteral("granted"));
        notificationServer.stop();
        QVERIFY(test::run(store.permissions()).done);
        QCOMPARE(store.notificationStatus(), QStringLiteral("denied"));

        // The scripted service would answer "granted". Getting "denied" shows that the store in
        // test mode does not ask it at all.
        AppStore testMode(*rig.client.api, *rig.phone, true, rig.sync);
        QVERIFY(test::run(testMode.permissions()).done);
        QCOMPARE(testMode.notificationStatus(), QStringLiteral("denied"));
    }

    // ---- Extension change

    void extensionChange_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<bool>("duringCall");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain id") << "dev-1" << false << QByteArray("/api/mobile/v1/devices/dev-1");
        // The device id is one path segment, so "/" becomes %2F and "?" becomes %3F. Unescaped,
        // the first would add a segment and the second would begin a query, and the request would
        // go to another address.
        QTest::newRow("id with reserved characters") << "a/b?c" << false
                                                     << QByteArray("/api/mobile/v1/devices/a%2Fb%3Fc");
        // The empty target stands for "no request expected"; the test ends early for this row.
        QTest::newRow("during a call") << "dev-1" << true << QByteArray();
    }

    void extensionChange()
    {
        QFETCH(QString, deviceId);
        QFETCH(bool, duringCall);
        QFETCH(QByteArray, target);
        OfflineRig rig(false);
        AppStore &store = rig.makeStore(meWithDevice(deviceId));
        if (duringCall) {
            rig.driver->callList = {phone::test::makeCall("c1", "active")};
            // The scripted call list reaches the phone model only with a refresh; until then the
            // store would see no call.
            rig.phone->refresh();
        }
        // The service answers the change with a whole session body in which the device has the new
        // extension, and the store's context is expected to take it from there.
        QJsonObject moved = meWithDevice(deviceId);
        QJsonObject device = moved["device"].toObject();
        device["preferred_extension"] = QJsonObject{{"id", 42}, {"number", "202"}};
        moved["device"] = device;
        auto patches = std::make_shared<QList<ServiceDouble::Request>>();
        service->on("PATCH", target.isEmpty() ? QByteArray("/api/mobile/v1/devices/dev-1") : target, [&, patches](const ServiceDouble::Request &r) {
            patches->append(r);
            return ServiceDouble::Reply::json(200, moved);
        });
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson("acme", "202")));
        // An extension has a text id and a numeric one. The expected request body carries 42, so
        // it is database_id that is sent, not "ext-42".
        api::UserExtension extension;
        extension.id = QStringLiteral("ext-42");
        extension.database_id = 42;

        const std::optional<bool> done = test::run(store.selectExtension(extension)).value;
        QCOMPARE(done.value_or(!duringCall), !duringCall);
        if (duringCall) {
            QCOMPARE(store.errorView(), AppStore::extensionChangeDuringCallText());
            QCOMPARE(service->requests().size(), 0);
            return;
        }
        QCOMPARE(patches->size(), 1);
        QCOMPARE(patches->first().target, target);
        QCOMPARE(patches->first().body, QByteArray(R"({"preferred_extension_id":42})"));
        QCOMPARE(store.context()->device.preferred_extension->id, 42);
        // The new extension needs its own credentials, so they are read once and the phone then
        // calls from "202".
        QCOMPARE(count("GET", kCredentials), 1);
        QCOMPARE(rig.phone->origin(), QStringLiteral("202"));
        QVERIFY(store.errorView().isEmpty());
    }

    // An answer that arrives after the session expired changes nothing.
    void anExtensionAnswerAfterExpiry()
    {
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        // The 300 ms delay keeps the answer open while the session expires below.
        service->once("PATCH", "/api/mobile/v1/devices/dev-1", ServiceDouble::Reply::json(200, test::meJson()).after(300ms));
        QCoro::Task<void> change = store.updatePreferredExtension(42);
        // The request must be under way before the expiry, or the test would cover a change that
        // was never sent.
        QVERIFY(service->waitForRequests(1));
        store.handleSessionExpired();
        QVERIFY(test::run(std::move(change)).done);
        PreparationRig::settle(100);
        // The late answer holds a complete session body; taking it over would bring back a context
        // after expiry, and the phone would then be prepared for it.
        QVERIFY(!store.context());
        QCOMPARE(count("GET", kCredentials), 0);
    }

    // ---- Sign-out

    void signOut_data()
    {
        QTest::addColumn<QString>("fault");   // "", "logout", "disable", "wipe", "noSession"
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("signedOut");
        QTest::addColumn<bool>("logoutSent");
        QTest::newRow("all succeed") << "" << "" << true << true;
        // A refused revocation does not keep the user signed in: the local session ends anyway and
        // the message only tells that the server did not confirm.
        QTest::newRow("logout refused") << "logout" << revocationPrefix + "Falha ao revogar." << true << true;
        // A failing push disable stops the sign-out before anything is given up, so no logout
        // request is sent and the session stays usable.
        QTest::newRow("push disable fails") << "disable" << stopFailedPrefix + "push parado" << false << false;
        // "*" means that only the prefix is fixed; the text of the storage failure after it just
        // has to be non-empty.
        QTest::newRow("wipe fails") << "wipe" << "*" << true << true;
        QTest::newRow("no session") << "noSession" << "" << true << false;
    }

    void signOut()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QFETCH(bool, signedOut);
        QFETCH(bool, logoutSent);
        OfflineRig rig(true);
        AppStore &store = rig.makeStore();
        rig.configure(*service, "registered");
        // Contacts and a section error are put in place so that there is session data to lose: a
        // completed sign-out clears both, a failed one keeps the contact.
        AppStoreProbe::setContacts(store, {api::PersonalContact{1, "Ana", "911111111", std::nullopt, false}});
        store.setSectionError(QStringLiteral("falha"), QStringLiteral("tags"));
        // Concerns the row in which sign-out fails and push is turned on again: that attempt ends
        // here, without uploads to answer.
        rig.sync->enableError = failure("sem tokens");
        if (fault == "disable")
            rig.sync->disableError = failure("push parado");
        // Only removing the stored session fails; other keychain operations go on working, so the
        // row isolates the wipe.
        if (fault == "wipe")
            rig.client.keychain->failWith(storage::MemoryKeychainBackend::Operation::Remove,
                                          storage::keychain_status::interactionNotAllowed,
                                          QString::fromLatin1(storage::KeychainSessionVault::sessionAccount));
        if (fault == "noSession")
            rig.client.api->clearSession();
        // Empty until the logout handler runs, then whether a session was still stored at that
        // moment. It is shared with the handler, which the service keeps beyond this statement.
        auto storedAtLogout = std::make_shared<std::optional<bool>>();
        service->on("POST", kLogout, [&rig, storedAtLogout, fault](const ServiceDouble::Request &) {
            *storedAtLogout = rig.client.storedSession().has_value();
            return fault == "logout" ? ServiceDouble::Reply::json(500, {{"message", "Falha ao revogar."}})
                                     : ServiceDouble::Reply::raw(204);
        });
        const qint64 generation = store.generation();

        QVERIFY(test::run(store.signOut()).done);
        PreparationRig::settle();

        // The generation moves on in every row, also when the sign-out fails and the user stays
        // signed in.
        QCOMPARE(store.generation(), generation + 1);
        QVERIFY(!store.working());
        if (error == "*")
            QVERIFY(store.errorView().startsWith(revocationPrefix) && store.errorView().size() > revocationPrefix.size());
        else
            QCOMPARE(store.errorView(), error);
        const auto logouts = service->requests("POST", kLogout);
        QCOMPARE(logouts.size(), logoutSent ? 1 : 0);
        if (logoutSent) {
            // The request carries the access token although the stored session is already gone, so
            // the token must be taken before the wipe.
            QCOMPARE(logouts.first().header("Authorization"), QByteArray("Bearer access-1"));
            // False in the normal rows: the session is removed from storage before the server is
            // asked. True only where the removal was made to fail, and the logout is sent even
            // then.
            QCOMPARE(*storedAtLogout, std::optional<bool>(fault == "wipe"));
        }
        QCOMPARE(rig.sync->disables, 1);
        if (!signedOut) {
            QCOMPARE(store.phase(), AppStore::Phase::signedIn);
            QVERIFY(store.context());
            QCOMPARE(store.contacts().size(), size_t(1));
            // After the failed sign-out the store takes up normal work again, which includes one
            // new push registration. This happens in the background, hence the wait.
            QVERIFY(test::waitUntil([&] { return rig.sync->enables == 1; }));
            QVERIFY(rig.client.api->session());
            return;
        }
        QCOMPARE(store.phase(), AppStore::Phase::signedOut);
        QVERIFY(!store.context());
        QVERIFY(store.contacts().empty());
        QVERIFY(store.sectionErrors().isEmpty());
        QVERIFY(store.serverPushTokenIdsByPurpose().empty());
        QVERIFY(!rig.client.api->session());
        QVERIFY(rig.phone->origin().isEmpty());
        // A completed sign-out must not turn push back on, which the pause after signOut() would
        // have shown.
        QCOMPARE(rig.sync->enables, 0);
        // In the "wipe" row the removal was made to fail, so nothing is claimed there about the
        // stored session.
        if (fault != "wipe")
            QVERIFY(!rig.client.storedSession());
    }

    // A sign-out while one runs does nothing.
    void aSecondSignOutDoesNothing()
    {
        OfflineRig rig(false);
        AppStore &store = rig.makeStore();
        // The slow answer keeps the first sign-out running while the second one is started and
        // finishes.
        service->on("POST", kLogout, ServiceDouble::Reply::raw(204).after(300ms));
        QCoro::Task<void> first = store.signOut();
        // The flag is already set when signOut() first gives up control, so there is no gap in
        // which a second call could slip in.
        QVERIFY(store.working());
        // The second call ends at once and without an error; it neither waits for the first nor
        // repeats its steps, as the single logout and the single disable below show.
        QVERIFY(test::run(store.signOut()).done);
        QVERIFY(test::run(std::move(first)).done);
        QCOMPARE(count("POST", kLogout), 1);
        QCOMPARE(rig.sync->disables, 1);
        QCOMPARE(store.phase(), AppStore::Phase::signedOut);
    }
};

VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStoreOffline)
#include "tst_store_offline.moc"
