// A ringing incoming call's lease and lifecycle checks over a scripted engine, a manual ringing
// clock and a manual sleep between polls: what ends the lease and when a call then fails, one
// lease per call id, the polls' times and ends, the watch under the lifecycle generation, and
// the foreground hook.
#include "call_flows_rig.h"
#include "manual_schedule.h"

#include "platform/log.h"

#include <QCoro/QCoroTimer>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;
using namespace std::chrono_literals;
using FinishReason = VelmoraIncomingExecutionLease::FinishReason;

namespace {

using Evidence = std::optional<VelmoraIncomingAttemptEvidence>;

// Stands in for the application object: only the state signal.
class FakeApplication : public QObject {
    Q_OBJECT
signals:
    void applicationStateChanged(Qt::ApplicationState state);
};

// A coordinator over the scripted engine with the ringing clock and timers in the test's hand;
// the report flow's failure of a call is recorded (and removes the call).
struct RingingRig {
    // What the coordinator's functions use is made before it and outlives it.
    ManualSchedule schedule;
    log::Capture capture;
    QStringList failed;   // "callId cause"
    QStringList watched;  // "callId extension watchId"
    QStringList unwatched;
    std::function<void()> expire;  // the background task's expiration handler
    bool backgroundTaskAvailable = true;
    bool background = false;
    CallFlowsRig flows;
    VelmoraCallCoordinator &c = *flows.coordinator;

    RingingRig()
    {
        schedule.now = 100;
        c.injected.ringingNow = schedule.clock();
        c.injected.scheduleRingingTimeout = schedule.scheduler();
        c.injected.applicationIsBackground = [this] { return background; };
        c.injected.beginRingingBackgroundTask = [this](std::function<void()> handler) -> VelmoraBackgroundTaskId {
            expire = std::move(handler);
            return backgroundTaskAvailable ? 7 : invalidBackgroundTask;
        };
        c.injected.endRingingBackgroundTask = [](VelmoraBackgroundTaskId) {};
        c.injected.watchIncomingRealtime = [this](const VelmoraIncomingCallIdentity &identity,
                                                  const QString &extension, const QUuid &watchId) {
            watched << identity.callId + ' ' + extension + ' ' + watchId.toString(QUuid::WithoutBraces);
        };
        c.injected.unwatchIncomingRealtime = [this](const QUuid &watchId) {
            unwatched << watchId.toString(QUuid::WithoutBraces);
        };
        c.injected.checkIncomingTerminal = nullptr;  // no checks unless a test asks for them
        c.incomingLifecycleFlows.failIncomingCall = [this](const VelmoraCallRecord &record, const QString &cause) {
            failed << record.callId + ' ' + cause;
            VelmoraCoordinatorLockGuard guard(c.lock());
            c.calls(guard.held()).erase(record.callId);
        };
    }

    VelmoraCallRecord ringing(const QString &callId, const QString &state = QStringLiteral("incoming"))
    {
        VelmoraCallRecord record = makeCallRecord(callId, QStringLiteral("incoming"), state);
        record.signallingDeadline = 100;
        record.to = QStringLiteral("201");
        record.tenantId = QStringLiteral("tenant-1");
        record.centralCallId = QStringLiteral("linked-") + callId;
        flows.store(record);
        return record;
    }
    std::shared_ptr<VelmoraIncomingExecutionLease> leaseOf(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(c.lock());
        const auto &leases = c.incomingRingingLeases(guard.held());
        const auto it = leases.find(callId);
        return it == leases.end() ? nullptr : it->second.lease;
    }
    QStringList leaseEnds() const
    {
        QStringList out;
        for (const QString &line : capture.linesStartingWith("incoming.ringing.lease-ended"))
            out << line.section(": ", 1);
        return out;
    }
    void setState(const QString &callId, const QString &state)
    {
        VelmoraCoordinatorLockGuard guard(c.lock());
        c.calls(guard.held()).at(callId).state = state;
    }
};

// Scripted terminal checks: each answer in turn ("none", "end" or "fail"), the last one
// repeated; the ringing clock's time of every check.
struct ScriptedChecks {
    QStringList answers;
    std::vector<double> askedAt;
    ManualSchedule *schedule = nullptr;

    std::function<QCoro::Task<Evidence>(VelmoraIncomingCallIdentity, QString)> function()
    {
        return [this](VelmoraIncomingCallIdentity, QString) { return run(this); };
    }
    static QCoro::Task<Evidence> run(ScriptedChecks *self)
    {
        self->askedAt.push_back(self->schedule->now);
        const QString answer = self->answers.value(int(self->askedAt.size()) - 1, self->answers.last());
        co_await QCoro::sleepFor(1ms);
        if (answer == QLatin1String("fail"))
            throw std::runtime_error("feed unreachable");
        if (answer == QLatin1String("end"))
            co_return VelmoraIncomingAttemptEvidence{VelmoraIncomingAttemptTerminal::ended, QStringLiteral("ev-1"),
                                                     QStringLiteral("2024-05-01T10:00:01.000Z")};
        co_return std::nullopt;
    }
};

// The next poll on the following turn of the main loop, with the ringing clock moved on by
// the delay.
VelmoraCallCoordinator::Schedule nextTurnSchedule(ManualSchedule &schedule)
{
    return [&schedule](double seconds, WorkItem item) {
        MainQueue::post([&schedule, seconds, item] {
            schedule.now += seconds;
            item.perform();
        });
    };
}

}  // namespace

class TstRingingLifecycle : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateTestFolders(); }

    // How the lease ends and whether the call then fails with "incoming-ringing-expired".
    void leaseEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("fails");
        QTest::newRow("timer at the expiry, still ringing") << "timer" << "deadline" << true;
        QTest::newRow("started after the expiry") << "late" << "deadline" << true;
        QTest::newRow("timer after the call was answered") << "answered" << "deadline" << false;
        QTest::newRow("task expired in the foreground") << "expired" << "systemExpired" << false;
        QTest::newRow("task expired in the background") << "expired-background" << "systemExpired" << true;
        QTest::newRow("no background task") << "unavailable" << "unavailable" << false;
        QTest::newRow("no background task, in the background") << "unavailable-background" << "unavailable" << true;
        QTest::newRow("call released") << "nativeEnded" << "nativeEnded" << false;
        QTest::newRow("remote cancel") << "remoteEnded" << "remoteEnded" << false;
        QTest::newRow("connected") << "connected" << "connected" << false;
    }

    void leaseEnds()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        QFETCH(bool, fails);
        RingingRig rig;
        rig.background = how.endsWith("-background");
        rig.backgroundTaskAvailable = !how.startsWith("unavailable");
        if (how == "late")
            rig.schedule.now = 130;
        const VelmoraCallRecord record = rig.ringing("c1");
        rig.c.startIncomingRingingLease(record);
        if (how == "timer" || how == "answered") {
            QCOMPARE(rig.schedule.delays, std::vector<double>{30.0});
            if (how == "answered")
                rig.setState("c1", "active");
            rig.schedule.advance(29.9);
            QVERIFY(rig.leaseOf("c1"));
            rig.schedule.advance(0.1);
        } else if (how.startsWith("expired")) {
            QVERIFY(rig.expire);
            rig.expire();
        } else if (how == "nativeEnded" || how == "remoteEnded" || how == "connected") {
            const FinishReason finish = how == "nativeEnded"   ? FinishReason::nativeEnded
                                        : how == "remoteEnded" ? FinishReason::remoteEnded
                                                               : FinishReason::connected;
            rig.c.finishIncomingRinging(record, finish);
        }
        QCOMPARE(rig.leaseEnds(), QStringList{"incoming.ringing.lease-ended reason=" + reason});
        QCOMPARE(rig.failed, fails ? QStringList{"c1 incoming-ringing-expired"} : QStringList());
        QVERIFY(!rig.leaseOf("c1"));
        // Nothing is left to fire later.
        rig.schedule.advance(60);
        QCOMPARE(rig.leaseEnds().size(), 1);
    }

    // One lease per call id: a second "incoming" event, or a newer generation of the call while
    // the older lease runs, starts nothing; hidden, outgoing and answered records get none.
    void oneLeasePerCall()
    {
        RingingRig rig;
        const VelmoraCallRecord record = rig.ringing("c1");
        rig.c.engineCallStateDidChange("c1", "incoming", std::nullopt);
        const auto first = rig.leaseOf("c1");
        QVERIFY(first && first->isActive());
        rig.c.engineCallStateDidChange("c1", "incoming", std::nullopt);
        QCOMPARE(rig.leaseOf("c1"), first);
        QCOMPARE(rig.schedule.delays, std::vector<double>{30.0});

        VelmoraCallRecord newer = record;
        newer.lifecycleGeneration = uuid::generate();
        rig.flows.store(newer);
        rig.c.startIncomingRingingLease(newer);
        QCOMPARE(rig.leaseOf("c1"), first);
        // The running lease belongs to the older generation: the newer one's end leaves it.
        rig.c.finishIncomingRinging(newer, FinishReason::nativeEnded);
        QVERIFY(first->isActive());
        QVERIFY(rig.leaseEnds().isEmpty());
        rig.c.finishIncomingRinging(record, FinishReason::nativeEnded);
        QVERIFY(!first->isActive());
        QCOMPARE(rig.leaseEnds(), QStringList{"incoming.ringing.lease-ended reason=nativeEnded"});
        // Once it has ended, the newer generation gets its own.
        rig.c.startIncomingRingingLease(newer);
        QVERIFY(rig.leaseOf("c1") && rig.leaseOf("c1") != first);
    }

    void noLease_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("hidden") << "hidden";
        QTest::newRow("outgoing") << "outgoing";
        QTest::newRow("active") << "active";
        QTest::newRow("not stored") << "stale";
    }

    void noLease()
    {
        QFETCH(QString, kind);
        RingingRig rig;
        ScriptedChecks checks{{"none"}, {}, &rig.schedule};
        rig.c.injected.checkIncomingTerminal = checks.function();
        VelmoraCallRecord record = rig.ringing("c1", kind == "active" ? "active" : "incoming");
        if (kind == "hidden")
            record.isVisibleToApp = false;
        if (kind == "outgoing")
            record.direction = QStringLiteral("outgoing");
        if (kind != "stale")
            rig.flows.store(record);
        else
            record.lifecycleGeneration = uuid::generate();
        rig.c.startIncomingRingingLease(record);
        QTest::qWait(20);
        QVERIFY(!rig.leaseOf("c1"));
        QVERIFY(rig.watched.isEmpty());
        QCOMPARE(rig.c.incomingLifecyclePollCount(), std::size_t(0));
        QVERIFY(checks.askedAt.empty());
    }

    // The poll asks every 2 s of the ringing clock until an end is confirmed, the call stops
    // ringing or the expiry comes; a failing check is logged and retried.
    void polls_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<double>("start");
        QTest::addColumn<std::vector<double>>("askedAt");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("unavailable");
        QTest::newRow("end on the fourth check")
            << QStringList{"none", "none", "none", "end"} << 100.0 << std::vector<double>{100, 102, 104, 106} << true << 0;
        QTest::newRow("end on the first check") << QStringList{"end"} << 100.0 << std::vector<double>{100} << true << 0;
        QTest::newRow("no end until the expiry")
            << QStringList{"none"} << 123.0 << std::vector<double>{123, 125, 127, 129} << false << 0;
        QTest::newRow("feed failing, then an end")
            << QStringList{"fail", "fail", "end"} << 100.0 << std::vector<double>{100, 102, 104} << true << 2;
        QTest::newRow("started at the expiry") << QStringList{"none"} << 130.0 << std::vector<double>{} << false << 0;
    }

    void polls()
    {
        QFETCH(QStringList, answers);
        QFETCH(double, start);
        QFETCH(std::vector<double>, askedAt);
        QFETCH(bool, cancelled);
        QFETCH(int, unavailable);
        RingingRig rig;
        rig.schedule.now = start;
        ScriptedChecks checks{answers, {}, &rig.schedule};
        rig.c.injected.checkIncomingTerminal = checks.function();
        rig.c.scheduleIncomingLifecyclePoll = nextTurnSchedule(rig.schedule);
        const VelmoraCallRecord record = rig.ringing("c1");
        rig.c.startIncomingLifecycleChecks(record);
        rig.c.startIncomingLifecycleChecks(record);  // a second start adds nothing
        QCOMPARE(rig.watched, QStringList{"c1 201 " + record.lifecycleGeneration.toString(QUuid::WithoutBraces)});
        QVERIFY(rig.c.hasIncomingLifecyclePoll(record.lifecycleGeneration));

        QVERIFY(QTest::qWaitFor([&] { return rig.c.incomingLifecyclePollCount() == 0; }, 5000));
        QCOMPARE(checks.askedAt, askedAt);
        QCOMPARE(rig.c.incomingLifecycleQueryCount(), std::size_t(0));
        QCOMPARE(rig.capture.linesStartingWith("incoming.lifecycle.check-unavailable").size(), unavailable);
        QCOMPARE(!rig.flows.stored("c1"), cancelled);
        rig.flows.settle();
        // A confirmed end cancels the call: the unanswered INVITE is refused. A poll that ends
        // by itself leaves the watch; the cancel drops it.
        QCOMPARE(rig.flows.engine->log.lines().filter("reject").size(), cancelled ? 1 : 0);
        QCOMPARE(rig.unwatched.size(), cancelled ? 1 : 0);
    }

    // Finishing the ringing stops the checks at once: the watch of the generation is dropped,
    // the poll cancelled between two rounds, and nothing asks again.
    void finishingStopsTheChecks()
    {
        RingingRig rig;
        ScriptedChecks checks{{"none"}, {}, &rig.schedule};
        rig.c.injected.checkIncomingTerminal = checks.function();
        const VelmoraCallRecord record = rig.ringing("c1");
        rig.c.startIncomingRingingLease(record);  // polls 2 s apart on the main queue
        QVERIFY(QTest::qWaitFor([&] { return checks.askedAt.size() == 1; }, 2000));
        QTest::qWait(20);
        rig.c.finishIncomingRinging(record, FinishReason::nativeEnded);
        QCOMPARE(rig.unwatched, QStringList{record.lifecycleGeneration.toString(QUuid::WithoutBraces)});
        QCOMPARE(rig.c.incomingLifecyclePollCount(), std::size_t(0));
        QCOMPARE(rig.leaseEnds(), QStringList{"incoming.ringing.lease-ended reason=nativeEnded"});
        QTest::qWait(2300);
        QCOMPARE(checks.askedAt.size(), std::size_t(1));
    }

    // Without a terminal check there is no watch and no poll (the lease still runs).
    void noChecksWithoutTheCheck()
    {
        RingingRig rig;
        const VelmoraCallRecord record = rig.ringing("c1");
        rig.c.startIncomingRingingLease(record);
        QVERIFY(rig.leaseOf("c1"));
        QVERIFY(rig.watched.isEmpty());
        QCOMPARE(rig.c.incomingLifecyclePollCount(), std::size_t(0));
    }

    // The application coming to the front runs the foreground sweep; other states do not.
    void foregroundRunsTheSweep()
    {
        RingingRig rig;
        FakeApplication application;
        rig.c.followApplicationState(&application);
        rig.ringing("c1");
        rig.schedule.now = 130;
        emit application.applicationStateChanged(Qt::ApplicationInactive);
        emit application.applicationStateChanged(Qt::ApplicationHidden);
        QVERIFY(rig.failed.isEmpty());
        emit application.applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(rig.failed, QStringList{"c1 incoming-ringing-expired"});
        // Followed once: a second call connects nothing more.
        rig.c.followApplicationState(&application);
        rig.ringing("c2");
        emit application.applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(rig.failed, QStringList({"c1 incoming-ringing-expired", "c2 incoming-ringing-expired"}));
    }
};

QTEST_GUILESS_MAIN(TstRingingLifecycle)
#include "tst_ringing_lifecycle.moc"
