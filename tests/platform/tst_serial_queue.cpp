#include "platform/serial_queue.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velmora::SerialQueue;
using velmora::WorkItem;

class TstSerialQueue : public QObject {
    Q_OBJECT
private slots:
    void runsInOrderOnOneNamedThread()
    {
        SerialQueue queue("velmora.test.serial-queue");
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        std::string threadName;
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        queue.sync([&] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            threadName = name;
        });
        QCOMPARE(order.size(), 100u);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(order[i], i);
        for (auto id : threads)
            QCOMPARE(id, threads.front());
        QVERIFY(threads.front() != std::this_thread::get_id());
        QCOMPARE(QString::fromStdString(threadName), QStringLiteral("velmora.test.se"));
    }

    void delayedItemsRunByDeadlineAndCancelledOnesNever()
    {
        SerialQueue queue("delays");
        std::mutex m;
        std::vector<std::string> ran;
        auto note = [&](std::string s) { std::lock_guard l(m); ran.push_back(std::move(s)); };
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point lateAt;
        queue.asyncAfter(60ms, [&] { lateAt = std::chrono::steady_clock::now(); note("late"); });
        WorkItem cancelled = queue.asyncAfter(20ms, [&] { note("cancelled"); });
        queue.asyncAfter(10ms, [&] { note("early"); });
        queue.async([&] { note("now"); });
        cancelled.cancel();
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard l(m); return ran.size() == 3; }(), 5000);
        QCOMPARE(ran, (std::vector<std::string>{"now", "early", "late"}));
        QVERIFY(lateAt - start >= 60ms);

        // A cancelled immediate item is skipped as well.
        std::atomic<bool> skippedRan{false};
        WorkItem skipped([&] { skippedRan = true; });
        queue.sync([&] {
            queue.async(skipped);
            skipped.cancel();
        });
        QVERIFY(queue.drain(2s));
        QVERIFY(!skippedRan);
    }

    void drainWaitsForEarlierWorkButIsBounded()
    {
        SerialQueue queue("drain");
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        queue.async([&] {
            while (!release)
                std::this_thread::sleep_for(1ms);
            finished = true;
        });
        auto start = std::chrono::steady_clock::now();
        QVERIFY(!queue.drain(50ms));
        auto waited = std::chrono::steady_clock::now() - start;
        QVERIFY(waited >= 50ms);
        QVERIFY(waited < 2s);
        release = true;
        QVERIFY(queue.drain(5s));
        QVERIFY(finished);
    }

    void syncOnItsOwnQueueRunsInline()
    {
        SerialQueue queue("inline");
        int value = 0;
        queue.sync([&] { queue.sync([&] { value = 7; }); });
        QCOMPARE(value, 7);
    }

    void destructionDropsDelayedWork()
    {
        std::atomic<bool> ran{false};
        {
            SerialQueue queue("dropped");
            queue.asyncAfter(10s, [&] { ran = true; });
        }
        QVERIFY(!ran);
    }

    // A sync from another thread while the queue is being destroyed returns instead of
    // waiting for work that will never run.
    void syncDuringDestructionReturns()
    {
        std::atomic<bool> destroying{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> droppedWorkRan{false};
        {
            SerialQueue queue("closing");
            queue.async([&] {
                while (!destroying)
                    std::this_thread::yield();
                std::this_thread::sleep_for(200ms);  // the destructor has marked the queue by now
                std::thread caller([&] {
                    queue.sync([&] { droppedWorkRan = true; });
                    returned = true;
                });
                caller.detach();
                for (int i = 0; i < 200 && !returned; ++i)
                    std::this_thread::sleep_for(10ms);
            });
            destroying = true;
        }
        QVERIFY(returned);
        QVERIFY(!droppedWorkRan);
    }
};

QTEST_GUILESS_MAIN(TstSerialQueue)
#include "tst_serial_queue.moc"
