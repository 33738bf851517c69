// The desktop incoming-call report over a fake coordinator: the checks and their order, the
// record it builds, the pending local rejection, admission and the report to the call system.
#include "telephony_fakes.h"

#include "api/models/server_date.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/uuid.h"
#include "telephony/desktop_incoming_report.h"

#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

VelmoraSipAccount appliedAccount()
{
    VelmoraSipAccount a;
    a.host = "sip.velmora.test";
    a.port = 5061;
    a.transport = "tls";
    a.domain = "velmora.test";
    a.username = "201";
    a.authorizationUser = "201";
    a.password = "not-a-real-password";
    a.displayName = "Ana";
    a.tenantId = "tenant-1";
    a.extensionNumber = "201";
    return a;
}

QString serverTime(const QDateTime &instant)
{
    return api::serverTimestampStyle().format(instant);
}

// A valid offer for a coordinator whose engine is the offering adapter; rows change one thing.
struct Scenario {
    std::shared_ptr<FakeSipEngine> adapter = std::make_shared<FakeSipEngine>();
    std::shared_ptr<FakeCoordinator> coordinator = std::make_shared<FakeCoordinator>();
    DesktopIncomingOffer offer;
    bool microphone = true;
    std::function<std::optional<api::MobileSession>()> loadSession;

    Scenario()
    {
        coordinator->installedEngine = adapter;
        coordinator->account = appliedAccount();
        offer = {uuid::lowerString(uuid::generate()), "central-42", "+351912345678", "201", "velmora.test"};
        api::MobileSession session;
        session.refreshExpiresAt = serverTime(QDateTime::currentDateTimeUtc().addDays(1));
        loadSession = [session] { return std::optional<api::MobileSession>(session); };
    }

    void run()
    {
        DesktopIncomingReportEnvironment environment;
        environment.microphonePermissionGranted = [granted = microphone] { return granted; };
        environment.loadSession = loadSession;
        reportDesktopIncomingCall(offer, adapter, coordinator, environment);
    }

    void setRefreshExpiry(const QString &text)
    {
        api::MobileSession session;
        session.refreshExpiresAt = text;
        loadSession = [session] { return std::optional<api::MobileSession>(session); };
    }

    // A pending local rejection for the offered call, as the coordinator would keep it.
    VelmoraCallRecord &pendingRejection()
    {
        VelmoraCallRecord record;
        record.callId = offer.callId;
        record.uuid = uuid::generate();
        record.lifecycleGeneration = uuid::generate();
        record.centralCallId = offer.linkedId;
        record.tenantId = "tenant-1";
        record.direction = "incoming";
        record.state = "incoming";
        coordinator->rejections[offer.callId] = VelmoraPendingIncomingRejection{record, nullptr};
        return coordinator->rejections[offer.callId].record;
    }

    QStringList engineCalls() const { return adapter->log.lines(); }
    QString rejectLine() const { return "reject " + offer.callId; }
};

using Change = std::function<void(Scenario &)>;
enum class Outcome { Ignored, Refused, Reported };

}  // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Outcome)

class TstDesktopIncomingReport : public QObject {
    Q_OBJECT
private slots:
    void checks_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<Outcome>("outcome");
        auto row = [](const char *name, Change change, Outcome outcome) {
            QTest::newRow(name) << change << outcome;
        };
        const auto accountChange = [](std::function<void(VelmoraSipAccount &)> edit) {
            return Change([edit](Scenario &s) { edit(*s.coordinator->account); });
        };
        const auto linkedId = [](QString id) { return Change([id](Scenario &s) { s.offer.linkedId = id; }); };
        const auto number = [](QString n) { return Change([n](Scenario &s) { s.offer.number = n; }); };

        row("valid offer", [](Scenario &) {}, Outcome::Reported);

        // the coordinator is not ready for this engine: nothing at all
        row("another engine installed", [](Scenario &s) { s.coordinator->installedEngine = std::make_shared<FakeSipEngine>(); },
            Outcome::Ignored);
        row("no engine installed", [](Scenario &s) { s.coordinator->installedEngine = nullptr; }, Outcome::Ignored);
        row("no command executor", [](Scenario &s) { s.coordinator->executor = nullptr; }, Outcome::Ignored);
        row("admission closed", [](Scenario &s) { s.coordinator->admissionOpen = false; }, Outcome::Ignored);

        // reception and permission
        row("reception not allowed", [](Scenario &s) { s.coordinator->reception = [] { return false; }; },
            Outcome::Refused);
        row("reception withdrawn during the checks",
            [](Scenario &s) { s.coordinator->reception = [n = std::make_shared<int>(0)] { return (*n)++ == 0; }; },
            Outcome::Refused);
        row("microphone not granted", [](Scenario &s) { s.microphone = false; }, Outcome::Refused);

        // the stored session
        row("session unreadable",
            [](Scenario &s) {
                s.loadSession = []() -> std::optional<api::MobileSession> { throw std::runtime_error("locked"); };
            },
            Outcome::Refused);
        row("no session", [](Scenario &s) { s.loadSession = [] { return std::optional<api::MobileSession>(); }; },
            Outcome::Refused);
        row("refresh expiry unreadable", [](Scenario &s) { s.setRefreshExpiry("tomorrow"); }, Outcome::Refused);
        row("refresh expired",
            [](Scenario &s) { s.setRefreshExpiry(serverTime(QDateTime::currentDateTimeUtc().addSecs(-60))); },
            Outcome::Refused);
        row("refresh expiry with fractions",
            [](Scenario &s) {
                s.setRefreshExpiry(api::serverTimestampFractionalStyle().format(QDateTime::currentDateTimeUtc().addDays(1)));
            },
            Outcome::Reported);

        // the applied account against the offer
        row("no applied account", [](Scenario &s) { s.coordinator->account.reset(); }, Outcome::Refused);
        row("transport TLS in capitals", accountChange([](VelmoraSipAccount &a) { a.transport = "TLS"; }), Outcome::Refused);
        row("transport udp", accountChange([](VelmoraSipAccount &a) { a.transport = "udp"; }), Outcome::Refused);
        row("another account user", [](Scenario &s) { s.offer.accountUser = "202"; }, Outcome::Refused);
        row("account user in another case",
            [](Scenario &s) {
                s.coordinator->account->username = "alice";
                s.offer.accountUser = "Alice";
            },
            Outcome::Refused);
        row("another account host", [](Scenario &s) { s.offer.accountHost = "other.velmora.test"; }, Outcome::Refused);

        // call id, tenant and extension
        row("call id not a UUID", [](Scenario &s) { s.offer.callId = "call-1"; }, Outcome::Refused);
        row("call id in braces", [](Scenario &s) { s.offer.callId = uuid::generate().toString(); }, Outcome::Refused);
        row("call id in capitals", [](Scenario &s) { s.offer.callId = s.offer.callId.toUpper(); }, Outcome::Reported);
        row("no tenant", accountChange([](VelmoraSipAccount &a) { a.tenantId.reset(); }), Outcome::Refused);
        row("empty tenant", accountChange([](VelmoraSipAccount &a) { a.tenantId = ""; }), Outcome::Refused);
        row("no extension", accountChange([](VelmoraSipAccount &a) { a.extensionNumber.reset(); }), Outcome::Refused);
        row("one-digit extension", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = "2"; }), Outcome::Refused);
        row("two-digit extension", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = "20"; }), Outcome::Reported);
        row("16-digit extension", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = QString(16, '9'); }),
            Outcome::Reported);
        row("17-digit extension", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = QString(17, '9'); }),
            Outcome::Refused);
        row("extension with a letter", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = "20a"; }),
            Outcome::Refused);
        row("extension with a line feed", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = "201\n"; }),
            Outcome::Refused);
        row("extension in other digits", accountChange([](VelmoraSipAccount &a) { a.extensionNumber = QString::fromUtf8("٢٠١"); }),
            Outcome::Refused);

        // the linked id
        row("empty linked id", linkedId(""), Outcome::Refused);
        row("256-byte linked id", linkedId(QString(256, 'x')), Outcome::Reported);
        row("257-byte linked id", linkedId(QString(257, 'x')), Outcome::Refused);
        row("linked id with a space", linkedId("central 42"), Outcome::Refused);
        row("linked id with a tab", linkedId("central\t42"), Outcome::Refused);
        row("linked id with DEL", linkedId("central\x7f"), Outcome::Refused);
        row("linked id with a non-ASCII letter", linkedId(QString::fromUtf8("centralé")), Outcome::Refused);
        row("linked id of punctuation", linkedId("!~:;@/"), Outcome::Reported);

        // the caller's number
        row("empty number", number(""), Outcome::Reported);
        row("digits only", number("351912345678"), Outcome::Reported);
        row("64 digits", number(QString(64, '7')), Outcome::Reported);
        row("65 digits", number(QString(65, '7')), Outcome::Refused);
        row("number with a letter", number("+35191234567a"), Outcome::Refused);
        row("lone plus", number("+"), Outcome::Refused);
        row("number with spaces", number("+351 912 345 678"), Outcome::Refused);
        row("number with a line feed", number("351912345678\n"), Outcome::Refused);
        row("number with a star", number("*123#"), Outcome::Refused);

        // admission
        row("admission closed at admission",
            [](Scenario &s) { s.coordinator->admissionError = VelmoraTelephonyError::incomingCallAdmissionClosed(); },
            Outcome::Refused);
        row("identity conflict",
            [](Scenario &s) { s.coordinator->admissionError = VelmoraTelephonyError::incomingCallIdentityConflict(); },
            Outcome::Refused);

        // a pending local rejection of a different call under the same id: refused at once
        row("pending rejection of another linked id", [](Scenario &s) { s.pendingRejection().centralCallId = "other"; },
            Outcome::Refused);
        row("pending rejection without a linked id", [](Scenario &s) { s.pendingRejection().centralCallId.reset(); },
            Outcome::Refused);
        row("pending rejection of another tenant", [](Scenario &s) { s.pendingRejection().tenantId = "tenant-2"; },
            Outcome::Refused);
        row("pending rejection of an outgoing call", [](Scenario &s) { s.pendingRejection().direction = "outgoing"; },
            Outcome::Refused);
    }

    void checks()
    {
        QFETCH(Change, change);
        QFETCH(Outcome, outcome);
        Scenario s;
        change(s);
        const bool admissionRow = bool(s.coordinator->admissionError);
        const bool pendingRow = !s.coordinator->rejections.empty();
        s.run();

        FakeCoordinator &c = *s.coordinator;
        QCOMPARE(c.lockViolations(), 0);
        QVERIFY(c.rejectedPushes.empty());
        switch (outcome) {
        case Outcome::Ignored:
            QVERIFY(c.submissions.empty());
            QVERIFY(c.admitted.empty());
            QVERIFY(c.reports.empty());
            QVERIFY(s.engineCalls().isEmpty());
            break;
        case Outcome::Refused:
            QCOMPARE(s.engineCalls(), QStringList{s.rejectLine()});
            QCOMPARE(c.submissions.size(), size_t(1));
            QCOMPARE(c.submissions[0].epoch, c.epoch);
            QCOMPARE(c.submissions[0].executor, c.executor);
            QCOMPARE(c.submissions[0].engine.lock(), std::shared_ptr<SipEngine>(s.adapter));
            QCOMPARE(c.admitted.size(), size_t(admissionRow ? 1 : 0));
            QVERIFY(c.begun.empty());
            QVERIFY(c.reports.empty());
            break;
        case Outcome::Reported:
            QVERIFY(c.submissions.empty());
            QVERIFY(s.engineCalls().isEmpty());
            QCOMPARE(c.admitted.size(), size_t(1));
            QCOMPARE(c.reports.size(), size_t(1));
            break;
        }
        if (pendingRow)  // taken out whatever became of it
            QVERIFY(c.rejections.empty());
    }

    void reportedRecord()
    {
        Scenario s;
        log::Capture capture;
        const double before = clock::uptimeSeconds();
        const QDateTime startedBefore = QDateTime::currentDateTimeUtc().addMSecs(-1);
        s.run();
        const double after = clock::uptimeSeconds();
        const QDateTime startedAfter = QDateTime::currentDateTimeUtc().addMSecs(1);

        FakeCoordinator &c = *s.coordinator;
        QCOMPARE(c.admitted.size(), size_t(1));
        const VelmoraCallRecord &r = c.admitted[0];
        QVERIFY(r.signallingDeadline >= before + 30 && r.signallingDeadline <= after + 30);
        QCOMPARE(r.callId, s.offer.callId);
        QVERIFY(!r.uuid.isNull());
        QVERIFY(!r.lifecycleGeneration.isNull());
        QVERIFY(r.uuid != r.lifecycleGeneration);
        QCOMPARE(r.centralCallId, std::optional<QString>("central-42"));
        QCOMPARE(r.state, QStringLiteral("incoming"));
        QCOMPARE(r.direction, QStringLiteral("incoming"));
        QCOMPARE(r.from, QStringLiteral("+351912345678"));
        QCOMPARE(r.to, QStringLiteral("201"));
        QCOMPARE(r.displayName, std::nullopt);
        QCOMPARE(r.tenantId, std::optional<QString>("tenant-1"));
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$").match(r.startedAtISO).hasMatch(),
                 qPrintable(r.startedAtISO));
        const std::optional<QDateTime> started = api::parseServerDate(r.startedAtISO);
        QVERIFY(started && *started >= startedBefore && *started <= startedAfter);
        QVERIFY(r.isVisibleToApp);
        QVERIFY(!r.muted && !r.speaker && !r.answerRequested && !r.locallyHeld && !r.remotelyHeld);
        QVERIFY(r.holdMediaReady);

        // admitted, bookkeeping opened, then reported under the record's uuid with its update
        QCOMPARE(c.log.lines().filter(QRegularExpression("^(admit|begin|report) ")),
                 QStringList({"admit " + r.callId, "begin " + r.callId, "report " + r.uuid.toString(QUuid::WithoutBraces)}));
        QCOMPARE(c.begun.size(), size_t(1));
        QCOMPARE(c.begun[0], r);
        QCOMPARE(c.reports[0].uuid, r.uuid);
        QCOMPARE(c.reports[0].update, r.callUpdate());
        QCOMPARE(c.reports[0].update.remoteHandle->type, CallHandle::Type::PhoneNumber);
        QCOMPARE(capture.linesStartingWith("incoming.report.submit").size(), 1);
        QCOMPARE(c.lockViolations(), 0);
        // the adapter never claims the call itself
        QVERIFY(s.engineCalls().isEmpty());
    }

    void callerWithoutANumber()
    {
        Scenario s;
        s.offer.number = "";
        s.run();
        QCOMPARE(s.coordinator->admitted.size(), size_t(1));
        const VelmoraCallRecord &r = s.coordinator->admitted[0];
        QCOMPARE(r.from, QString());
        QCOMPARE(r.displayName, std::optional<QString>(QString::fromUtf8("Número privado")));
        QCOMPARE(s.coordinator->reports[0].update.localizedCallerName, r.displayName);
        QCOMPARE(s.coordinator->reports[0].update.remoteHandle->type, CallHandle::Type::Generic);
    }

    // The record the coordinator already keeps for this call is the one reported.
    void earlierRecordOfTheSameCall()
    {
        Scenario s;
        VelmoraCallRecord stored;
        stored.callId = s.offer.callId;
        stored.uuid = uuid::generate();
        stored.lifecycleGeneration = uuid::generate();
        stored.direction = "incoming";
        stored.from = "+351912345678";
        stored.isVisibleToApp = false;  // no central id: the call id is the correlation
        s.coordinator->storedRecord = stored;
        s.run();

        FakeCoordinator &c = *s.coordinator;
        QCOMPARE(c.begun.size(), size_t(1));
        QCOMPARE(c.begun[0], stored);
        QCOMPARE(c.reports.size(), size_t(1));
        QCOMPARE(c.reports[0].uuid, stored.uuid);
        c.reports[0].completion(nullptr);
        QCOMPARE(c.results.size(), size_t(1));
        QCOMPARE(c.results[0].record, stored);
        QCOMPARE(c.results[0].announce, false);
        QCOMPARE(c.results[0].correlation, stored.callId);
    }

    // The call system's answer goes through the rejection recorder to the coordinator's
    // report completion; only a failed outcome refuses the call.
    void reportCompletion_data()
    {
        QTest::addColumn<bool>("callSystemFails");
        QTest::addColumn<bool>("outcomeFails");
        QTest::newRow("accepted") << false << false;
        QTest::newRow("accepted, then the call vanished") << false << true;
        QTest::newRow("refused by the call system") << true << true;
    }

    void reportCompletion()
    {
        QFETCH(bool, callSystemFails);
        QFETCH(bool, outcomeFails);
        Scenario s;
        s.run();
        FakeCoordinator &c = *s.coordinator;
        QCOMPARE(c.reports.size(), size_t(1));
        const auto failure = std::make_exception_ptr(std::runtime_error("refused"));
        c.reports[0].completion(callSystemFails ? failure : nullptr);

        QCOMPARE(c.log.lines().contains("callkit-rejection incoming"), callSystemFails);
        QCOMPARE(c.results.size(), size_t(1));
        const FakeCoordinator::Result &result = c.results[0];
        QCOMPARE(result.failed, callSystemFails);
        QCOMPARE(result.record, c.admitted[0]);
        QCOMPARE(result.generation, c.reportGeneration);
        QVERIFY(result.prepareMedia);
        QVERIFY(result.announce);
        QCOMPARE(result.correlation, s.offer.linkedId);
        QVERIFY(s.engineCalls().isEmpty());

        result.completion(outcomeFails ? failure : nullptr);
        QCOMPARE(s.engineCalls(), outcomeFails ? QStringList{s.rejectLine()} : QStringList());
        QCOMPARE(c.lockViolations(), 0);
    }

    // The report holds the coordinator weakly: once it is gone, the call system's late answer
    // does nothing.
    void coordinatorGoneBeforeTheAnswer()
    {
        Scenario s;
        s.run();
        QCOMPARE(s.coordinator->reports.size(), size_t(1));
        const ErrorCompletion late = s.coordinator->reports[0].completion;
        s.coordinator->reports.clear();
        const std::weak_ptr<FakeCoordinator> weak = s.coordinator;
        s.coordinator.reset();
        QVERIFY(weak.expired());
        late(std::make_exception_ptr(std::runtime_error("refused")));
        QVERIFY(s.engineCalls().isEmpty());
    }

    // A pending local rejection of this very call: a placeholder report to the call system,
    // and the refusal from its completion, under the epoch read when the offer arrived.
    void pendingRejectionOfTheSameCall_data()
    {
        QTest::addColumn<bool>("callSystemFails");
        QTest::addColumn<bool>("reinstalledMeanwhile");
        QTest::newRow("placeholder accepted") << false << false;
        QTest::newRow("placeholder refused") << true << false;
        QTest::newRow("engine reinstalled before the answer") << false << true;
    }

    void pendingRejectionOfTheSameCall()
    {
        QFETCH(bool, callSystemFails);
        QFETCH(bool, reinstalledMeanwhile);
        Scenario s;
        s.pendingRejection();
        const QUuid epoch = s.coordinator->epoch;
        s.run();

        FakeCoordinator &c = *s.coordinator;
        QVERIFY(c.rejections.empty());
        QVERIFY(c.admitted.empty());
        QVERIFY(c.reports.empty());
        QCOMPARE(c.rejectedPushes.size(), size_t(1));
        QCOMPARE(c.rejectedPushes[0].cause, QStringLiteral("local-rejection-pending"));
        QVERIFY(c.submissions.empty());  // not before the placeholder's answer

        if (reinstalledMeanwhile)
            c.epoch = uuid::generate();
        c.rejectedPushes[0].completion(callSystemFails ? std::make_exception_ptr(std::runtime_error("no")) : nullptr);
        QCOMPARE(c.submissions.size(), size_t(1));
        QCOMPARE(c.submissions[0].epoch, epoch);
        QCOMPARE(s.engineCalls(), reinstalledMeanwhile ? QStringList() : QStringList{s.rejectLine()});
        QCOMPARE(c.lockViolations(), 0);
    }

    // An INVITE of a call announced before it (a record the coordinator admitted, or a call
    // being declined, under the same tenant and correlation) is claimed under that call's id
    // and reported nothing; the offer's own checks still come first.
    void announcedBeforeItsInvite_data()
    {
        QTest::addColumn<bool>("reception");
        QTest::addColumn<QStringList>("engineCalls");
        QTest::newRow("announced") << true << QStringList{"claim push-call central-42"};
        QTest::newRow("announced, reception not allowed") << false << QStringList{"reject <offered>"};
    }

    void announcedBeforeItsInvite()
    {
        QFETCH(bool, reception);
        QFETCH(QStringList, engineCalls);
        Scenario s;
        s.coordinator->announced["central-42"] = "push-call";
        s.coordinator->reception = [reception] { return reception; };
        log::Capture capture;
        s.run();
        FakeCoordinator &c = *s.coordinator;
        engineCalls.replaceInStrings("<offered>", s.offer.callId);
        QCOMPARE(s.engineCalls(), engineCalls);
        QCOMPARE(c.log.lines().filter(QRegularExpression("^announced ")),
                 reception ? QStringList{"announced central-42 tenant-1"} : QStringList());
        QVERIFY(c.admitted.empty());
        QVERIFY(c.reports.empty());
        QVERIFY(c.rejectedPushes.empty());
        QVERIFY(capture.linesStartingWith("incoming.report.submit").isEmpty());
        QCOMPARE(c.lockViolations(), 0);
    }

    // A pending rejection of another call id is left alone.
    void pendingRejectionOfAnotherCall()
    {
        Scenario s;
        VelmoraCallRecord other;
        other.callId = uuid::lowerString(uuid::generate());
        s.coordinator->rejections[other.callId] = VelmoraPendingIncomingRejection{other, nullptr};
        s.run();
        QCOMPARE(s.coordinator->rejections.size(), size_t(1));
        QCOMPARE(s.coordinator->reports.size(), size_t(1));
    }
};

QTEST_GUILESS_MAIN(TstDesktopIncomingReport)
#include "tst_desktop_incoming_report.moc"
