#include "platform/queue_keeper.h"

#include <QTest>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using velmora::QueueKeeper;
using velmora::SerialQueue;

namespace {

// Blocks the queue until released, at most `limit`.
void blockUntil(const std::atomic<bool> &release, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!release.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
}

}  // namespace

class TstQueueKeeper : public QObject {
    Q_OBJECT
private slots:
    // The end waits for a kept queue's work, then closes it: later work never runs.
    void endWaitsForWorkThenCloses()
    {
        QueueKeeper keeper;
        SerialQueue queue("kept");
        keeper.add(&queue);
        std::atomic<bool> ran{false};
        std::atomic<bool> late{false};
        queue.async([&] {
            std::this_thread::sleep_for(100ms);
            ran.store(true);
        });
        queue.asyncAfter(10s, [&] { late.store(true); });
        keeper.end(10s);
        QVERIFY(ran.load());
        queue.async([&] { late.store(true); });
        QVERIFY(!queue.drain(10s));  // closed: nothing to wait for
        QVERIFY(!late.load());
        keeper.remove(&queue);
    }

    // A queue still busy when the time is up is left to finish; the end does not wait for it.
    void endIsBoundedByBusyQueues()
    {
        QueueKeeper keeper;
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        auto busy = std::make_unique<SerialQueue>("busy");
        SerialQueue live("busy-live");
        keeper.add(&live);
        busy->async([&] {
            blockUntil(release, 20s);
            finished.store(true);
        });
        live.async([&] { blockUntil(release, 20s); });
        keeper.retire(std::move(busy));
        keeper.end(100ms);
        QVERIFY(!finished.load());
        release.store(true);
        keeper.remove(&live);
    }

    // A queue kept after the end takes no work.
    void queuesAfterTheEndAreClosed()
    {
        QueueKeeper keeper;
        keeper.end(1s);
        SerialQueue queue("after");
        keeper.add(&queue);
        std::atomic<bool> ran{false};
        queue.async([&] { ran.store(true); });
        QVERIFY(!queue.drain(1s));
        keeper.remove(&queue);
        QVERIFY(!ran.load());
    }

    // The end's actions run once the queues are closed, in order; one given after the end runs at once.
    void actionsRunAfterTheQueuesClosed()
    {
        QueueKeeper keeper;
        SerialQueue queue("acted");
        keeper.add(&queue);
        std::vector<std::string> seen;
        keeper.atEnd([&] {
            queue.async([&] { seen.push_back("late work"); });
            seen.push_back(queue.drain(1s) ? "open" : "closed");
        });
        keeper.atEnd([&] { seen.push_back("second"); });
        QVERIFY(seen.empty());
        keeper.end(5s);
        QCOMPARE(seen, (std::vector<std::string>{"closed", "second"}));
        keeper.atEnd([&] { seen.push_back("after"); });
        QCOMPARE(seen.back(), std::string("after"));
        keeper.remove(&queue);
    }
};

QTEST_GUILESS_MAIN(TstQueueKeeper)
#include "tst_queue_keeper.moc"
