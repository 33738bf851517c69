// The incoming execution lease over a manual clock and scheduler: it begins once, ends once with
// one reason, never schedules a negative delay, and the desktop's background tasks.
#include "manual_schedule.h"

#include "telephony/coordinator/background_task.h"
#include "telephony/coordinator/execution_lease.h"

#include <QTest>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

using Lease = VelmoraIncomingExecutionLease;
using Reason = Lease::FinishReason;

Q_DECLARE_METATYPE(Reason)

namespace {

// A lease whose functions write what happens into `events`: "begin", "end N", "finish REASON".
struct Rig {
    ManualSchedule schedule;
    QStringList events;
    VelmoraBackgroundTaskId nextTask = 41;
    std::function<void()> expirationHandler;
    bool expireInsideBegin = false;
    double clockStepInBegin = 0;  // time the system spends inside begin
    std::shared_ptr<Lease> lease;

    explicit Rig(double deadline)
    {
        lease = Lease::make(
            deadline, schedule.clock(),
            [this](std::function<void()> expire) {
                events << "begin";
                expirationHandler = expire;
                schedule.now += clockStepInBegin;
                if (expireInsideBegin)
                    expire();
                return nextTask;
            },
            [this](VelmoraBackgroundTaskId task) { events << QStringLiteral("end %1").arg(task); },
            schedule.scheduler(),
            [this](Reason reason) { events << "finish " + Lease::rawValue(reason); });
    }
};

}  // namespace

class TstExecutionLease : public QObject {
    Q_OBJECT
private slots:
    void reasonNames()
    {
        const QStringList expected{"nativeEnded", "remoteEnded", "deadline", "systemExpired", "unavailable",
                                   "commandFailed", "preparationFailed", "sessionEnded", "systemReset", "connected"};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(Lease::rawValue(static_cast<Reason>(i)), expected[i]);
    }

    // What start() and finish() do in each situation, as the events they cause.
    void lifecycle_data()
    {
        QTest::addColumn<double>("deadline");
        QTest::addColumn<QString>("script");  // steps: start, finish:REASON, advance:SECONDS, expire
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("timers");  // armed timers at the end
        QTest::newRow("owner finishes before the timer")
            << 30.0 << "start advance:10 finish:sessionEnded advance:30"
            << QStringList{"begin", "finish sessionEnded", "end 41"} << 0;
        QTest::newRow("finish twice")
            << 30.0 << "start finish:connected finish:remoteEnded"
            << QStringList{"begin", "finish connected", "end 41"} << 0;
        QTest::newRow("never started")
            << 30.0 << "finish:sessionEnded" << QStringList{} << 0;
        QTest::newRow("started after a finish that did nothing")
            << 30.0 << "finish:sessionEnded start" << QStringList{"begin"} << 1;
        QTest::newRow("start twice")
            << 30.0 << "start start" << QStringList{"begin"} << 1;
        QTest::newRow("deadline equal to now")
            << 0.0 << "start" << QStringList{"finish deadline"} << 0;
        QTest::newRow("deadline already past")
            << -5.0 << "start finish:sessionEnded" << QStringList{"finish deadline"} << 0;
        QTest::newRow("timer fires at the deadline")
            << 30.0 << "start advance:29.9 advance:0.1"
            << QStringList{"begin", "finish deadline", "end 41"} << 0;
        QTest::newRow("system expires the task")
            << 30.0 << "start expire advance:40"
            << QStringList{"begin", "finish systemExpired", "end 41"} << 0;
    }
    void lifecycle()
    {
        QFETCH(double, deadline);
        QFETCH(QString, script);
        QFETCH(QStringList, events);
        QFETCH(int, timers);
        Rig rig(deadline);
        for (const QString &step : script.split(' ', Qt::SkipEmptyParts)) {
            const QString verb = step.section(':', 0, 0);
            const QString argument = step.section(':', 1);
            if (verb == "start") {
                rig.lease->start();
            } else if (verb == "advance") {
                rig.schedule.advance(argument.toDouble());
            } else if (verb == "expire") {
                rig.expirationHandler();
            } else if (verb == "finish") {
                for (int r = 0; r < 10; ++r) {
                    if (Lease::rawValue(static_cast<Reason>(r)) == argument)
                        rig.lease->finish(static_cast<Reason>(r));
                }
            }
        }
        QCOMPARE(rig.events, events);
        QCOMPARE(rig.schedule.pending(), timers);
    }

    // begin() giving the invalid task: unavailable inside start(), no timer, nothing to end.
    void beginGivesNoTask()
    {
        Rig rig(30);
        rig.nextTask = invalidBackgroundTask;
        rig.lease->start();
        QCOMPARE(rig.events, QStringList({"begin", "finish unavailable"}));
        QVERIFY(rig.schedule.delays.empty());
        QVERIFY(!rig.lease->isActive());
        rig.schedule.advance(60);
        QCOMPARE(rig.events.size(), 2);
    }

    // The expiration handler running inside begin(): the lease ends at once and the task it
    // was given is ended.
    void expiredInsideBegin()
    {
        Rig rig(30);
        rig.expireInsideBegin = true;
        rig.lease->start();
        QCOMPARE(rig.events, QStringList({"begin", "finish systemExpired", "end 41"}));
        QVERIFY(rig.schedule.delays.empty());
    }

    // The timer's delay is the time left when it is scheduled, never negative.
    void timerDelay_data()
    {
        QTest::addColumn<double>("deadline");
        QTest::addColumn<double>("stepInBegin");
        QTest::addColumn<double>("delay");
        QTest::newRow("time left") << 30.0 << 0.0 << 30.0;
        QTest::newRow("begin took a while") << 30.0 << 4.0 << 26.0;
        QTest::newRow("deadline passed during begin") << 30.0 << 31.0 << 0.0;
    }
    void timerDelay()
    {
        QFETCH(double, deadline);
        QFETCH(double, stepInBegin);
        QFETCH(double, delay);
        Rig rig(deadline);
        rig.clockStepInBegin = stepInBegin;
        rig.lease->start();
        QCOMPARE(rig.schedule.delays, std::vector<double>{delay});
    }

    // An owner whose onFinish drops its last reference to the lease still sees the task ended.
    void ownerDropsTheLeaseInOnFinish()
    {
        QStringList events;
        std::shared_ptr<Lease> owned;
        owned = Lease::make(
            30, [] { return 0.0; }, [](std::function<void()>) { return VelmoraBackgroundTaskId(5); },
            [&events](VelmoraBackgroundTaskId task) { events << QStringLiteral("end %1").arg(task); },
            [](double, WorkItem) {},
            [&events, &owned](Reason reason) {
                events << "finish " + Lease::rawValue(reason);
                owned.reset();
            });
        std::weak_ptr<Lease> weak = owned;
        owned->start();
        weak.lock()->finish(Reason::commandFailed);
        QCOMPARE(events, QStringList({"finish commandFailed", "end 5"}));
        QVERIFY(weak.expired());
    }

    // The timer and the expiration handler do nothing once the lease is gone.
    void handlersOutliveTheLease()
    {
        Rig rig(30);
        rig.lease->start();
        auto handler = rig.expirationHandler;
        rig.lease.reset();
        handler();
        rig.schedule.advance(60);
        QCOMPARE(rig.events, QStringList({"begin"}));
    }

    // The desktop's background tasks: fresh non-zero ids, reserved until ended.
    void backgroundTasks()
    {
        const int before = background_task::activeCount();
        const VelmoraBackgroundTaskId a = background_task::begin("velmora.app.incoming-ringing", [] {});
        const VelmoraBackgroundTaskId b = background_task::begin("velmora.app.incoming-rejection", [] {});
        QVERIFY(a != invalidBackgroundTask);
        QVERIFY(b != invalidBackgroundTask);
        QVERIFY(a != b);
        QCOMPARE(background_task::activeCount(), before + 2);
        background_task::end(a);
        background_task::end(a);
        background_task::end(invalidBackgroundTask);
        QCOMPARE(background_task::activeCount(), before + 1);
        background_task::end(b);
        QCOMPARE(background_task::activeCount(), before);
    }
};

QTEST_GUILESS_MAIN(TstExecutionLease)
#include "tst_execution_lease.moc"
