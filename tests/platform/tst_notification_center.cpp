/*
 * Runs NotificationCenter against real threads and the Qt event loop. Each test builds its own
 * center, registers lambdas that write to locals, posts, and then checks those locals. Delivery
 * without a mode is expected to finish inside post(), so its results are read straight after the
 * post or the join. MainQueue delivery needs the event loop to turn, so those tests spin it before
 * they judge the outcome.
 */
#include "platform/notification_center.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

using velmora::Notification;
using velmora::NotificationCenter;

class TstNotificationCenter : public QObject {
    Q_OBJECT
private slots:
    void postingThreadDeliveryRunsInsidePost()
    {
        NotificationCenter center;
        std::thread::id seenOn;
        QVariantMap seenInfo;
        auto token = center.addObserver("velmora.app.callChanged", nullptr, [&](const Notification &n) {
            seenOn = std::this_thread::get_id();
            seenInfo = n.userInfo;
        });
        std::thread::id poster;
        std::thread t([&] {
            poster = std::this_thread::get_id();
            center.post("velmora.app.callChanged", nullptr, {{"state", "ringing"}});
        });
        // The join orders the worker's writes to these plain locals before the reads below, so
        // they need no atomics.
        t.join();
        QCOMPARE(seenOn, poster);
        QCOMPARE(seenInfo.value("state").toString(), QStringLiteral("ringing"));
        center.removeObserver(token);
    }

    void mainQueueDeliveryArrivesOnTheMainThread()
    {
        NotificationCenter center;
        QThread *deliveredOn = nullptr;
        int count = 0;
        center.addObserver("velmora.app.registrationChanged", nullptr, [&](const Notification &) {
            deliveredOn = QThread::currentThread();
            ++count;
        }, NotificationCenter::Delivery::MainQueue);
        std::thread t([&] { center.post("velmora.app.registrationChanged"); });
        // The main thread blocks here without turning its event loop, so a MainQueue delivery
        // cannot have run by the next check even though post() has returned.
        t.join();
        QCOMPARE(count, 0);  // queued, not yet delivered
        QTRY_COMPARE_WITH_TIMEOUT(count, 1, 5000);
        QCOMPARE(deliveredOn, QCoreApplication::instance()->thread());
    }

    void removedObserversGetNothingIncludingQueuedDeliveries()
    {
        NotificationCenter center;
        int direct = 0, queued = 0;
        auto t1 = center.addObserver("n", nullptr, [&](const Notification &) { ++direct; });
        auto t2 = center.addObserver("n", nullptr, [&](const Notification &) { ++queued; },
                                     NotificationCenter::Delivery::MainQueue);
        center.post("n");
        center.removeObserver(t2);  // its delivery is still queued
        center.removeObserver(t1);
        center.post("n");
        // Turning the loop gives the removed observer's delivery its chance to run; without it
        // `queued` would stay 0 even if removal had no effect.
        QCoreApplication::processEvents();
        QTest::qWait(20);
        QCOMPARE(direct, 1);
        QCOMPARE(queued, 0);
    }

    void filtersByNameAndSender()
    {
        NotificationCenter center;
        int a = 0, b = 0, any = 0;
        // Only the addresses count: they are two distinct senders, and the values are not read.
        int senderA = 0, senderB = 0;
        center.addObserver("x", &senderA, [&](const Notification &) { ++a; });
        center.addObserver("x", &senderB, [&](const Notification &) { ++b; });
        center.addObserver("", nullptr, [&](const Notification &) { ++any; });
        center.post("x", &senderA);
        center.post("y", &senderB);
        QCOMPARE(a, 1);
        // The post of "y" has this observer's sender but not its name; both must match.
        QCOMPARE(b, 0);
        QCOMPARE(any, 2);
    }
};

QTEST_GUILESS_MAIN(TstNotificationCenter)
#include "tst_notification_center.moc"
