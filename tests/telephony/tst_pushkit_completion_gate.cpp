// The PushKit completion gate over a coordinator with a manual clock and scheduler: what it
// decides at once, how it waits for the INVITE, its time-out, a call from another thread, and a
// coordinator that goes away while a gate waits.
#include "coordinator_rig.h"
#include "manual_schedule.h"

#include "platform/clock.h"
#include "platform/log.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// A coordinator whose gate runs on a manual clock, and the gate's log lines.
struct GateRig {
    // Declared first, the coordinator's rig is built before the capture starts, so lines logged
    // while it is set up are not collected, and it is destroyed last.
    CoordinatorRig base;
    ManualSchedule schedule;
    log::Capture capture;
    int completions = 0;

    GateRig()
    {
        VelmoraCallCoordinator &c = *base.coordinator;
        c.injected.makeSignallingPathSource = nullptr;
        // The gate's times are relative to this start: a gate held at 1000 has its deadline at
        // 1030. Clock and scheduler have to be replaced before the first hold, or the gate would
        // run in real time.
        schedule.now = 1000;
        c.pushKitCompletionNow = schedule.clock();
        c.schedulePushKitCompletionCheck = schedule.scheduler();
    }
    VelmoraCallCoordinator &coordinator() { return *base.coordinator; }
    void markSipReady(const QString &callId)
    {
        // The set is reached through the held lock, which is released on return. The insert by
        // itself does not complete a waiting gate; its next check finds the ID.
        VelmoraCoordinatorLockGuard guard(coordinator().lock());
        coordinator().sipReadyIncomingCallIds(guard.held()).insert(callId);
    }
    void remove(const QString &callId)
    {
        // The record is erased directly, without going through the coordinator's own end of a
        // call, so no change is posted for it.
        VelmoraCoordinatorLockGuard guard(coordinator().lock());
        coordinator().calls(guard.held()).erase(callId);
    }
    void hold(const QString &callId)
    {
        VelmoraIncomingCallIdentity identity;
        identity.callId = callId;
        // Completions are counted rather than flagged, so a gate that completes twice is seen as
        // 2.
        coordinator().holdPushKitCompletion(callId, identity, [this] { ++completions; });
    }
    // The prefix is matched without the "telephony: " category, but the lines returned still carry
    // it, so the expected values in the tests include it.
    QStringList gateLines() const { return capture.linesStartingWith(QStringLiteral("pushkit.completion.")); }
};

}  // namespace

// The gate's time moves only through schedule.advance(), so a time-out of 30 seconds takes no real
// waiting. The short real waits in the tests are there for work queued on the event loop.
class TstPushKitCompletionGate : public QObject {
    Q_OBJECT
private slots:
    void decidesAtOnce_data()
    {
        QTest::addColumn<QString>("direction");  // of the stored record; empty: none stored
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("sipReady");
        QTest::addColumn<QString>("line");  // empty: the gate waits

        // The INVITE is decisive: with it there, the gate reports sip-ready even if the record is
        // gone or ended. Without it, a missing, outgoing, ended or failed record finishes the
        // gate, and a live incoming one makes it wait.
        QTest::newRow("INVITE there") << "incoming" << "incoming" << true << "pushkit.completion.sip-ready";
        QTest::newRow("INVITE there, record gone") << "" << "" << true << "pushkit.completion.sip-ready";
        QTest::newRow("INVITE there, call ended") << "incoming" << "ended" << true << "pushkit.completion.sip-ready";
        QTest::newRow("no record") << "" << "" << false << "pushkit.completion.lifecycle-finished";
        QTest::newRow("outgoing record") << "outgoing" << "dialing" << false << "pushkit.completion.lifecycle-finished";
        QTest::newRow("ended") << "incoming" << "ended" << false << "pushkit.completion.lifecycle-finished";
        QTest::newRow("failed") << "incoming" << "failed" << false << "pushkit.completion.lifecycle-finished";
        QTest::newRow("ringing, no INVITE") << "incoming" << "ringing" << false << "";
        QTest::newRow("incoming, no INVITE") << "incoming" << "incoming" << false << "";
    }
    void decidesAtOnce()
    {
        QFETCH(QString, direction);
        QFETCH(QString, state);
        QFETCH(bool, sipReady);
        QFETCH(QString, line);
        GateRig rig;
        if (!direction.isEmpty())
            rig.base.store(testRecord("c1", direction, state));
        if (sipReady)
            rig.markSipReady("c1");

        rig.hold("c1");  // on the main thread: a decision completes before returning
        if (line.isEmpty()) {
            QCOMPARE(rig.completions, 0);
            QVERIFY(rig.gateLines().isEmpty());
            // A gate that waits has asked for exactly one check, 0.1 seconds ahead.
            QCOMPARE(rig.schedule.delays, std::vector<double>{0.1});
        } else {
            QCOMPARE(rig.completions, 1);
            QCOMPARE(rig.gateLines(), QStringList{"telephony: " + line});
            // A gate that has decided leaves no check behind that could complete it again.
            QCOMPARE(rig.schedule.pending(), 0);
        }
    }

    void inviteAfterFiveSecondsReleasesAtTheNextCheck()
    {
        GateRig rig;
        rig.base.store(testRecord("c1", "incoming", "ringing"));
        rig.hold("c1");
        // Stopping at 4.95, halfway between the checks near 4.9 and 5.0, keeps rounding in the
        // sums of 0.1 from changing which checks have run.
        rig.schedule.advance(4.95);
        QCOMPARE(rig.completions, 0);
        QCOMPARE(rig.schedule.pending(), 1);  // one re-check at a time

        rig.markSipReady("c1");
        // The clock goes to 5.05 and so passes the check near 5.0, the first one that can see the
        // INVITE.
        rig.schedule.advance(0.1);
        QCOMPARE(rig.completions, 1);
        QCOMPARE(rig.gateLines(), QStringList{"telephony: pushkit.completion.sip-ready"});
        QCOMPARE(rig.schedule.pending(), 0);
        // The interval stays the same however long the gate has waited.
        QVERIFY(std::all_of(rig.schedule.delays.begin(), rig.schedule.delays.end(),
                            [](double d) { return d == 0.1; }));
    }

    void remoteEndBeforeTheInviteFinishesWithoutFailing()
    {
        GateRig rig;
        VelmoraCallRecord record = testRecord("c1", "incoming", "ringing");
        rig.base.store(record);
        // The observer is made after the record is stored, so it sees only what is posted from
        // here on.
        Notifications changes(VelmoraCallCoordinator::callChangedNotification);
        rig.hold("c1");
        rig.schedule.advance(3);
        rig.remove("c1");
        rig.schedule.advance(0.1);
        QCOMPARE(rig.completions, 1);
        QCOMPARE(rig.gateLines(), QStringList{"telephony: pushkit.completion.lifecycle-finished"});
        // This goes far past the 30 second deadline: a finished gate must neither complete again
        // nor time out later.
        rig.schedule.advance(60);
        QCOMPARE(rig.completions, 1);
        QVERIFY(rig.capture.linesStartingWith("pushkit.completion.sip-timeout").isEmpty());
        // Notifications may arrive through the event loop, so it runs for a moment before the list
        // is taken to be empty.
        QTest::qWait(20);
        QVERIFY(changes.received.empty());  // nothing failed
    }

    // The ringing call fails with "incoming-sip-timeout" first; the completion comes after.
    void thirtySecondsWithoutInviteTimesOut()
    {
        GateRig rig;
        rig.base.store(testRecord("c1", "incoming", "ringing"));
        Notifications changes(VelmoraCallCoordinator::callChangedNotification);
        // Empty means that the completion has not run; otherwise the value says whether the record
        // was still stored at that moment. One variable thus shows both the time and the order.
        std::optional<bool> storedAtCompletion;
        VelmoraIncomingCallIdentity identity;
        identity.callId = "c1";
        rig.coordinator().holdPushKitCompletion("c1", identity, [&] {
            storedAtCompletion = storedCall(rig.coordinator(), "c1").has_value();
        });
        // At 29.95 the deadline is still ahead, so the call must be ringing on untouched. The next
        // step to 30.05 crosses it.
        rig.schedule.advance(29.95);
        QVERIFY(!storedAtCompletion);
        QVERIFY(storedCall(rig.coordinator(), "c1"));
        rig.schedule.advance(0.1);
        // False, not empty: the completion has run, and the failed call had already been removed
        // by then.
        QCOMPARE(storedAtCompletion, std::optional<bool>(false));
        QCOMPARE(rig.gateLines(), QStringList{"telephony: pushkit.completion.sip-timeout"});
        QCOMPARE(rig.schedule.pending(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(changes.states(), QStringList{"failed/incoming-sip-timeout"}, 2000);
    }

    // The deadline is on the gate's clock, seconds of uptime by default: a step of the wall
    // clock moves neither it nor the checks.
    void defaultClockIsUptime()
    {
        // A plain CoordinatorRig is used because GateRig replaces the very clock under test.
        CoordinatorRig base;
        const double now = base.coordinator->pushKitCompletionNow();
        QVERIFY(std::abs(now - clock::uptimeSeconds()) < 1.0);
        // Wall-clock time counts from 1970 and is in the billions of seconds, while an uptime of
        // one day is 86400, so a gap of more than an hour tells the two apart.
        QVERIFY(std::abs(now - QDateTime::currentMSecsSinceEpoch() / 1000.0) > 3600.0);
    }

    void calledOffTheMainThreadChecksOnTheMainQueue()
    {
        GateRig rig;
        rig.base.store(testRecord("c1", "incoming", "ringing"));
        // The INVITE is there from the start, so the gate could decide at once; what holds the
        // completion back is the calling thread.
        rig.markSipReady("c1");
        std::thread::id ranOn;
        bool ranBeforeReturn = false;
        // This flag is written on the caller's thread and read in the completion on the main
        // thread, so it has to be atomic.
        std::atomic<bool> returned = false;
        std::thread caller([&] {
            VelmoraIncomingCallIdentity identity;
            identity.callId = "c1";
            rig.coordinator().holdPushKitCompletion("c1", identity, [&] {
                ranOn = std::this_thread::get_id();
                ranBeforeReturn = !returned;
                ++rig.completions;
            });
            returned = true;
        });
        // join() blocks the main thread without running its event loop, so a completion queued
        // there can't have run yet. A count other than 0 on the next line would mean that it ran
        // on the caller's thread.
        caller.join();
        QCOMPARE(rig.completions, 0);  // not on the calling thread
        QTRY_COMPARE_WITH_TIMEOUT(rig.completions, 1, 2000);
        QCOMPARE(ranOn, std::this_thread::get_id());
        QVERIFY(!ranBeforeReturn);
        QCOMPARE(rig.gateLines(), QStringList{"telephony: pushkit.completion.sip-ready"});
    }

    void coordinatorGoneCompletesWithoutALine()
    {
        GateRig rig;
        rig.base.store(testRecord("c1", "incoming", "ringing"));
        rig.hold("c1");
        QCOMPARE(rig.completions, 0);
        // The pending check belongs to the schedule and outlives the coordinator. When it runs it
        // must still complete the push, once, although there is no call left to look up and no
        // decision to log.
        rig.base.coordinator.reset();
        rig.schedule.advance(0.1);
        QCOMPARE(rig.completions, 1);
        QVERIFY(rig.gateLines().isEmpty());
        rig.schedule.advance(60);
        QCOMPARE(rig.completions, 1);
    }
};

// The tests need no GUI, but they do need the application object's event loop, which delivers the
// queued completions and notifications that the QTRY waits look for.
QTEST_GUILESS_MAIN(TstPushKitCompletionGate)
#include "tst_pushkit_completion_gate.moc"
