// The coordinator's intake of incoming calls over a scripted engine: the report's grants, a
// release while a report is in flight, the failure of a ringing call, the signalling
// preparation (joining, back-off, the claim made again until the INVITE is there, the refusal
// of a bound INVITE) and the rejection with its lease.
#include "call_flows_rig.h"
#include "coordinator_rig.h"

#include "platform/log.h"

#include <QCoro/QCoroTimer>
#include <QJsonDocument>

#include <memory>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using Reason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

struct Outcome {
    bool done = false;
    std::exception_ptr error;
    QString name() const { return done ? errorName(error) : QStringLiteral("pending"); }
};

// Runs the coroutine `make()` gives to its end on the event loop, keeping its outcome.
template<typename Make>
std::shared_ptr<Outcome> launch(Make make)
{
    auto out = std::make_shared<Outcome>();
    [](std::shared_ptr<Outcome> out, Make make) -> QCoro::Task<void> {
        try {
            QCoro::Task<void> task = make();
            co_await std::move(task);
        } catch (...) {
            out->error = std::current_exception();
        }
        out->done = true;
    }(out, make);
    return out;
}

VelmoraCallRecord incomingRecord(const QString &callId, const QString &state = QStringLiteral("incoming"))
{
    VelmoraCallRecord record = makeCallRecord(callId, QStringLiteral("incoming"), state);
    record.centralCallId = QStringLiteral("linked-") + callId;
    record.tenantId = QStringLiteral("tenant-1");
    record.from = QStringLiteral("+351912345678");
    record.to = QStringLiteral("201");
    return record;
}

// A coordinator over the scripted engine whose reports do not start ringing leases (the
// starts are counted) and whose SIP cleanups are recorded as "ID reject|hangUp CAUSE".
struct IncomingRig : CallFlowsRig {
    QStringList ringingStarts;
    QStringList cleanups;

    IncomingRig()
    {
        // No lifecycle checks: their realtime query (never answered here) would hold the
        // coordinator past the test.
        coordinator->injected.checkIncomingTerminal = nullptr;
        coordinator->incomingReportFlows.startIncomingRingingLease = [this](const VelmoraCallRecord &record) {
            ringingStarts << record.callId;
        };
        coordinator->incomingReportFlows.cleanUpSip = [this](const VelmoraCallRecord &record, bool reject,
                                                             const QString &cause) {
            cleanups << QStringLiteral("%1 %2 %3").arg(record.callId, reject ? "reject" : "hangUp", cause);
        };
    }
    ~IncomingRig()
    {
        // No preparation outlives the test.
        coordinator->cancelIncomingPreparations();
        if (!QTest::qWaitFor([this] { return coordinator->incomingPreparationCount() == 0; }, 5000))
            qWarning("a preparation outlived its test");
    }

    void storeAccount()
    {
        keychain.write(QJsonDocument(testAccount().toJson()).toJson(QJsonDocument::Compact), "sip-account-v1");
    }
    // Admits the record and opens one report of it; returns the report generation.
    QUuid admitAndBegin(const VelmoraCallRecord &record)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        const VelmoraCallRecord admitted = coordinator->admitIncomingCall(guard.held(), record.callId, record);
        return coordinator->beginIncomingReport(guard.held(), admitted);
    }
    std::shared_ptr<Outcome> completeReport(const VelmoraCallRecord &record, const QUuid &generation, bool prepare,
                                            bool announce, std::exception_ptr error = nullptr)
    {
        auto out = std::make_shared<Outcome>();
        coordinator->handleIncomingReportResult(error, record, generation, prepare, announce,
                                                record.centralCallId.value_or(record.callId),
                                                [out](std::exception_ptr e) {
                                                    out->done = true;
                                                    out->error = e;
                                                });
        return out;
    }
    std::optional<VelmoraIncomingReportState> reportState(const QUuid &generation)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        const auto &states = coordinator->incomingReportStates(guard.held());
        const auto it = states.find(generation);
        return it == states.end() ? std::nullopt : std::optional<VelmoraIncomingReportState>(it->second);
    }
    bool rejectionPending(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return coordinator->incomingRejections(guard.held()).count(callId) > 0;
    }
    int engineLines(const QString &line) const { return int(engine->log.lines().count(line)); }
};

std::optional<callsystem::Call> systemCall(const QUuid &uuid)
{
    for (const callsystem::Call &call : callsystem::CallObserver().calls()) {
        if (call.uuid == uuid)
            return call;
    }
    return std::nullopt;
}

}  // namespace

class TstIncomingFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // The grants of an accepted report: a generation is announced once and prepared once,
    // whatever the requests of later reports.
    void grants_data()
    {
        QTest::addColumn<bool>("prepare");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<bool>("prepared");   // the entry's flags before
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("preparesNow");
        QTest::addColumn<bool>("announcesNow");
        QTest::addColumn<QString>("flagsAfter");  // didPrepareMedia didEmit, as 0/1
        QTest::newRow("both asked, first report") << true << true << false << false << true << true << "11";
        QTest::newRow("both asked, both granted before") << true << true << true << true << false << false << "11";
        QTest::newRow("both asked, only prepared before") << true << true << true << false << false << true << "11";
        QTest::newRow("prepare only") << true << false << false << false << true << false << "10";
        QTest::newRow("announce only") << false << true << false << false << false << true << "01";
        QTest::newRow("announce only, announced before") << false << true << false << true << false << false << "01";
        QTest::newRow("nothing asked") << false << false << false << false << false << false << "00";
    }

    void grants()
    {
        QFETCH(bool, prepare);
        QFETCH(bool, announce);
        QFETCH(bool, prepared);
        QFETCH(bool, announced);
        QFETCH(bool, preparesNow);
        QFETCH(bool, announcesNow);
        QFETCH(QString, flagsAfter);

        IncomingRig rig;
        rig.storeAccount();
        rig.engine->setResult("claim", 2);  // a prepared call waits for its INVITE
        const VelmoraCallRecord record = incomingRecord("c1");
        const QUuid generation = rig.admitAndBegin(record);
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            VelmoraIncomingReportState &entry = rig.coordinator->incomingReportStates(guard.held())[generation];
            entry.didPrepareMedia = prepared;
            entry.didEmit = announced;
        }
        log::Capture capture;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        const auto outcome = rig.completeReport(record, generation, prepare, announce);
        QTRY_VERIFY_WITH_TIMEOUT(!capture.linesStartingWith("incoming.report.accepted").isEmpty(), 5000);

        QCOMPARE(capture.linesStartingWith("incoming.report.accepted"),
                 QStringList{QStringLiteral("telephony: incoming.report.accepted prepareMedia=%1")
                                 .arg(preparesNow ? "true" : "false")});
        QCOMPARE(int(changes.received.size()), announcesNow ? 1 : 0);
        QCOMPARE(rig.ringingStarts, preparesNow ? QStringList{"c1"} : QStringList());
        const std::optional<VelmoraIncomingReportState> entry = rig.reportState(generation);
        QVERIFY(entry);
        QCOMPARE(QStringLiteral("%1%2").arg(int(entry->didPrepareMedia)).arg(int(entry->didEmit)), flagsAfter);
        QVERIFY(entry->hasSucceeded);
        QCOMPARE(entry->pending, 0);
        if (preparesNow) {
            // The call waits for its INVITE; its completion comes with the preparation's end.
            QTRY_VERIFY_WITH_TIMEOUT(!capture.linesStartingWith("incoming.signalling.prepare.start").isEmpty(), 5000);
            QTest::qWait(150);
            QVERIFY(!outcome->done);
            rig.coordinator->cancelIncomingPreparations();
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
            QCOMPARE(outcome->name(), QStringLiteral("other"));  // the cancellation
            QVERIFY(!rig.stored("c1"));                          // failed with the preparation
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
            QCOMPARE(outcome->name(), QStringLiteral("none"));
            QVERIFY(capture.linesStartingWith("incoming.signalling").isEmpty());
        }
    }

    // One report's completion decided under the lock: reports in flight are counted, a report
    // entry goes once no report is in flight and none succeeded (the call is removed) or once
    // the call was released meanwhile (the call system is told it ended, unless it refused).
    void settleReport_data()
    {
        QTest::addColumn<int>("pending");      // reports in flight before, this one included
        QTest::addColumn<bool>("succeeded");   // an earlier report of the generation succeeded
        QTest::addColumn<int>("removal");      // removal reason: 0 none, else its raw value
        QTest::addColumn<bool>("failed");      // this report's error
        QTest::addColumn<bool>("stored");      // the reported record is the stored one
        QTest::addColumn<QString>("outcome");  // "record", "remove", "end N" or "none"
        QTest::addColumn<int>("pendingAfter"); // -1: the entry is gone
        QTest::newRow("the only report succeeds") << 1 << false << 0 << false << true << "record" << 0;
        QTest::newRow("the only report fails") << 1 << false << 0 << true << true << "remove" << -1;
        QTest::newRow("fails with another in flight") << 2 << false << 0 << true << true << "none" << 1;
        QTest::newRow("fails after one succeeded") << 1 << true << 0 << true << true << "none" << 0;
        QTest::newRow("succeeds again") << 1 << true << 0 << false << true << "record" << 0;
        QTest::newRow("pending already 0, succeeds") << 0 << false << 0 << false << true << "record" << 0;
        QTest::newRow("pending already 0, fails") << 0 << false << 0 << true << true << "remove" << -1;
        QTest::newRow("released (failed), accepted") << 1 << true << 1 << false << false << "end 1" << -1;
        QTest::newRow("released (ended), accepted") << 1 << false << 2 << false << false << "end 2" << -1;
        QTest::newRow("released, refused") << 1 << false << 2 << true << false << "none" << -1;
        QTest::newRow("released, another in flight") << 2 << false << 1 << false << false << "end 1" << 1;
        QTest::newRow("replaced, not marked") << 1 << false << 0 << false << false << "none" << 0;
    }

    void settleReport()
    {
        QFETCH(int, pending);
        QFETCH(bool, succeeded);
        QFETCH(int, removal);
        QFETCH(bool, failed);
        QFETCH(bool, stored);
        QFETCH(QString, outcome);
        QFETCH(int, pendingAfter);
        IncomingRig rig;
        const VelmoraCallRecord record = incomingRecord("c1");
        if (stored)
            rig.store(record);
        VelmoraCallCoordinator &c = *rig.coordinator;
        VelmoraCoordinatorLockGuard guard(c.lock());
        VelmoraIncomingReportState entry;
        entry.generation = record.lifecycleGeneration;
        entry.callId = record.callId;
        entry.callUUID = record.uuid;
        entry.pending = pending;
        entry.hasSucceeded = succeeded;
        if (removal)
            entry.removalReason = CallEndedReason(removal);
        c.incomingReportStates(guard.held())[record.lifecycleGeneration] = entry;

        const VelmoraIncomingReportOutcome result =
            c.settleIncomingReport(guard.held(), failed, record, record.lifecycleGeneration, true, true);
        QString seen = QStringLiteral("none");
        if (result.record)
            seen = QStringLiteral("record");
        else if (result.shouldRemoveCall)
            seen = QStringLiteral("remove");
        else if (result.endRequest)
            seen = QStringLiteral("end %1").arg(int(result.endRequest->reason));
        QCOMPARE(seen, outcome);
        if (result.endRequest)
            QCOMPARE(result.endRequest->uuid, record.uuid);
        QCOMPARE(result.shouldPrepareMedia, result.record.has_value());
        QCOMPARE(result.shouldEmit, result.record.has_value());
        const auto &states = c.incomingReportStates(guard.held());
        const auto it = states.find(record.lifecycleGeneration);
        QCOMPARE(it == states.end() ? -1 : it->second.pending, pendingAfter);

        // A completion for a report entry of another call is neutral and leaves the entry.
        VelmoraCallRecord other = record;
        other.uuid = uuid::generate();
        const VelmoraIncomingReportOutcome foreign =
            c.settleIncomingReport(guard.held(), false, other, record.lifecycleGeneration, true, true);
        QVERIFY(!foreign.record && !foreign.shouldRemoveCall && !foreign.endRequest);
        const auto again = states.find(record.lifecycleGeneration);
        QCOMPARE(again == states.end() ? -1 : again->second.pending, pendingAfter);
    }

    // A call released while its report is in flight: the accepted report ends it in the call
    // system (with the release's reason) and its completion gets callNotFound.
    void releaseWhileReportInFlight_data()
    {
        QTest::addColumn<QString>("finalState");
        QTest::addColumn<int>("reason");
        QTest::newRow("failed") << "failed" << int(CallEndedReason::failed);
        QTest::newRow("ended") << "ended" << int(CallEndedReason::remoteEnded);
    }

    void releaseWhileReportInFlight()
    {
        QFETCH(QString, finalState);
        QFETCH(int, reason);
        IncomingRig rig;
        const VelmoraCallRecord record = incomingRecord("c1");
        const QUuid generation = rig.admitAndBegin(record);
        auto outcome = std::make_shared<Outcome>();
        VelmoraCallCoordinator &c = *rig.coordinator;
        c.callSystemProvider().reportNewIncomingCall(
            record.uuid, record.callUpdate(), [&c, record, generation, outcome](std::exception_ptr error) {
                c.handleIncomingReportResult(error, record, generation, true, true, *record.centralCallId,
                                             [outcome](std::exception_ptr e) {
                                                 outcome->done = true;
                                                 outcome->error = e;
                                             });
            });
        QVERIFY(systemCall(record.uuid));
        c.finish("c1", finalState, QStringLiteral("some-cause"));
        const std::optional<VelmoraIncomingReportState> marked = rig.reportState(generation);
        QVERIFY(marked && marked->removalReason);
        QCOMPARE(int(*marked->removalReason), reason);

        log::Capture capture;
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QCOMPARE(outcome->name(), QStringLiteral("callNotFound"));
        QVERIFY(!systemCall(record.uuid));
        QCOMPARE(capture.linesStartingWith("incoming.report.missing-current-call").size(), 1);
        QVERIFY(rig.ringingStarts.isEmpty());
        QVERIFY(!rig.reportState(generation));
    }

    // A report opened for a record that is no longer the stored one ends its call in the call
    // system once accepted.
    void reportOfAReplacedRecord()
    {
        IncomingRig rig;
        const VelmoraCallRecord stored = incomingRecord("c1");
        rig.store(stored);
        VelmoraCallRecord older = stored;
        older.lifecycleGeneration = uuid::generate();
        QUuid generation;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            generation = rig.coordinator->beginIncomingReport(guard.held(), older);
        }
        const std::optional<VelmoraIncomingReportState> entry = rig.reportState(generation);
        QVERIFY(entry && entry->removalReason);
        QCOMPARE(*entry->removalReason, CallEndedReason::remoteEnded);
        const auto outcome = rig.completeReport(older, generation, true, true);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QCOMPARE(outcome->name(), QStringLiteral("callNotFound"));
        QVERIFY(rig.stored("c1"));  // the newer record is left alone
    }

    // An accepted report whose call went away as its ringing lease started completes with
    // callNotFound and prepares nothing.
    void goneWhenTheRingingStarts()
    {
        IncomingRig rig;
        const VelmoraCallRecord record = incomingRecord("c1");
        const QUuid generation = rig.admitAndBegin(record);
        rig.coordinator->incomingReportFlows.startIncomingRingingLease = [&rig](const VelmoraCallRecord &r) {
            rig.coordinator->finish(r.callId, QStringLiteral("ended"), QStringLiteral("remote-cancel"));
        };
        log::Capture capture;
        const auto outcome = rig.completeReport(record, generation, true, true);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QCOMPARE(outcome->name(), QStringLiteral("callNotFound"));
        QVERIFY(capture.linesStartingWith("incoming.report.accepted").isEmpty());
        QVERIFY(capture.linesStartingWith("incoming.signalling").isEmpty());
    }

    // Offline when the call system accepts the report: the call fails with "device-offline".
    void offlineWhenAccepted()
    {
        IncomingRig rig;
        const VelmoraCallRecord record = incomingRecord("c1");
        const QUuid generation = rig.admitAndBegin(record);
        rig.coordinator->injected.receptionAllowed = [] { return false; };
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        const auto outcome = rig.completeReport(record, generation, true, true);
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
        QCOMPARE(outcome->name(), QStringLiteral("incomingCallAdmissionClosed"));
        QCOMPARE(rig.cleanups, QStringList{"c1 reject incoming-sip-cleanup-failed"});
        QCOMPARE(int(changes.received.size()), 1);
        QCOMPARE(changes.received[0].value("cause").toString(), QStringLiteral("device-offline"));
        QVERIFY(!rig.stored("c1"));
    }

    // The failure of an incoming call refuses its INVITE (486) only while it was never
    // answered (direction and state both "incoming"), hangs up otherwise, and leaves a newer
    // lifecycle of the same call id alone.
    void failIncomingCall_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("sameGeneration");
        QTest::addColumn<QString>("cleanup");  // empty: the call is left alone
        QTest::newRow("incoming, incoming") << "incoming" << "incoming" << true << "reject";
        QTest::newRow("incoming, ringing") << "incoming" << "ringing" << true << "hangUp";
        QTest::newRow("incoming, active") << "incoming" << "active" << true << "hangUp";
        QTest::newRow("incoming, held") << "incoming" << "held" << true << "hangUp";
        QTest::newRow("outgoing, incoming") << "outgoing" << "incoming" << true << "hangUp";
        QTest::newRow("outgoing, dialing") << "outgoing" << "dialing" << true << "hangUp";
        QTest::newRow("older generation") << "incoming" << "incoming" << false << "";
    }

    void failIncomingCall()
    {
        QFETCH(QString, direction);
        QFETCH(QString, state);
        QFETCH(bool, sameGeneration);
        QFETCH(QString, cleanup);
        IncomingRig rig;
        const VelmoraCallRecord stored = makeCallRecord("c1", direction, state);
        rig.store(stored);
        VelmoraCallRecord given = stored;
        if (!sameGeneration)
            given.lifecycleGeneration = uuid::generate();
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->failIncomingCall(given, QStringLiteral("incoming-ringing-expired"));
        if (cleanup.isEmpty()) {
            QVERIFY(rig.cleanups.isEmpty());
            QVERIFY(changes.received.empty());
            QVERIFY(rig.stored("c1"));
            return;
        }
        QCOMPARE(rig.cleanups, QStringList{"c1 " + cleanup + " incoming-sip-cleanup-failed"});
        QCOMPARE(int(changes.received.size()), 1);
        QCOMPARE(changes.received[0].value("state").toString(), QStringLiteral("failed"));
        QCOMPARE(changes.received[0].value("cause").toString(), QStringLiteral("incoming-ringing-expired"));
        QVERIFY(!rig.stored("c1"));
    }

    // Which stored call an offered INVITE belongs to: an incoming record or a pending
    // rejection of the tenant whose correlation is the INVITE's linked id.
    void announcedIncomingCall_data()
    {
        QTest::addColumn<QString>("kind");  // what is stored for "c1"
        QTest::addColumn<QString>("linkedId");
        QTest::addColumn<QString>("tenant");
        QTest::addColumn<QString>("found");
        QTest::newRow("ringing record") << "record" << "linked-c1" << "tenant-1" << "c1";
        QTest::newRow("record, another tenant") << "record" << "linked-c1" << "tenant-2" << "";
        QTest::newRow("record, another linked id") << "record" << "linked-c2" << "tenant-1" << "";
        QTest::newRow("record without central id, its call id") << "no-central" << "c1" << "tenant-1" << "c1";
        QTest::newRow("outgoing record") << "outgoing" << "linked-c1" << "tenant-1" << "";
        QTest::newRow("pending rejection only") << "rejection" << "linked-c1" << "tenant-1" << "c1";
        QTest::newRow("nothing") << "none" << "linked-c1" << "tenant-1" << "";
    }

    void announcedIncomingCall()
    {
        QFETCH(QString, kind);
        QFETCH(QString, linkedId);
        QFETCH(QString, tenant);
        QFETCH(QString, found);
        IncomingRig rig;
        VelmoraCallRecord record = incomingRecord("c1");
        if (kind == "no-central")
            record.centralCallId.reset();
        if (kind == "outgoing")
            record.direction = "outgoing";
        if (kind == "rejection") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->incomingRejections(guard.held())["c1"] = {record, nullptr};
        } else if (kind != "none") {
            rig.store(record);
        }
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        const std::optional<QString> id =
            rig.coordinator->announcedIncomingCallId(guard.held(), linkedId, std::optional<QString>(tenant));
        QCOMPARE(id.value_or(QString()), found);
    }

    void hasLiveIncomingCall_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("live");
        QTest::newRow("ringing") << "" << true;
        QTest::newRow("hidden") << "hidden" << false;
        QTest::newRow("outgoing") << "outgoing" << false;
        QTest::newRow("ended") << "ended" << false;
        QTest::newRow("failed") << "failed" << false;
        QTest::newRow("another central id") << "identity" << false;
    }

    void hasLiveIncomingCall()
    {
        QFETCH(QString, change);
        QFETCH(bool, live);
        IncomingRig rig;
        VelmoraCallRecord record = incomingRecord("c1", "ringing");
        const VelmoraIncomingCallIdentity identity = VelmoraIncomingCallIdentity::of(record);
        if (change == "hidden")
            record.isVisibleToApp = false;
        if (change == "outgoing")
            record.direction = "outgoing";
        if (change == "ended" || change == "failed")
            record.state = change;
        if (change == "identity")
            record.centralCallId = QStringLiteral("linked-other");
        rig.store(record);
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QCOMPARE(rig.coordinator->hasLiveIncomingCall(guard.held(), "c1", identity), live);
    }

    // A second preparation of the same generation starts nothing and ends with the first
    // one's outcome, error included.
    void secondPreparationJoins_data()
    {
        QTest::addColumn<bool>("sipReady");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("claim refused") << false << "operationFailed:17";
        QTest::newRow("ready on the first pass") << true << "none";
    }

    void secondPreparationJoins()
    {
        QFETCH(bool, sipReady);
        QFETCH(QString, outcome);
        IncomingRig rig;
        rig.storeAccount();
        rig.engine->setResult("claim", 17);
        const VelmoraCallRecord record = incomingRecord("c1");
        rig.store(record);
        if (sipReady) {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->sipReadyIncomingCallIds(guard.held()).insert("c1");
            rig.engine->setResult("claim", 0);
        }
        log::Capture capture;
        VelmoraCallCoordinator &c = *rig.coordinator;
        const auto first = launch([&c, record] { return c.prepareIncomingSignalling(record, "linked-c1"); });
        const auto second = launch([&c, record] { return c.prepareIncomingSignalling(record, "linked-c1"); });
        QCOMPARE(c.incomingPreparationCount(), std::size_t(1));
        QTRY_VERIFY_WITH_TIMEOUT(first->done && second->done, 5000);
        QCOMPARE(first->name(), outcome);
        QCOMPARE(second->name(), outcome);
        QCOMPARE(capture.linesStartingWith("incoming.signalling.prepare.start").size(), 1);
        QCOMPARE(rig.engineLines("claim c1 linked-c1"), 1);
        QCOMPARE(capture.linesStartingWith("incoming.signalling.prepare.failed").size(), sipReady ? 0 : 1);
        QCOMPARE(capture.linesStartingWith("incoming.signalling.ready").size(), sipReady ? 1 : 0);
        QCOMPARE(c.incomingPreparationCount(), std::size_t(0));
        VelmoraCoordinatorLockGuard guard(c.lock());
        // a successful run leaves the mark to the engine's "incoming"; a failed one removes it
        QCOMPARE(c.wakeRegistrationCallIds(guard.held()).count("c1"), std::size_t(sipReady ? 1 : 0));
    }

    // The checks before the claim end the run without a failure line and without marks.
    void checksBeforeTheClaim_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("started");  // "incoming.signalling.prepare.start" logged
        QTest::newRow("reception not allowed") << "offline" << "incomingCallAdmissionClosed" << false;
        QTest::newRow("no stored account") << "no-account" << "accountNotConfigured" << true;
        QTest::newRow("admission closed") << "closed" << "closed" << true;
        QTest::newRow("record not current") << "not-current" << "callNotFound" << true;
    }

    void checksBeforeTheClaim()
    {
        QFETCH(QString, change);
        QFETCH(QString, outcome);
        QFETCH(bool, started);
        IncomingRig rig;
        if (change != "no-account")
            rig.storeAccount();
        const VelmoraCallRecord record = incomingRecord("c1");
        if (change != "not-current")
            rig.store(record);
        if (change == "offline")
            rig.coordinator->injected.receptionAllowed = [] { return false; };
        if (change == "closed") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->closeCommandAdmission(guard.held());
        }
        log::Capture capture;
        const Ran<void> ran = runTask(rig.coordinator->prepareIncomingSignalling(record, "linked-c1"));
        QCOMPARE(errorName(ran.failure), outcome);
        QCOMPARE(capture.linesStartingWith("incoming.signalling.prepare.start").size(), started ? 1 : 0);
        QVERIFY(capture.linesStartingWith("incoming.signalling.prepare.failed").isEmpty());
        QCOMPARE(rig.engineLines("claim c1 linked-c1"), 0);
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->wakeRegistrationCallIds(guard.held()).empty());
    }

    // Registration requests of the wait on an injected clock (0.1 s per pass): the first pass
    // always requests; then "error" or "disconnected" follow the back-off 1, 2, 5, 8, 8 s,
    // "registering" is requested again once 8 s have passed, "registered" never. A transient
    // failure of the request counts as made. The wait ends at the deadline.
    void registrationBackoff_data()
    {
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QList<int>>("requestTicks");  // clock in tenths of a second
        QTest::newRow("error (transient failures)") << "error" << QList<int>{0, 10, 30, 80, 160, 240};
        QTest::newRow("registering") << "registering" << QList<int>{0, 80, 160, 240};
        QTest::newRow("registered") << "registered" << QList<int>{0};
    }

    void registrationBackoff()
    {
        QFETCH(QString, registration);
        QFETCH(QList<int>, requestTicks);
        IncomingRig rig;
        rig.storeAccount();
        rig.engine->setResult("claim", 2);  // the INVITE never arrives
        if (registration == "error")
            rig.engine->setResult("reregister", 57);
        VelmoraCallRecord record = incomingRecord("c1");
        record.signallingDeadline = 26.0;
        rig.store(record);

        auto ticks = std::make_shared<int>(0);
        auto seen = std::make_shared<int>(0);
        auto requests = std::make_shared<QList<int>>();
        VelmoraCallCoordinator &c = *rig.coordinator;
        c.incomingSignallingTiming.now = [ticks] { return *ticks / 10.0; };
        c.incomingSignallingTiming.sleep = [&rig, &c, ticks, seen, requests,
                                            registration](std::chrono::nanoseconds interval,
                                                          CancellationToken cancellation) -> QCoro::Task<void> {
            cancellation.throwIfCancelled();
            const int made = rig.engineLines("reregister");
            if (made > *seen) {
                requests->append(*ticks);
                *seen = made;
            }
            if (registration == "registered")
                c.engineRegistrationDidChange(QStringLiteral("registered"), std::nullopt);
            *ticks += int(interval.count() / 100'000'000);
            co_return;
        };
        const Ran<void> ran = runTask(c.prepareIncomingSignalling(record, "linked-c1"));
        QCOMPARE(errorName(ran.failure), QStringLiteral("actionTimedOut"));
        QCOMPARE(*requests, requestTicks);
        QCOMPARE(*ticks, 260);
        QCOMPARE(rig.engineLines("claim c1 linked-c1"), 261);  // one per pass until the deadline
    }

    // A call announced before its INVITE: the claim is made again on every pass until the
    // INVITE is there; the first claim taken binds it; the call is ready once the engine
    // reports it as incoming.
    void claimRetriedUntilTheInviteArrives()
    {
        IncomingRig rig;
        rig.storeAccount();
        rig.engine->setResult("claim", 2);
        const VelmoraCallRecord record = incomingRecord("c1");
        rig.store(record);
        log::Capture capture;
        VelmoraCallCoordinator &c = *rig.coordinator;
        const auto prepared = launch([&c, record] { return c.prepareIncomingSignalling(record, "linked-c1"); });
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines("claim c1 linked-c1") >= 3, 5000);
        QVERIFY(!prepared->done);
        QVERIFY(capture.linesStartingWith("incoming.signalling.binding.ready").isEmpty());

        rig.engine->setResult("claim", 0);  // the INVITE arrived
        QTRY_VERIFY_WITH_TIMEOUT(!capture.linesStartingWith("incoming.signalling.binding.ready").isEmpty(), 5000);
        const int claims = rig.engineLines("claim c1 linked-c1");
        QTest::qWait(300);
        QCOMPARE(rig.engineLines("claim c1 linked-c1"), claims);  // bound: no more claims
        QVERIFY(!prepared->done);
        c.engineCallStateDidChange("c1", "incoming", std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(prepared->done, 5000);
        QCOMPARE(prepared->name(), QStringLiteral("none"));
        QCOMPARE(rig.engineLines("reject c1"), 0);
        QCOMPARE(capture.linesStartingWith("incoming.signalling.ready").size(), 1);
    }

    // Any claim failure but "not arrived yet" ends the wait through the failure path.
    void claimFailureEndsTheWait()
    {
        IncomingRig rig;
        rig.storeAccount();
        rig.engine->setResult("claim", 22);
        const VelmoraCallRecord record = incomingRecord("c1");
        rig.store(record);
        log::Capture capture;
        const Ran<void> ran = runTask(rig.coordinator->prepareIncomingSignalling(record, "linked-c1"));
        QCOMPARE(errorName(ran.failure), QStringLiteral("operationFailed:22"));
        QCOMPARE(capture.linesStartingWith("incoming.signalling.prepare.failed").size(), 1);
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->wakeRegistrationCallIds(guard.held()).empty());
    }

    // A call removed while its claim ran: the bound INVITE is refused and the preparation fails
    // with callNotFound.
    void callGoneWhileTheClaimRan()
    {
        IncomingRig rig;
        rig.storeAccount();
        const VelmoraCallRecord record = incomingRecord("c1");
        rig.store(record);
        rig.engine->hold("claim");
        VelmoraCallCoordinator &c = *rig.coordinator;
        const auto prepared = launch([&c, record] { return c.prepareIncomingSignalling(record, "linked-c1"); });
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->held("claim"), 1, 5000);
        c.finish("c1", QStringLiteral("ended"), QStringLiteral("remote-cancel"));
        rig.engine->release("claim");
        QTRY_VERIFY_WITH_TIMEOUT(prepared->done, 5000);
        QCOMPARE(prepared->name(), QStringLiteral("callNotFound"));
        QCOMPARE(rig.engineLines("reject c1"), 1);
    }

    // Declined before its INVITE arrived: the rejection outlives the call's record, the claim
    // goes on until the INVITE is there, which is then refused (486) and not rung; the
    // engine's end of it finishes the rejection and nothing else is posted.
    void declinedBeforeTheInvite()
    {
        IncomingRig rig;
        rig.storeAccount();
        rig.engine->setResult("claim", 2);
        const VelmoraCallRecord record = incomingRecord("c1");
        const QUuid generation = rig.admitAndBegin(record);
        log::Capture capture;
        const auto reported = rig.completeReport(record, generation, true, true);
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines("claim c1 linked-c1") >= 2, 5000);

        // what the end action does for an unanswered incoming call
        VelmoraCallCoordinator &c = *rig.coordinator;
        c.beginIncomingRejection(record);
        c.finish("c1", QStringLiteral("ended"), QStringLiteral("rejected"));
        QCOMPARE(capture.linesStartingWith("incoming.rejection.started"),
                 QStringList{"telephony: incoming.rejection.started sipReady=false"});
        QVERIFY(rig.rejectionPending("c1"));
        const int claims = rig.engineLines("claim c1 linked-c1");
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines("claim c1 linked-c1") > claims + 2, 5000);
        QVERIFY(!reported->done);

        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.engine->setResult("claim", 0);  // the INVITE arrived
        QTRY_VERIFY_WITH_TIMEOUT(rig.engineLines("reject c1") == 1, 5000);
        c.engineCallStateDidChange("c1", "incoming", std::nullopt);  // the claim's report
        c.engineCallStateDidChange("c1", "ended", QStringLiteral("normal-clearing"));  // the 486 sent
        QTRY_VERIFY_WITH_TIMEOUT(reported->done, 5000);
        QCOMPARE(reported->name(), QStringLiteral("callNotFound"));
        QCOMPARE(capture.linesStartingWith("incoming.rejection.finished"),
                 QStringList{"telephony: incoming.rejection.finished reason=nativeEnded"});
        QVERIFY(!rig.rejectionPending("c1"));
        QVERIFY(changes.received.empty());
        QVERIFY(!rig.stored("c1"));
        QCOMPARE(rig.engineLines("reject c1"), 1);
    }

    // Starting a rejection: logged with the SIP readiness; a lease already at its deadline or
    // without a background task finishes at once; a call that is not SIP ready gets a
    // preparation (which fails here for want of an account, finishing the rejection).
    void beginRejection_data()
    {
        QTest::addColumn<double>("deadlineFromNow");
        QTest::addColumn<bool>("sipReady");
        QTest::addColumn<bool>("taskAvailable");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("pending");
        QTest::newRow("deadline passed") << -1.0 << false << true
                                         << QStringList{"incoming.rejection.started sipReady=false",
                                                        "incoming.rejection.finished reason=deadline"}
                                         << false;
        QTest::newRow("no background task") << 30.0 << false << false
                                            << QStringList{"incoming.rejection.started sipReady=false",
                                                           "incoming.rejection.finished reason=unavailable"}
                                            << false;
        QTest::newRow("SIP ready") << 30.0 << true << true
                                   << QStringList{"incoming.rejection.started sipReady=true"} << true;
        QTest::newRow("not SIP ready") << 30.0 << false << true
                                       << QStringList{"incoming.rejection.started sipReady=false",
                                                      "incoming.signalling.prepare.start",
                                                      "incoming.rejection.finished reason=preparationFailed"}
                                       << false;
    }

    void beginRejection()
    {
        QFETCH(double, deadlineFromNow);
        QFETCH(bool, sipReady);
        QFETCH(bool, taskAvailable);
        QFETCH(QStringList, lines);
        QFETCH(bool, pending);
        IncomingRig rig;
        VelmoraCallCoordinator &c = *rig.coordinator;
        if (!taskAvailable)
            c.injected.beginRejectionBackgroundTask = [](std::function<void()>) { return invalidBackgroundTask; };
        VelmoraCallRecord record = incomingRecord("c1");
        record.signallingDeadline = clock::uptimeSeconds() + deadlineFromNow;
        rig.store(record);
        if (sipReady) {
            VelmoraCoordinatorLockGuard guard(c.lock());
            c.sipReadyIncomingCallIds(guard.held()).insert("c1");
        }
        log::Capture capture;
        c.beginIncomingRejection(record);
        if (rig.rejectionPending("c1"))
            c.beginIncomingRejection(record);  // one rejection per call generation
        QTest::qWait(200);
        QStringList seen;
        for (const QString &line : capture.lines()) {
            if (line.contains("incoming.rejection") || line.contains("incoming.signalling"))
                seen << line.section(": ", 1);
        }
        QCOMPARE(seen, lines);
        QCOMPARE(rig.rejectionPending("c1"), pending);
        QCOMPARE(c.incomingPreparationCount(), std::size_t(0));
        if (pending) {
            // finished for its own generation only
            VelmoraCallRecord newer = record;
            newer.lifecycleGeneration = uuid::generate();
            c.finishIncomingRejection(newer, Reason::remoteEnded);
            QVERIFY(rig.rejectionPending("c1"));
            c.finishIncomingRejection(record, Reason::remoteEnded);
            QVERIFY(!rig.rejectionPending("c1"));
            QCOMPARE(capture.linesStartingWith("incoming.rejection.finished"),
                     QStringList{"telephony: incoming.rejection.finished reason=remoteEnded"});
        }
    }
};

QTEST_GUILESS_MAIN(TstIncomingFlows)
#include "tst_incoming_flows.moc"
