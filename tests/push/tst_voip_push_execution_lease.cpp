// The VoIP push execution lease: one background task, one completion on the main thread,
// whoever finishes it and how often.
#include "push_rig.h"

#include "push/voip_push_execution_lease.h"

#include "platform/serial_queue.h"

#include <QTest>

#include <thread>

using namespace velmora;
using namespace velmora::push;
using velmora::test::FakePushApplication;

// Each test hands the lease a fake application that records the names of begun tasks, the
// identifiers ended and the expiration handlers. The lease is then checked from both sides: how
// often the completion ran, and how often the task was ended.
class TstVoipPushExecutionLease : public QObject {
    Q_OBJECT
private slots:
    void finishingTwiceCompletesOnce()
    {
        auto app = std::make_shared<FakePushApplication>();
        int completions = 0;
        auto lease = VelmoraVoipPushExecutionLease::make(app, [&] { ++completions; });
        lease->begin();
        QCOMPARE(app->taskNames, QStringList{"velmora.app.incoming-sip"});
        lease->finish();
        lease->finish();
        QCOMPARE(completions, 1);
        // One entry, not two: the second finish must not end the task again. The identifier is
        // reset as well, so the lease no longer refers to an ended task.
        QCOMPARE(app->endedTasks, std::vector<BackgroundTaskIdentifier>{1});
        QCOMPARE(lease->taskIdentifier(), invalidBackgroundTask);
    }

    void finishingOffTheMainThreadCompletesLaterOnIt()
    {
        auto app = std::make_shared<FakePushApplication>();
        bool onMain = false;
        int completions = 0;
        auto lease = VelmoraVoipPushExecutionLease::make(app, [&] {
            ++completions;
            onMain = MainQueue::isMainThread();
        });
        lease->begin();
        // The join proves finish has returned, and the main thread has run no events since. A
        // completion run on the worker would therefore already show as 1 in the next check.
        std::thread([lease] { lease->finish(); }).join();
        QCOMPARE(completions, 0);
        std::weak_ptr<VelmoraVoipPushExecutionLease> weak = lease;
        lease.reset();  // the queued finish keeps it alive
        QTRY_COMPARE_WITH_TIMEOUT(completions, 1, 5000);
        QVERIFY(onMain);
        // Once the queued finish has run, it must let go of its reference, or the lease would
        // leak.
        QTRY_VERIFY_WITH_TIMEOUT(weak.expired(), 5000);
    }

    void expiryFinishesTheLease()
    {
        auto app = std::make_shared<FakePushApplication>();
        int completions = 0;
        auto lease = VelmoraVoipPushExecutionLease::make(app, [&] { ++completions; });
        lease->begin();
        // Runs the stored handler on the main thread, so the completion is expected at once, with
        // no event loop turn.
        app->expirations.front()();
        QCOMPARE(completions, 1);
        lease->finish();  // the handler's own finish comes too late
        QCOMPARE(completions, 1);
        QCOMPARE(app->endedTasks.size(), std::size_t(1));
    }

    void withoutApplicationNoTaskIsBegun_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("no application") << false;
        QTest::newRow("task refused") << true;
    }

    void withoutApplicationNoTaskIsBegun()
    {
        QFETCH(bool, refused);
        auto app = std::make_shared<FakePushApplication>();
        app->refuseTasks = true;
        int completions = 0;
        // The fake refuses tasks in both rows, but only the "task refused" row passes it to the
        // lease; the other row passes a null pointer. Either way finish must still complete, and
        // must not end a task that never began.
        auto lease = VelmoraVoipPushExecutionLease::make(refused ? app : std::shared_ptr<FakePushApplication>(),
                                                         [&] { ++completions; });
        lease->begin();
        QCOMPARE(lease->taskIdentifier(), invalidBackgroundTask);
        lease->finish();
        QCOMPARE(completions, 1);
        QVERIFY(app->endedTasks.empty());
    }
};

QTEST_GUILESS_MAIN(TstVoipPushExecutionLease)
#include "tst_voip_push_execution_lease.moc"
