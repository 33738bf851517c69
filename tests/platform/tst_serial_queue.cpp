/*
 * Drives SerialQueue with real threads through ordering, delays, cancellation, bounded draining,
 * reusable posted tasks and destruction, including destruction from the queue's own thread. Each
 * test makes its own queues, and the queued items write to locals of the test. A sync(), a
 * drain(), a mutex or atomics carry those writes back to the test thread before it checks them.
 */
#include "platform/serial_queue.h"

#include <QTest>

#include <algorithm>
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
        // Queued behind the 100 items, so it doubles as a barrier: once it returns, the vectors
        // are complete and can be read without a lock.
        queue.sync([&] {
            // Linux thread names hold at most 15 characters and a terminator, which is why the
            // name is expected back cut to "velmora.test.se".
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
        // The lock is needed because the test thread polls the vector while the queue may still be
        // appending to it.
        auto note = [&](std::string s) { std::lock_guard l(m); ran.push_back(std::move(s)); };
        auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point lateAt;
        // `lateAt` is set before note() takes the lock, so once the poll has seen this entry under
        // the same lock, the time can be read as well.
        queue.asyncAfter(60ms, [&] { lateAt = std::chrono::steady_clock::now(); note("late"); });
        WorkItem cancelled = queue.asyncAfter(20ms, [&] { note("cancelled"); });
        queue.asyncAfter(10ms, [&] { note("early"); });
        queue.async([&] { note("now"); });
        cancelled.cancel();
        // Had the cancelled item run, its 20 ms deadline would put it third. The wait would then
        // stop at now, early, cancelled, which the next check rejects.
        QTRY_VERIFY_WITH_TIMEOUT([&] { std::lock_guard l(m); return ran.size() == 3; }(), 5000);
        QCOMPARE(ran, (std::vector<std::string>{"now", "early", "late"}));
        QVERIFY(lateAt - start >= 60ms);

        // A cancelled immediate item is skipped as well.
        std::atomic<bool> skippedRan{false};
        WorkItem skipped([&] { skippedRan = true; });
        // The queue's thread is occupied by this sync, so the item cannot start between being
        // queued and being cancelled.
        queue.sync([&] {
            queue.async(skipped);
            skipped.cancel();
        });
        // Without this barrier the flag could be false just because the queue had not reached the
        // item yet.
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
        // The item spins until `release` is set, so the drain can only end by running out of time,
        // which it reports as false.
        QVERIFY(!queue.drain(50ms));
        auto waited = std::chrono::steady_clock::now() - start;
        QVERIFY(waited >= 50ms);
        // The upper bound is far above 50 ms to leave room for a loaded machine.
        QVERIFY(waited < 2s);
        release = true;
        QVERIFY(queue.drain(5s));
        QVERIFY(finished);
    }

    // Tasks posted without a lock from many threads, among async() work: each post runs once,
    // in the order each thread posted, and a thread's async() work stays behind its earlier
    // posts. The queue sleeps between bursts, so the wake-up path is exercised as well.
    void postedTasksRunOnceInOrderAmongAsyncWork()
    {
        constexpr int threads = 8, rounds = 4000;
        SerialQueue queue("posts");
        // A task object that its poster owns and reuses. `posted` is the handshake: while it is
        // true the object belongs to the queue, and the poster may not change it or post it again.
        struct Counted final : SerialQueue::Task {
            void run() override
            {
                ++*runs;
                lastRun->push_back(sequence);
                // Must stay the last step: once the poster sees false it may rewrite `sequence`
                // and post the object again. The release pairs with the poster's acquire, so the
                // reads above are over by then.
                posted.store(false, std::memory_order_release);
            }
            int *runs = nullptr;
            std::vector<int> *lastRun = nullptr;
            int sequence = 0;
            std::atomic<bool> posted{false};
        };
        std::vector<std::vector<int>> order(threads);  // written on the queue only
        std::vector<int> runs(threads, 0);
        // Sized once and not grown, because post() takes a reference to the element and the atomic
        // member makes Counted impossible to move.
        std::vector<Counted> tasks(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            tasks[t].runs = &runs[t];
            tasks[t].lastRun = &order[t];
            workers.emplace_back([&, t] {
                for (int i = 0; i < rounds; ++i) {
                    while (tasks[t].posted.load(std::memory_order_acquire))
                        std::this_thread::yield();
                    // Posts get even numbers and async() items the odd one after: i = 16 gives 32
                    // and then 33, and the next post is 34. One rising sequence thus covers both
                    // kinds of work.
                    tasks[t].sequence = 2 * i;
                    // Set before post(), since the queue may run the task and clear the flag
                    // before post() returns. Set afterwards, it could stay true with nothing
                    // queued, and this loop would spin forever.
                    tasks[t].posted.store(true, std::memory_order_relaxed);
                    queue.post(tasks[t]);
                    if (i % 16 == 0)
                        queue.async([&, t, i] { order[t].push_back(2 * i + 1); });
                    if (i % 512 == 0)
                        std::this_thread::sleep_for(1ms);
                }
            });
        }
        for (auto &w : workers)
            w.join();
        QVERIFY(queue.drain(10s));
        for (int t = 0; t < threads; ++t) {
            QCOMPARE(runs[t], rounds);
            // 4000 posts plus one async() item for each i divisible by 16, which is 250, make 4250
            // entries per thread.
            QCOMPARE(order[t].size(), std::size_t(rounds + rounds / 16));
            QVERIFY2(std::is_sorted(order[t].begin(), order[t].end()), "out of order");
            // is_sorted accepts equal neighbours, so a task that ran twice with the same number is
            // caught here.
            QVERIFY(std::adjacent_find(order[t].begin(), order[t].end()) == order[t].end());
        }
    }

    // A task posted while the queue sleeps on a far-off delayed item runs at once.
    void postWakesAQueueThatWaitsForADeadline()
    {
        SerialQueue queue("post-wake");
        queue.asyncAfter(10s, [] {});
        std::this_thread::sleep_for(20ms);  // the thread sleeps until the deadline now
        struct Flag final : SerialQueue::Task {
            void run() override { ran.store(true); }
            std::atomic<bool> ran{false};
        } flag;
        queue.post(flag);
        // The limit lies well below the 10 s deadline, so a post that waited for the delayed item
        // would fail.
        QTRY_VERIFY_WITH_TIMEOUT(flag.ran.load(), 2000);
    }

    void syncOnItsOwnQueueRunsInline()
    {
        SerialQueue queue("inline");
        int value = 0;
        // If the inner call were queued, it would wait for a thread that is itself waiting inside
        // the outer one, and neither would end.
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

    // The last owner lets go of the queue inside one of its own items: the item finishes, the
    // thread ends without touching the freed queue, and work still queued is freed unrun.
    void destroyedFromItsOwnThread()
    {
        for (int round = 0; round < 1000; ++round) {
            auto queue = std::make_unique<SerialQueue>("self-destroyed");
            // The test thread reaches the queue through this pointer, and only before `go` is set.
            // After that the first item may reset `queue` at any moment, so neither may be used.
            SerialQueue *raw = queue.get();
            // The later items hold copies, so the count returns to 1 only when their closures have
            // been destroyed, whether or not they ran.
            auto queued = std::make_shared<int>(0);
            std::atomic<bool> destroyed{false};
            std::atomic<bool> laterRan{false};
            std::atomic<bool> go{false};
            raw->async([&queue, &destroyed, &go] {
                while (!go.load())
                    std::this_thread::yield();
                queue.reset();
                destroyed.store(true);
            });
            raw->async([&laterRan, queued] { laterRan.store(true); });
            if (round % 2)
                raw->asyncAfter(10s, [queued] {});
            go.store(true);
            const auto until = std::chrono::steady_clock::now() + 5s;
            // Both conditions are polled because `destroyed` is set inside the item, possibly
            // before the thread has freed the remaining work.
            while (!(destroyed.load() && queued.use_count() == 1) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(100us);
            QVERIFY(destroyed.load());
            QCOMPARE(queued.use_count(), 1L);
            QVERIFY(!laterRan.load());
        }
    }

    // A sync from another thread while the queue is being destroyed returns instead of
    // waiting for work that will never run.
    void syncDuringDestructionReturns()
    {
        std::atomic<bool> destroying{false};
        std::atomic<bool> returned{false};
        // These flags are declared outside the scope so that they outlive the queue and can be
        // read after its destructor.
        std::atomic<bool> droppedWorkRan{false};
        {
            SerialQueue queue("closing");
            queue.async([&] {
                while (!destroying)
                    std::this_thread::yield();
                std::this_thread::sleep_for(200ms);  // the destructor has marked the queue by now
                // A separate thread is needed: a sync from this item would run inline, as it is
                // already on the queue.
                std::thread caller([&] {
                    queue.sync([&] { droppedWorkRan = true; });
                    returned = true;
                });
                // Joining would hang the item if the sync never returned. Detached, the caller is
                // watched for at most 200 times 10 ms, about 2 s.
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
