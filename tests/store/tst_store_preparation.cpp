// Phone preparation, registration renewal, the reconnect back-off and the desktop refresh of
// the state store: the real API client against the service double, the phone model over a
// scripted driver, an injected path source and virtual time, in a private network.
#include "preparation_rig.h"

#include "support/child_process.h"
#include "support/private_network.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

using namespace velmora;
using namespace velmora::store;
using namespace std::chrono_literals;
using test::PreparationRig;
using test::ServiceDouble;
using Reason = AppStore::Reason;
using Kind = network::InterfaceKind;

namespace {

// Every scripted answer and every count below is keyed on this exact path, so the number of GETs
// recorded for it tells whether a preparation reached the service or was turned away before
// sending anything.
const QByteArray kCredentials = "/api/mobile/v1/sip/credentials";
// This and the next text are compared word for word with the phone's error or the "sip" section
// error in preparationFailures, so a change of wording in the store has to be made here too.
const QString otherTenantText = QStringLiteral("A conta SIP não pertence à equipa selecionada.");
const QString invalidAccountText = QStringLiteral("A configuração SIP recebida não é válida.");

// Turns the reason written in a data row into its enumerator by comparing it with the policy's own
// text, so rows and expected log lines share one spelling. An unknown name gives nullopt, and the
// callers dereference the result directly, so a row has to spell the reason exactly as text()
// does.
std::optional<Reason> reasonNamed(const QString &name)
{
    for (Reason r : {Reason::networkChanged, Reason::networkReturned, Reason::nativeFailure, Reason::manual}) {
        if (RegistrationRecoveryPolicy::text(r) == name)
            return r;
    }
    return std::nullopt;
}

// The store's default sleeper, counting the waits that start and end.
QCoro::Task<void> countedSleep(std::chrono::milliseconds duration, CancellationToken cancel,
                               std::shared_ptr<std::pair<int, int>> counts)
{
    // Counted before the wait and again after it. The second count moves only when the wait has
    // resumed this coroutine, so the pair 1 and 1 means a wait that really finished, while 1 and 0
    // means one still suspended. The shared pointer is taken by value so that the coroutine's
    // frame keeps the counters alive.
    ++counts->first;
    co_await store::timerSleep(duration, std::move(cancel));
    ++counts->second;
}

}  // namespace

// Each row follows one pattern: build a rig and its store, optionally give the phone an account
// with rig.configure, script the service and the driver, run one store operation, then compare
// requests, driver commands, log lines and store state. The service double is shared through the
// member, while the rig is local to each test function.
class TstStorePreparation : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceDouble> service;

    // Counts since init() made the double, including the one request that rig.configure costs.
    // Tests therefore either add that 1 to what they expect or take a count beforehand and compare
    // the difference.
    int credentialRequests() const { return int(service->requests("GET", kCredentials).size()); }

private slots:
    void initTestCase()
    {
        // Done once, ahead of the first test, so that each store built later already finds the
        // isolated settings and data locations.
        test::isolateUserDefaults();
        test::isolateDataHome();
    }

    void init()
    {
        // Qt Test calls init() before every data row, not just every function, so neither recorded
        // requests nor scripted replies carry over from one row to the next.
        service = std::make_unique<ServiceDouble>();
        QVERIFY(service->listen());
    }

    // Runs once the test function has returned. The rig local to that function, and the store in
    // it, are gone by then, so the service outlives its client.
    void cleanup() { service.reset(); }

    // ---- Preparation

    // An account of the expected tenant: configured, the feed's scope set, the "sip" error
    // cleared; with a renewal the registration is forced (or rides on the configure's own).
    void aPreparationConfiguresThePhone_data()
    {
        QTest::addColumn<QString>("selected");       // the device's selected tenant, or the user's "acme"
        QTest::addColumn<bool>("renew");
        QTest::addColumn<bool>("configureRegisters");  // the configure itself started a registration
        QTest::addColumn<QString>("registration");   // the driver's state once configured
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");         // the renewal line, or empty
        QTest::addColumn<bool>("forced");            // a forced re-registration was sent

        QTest::newRow("no renewal") << "" << false << false << "registered" << "manual" << "" << false;
        QTest::newRow("selected tenant") << "beta" << false << false << "registered" << "manual" << "" << false;
        // The configure has already started a registration, so the renewal is logged as shared and
        // no "register" command follows. Forcing one here would register the same account twice in
        // a row.
        QTest::newRow("renewal on the configure's registration")
            << "" << true << true << "registering" << "network-returned"
            << "sip.renewal.shared-native-registration reason=network-returned" << false;
        QTest::newRow("forced renewal")
            << "" << true << false << "registered" << "manual" << "sip.renewal.requested reason=manual" << true;
        // A native failure gives no cause to renew a phone that is registered: the renewal is
        // logged as not needed. The next row has the same reason with a disconnected phone and
        // does send it, whereas a manual renewal is forced even while registered, as in the row
        // above.
        QTest::newRow("native failure while registered")
            << "" << true << false << "registered" << "native-failure" << "sip.renewal.not-needed reason=native-failure"
            << false;
        QTest::newRow("native failure while disconnected")
            << "" << true << false << "disconnected" << "native-failure"
            << "sip.renewal.requested reason=native-failure" << true;
    }

    void aPreparationConfiguresThePhone()
    {
        QFETCH(QString, selected);
        QFETCH(bool, renew);
        QFETCH(bool, configureRegisters);
        QFETCH(QString, registration);
        QFETCH(QString, reason);
        QFETCH(QString, logged);
        QFETCH(bool, forced);
        PreparationRig rig;
        AppStore &store = rig.makeStore(test::meJson(selected));
        // An old error is planted in the "sip" section first, so that its absence at the end shows
        // the preparation removed it and not merely that none was set.
        store.setSectionError(QStringLiteral("antes"), QStringLiteral("sip"));
        // The tenant selected on the device wins over the user's own: an empty column expects
        // "acme", "beta" expects "beta". The scripted account has to name the same tenant, or the
        // store's tenant check would refuse it.
        const QString tenant = selected.isEmpty() ? QStringLiteral("acme") : selected;
        service->once("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson(tenant)));
        // The driver is scripted before the preparation starts, because whether the configure
        // registers and what state it leaves decide which of the renewal outcomes is taken.
        rig.driver->configureResult = configureRegisters;
        rig.driver->registrationState = registration;

        log::Capture capture;
        QVERIFY(test::run(store.prepareNativePhone(renew, *reasonNamed(reason))).done);

        const auto requests = service->requests("GET", kCredentials);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), QByteArray("Bearer access-1"));
        // The configure has to be the first command the driver sees; a registration sent ahead of
        // it would act on an account the driver does not have yet.
        QCOMPARE(rig.driver->log.first(), QStringLiteral("configure 201"));
        QCOMPARE(rig.driver->log.contains("register"), forced);
        QCOMPARE(rig.phone->tenant(), tenant);
        QCOMPARE(rig.phone->origin(), QStringLiteral("201"));
        QVERIFY(!store.sectionErrors().contains("sip"));
        QVERIFY(!store.preparing());
        QVERIFY(rig.feed->foregroundScope().has_value());
        QCOMPARE(rig.feed->foregroundScope()->tenant(), tenant);
        QCOMPARE(rig.feed->foregroundScope()->extensionNumber(), QStringLiteral("201"));
        // The whole list is compared, so a second renewal line fails the row as surely as a
        // missing one. The filter looks at the message, while the returned line carries its
        // category in front, as in "registration: sip.renewal.requested reason=manual".
        const QStringList lines = capture.linesStartingWith(QStringLiteral("sip.renewal."));
        QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList{"registration: " + logged});
        // Searches all captured lines, not just the renewal ones, since the account's secret must
        // not appear in the log from any step of the preparation.
        QVERIFY(!capture.lines().join('\n').contains("pw-201"));
    }

    // Failures of the request, of the tenant check, of the configure and of the microphone.
    void preparationFailures_data()
    {
        QTest::addColumn<QString>("before");   // "" unconfigured, else the configured phone's registration
        QTest::addColumn<int>("status");       // the service's answer
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("phoneError");
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("sectionError");

        const QJsonObject failed{{"message", "Falha do serviço."}};
        // Where a failure shows up depends on the phone. Without an account the phone itself takes
        // the error: registration "error", phone error set, section empty. A phone that already
        // has an account keeps its registration and has no error, and the text goes to the "sip"
        // section instead. The same refusal in this row and the next one lands in the two
        // different places.
        QTest::newRow("other tenant, first preparation")
            << "" << 200 << test::credentialsJson("other") << true << otherTenantText << "error" << "";
        QTest::newRow("other tenant while registered")
            << "registered" << 200 << test::credentialsJson("other") << true << "" << "registered" << otherTenantText;
        QTest::newRow("500 while registered") << "registered" << 500 << failed << true << "" << "registered"
                                              << "Falha do serviço.";
        QTest::newRow("500 while registering") << "registering" << 500 << failed << true << "" << "registering"
                                               << "Falha do serviço.";
        QTest::newRow("500 unconfigured") << "" << 500 << failed << true << "Falha do serviço." << "error" << "";
        // The answer is a 200 for the right tenant, so the request and the tenant check both pass
        // and the refusal comes from the phone when it is given the account.
        QTest::newRow("an account the phone refuses")
            << "" << 200 << test::credentialsJson("acme", "201", "udp") << true << invalidAccountText << "error" << "";
        // The asterisk stands for any error text that is not empty, as the test reads it below;
        // here it matters that the user is told something, not the wording.
        QTest::newRow("microphone refused")
            << "" << 200 << test::credentialsJson() << false << "*" << "error" << "";
    }

    void preparationFailures()
    {
        QFETCH(QString, before);
        QFETCH(int, status);
        QFETCH(QJsonObject, body);
        QFETCH(bool, microphone);
        QFETCH(QString, phoneError);
        QFETCH(QString, registration);
        QFETCH(QString, sectionError);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        // The phone gets its first account before the failing answer is scripted, because
        // configuring it makes a credential request of its own, which would otherwise use up the
        // one-time reply.
        if (!before.isEmpty())
            rig.configure(*service, before);
        rig.microphoneGranted = microphone;
        service->once("GET", kCredentials, ServiceDouble::Reply::json(status, body));

        QVERIFY(test::run(store.prepareNativePhone(false, Reason::manual)).done);

        // One request for the preparation under test, plus one from rig.configure when the phone
        // had an account before.
        QCOMPARE(credentialRequests(), before.isEmpty() ? 1 : 2);
        QCOMPARE(rig.phone->registration(), registration);
        if (phoneError == "*")
            QVERIFY(rig.phone->error() && !rig.phone->error()->isEmpty());
        else
            QCOMPARE(rig.phone->error().value_or(QString()), phoneError);
        QCOMPARE(store.sectionErrors().value("sip"), sectionError);
        // The preparation was asked for without a renewal, so a failure must not lead to a
        // registration either, even where a stored account is available.
        QVERIFY(!rig.driver->log.contains("register"));
        // A refused microphone has to stop the preparation before the driver is given the account.
        if (!microphone)
            QVERIFY(!rig.driver->log.contains("configure 201"));
        QVERIFY(!store.preparing());
        // None of these failures means that the device has no extension. That flag belongs to the
        // service's 404, covered by the next test, and setting it here would keep the reconnect
        // cycle off after a passing error.
        QVERIFY(!store.desktopExtensionUnavailable());
    }

    // The service has no SIP account for the device: the phone switches off and stays off.
    void notFoundSwitchesThePhoneOff_data()
    {
        QTest::addColumn<bool>("stopFails");
        QTest::newRow("push stopped") << false;
        QTest::newRow("push stop fails") << true;
    }

    void notFoundSwitchesThePhoneOff()
    {
        QFETCH(bool, stopFails);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "disconnected");
        // Checked before the 404, so that the missing scope further down is known to be the result
        // of switching off.
        QVERIFY(rig.feed->foregroundScope());
        // The push double fails its disable with this error, which lets the second row follow a
        // switch-off that breaks halfway.
        if (stopFails)
            rig.push->disableError = std::make_exception_ptr(api::APIError::message(QStringLiteral("push parado")));
        service->on("GET", kCredentials, ServiceDouble::Reply::json(404, {{"message", "Sem extensão."}}));

        log::Capture capture;
        QVERIFY(test::run(store.prepareNativePhone(true, Reason::manual)).done);
        QVERIFY(store.desktopExtensionUnavailable());
        QVERIFY(!rig.feed->foregroundScope());
        // The disable is attempted once in both rows. When it fails, the phone still holds its
        // account (its origin is not empty) and the message goes to the "sip" section. The
        // unavailable flag and the cleared scope come out the same either way, so a push failure
        // cannot make the extension look usable.
        QCOMPARE(rig.push->disables, 1);
        QCOMPARE(rig.phone->origin().isEmpty(), !stopFails);
        QCOMPARE(store.sectionErrors().value("sip"), stopFails ? QStringLiteral("push parado") : QString());
        QVERIFY(!rig.driver->log.contains("register"));
        QVERIFY(capture.linesStartingWith("sip.renewal.").isEmpty());

        // No reconnect cycle while the account is missing, even with the phone still holding it
        // (the coordinator's sign-out reports "disconnected" before the phone stops).
        store.scheduleReconnect(true, false);
        QVERIFY(!store.reconnectTaskID());
    }

    // A renewal asked for while a preparation runs: merged by priority, and only with `renew`.
    void renewalsMergeWhilePreparing_data()
    {
        QTest::addColumn<QStringList>("requests");  // "renew:reason" or "plain:reason"
        QTest::addColumn<QString>("pending");
        // Taken together the rows give one ranking: manual, then network change, then network
        // back, then native failure. The higher reason is kept whichever arrives first: "manual
        // then native failure" leaves manual, and "native failure then network back" moves up to
        // network-returned.
        QTest::newRow("network change then manual") << QStringList{"renew:network-changed", "renew:manual"} << "manual";
        QTest::newRow("manual then native failure") << QStringList{"renew:manual", "renew:native-failure"} << "manual";
        QTest::newRow("network back then network change")
            << QStringList{"renew:network-returned", "renew:network-changed"} << "network-changed";
        QTest::newRow("native failure then network back")
            << QStringList{"renew:native-failure", "renew:network-returned"} << "network-returned";
        QTest::newRow("without renew") << QStringList{"plain:manual"} << "";
        // A request without renewal leaves a waiting reason alone: it neither clears it nor raises
        // it to its own, although manual ranks above native failure.
        QTest::newRow("without renew after one") << QStringList{"renew:native-failure", "plain:manual"}
                                                 << "native-failure";
    }

    void renewalsMergeWhilePreparing()
    {
        QFETCH(QStringList, requests);
        QFETCH(QString, pending);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        // The delayed answer holds the first preparation open long enough for the others to arrive
        // while it runs. An immediate reply could let it finish first, and then nothing would be
        // merged.
        service->once("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()).after(300ms));
        // The coroutine runs up to its first suspension as soon as it is called, so preparing() is
        // already true on the next line. The task is kept in a variable because its end is awaited
        // further down.
        QCoro::Task<void> first = store.prepareNativePhone(false, Reason::manual);
        QVERIFY(store.preparing());
        for (const QString &request : requests) {
            const QStringList parts = request.split(':');
            // These calls come back without waiting for the first preparation; they only leave
            // their reason behind, which is why the pending reason can be examined straight after
            // the loop.
            QVERIFY(test::run(store.prepareNativePhone(parts[0] == "renew", *reasonNamed(parts[1]))).done);
        }
        QCOMPARE(store.pendingRenewalReason().has_value(), !pending.isEmpty());
        if (!pending.isEmpty())
            QCOMPARE(RegistrationRecoveryPolicy::text(*store.pendingRenewalReason()), pending);

        // The first preparation was started without a renewal, so any renewal line captured from
        // here on comes from the merged reason. However many requests were merged, exactly one
        // line is expected.
        log::Capture capture;
        QVERIFY(test::waitUntil([&] { return first.isReady(); }));
        // The pending reason is taken by the running preparation itself.
        QVERIFY(!store.pendingRenewalReason());
        const QStringList lines = capture.linesStartingWith("sip.renewal.");
        if (pending.isEmpty())
            QVERIFY(lines.isEmpty());
        else
            QCOMPARE(lines.size(), 1);
        // Leaves time for a mistaken replay to send its request; the count has to stay at the
        // single one of the first preparation.
        PreparationRig::settle(100);
        QCOMPARE(credentialRequests(), 1);
    }

    // A reason that arrives after the preparation took its own is replayed only when the path
    // changed meanwhile; so is one pending when a preparation ends early.
    void aLateRenewalReplaysOnlyAfterAPathChange_data()
    {
        QTest::addColumn<QString>("stage");  // "renewal": during the forced re-registration; "404": during the request
        QTest::addColumn<bool>("pathChanged");
        QTest::newRow("during the renewal, same path") << "renewal" << false;
        QTest::newRow("during the renewal, new path") << "renewal" << true;
        QTest::newRow("ended early, same path") << "404" << false;
        QTest::newRow("ended early, new path") << "404" << true;
    }

    void aLateRenewalReplaysOnlyAfterAPathChange()
    {
        QFETCH(QString, stage);
        QFETCH(bool, pathChanged);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        // A first path is reported before anything else, so that the later report is a change from
        // a known path. The revision goes from 1 to 2 only in the rows with a new path, and that
        // difference is what allows the replay.
        rig.paths->report(test::makePath(true, {{"wlan0", Kind::wifi}}));
        PreparationRig::settle();
        QCOMPARE(store.signallingPathRevision(), 1u);

        QCoro::Task<void> first;
        if (stage == "renewal") {
            service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
            rig.driver->configureResult = false;
            // Holding back the "register" command stops the preparation inside its forced renewal,
            // at a point where it has already taken its own manual reason. A reason arriving now
            // is therefore too late for that preparation to use.
            rig.driver->holdBack.insert("register");
            first = store.prepareNativePhone(true, Reason::manual);
            QVERIFY(test::waitUntil([&] { return rig.driver->waiting.count("register") == 1; }));
        } else {
            // The one-time 404 answers the running preparation and ends it early. The standing 200
            // is there for a replay, which would otherwise have no account to work with.
            service->once("GET", kCredentials, ServiceDouble::Reply::json(404, {{"message", "x"}}).after(300ms));
            service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
            first = store.prepareNativePhone(false, Reason::manual);
        }
        QVERIFY(store.preparing());
        // Returns at once because a preparation is running, and leaves network-changed pending, as
        // the next line confirms.
        QVERIFY(test::run(store.prepareNativePhone(true, Reason::networkChanged)).done);
        QVERIFY(store.pendingRenewalReason());
        if (pathChanged) {
            rig.paths->report(test::makePath(true, {{"eth0", Kind::ethernet}}));
            PreparationRig::settle();
            QCOMPARE(store.signallingPathRevision(), 2u);
        }
        log::Capture capture;
        // Lets the forced registration go on; only the "renewal" stage has one held back.
        rig.driver->release(QStringLiteral("register"));
        QVERIFY(test::waitUntil([&] { return first.isReady(); }));
        // The replay is a preparation of its own that may start just after the first one ends.
        // Waiting for idle, settling, and waiting for idle again covers both a replay already
        // under way and one that has yet to be picked up by the event loop.
        QVERIFY(test::waitUntil([&] { return !store.preparing(); }));
        PreparationRig::settle(200);
        QVERIFY(test::waitUntil([&] { return !store.preparing(); }));
        // A new path costs a second request, the replay's. Filtering the log by network-changed
        // leaves out the manual line of the first stage, so only the replay is counted. On an
        // unchanged path the late reason is dropped, not kept for later: nothing is pending at the
        // end in any row.
        QCOMPARE(credentialRequests(), pathChanged ? 2 : 1);
        QCOMPARE(capture.linesStartingWith("sip.renewal.").filter("reason=network-changed").size(), pathChanged ? 1 : 0);
        QVERIFY(!store.pendingRenewalReason());
    }

    // The stored account is registered again when the request fails, if it is still that
    // tenant's; never after a refusal of the account itself.
    void aFailedRequestRenewsTheStoredAccount_data()
    {
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("renewed");
        QTest::newRow("disconnected, manual") << "disconnected" << "manual" << 500 << true;
        QTest::newRow("error, native failure") << "error" << "native-failure" << 503 << true;
        // With the account still stored, a native failure is again not enough to renew a
        // registered phone, while the network change in the next row is: the old registration may
        // be bound to a path that no longer exists.
        QTest::newRow("registered, native failure") << "registered" << "native-failure" << 500 << false;
        QTest::newRow("registered, network change") << "registered" << "network-changed" << 500 << true;
        // Status 200 marks the refusal case in this table: the request succeeds but brings another
        // tenant's account. The stored account must not be registered then, even though the phone
        // is disconnected and the renewal is manual.
        QTest::newRow("other tenant") << "disconnected" << "manual" << 200 << false;
    }

    void aFailedRequestRenewsTheStoredAccount()
    {
        QFETCH(QString, registration);
        QFETCH(QString, reason);
        QFETCH(int, status);
        QFETCH(bool, renewed);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, registration);
        if (status == 200)
            service->once("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson("other")));
        else
            service->once("GET", kCredentials, ServiceDouble::Reply::json(status, {{"message", "Falha."}}));
        log::Capture capture;
        QVERIFY(test::run(store.prepareNativePhone(true, *reasonNamed(reason))).done);
        QCOMPARE(rig.driver->log.contains("register"), renewed);
        // The fallback has its own message, "stored-account", so the log tells a renewal made
        // without a new answer from the service apart from an ordinary "requested" one.
        QCOMPARE(capture.linesStartingWith("sip.renewal."),
                 renewed ? QStringList{"registration: sip.renewal.stored-account reason=" + reason} : QStringList());
    }

    // A call on the configured phone: nothing is sent; before any account the preparation goes on.
    void aPreparationDuringACall_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::newRow("configured phone") << true;
        QTest::newRow("no account yet") << false;
    }

    void aPreparationDuringACall()
    {
        QFETCH(bool, configured);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        if (configured)
            rig.configure(*service, "registered");
        // The call is placed in the driver first and the phone model is then refreshed to pick it
        // up; without the refresh the store would still see a phone with no calls.
        rig.driver->callList = {phone::test::makeCall("c1", "active")};
        rig.phone->refresh();
        const int before = credentialRequests();
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        QVERIFY(test::run(store.prepareNativePhone(true, Reason::manual)).done);
        // With an account the count stays where it was; without one the preparation makes its
        // request and configures the phone despite the call. The driver's log has to be free of
        // rig.configure's own entry for the second comparison to hold.
        QCOMPARE(credentialRequests(), before + (configured ? 0 : 1));
        QCOMPARE(rig.driver->log.contains("configure 201"), !configured);
    }

    // Guards: nothing runs before sign-in, offline, without a tenant.
    void aPreparationNeedsASignedInOnlineStore_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("signed out") << "signedOut";
        QTest::newRow("network gone") << "offline";
        QTest::newRow("device offline") << "locallyOffline";
        QTest::newRow("no tenant") << "noTenant";
    }

    void aPreparationNeedsASignedInOnlineStore()
    {
        QFETCH(QString, state);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        // Each row takes away exactly one condition from a store that is otherwise ready, so a
        // request that slips through points to the one guard that failed.
        if (state == "signedOut")
            AppStoreProbe::setPhase(store, AppStore::Phase::signedOut);
        else if (state == "offline")
            AppStoreProbe::setOnline(store, false);
        else if (state == "locallyOffline")
            AppStoreProbe::setLocallyOffline(store, true);
        else {
            // The tenant is removed from the user, and the default context selects none on the
            // device, so neither source can supply one.
            QJsonObject me = test::meJson();
            QJsonObject user = me.value("user").toObject();
            user.remove("tenant");
            me.insert("user", user);
            AppStoreProbe::setContext(store, api::MobileContext::fromJson(me));
        }
        // A valid account is on offer, so a guard that lets the preparation through shows up as a
        // counted request and not as some unrelated error.
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        QVERIFY(test::run(store.prepareNativePhone(true, Reason::manual)).done);
        QCOMPARE(credentialRequests(), 0);
        QVERIFY(!store.preparing());
    }

    // ---- Reconnect

    void scheduleGuards_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("networkChanged");
        QTest::addColumn<bool>("scheduled");
        QTest::newRow("disconnected") << "" << false << true;
        QTest::newRow("working") << "working" << false << false;
        QTest::newRow("background") << "background" << false << false;
        QTest::newRow("device offline") << "locallyOffline" << false << false;
        QTest::newRow("network gone") << "offline" << false << false;
        QTest::newRow("in a call") << "call" << false << false;
        QTest::newRow("no account") << "unconfigured" << false << false;
        QTest::newRow("signed out") << "signedOut" << false << false;
        // A phone that is registered or on its way there needs no cycle. The last row overrides
        // that: after a network change the state may still read "registered" for a path that is
        // gone, so a cycle is scheduled all the same.
        QTest::newRow("registered") << "registered" << false << false;
        QTest::newRow("registering") << "registering" << false << false;
        QTest::newRow("registered, network change") << "registered" << true << true;
    }

    void scheduleGuards()
    {
        QFETCH(QString, state);
        QFETCH(bool, networkChanged);
        QFETCH(bool, scheduled);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        // Apart from the "unconfigured" row, all start from a disconnected phone with an account,
        // which the first row shows is enough to schedule. Whatever the state below changes is
        // then the sole cause of a refusal.
        if (state != "unconfigured")
            rig.configure(*service, "disconnected");
        if (state == "working")
            AppStoreProbe::setWorking(store, true);
        else if (state == "background")
            store.setForeground(false);
        else if (state == "locallyOffline")
            AppStoreProbe::setLocallyOffline(store, true);
        else if (state == "offline")
            AppStoreProbe::setOnline(store, false);
        else if (state == "signedOut")
            AppStoreProbe::setPhase(store, AppStore::Phase::signedOut);
        else if (state == "call") {
            rig.driver->callList = {phone::test::makeCall("c1", "active")};
            rig.phone->refresh();
        } else if (state == "registered" || state == "registering")
            rig.setRegistration(state);
        store.scheduleReconnect(false, networkChanged);
        QCOMPARE(store.reconnectTaskID().has_value(), scheduled);
    }

    // A scheduled task stays unless `immediate` replaces it; the replaced one touches nothing.
    void aScheduledTaskIsKeptUnlessImmediate()
    {
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "disconnected");
        store.scheduleReconnect(false, false);
        const std::optional<QUuid> first = store.reconnectTaskID();
        QVERIFY(first);
        // The first task has to reach its wait before it is replaced; otherwise its 1 s might
        // never be recorded and the list of requested waits below would differ.
        QVERIFY(test::waitUntil([&] { return rig.sleep.pending() == 1; }));
        store.scheduleReconnect(false, false);
        QCOMPARE(store.reconnectTaskID(), first);
        store.scheduleReconnect(true, false);
        QVERIFY(store.reconnectTaskID() && store.reconnectTaskID() != first);
        // Clearing with the identifier of the replaced task must have no effect. A cancelled task
        // that cleans up late would otherwise erase its successor's entry, and a further call
        // could start a second loop beside it.
        store.clearReconnectTask(*first);
        QVERIFY(store.reconnectTaskID() && store.reconnectTaskID() != first);
        // The replaced task's wait ends by its cancellation; the immediate one goes straight to
        // its attempt and then waits 8 s.
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        // The next wait to elapse is the 8 s one, so the cancelled 1 s wait is no longer pending.
        // The list 1, 8 shows that the immediate task made no back-off wait of its own, and the
        // two requests are rig.configure's and its single attempt's.
        QCOMPARE(rig.sleep.elapseNext(), qint64(8));
        QCOMPARE(rig.sleep.requested(), (QList<qint64>{1, 8}));
        QCOMPARE(credentialRequests(), 2);
    }

    // An unregistered phone: 1, 2, 5, 10, 30, 30 s, each attempt followed by 8 s; the counter
    // stops at 4 and returns to 0 once registered.
    void theBackOffClimbsAndResets()
    {
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "error");
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        // The configure starts no registration, so each attempt has to send a forced one and log
        // it. The driver's state stays at "error" throughout, which keeps the loop going.
        rig.driver->configureResult = false;
        log::Capture capture;
        // The cycle is started by the registration notification alone; the test never calls
        // scheduleReconnect.
        PreparationRig::postRegistrationChanged();
        QList<qint64> waited;
        QList<int> attempts;
        for (int cycle = 0; cycle < 6; ++cycle) {
            // Two waits per cycle: the back-off delay before the attempt, then the 8 s after which
            // its result is judged.
            waited << rig.sleep.elapseNext();
            waited << rig.sleep.elapseNext();
            // Once the next cycle's wait is pending, the previous attempt has been judged and the
            // counter updated. Reading the counter any sooner would race with the loop.
            QVERIFY(test::waitUntil([&] { return rig.sleep.pending() == 1; }));
            attempts << store.reconnectAttempt();
        }
        // The counter chooses the delay: 0 gives 1 s, 1 gives 2, 2 gives 5, 3 gives 10 and 4 gives
        // 30. The first cycle waits 1 s and leaves the counter at 1; the fourth waits 10 s and
        // leaves it at 4; the fifth and sixth wait 30 s and leave it there.
        QCOMPARE(waited, (QList<qint64>{1, 8, 2, 8, 5, 8, 10, 8, 30, 8, 30, 8}));
        QCOMPARE(attempts, (QList<int>{1, 2, 3, 4, 4, 4}));
        // One request from rig.configure and one for each of the six attempts.
        QCOMPARE(credentialRequests(), 1 + 6);
        QCOMPARE(capture.linesStartingWith("sip.renewal.requested reason=native-failure").size(), 6);

        // Registered during the next attempt's wait: judged after 8 s, the counter back to 0.
        QCOMPARE(rig.sleep.elapseNext(), qint64(30));
        QVERIFY(test::waitUntil([&] { return rig.sleep.pending() == 1; }));
        // The state changes in the driver without a notification, so it is the loop's own check
        // after the 8 s that has to notice it, reset the counter and end the cycle.
        rig.driver->registrationState = "registered";
        QCOMPARE(rig.sleep.elapseNext(), qint64(8));
        QVERIFY(test::waitUntil([&] { return store.reconnectAttempt() == 0; }));
        PreparationRig::settle(50);
        QVERIFY(!store.reconnectTaskID());
        QCOMPARE(rig.sleep.pending(), 0);
    }

    // Attempts outside 0...4 wait as the nearest one; an immediate cycle keeps the counter.
    void outOfRangeAttemptsAreClamped_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<qint64>("delay");
        // Attempt -3 waits as 0 does, 1 s; attempt 9 waits as 4 does, 30 s. The row with 3 shows
        // that a value inside the range is used as it is.
        QTest::newRow("below 0") << -3 << qint64(1);
        QTest::newRow("3") << 3 << qint64(10);
        QTest::newRow("above 4") << 9 << qint64(30);
    }

    void outOfRangeAttemptsAreClamped()
    {
        QFETCH(int, attempt);
        QFETCH(qint64, delay);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "disconnected");
        AppStoreProbe::setReconnectAttempt(store, attempt);
        store.scheduleReconnect(false, false);
        QCOMPARE(rig.sleep.elapseNext(), delay);
    }

    // Registration notifications: "registered" cancels the task and resets the counter,
    // "registering" schedules nothing, "error" and "disconnected" schedule.
    void registrationNotifications_data()
    {
        QTest::addColumn<QString>("registration");
        QTest::addColumn<bool>("scheduled");
        QTest::addColumn<int>("attempt");
        QTest::newRow("registered") << "registered" << false << 0;
        QTest::newRow("registering") << "registering" << false << 2;
        QTest::newRow("error") << "error" << true << 2;
        QTest::newRow("disconnected") << "disconnected" << true << 2;
    }

    void registrationNotifications()
    {
        QFETCH(QString, registration);
        QFETCH(bool, scheduled);
        QFETCH(int, attempt);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "disconnected");
        AppStoreProbe::setReconnectAttempt(store, 2);
        // Only this row needs a task beforehand, so that there is something to cancel. The others
        // start with none, so a task found afterwards was scheduled by the notification.
        if (registration == "registered") {
            store.scheduleReconnect(false, false);
            QVERIFY(test::waitUntil([&] { return rig.sleep.pending() == 1; }));
        }
        // The new state is set before the notification goes out, because the store acts on the
        // state it finds when it handles the message.
        rig.driver->registrationState = registration;
        PreparationRig::postRegistrationChanged();
        PreparationRig::settle(50);
        QCOMPARE(store.reconnectTaskID().has_value(), scheduled);
        QCOMPARE(store.reconnectAttempt(), attempt);
        // The wait is checked along with the identifier: an identifier cleared while its wait
        // stayed pending would mean a loop that still runs but that the store no longer knows
        // about.
        QCOMPARE(rig.sleep.pending(), scheduled ? 1 : 0);
    }

    // reconnectPhone(): the scheduled task cancelled, the counter back to 0, a manual renewal at
    // once, then a new cycle while still unregistered.
    void reconnectPhoneRenewsAtOnce()
    {
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "error");
        // Counter 3 makes the scheduled task wait 10 s, a value that the first delay of a new
        // cycle cannot be mistaken for.
        AppStoreProbe::setReconnectAttempt(store, 3);
        store.scheduleReconnect(false, false);
        QVERIFY(test::waitUntil([&] { return rig.sleep.pending() == 1; }));
        const std::optional<QUuid> old = store.reconnectTaskID();
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        rig.driver->configureResult = false;
        log::Capture capture;
        QVERIFY(test::run(store.reconnectPhone()).done);
        QCOMPARE(capture.linesStartingWith("sip.renewal."), QStringList{"registration: sip.renewal.requested reason=manual"});
        QCOMPARE(store.reconnectAttempt(), 0);
        // A different identifier shows that the old task was really replaced, not kept, since the
        // phone is still unregistered after the manual renewal.
        QVERIFY(store.reconnectTaskID() && store.reconnectTaskID() != old);
        // The old wait ended by cancellation; the new cycle waits the first delay.
        QVERIFY(test::waitUntil([&] { return rig.sleep.pending() == 1; }));
        // The 10 s belongs to the old task and the 1 s to the new one, which confirms that the
        // counter was reset before the new cycle chose its delay.
        QCOMPARE(rig.sleep.requested(), (QList<qint64>{10, 1}));
    }

    // The store destroyed while the loop waits (the default timer): nothing runs afterwards.
    void theStoreGoesDuringABackOffWait()
    {
        PreparationRig rig;
        // Uses the store's real timer in place of the scripted waits, so that destroying the store
        // has a running timer to deal with.
        rig.scriptedSleep = false;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "error");
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        store.scheduleReconnect(false, false);
        // Enough to get into the first wait, which lasts 1 s, but not past it, so the store is
        // destroyed in the middle of the wait.
        PreparationRig::settle(200);
        const int before = credentialRequests();
        rig.store.reset();
        // Longer than what remains of the 1 s wait. A loop that outlived the store would make its
        // attempt within this time and be caught by the request count.
        QTest::qWait(1500);
        QCOMPARE(credentialRequests(), before);
    }

    // The application quits while the loop waits (the default timer): the wait and the loop
    // end before the event loop returns, and nothing follows.
    void quittingDuringABackOffWaitEndsTheLoop()
    {
        PreparationRig rig;
        auto sleeps = std::make_shared<std::pair<int, int>>(0, 0);  // started, ended
        // The counters are shared between the test and the sleeper, which passes its own copy of
        // the pointer to every wait; the time and the cancellation still come from the store.
        rig.ownSleep = [sleeps](std::chrono::milliseconds duration, CancellationToken cancel) {
            return countedSleep(duration, std::move(cancel), sleeps);
        };
        AppStore &store = rig.makeStore();
        rig.configure(*service, "error");
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        store.scheduleReconnect(false, false);
        // The quit must find a wait in progress. Without this the loop might not have started it
        // yet, and both counts would be 0.
        QVERIFY(test::waitUntil([&] { return sleeps->first == 1; }));
        const int before = credentialRequests();

        // The quit is queued so that it runs inside exec(); called before the event loop starts,
        // it would have no effect and exec() would not return.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();

        // Compared straight after exec() returns, with no event processed in between, so the wait
        // must have ended during the shutdown itself. The later check, 1.5 s on and past the 1 s
        // delay, shows that no new wait or request followed.
        QCOMPARE(*sleeps, std::make_pair(1, 1));
        QVERIFY(!store.reconnectTaskID());
        QTest::qWait(1500);
        QCOMPARE(*sleeps, std::make_pair(1, 1));
        QCOMPARE(credentialRequests(), before);
    }

    // ---- The network path

    void pathChanges_data()
    {
        QTest::addColumn<QString>("registration");  // the phone before the change ("" unconfigured)
        QTest::addColumn<QList<network::Path>>("paths");
        QTest::addColumn<int>("requests");          // credential requests the change causes
        QTest::addColumn<QString>("logged");
        const network::Path wifi = test::makePath(true, {{"wlan0", Kind::wifi}});
        const network::Path ethernet = test::makePath(true, {{"eth0", Kind::ethernet}});
        const network::Path none = test::makePath(false, {});
        // The first path ever reported counts as an activation, not as a change: a disconnected
        // phone is renewed with the native-failure reason, while a registered one, in the next
        // row, is left alone.
        QTest::newRow("first path while unregistered")
            << "disconnected" << QList<network::Path>{wifi} << 1 << "sip.renewal.requested reason=native-failure";
        QTest::newRow("first path while registered") << "registered" << QList<network::Path>{wifi} << 0 << "";
        QTest::newRow("wifi to ethernet while registered")
            << "registered" << QList<network::Path>{wifi, ethernet} << 1 << "sip.renewal.requested reason=network-changed";
        // Reporting an equal path again is no change and must not cost a request.
        QTest::newRow("the same path twice") << "registered" << QList<network::Path>{wifi, wifi} << 0 << "";
        QTest::newRow("network gone") << "registered" << QList<network::Path>{wifi, none} << 0 << "";
        // The phone comes back on another interface than it left, yet the reason is
        // network-returned and there is a single renewal: the loss in between decides, not the
        // comparison of the two interfaces.
        QTest::newRow("network back")
            << "registered" << QList<network::Path>{wifi, none, ethernet} << 1
            << "sip.renewal.requested reason=network-returned";
    }

    void pathChanges()
    {
        QFETCH(QString, registration);
        QFETCH(QList<network::Path>, paths);
        QFETCH(int, requests);
        QFETCH(QString, logged);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, registration);
        rig.driver->configureResult = false;
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        log::Capture capture;
        const int before = credentialRequests();
        // Each path is given time to be handled before the next is reported; otherwise the loss
        // between two paths might not be seen as a step of its own.
        for (const network::Path &path : paths) {
            rig.paths->report(path);
            PreparationRig::settle(50);
        }
        // Waits for the expected number of requests and for the preparation to finish. The settle
        // and the second count then catch a request too many, which this condition alone could
        // miss.
        QVERIFY(test::waitUntil([&] { return credentialRequests() == before + requests && !store.preparing(); }));
        PreparationRig::settle(100);
        QCOMPARE(credentialRequests(), before + requests);
        QCOMPARE(store.online(), paths.last().available);
        const QStringList lines = capture.linesStartingWith("sip.renewal.");
        if (!logged.isEmpty())
            QCOMPARE(lines, QStringList{"registration: " + logged});
        else if (requests == 0)
            QVERIFY(lines.isEmpty());
        QCOMPARE(rig.driver->log.contains("register"), !logged.isEmpty());
    }

    // The real monitor in the test's namespace: the link carrying the default route (a veth
    // pair; this kernel has no dummy links) goes down (offline, nothing sent), then up again (an
    // activation asks for the account).
    void theRealMonitorFollowsTheDefaultRoute()
    {
        QByteArray output;
        // The order matters: the peer end has to be up for va0 to have a carrier, and the kernel
        // refuses a route over a link that is down, so the default route comes last.
        QCOMPARE(test::runCommand("ip", {"link", "add", "va0", "type", "veth", "peer", "name", "vb0"}, &output), 0);
        QCOMPARE(test::runCommand("ip", {"addr", "add", "10.204.0.1/24", "dev", "va0"}, &output), 0);
        QCOMPARE(test::runCommand("ip", {"link", "set", "vb0", "up"}, &output), 0);
        QCOMPARE(test::runCommand("ip", {"link", "set", "va0", "up"}, &output), 0);
        QCOMPARE(test::runCommand("ip", {"route", "add", "default", "dev", "va0"}, &output), 0);
        PreparationRig rig;
        rig.realMonitor = true;
        AppStore &store = rig.makeStore();
        // The monitor's first report has to be in before the link goes down, so that the loss is
        // seen as a change from an available path.
        QVERIFY(test::waitUntil([&] { return store.signallingPath() && store.signallingPath()->available; }));
        rig.configure(*service, "registered");
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        const int before = credentialRequests();

        QCOMPARE(test::runCommand("ip", {"link", "set", "va0", "down"}, &output), 0);
        QVERIFY(test::waitUntil([&] { return !store.online(); }));
        PreparationRig::settle(300);
        QCOMPARE(credentialRequests(), before);

        QCOMPARE(test::runCommand("ip", {"link", "set", "va0", "up"}, &output), 0);
        // Taking the link down made the kernel drop its routes, so the default route has to be put
        // back. Using replace instead of add also works should the route still be there.
        QCOMPARE(test::runCommand("ip", {"route", "replace", "default", "dev", "va0"}, &output), 0);
        QVERIFY(test::waitUntil([&] { return store.online(); }));
        QVERIFY(test::waitUntil([&] { return credentialRequests() == before + 1; }));
        QVERIFY(test::waitUntil([&] { return !store.preparing(); }));
        PreparationRig::settle(100);
        // The store goes before the link is deleted, so that removing the link cannot set off
        // another round of path handling. Deleting va0 removes its peer as well.
        rig.store.reset();
        QCOMPARE(test::runCommand("ip", {"link", "del", "va0"}, &output), 0);
    }

    // ---- Desktop refresh

    void desktopRefresh_data()
    {
        QTest::addColumn<QString>("state");         // the phone: "registered", "disconnected", "unavailable"
        QTest::addColumn<QJsonObject>("me");        // the service's context, or {} for a failure
        QTest::addColumn<bool>("prepared");
        QTest::addColumn<bool>("adopted");          // the store's context replaced
        QTest::addColumn<bool>("stopped");          // push disabled, phone stopped, feed reset
        QTest::addColumn<QString>("sectionError");
        const auto preferred = std::make_optional(std::make_pair(qint64(5), QStringLiteral("201")));
        // Only another tenant brings the full stop: push disabled, context replaced, phone
        // prepared anew. Another preferred extension, further down, is adopted and prepared
        // without it.
        QTest::newRow("another tenant") << "registered" << test::meJson("beta") << true << true << true << "";
        QTest::newRow("same tenant and extension, registered") << "registered" << test::meJson() << false << false
                                                                << false << "";
        // Nothing differs in the context, but a phone that is not registered is worth preparing
        // again; the row above shows that a registered one is left in peace.
        QTest::newRow("same tenant and extension, disconnected")
            << "disconnected" << test::meJson() << true << false << false << "";
        QTest::newRow("another preferred extension")
            << "registered" << test::meJson("", preferred) << true << true << false << "";
        // With the extension missing, an unchanged context gives no reason to ask again. The next
        // row differs only in the preferred extension, and that is enough to try once more and
        // clear the flag.
        QTest::newRow("no account, still no extension") << "unavailable" << test::meJson() << false << false << false
                                                        << "";
        QTest::newRow("no account, an extension now")
            << "unavailable" << test::meJson("", preferred) << true << true << false << "";
        QTest::newRow("request fails") << "disconnected" << QJsonObject() << false << false << false
                                       << "Falha do serviço.";
    }

    void desktopRefresh()
    {
        QFETCH(QString, state);
        QFETCH(QJsonObject, me);
        QFETCH(bool, prepared);
        QFETCH(bool, adopted);
        QFETCH(bool, stopped);
        QFETCH(QString, sectionError);
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, state == "unavailable" ? "disconnected" : state);
        // The unavailable state is reached the way the store itself reaches it, through a 404 in a
        // preparation, and not by setting a flag.
        if (state == "unavailable") {
            service->once("GET", kCredentials, ServiceDouble::Reply::json(404, {{"message", "x"}}));
            QVERIFY(test::run(store.prepareNativePhone(false, Reason::manual)).done);
            QVERIFY(store.desktopExtensionUnavailable());
        }
        // Taken after the setup, because the 404 of the "unavailable" rows has already disabled
        // push once and made a further request; only the differences belong to the refresh.
        const int disables = rig.push->disables;
        const int before = credentialRequests();
        const api::MobileContext original = *store.context();
        if (me.isEmpty())
            service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(500, {{"message", "Falha do serviço."}}));
        else
            service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, me));
        // The account offered has to match the tenant of the new context: "beta" when the device
        // carries a selected tenant, "acme" otherwise. A mismatch would be refused by the tenant
        // check and hide what the refresh did.
        const QString tenant = me.value("device").toObject().contains("selected_tenant") ? "beta" : "acme";
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson(tenant)));

        QVERIFY(test::run(store.refreshDesktopPhone()).done);
        QVERIFY(!store.refreshingDesktopPhone());
        QCOMPARE(credentialRequests() - before, prepared ? 1 : 0);
        // Compares the contexts by value against the copy taken before the refresh, so a reply
        // with equal content counts as not adopted.
        QCOMPARE(*store.context() == original, !adopted);
        QCOMPARE(rig.push->disables - disables, stopped ? 1 : 0);
        QCOMPARE(store.sectionErrors().value("sip"), sectionError);
        if (prepared) {
            QCOMPARE(rig.phone->tenant(), tenant);
            QVERIFY(!store.desktopExtensionUnavailable());
        }
    }

    // One refresh at a time, none during a call or a preparation.
    void desktopRefreshGuards()
    {
        PreparationRig rig;
        AppStore &store = rig.makeStore();
        rig.configure(*service, "disconnected");
        // The delay keeps the first refresh waiting for its context while the second is asked for.
        service->once("GET", "/api/mobile/v1/auth/me", ServiceDouble::Reply::json(200, test::meJson()).after(300ms));
        service->on("GET", kCredentials, ServiceDouble::Reply::json(200, test::credentialsJson()));
        QCoro::Task<void> first = store.refreshDesktopPhone();
        QVERIFY(store.refreshingDesktopPhone());
        // The second refresh returns straight away and sends nothing: when the first has ended,
        // the service has seen one context request.
        QVERIFY(test::run(store.refreshDesktopPhone()).done);
        QVERIFY(test::waitUntil([&] { return first.isReady(); }));
        QCOMPARE(service->requests("GET", "/api/mobile/v1/auth/me").size(), 1);

        // With no refresh running any more, the call is the condition that changed, and the count
        // staying at 1 shows that it keeps the next refresh from asking the service.
        rig.driver->callList = {phone::test::makeCall("c1", "active")};
        rig.phone->refresh();
        QVERIFY(test::run(store.refreshDesktopPhone()).done);
        QCOMPARE(service->requests("GET", "/api/mobile/v1/auth/me").size(), 1);
    }
};

// Runs the tests inside the private network, which theRealMonitorFollowsTheDefaultRoute depends
// on: it creates links and sets a default route, and these must not touch the machine's own
// network.
VELMORA_PRIVATE_NETWORK_TEST_MAIN(TstStorePreparation)
#include "tst_store_preparation.moc"
