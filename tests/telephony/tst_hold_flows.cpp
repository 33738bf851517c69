// Hold and resume over the real executor with a scripted engine: the confirmation gate, the
// one transition per call, the 5 s timer and the compensation, the direct hold command, the
// wait for media of a state already reached, and reservations that nothing settles any more.
#include "hold_rig.h"

#include "platform/log.h"

#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// An established call, unheld (or held) with its media ready.
VelmoraCallRecord upCall(bool held)
{
    VelmoraCallRecord record = makeCallRecord(QStringLiteral("c1"));
    record.state = held ? QStringLiteral("held") : QStringLiteral("active");
    record.locallyHeld = held;
    record.holdMediaReady = true;
    return record;
}

// The state an engine event of this hold cause would carry.
QString stateOf(const QString &cause)
{
    return cause == QLatin1String("local-resume") ? QStringLiteral("active") : QStringLiteral("held");
}

QString outcomeOf(const Requester &requester)
{
    return requester.count() == 0 ? QStringLiteral("waiting") : requester.last();
}

}  // namespace

class TstHoldFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // Every gate cause, told before or after the command's acknowledgement, for a hold and a
    // resume: fulfilled ("none"), failed, or still waiting.
    void gate_data()
    {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("outcome");
        struct Row {
            const char *cause;
            const char *hold;
            const char *resume;
        };
        const Row rows[] = {
            {"local-hold-pending", "waiting", "waiting"},
            {"local-hold", "none", "waiting"},
            {"local-resume-pending", "waiting", "waiting"},
            {"local-resume-awaiting-audio", "waiting", "none"},
            {"local-resume", "waiting", "none"},
            {"local-resume-media-error", "waiting", "actionFailed"},
            {"local-resume-media-error-queued", "waiting", "actionFailed"},
            {"local-hold-command-error", "actionFailed", "waiting"},
            {"local-resume-command-error", "waiting", "actionFailed"},
        };
        for (const Row &row : rows) {
            for (const bool hold : {true, false}) {
                for (const char *order : {"before", "after"}) {
                    const QString name = QStringLiteral("%1 %2 %3 ack").arg(hold ? "hold" : "resume", row.cause, order);
                    QTest::newRow(qPrintable(name)) << hold << QString::fromLatin1(row.cause)
                                                    << QString::fromLatin1(hold ? row.hold : row.resume);
                }
            }
        }
    }
    void gate()
    {
        QFETCH(bool, hold);
        QFETCH(QString, cause);
        QFETCH(QString, outcome);
        const bool beforeAck = QString::fromLatin1(QTest::currentDataTag()).endsWith("before ack");
        HoldRig rig;
        const VelmoraCallRecord record = upCall(!hold);
        rig.store(record);
        if (beforeAck)
            rig.engine->hold("setHeld");
        Requester requester;
        rig.perform(record, hold, requester);
        if (beforeAck) {
            QVERIFY(rig.engine->waitUntilHeld("setHeld", 5000));
            rig.event("c1", stateOf(cause), cause);
            rig.engine->release("setHeld");
        } else {
            rig.settle();
            QCOMPARE(requester.count(), 0);
            rig.event("c1", stateOf(cause), cause);
        }
        rig.settle();
        QCOMPARE(outcomeOf(requester), outcome);
        QCOMPARE(rig.heldLines(), QStringList{hold ? "setHeld c1 on" : "setHeld c1 off"});
        const std::optional<VelmoraHoldTransitionReservation> reservation = rig.reservation("c1");
        if (outcome == QLatin1String("actionFailed")) {
            // pointed back at the state before the action: freed at once when the call is there
            const VelmoraCallRecord now = *rig.stored("c1");
            const bool back = now.locallyHeld == !hold && now.holdMediaReady;
            QCOMPARE(bool(reservation), !back);
            if (reservation)
                QCOMPARE(reservation->desiredHeld, !hold);
        } else if (outcome == QLatin1String("waiting")) {
            QVERIFY(reservation);
        }
        // a resume confirmed while its audio is awaited keeps the reservation until the media runs
        if (outcome == QLatin1String("none"))
            QCOMPARE(bool(reservation), cause == QLatin1String("local-resume-awaiting-audio"));
    }

    // A second hold action, and a direct hold, while the first action's transition runs.
    void oneTransitionPerCall()
    {
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        Requester first;
        rig.perform(record, true, first);
        rig.settle();
        Requester second;
        rig.perform(record, true, second);
        QCOMPARE(second.last(), QStringLiteral("actionFailed"));
        rig.surface->shown[record.uuid] = true;
        Requester direct;
        rig.coordinator->requestHold("c1", true, direct.completion());
        QCOMPARE(direct.last(), QStringLiteral("actionFailed"));
        rig.settle();
        QCOMPARE(rig.heldLines(), QStringList{"setHeld c1 on"});
        QCOMPARE(first.count(), 0);
        rig.event("c1", "held", "local-hold");
        QCOMPARE(first.last(), QStringLiteral("none"));
        QVERIFY(!rig.reservation("c1"));
        // the call is free again
        Requester resume;
        rig.perform(*rig.stored("c1"), false, resume);
        rig.settle();
        rig.event("c1", "active", "local-resume");
        QCOMPARE(resume.last(), QStringLiteral("none"));
        QCOMPARE(rig.heldLines(), (QStringList{"setHeld c1 on", "setHeld c1 off"}));
    }

    // No confirmation within 5 s of an acknowledged hold: actionTimedOut and the engine is told
    // to resume; the compensation is posted only when the call is back by its completion.
    void timeoutCompensates_data()
    {
        QTest::addColumn<bool>("backBeforeCompletion");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("back by the completion")
            << true << QStringList{"c1 active local-resume", "c1 active callkit-timeout-compensated"};
        QTest::newRow("not yet back") << false << QStringList{};
    }
    void timeoutCompensates()
    {
        QFETCH(bool, backBeforeCompletion);
        QFETCH(QStringList, changes);
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        Requester requester;
        rig.perform(record, true, requester);
        rig.settle();
        rig.event("c1", "held", "local-hold-pending");
        QCOMPARE(rig.schedule.delays, std::vector<double>{5.0});
        rig.engine->hold("setHeld");
        rig.changes.received.clear();
        rig.schedule.advance(5.0);
        QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        QVERIFY(rig.engine->waitUntilHeld("setHeld", 5000));
        if (backBeforeCompletion)
            rig.event("c1", "active", "local-resume");
        rig.engine->release("setHeld");
        rig.settle();
        QCOMPARE(rig.heldLines(), (QStringList{"setHeld c1 on", "setHeld c1 off"}));
        QCOMPARE(rig.changeLines(), changes);
        QCOMPARE(requester.count(), 1);
        if (!backBeforeCompletion) {
            QVERIFY(rig.reservation("c1"));
            QCOMPARE(rig.reservation("c1")->desiredHeld, false);
            rig.event("c1", "active", "local-resume");
        }
        QVERIFY(!rig.reservation("c1"));
    }

    // A compensation whose action is no longer the call's newest sends nothing.
    void compensationOfOlderActionSendsNothing()
    {
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        Requester first;
        rig.perform(record, true, first);
        rig.settle();
        rig.event("c1", "held", "local-hold-pending");
        rig.blockQueue();
        rig.schedule.advance(5.0);  // the compensation waits behind the blocked queue
        QCOMPARE(first.last(), QStringLiteral("actionTimedOut"));
        rig.event("c1", "active", "local-resume");  // settles the reverted reservation
        QVERIFY(!rig.reservation("c1"));
        Requester second;
        rig.perform(*rig.stored("c1"), true, second);
        rig.engine->release("reregister");
        rig.settle();
        QCOMPARE(rig.heldLines(), (QStringList{"setHeld c1 on", "setHeld c1 on"}));
        rig.event("c1", "held", "local-hold");
        QCOMPARE(second.last(), QStringLiteral("none"));
    }

    // The call system gives up while the command is still queued: the command never runs, the
    // call is still unheld with its media, so the revert only frees the call.
    void callSystemTimeoutWhileQueued()
    {
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        rig.blockQueue();
        Requester requester;
        auto action = rig.perform(record, true, requester);
        rig.coordinator->timedOutPerformingAction(rig.coordinator->callSystemProvider(), action);
        QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        rig.engine->release("reregister");
        rig.settle();
        QCOMPARE(requester.count(), 1);
        QCOMPARE(rig.heldLines(), QStringList{});
        QVERIFY(!rig.reservation("c1"));
        QVERIFY(rig.schedule.pending() == 0);
    }

    // The engine refuses the command: its error unchanged, and the call is free again.
    void engineRefuses()
    {
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        rig.engine->setResult("setHeld", 100);
        Requester requester;
        rig.perform(record, true, requester);
        rig.settle();
        QCOMPARE(requester.last(), QStringLiteral("operationFailed:100"));
        QVERIFY(!rig.reservation("c1"));
        QCOMPARE(rig.heldLines(), QStringList{"setHeld c1 on"});
    }

    // The direct hold command, sent when the call system already shows the call held.
    void directHold_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("reservationLeft");
        QTest::newRow("held with media") << "success" << "none" << QStringList{"setHeld c1 on"} << false;
        QTest::newRow("engine error, call unheld") << "refused" << "operationFailed:22" << QStringList{"setHeld c1 on"}
                                                   << false;
        QTest::newRow("never settles") << "never" << "actionTimedOut"
                                       << QStringList{"setHeld c1 on", "setHeld c1 off"} << true;
        QTest::newRow("record replaced meanwhile") << "stale" << "callNotFound" << QStringList{"setHeld c1 on"} << false;
    }
    void directHold()
    {
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        QFETCH(QStringList, commands);
        QFETCH(bool, reservationLeft);
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        rig.surface->shown[record.uuid] = true;
        if (row == "refused")
            rig.engine->setResult("setHeld", 22);
        if (row == "stale")
            rig.engine->hold("setHeld");
        log::Capture capture;
        Requester requester;
        rig.coordinator->requestHold("c1", true, requester.completion());
        QVERIFY(capture.lines().contains("telephony: callkit.hold.reconcile held=true"));
        QVERIFY(rig.reservation("c1"));
        if (row == "stale") {
            QVERIFY(rig.engine->waitUntilHeld("setHeld", 5000));
            VelmoraCallRecord replaced = record;
            replaced.lifecycleGeneration = uuid::generate();
            rig.store(replaced);
            rig.engine->release("setHeld");
        }
        // the engine's report, one second into the wait
        bool told = false;
        *rig.onSlept = [&](std::chrono::nanoseconds slept) {
            if (told || slept < std::chrono::seconds(1))
                return;
            told = true;
            if (row == "success")
                rig.event("c1", "held", "local-hold");
            if (row == "never")
                rig.event("c1", "held", "local-hold-pending");
        };
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 10000);
        rig.settle();
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(rig.heldLines(), commands);
        QCOMPARE(bool(rig.reservation("c1")), reservationLeft);
        *rig.onSlept = nullptr;
        if (row == "never") {
            // 5 s for the hold, then at most 45 s for the resume, counted in 25 ms sleeps
            QCOMPARE(rig.slept->count(), 5'025'000'000LL + 45'025'000'000LL);
            QCOMPARE(rig.reservation("c1")->desiredHeld, false);
            // left to nobody: the next change of the call's state frees it
            Requester refused;
            rig.perform(*rig.stored("c1"), false, refused);
            QCOMPARE(refused.last(), QStringLiteral("actionFailed"));
            rig.event("c1", "held", "local-hold");
            QVERIFY(!rig.reservation("c1"));
        }
    }

    // The coordinator goes away while a direct hold waits for the state: the caller still gets
    // one answer, actionFailed, and the wait does not keep the coordinator.
    void coordinatorGoneWhileWaiting()
    {
        HoldRig rig;
        const VelmoraCallRecord record = upCall(false);
        rig.store(record);
        rig.surface->shown[record.uuid] = true;
        const std::weak_ptr<VelmoraCallCoordinator> weak = rig.coordinator;
        *rig.onSlept = [&](std::chrono::nanoseconds slept) {
            if (slept == std::chrono::seconds(1))
                MainQueue::post([&] { rig.coordinator.reset(); });
        };
        Requester requester;
        rig.coordinator->requestHold("c1", true, requester.completion());
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 10000);
        QVERIFY(weak.expired());
        QCOMPARE(requester.last(), QStringLiteral("actionFailed"));
        QTest::qWait(50);
        QCOMPARE(requester.count(), 1);
        *rig.onSlept = nullptr;
    }

    // The call system and the record show the state already, the media not yet: wait for it.
    void mediaReadiness_data()
    {
        QTest::addColumn<bool>("mediaComes");
        QTest::newRow("media ready within 5 s") << true;
        QTest::newRow("media never ready") << false;
    }
    void mediaReadiness()
    {
        QFETCH(bool, mediaComes);
        HoldRig rig;
        VelmoraCallRecord record = upCall(true);
        record.holdMediaReady = false;
        rig.store(record);
        rig.surface->shown[record.uuid] = true;
        Requester requester;
        rig.coordinator->requestHold("c1", true, requester.completion());
        bool told = false;
        *rig.onSlept = [&](std::chrono::nanoseconds slept) {
            if (mediaComes && !told && slept >= std::chrono::seconds(1)) {
                told = true;
                rig.event("c1", "held", "local-hold");
            }
        };
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 10000);
        rig.settle();
        QCOMPARE(requester.last(), mediaComes ? QStringLiteral("none") : QStringLiteral("actionTimedOut"));
        QCOMPARE(rig.heldLines(), QStringList{});
        QCOMPARE(bool(rig.reservation("c1")), !mediaComes);
        *rig.onSlept = nullptr;
        if (!mediaComes) {
            rig.event("c1", "held", "local-hold");  // settles it
            QVERIFY(!rig.reservation("c1"));
        }
    }

    // A reservation left to nobody and no later event: freed 10 s after it was left.
    void leftReservationFreedAfterTenSeconds()
    {
        HoldRig rig;
        VelmoraCallRecord record = upCall(true);
        record.holdMediaReady = false;
        rig.store(record);
        rig.surface->shown[record.uuid] = true;
        Requester requester;
        rig.coordinator->requestHold("c1", true, requester.completion());
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 10000);
        QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        QVERIFY(rig.reservation("c1"));
        QCOMPARE(rig.schedule.delays, std::vector<double>{10.0});
        rig.event("c1", "held", "remote-hold-unknown");  // no change of state or flags
        rig.schedule.advance(9.9);
        QVERIFY(rig.reservation("c1"));
        rig.schedule.advance(0.2);
        QVERIFY(!rig.reservation("c1"));
        rig.surface->shown.clear();
        Requester resume;
        rig.perform(*rig.stored("c1"), false, resume);
        rig.settle();
        QCOMPARE(rig.heldLines(), QStringList{"setHeld c1 off"});
    }
};

QTEST_GUILESS_MAIN(TstHoldFlows)
#include "tst_hold_flows.moc"
