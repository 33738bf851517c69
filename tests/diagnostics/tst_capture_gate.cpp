// The capture gate: at most 128 units inside, refusals counted exactly and saturated; and
// record() from many threads at once: no unit lost or run twice, each thread's units in order,
// the drop count exact, every slot back afterwards.
#include "diagnostics/capture_gate.h"
#include "diagnostics/mobile_diagnostics.h"

#include "support/temp_env.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <semaphore>
#include <thread>
#include <vector>

using namespace velmora;

// The tests work the gate bare, on one thread and then on sixteen, and after that through
// MobileDiagnostics, where a record() call either queues its unit or adds one to the drop count. A
// successful tryEnter() must be matched by one leave(); a test shows that slots came back by
// filling the gate again and seeing the next entry refused. In the service tests drain() is the
// barrier: the vectors the units fill carry no lock, so they may be read only after it has
// returned true.
class TstCaptureGate : public QObject {
    Q_OBJECT
private slots:
    void slotsAreBounded()
    {
        MobileDiagnosticCaptureGate gate;
        for (int i = 0; i < MobileDiagnosticCaptureGate::slotCount; ++i)
            QVERIFY(gate.tryEnter());
        QVERIFY(!gate.tryEnter());
        QVERIFY(!gate.tryEnter());
        QCOMPARE(gate.dropped(), std::int64_t(2));
        gate.leave();
        QVERIFY(gate.tryEnter());
        // takeDropped() hands over the count and clears it in one call. It is still 2 here because
        // the successful entry just before does not touch it.
        QCOMPARE(gate.takeDropped(), std::int64_t(2));
        QCOMPARE(gate.dropped(), std::int64_t(0));
        QVERIFY(!gate.tryEnter());
        // The refusal just before made the count 1, so resetDropped() has something to clear.
        gate.resetDropped();
        QCOMPARE(gate.dropped(), std::int64_t(0));
    }

    void concurrentCallersNeverExceedSlots()
    {
        MobileDiagnosticCaptureGate gate;
        std::atomic<int> inside{0};
        std::atomic<int> mostInside{0};
        std::atomic<std::int64_t> refused{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20'000; ++i) {
                    if (!gate.tryEnter()) {
                        refused.fetch_add(1);
                        continue;
                    }
                    // The counter rises after entry and falls before leave(), so it can lag behind
                    // the number of slots held but never exceed it. A maximum above slotCount
                    // would therefore be a real breach of the gate.
                    const int now = inside.fetch_add(1) + 1;
                    int seen = mostInside.load();
                    // A failed exchange reloads seen, so the loop ends either when this thread has
                    // stored its value or when another has stored one at least as high.
                    while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
                    }
                    // Hold some slots longer so that the gate fills up.
                    if (i % 7 == 0)
                        std::this_thread::yield();
                    inside.fetch_sub(1);
                    gate.leave();
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        QVERIFY(mostInside.load() <= MobileDiagnosticCaptureGate::slotCount);
        QCOMPARE(gate.dropped(), refused.load());
        // Every slot came back.
        for (int i = 0; i < MobileDiagnosticCaptureGate::slotCount; ++i)
            QVERIFY(gate.tryEnter());
        QVERIFY(!gate.tryEnter());
    }

    void recordFromManyThreadsLosesNothing()
    {
        constexpr int threads = 16, perThread = 4000;
        MobileDiagnostics d({.journalPath = test::makeTempDir("capture-gate") + "/journal-v1.json"});
        std::vector<std::vector<int>> ran(threads);  // written on the queue only
        std::atomic<std::int64_t> refusedSeen{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    const std::int64_t before = d.droppedCount();
                    // t and i are copied because the unit may run after the loop has moved on.
                    d.record([&ran, t, i] {
                        ran[t].push_back(i);
                        // Now and then the queue is slow, so that the slots run out.
                        if (i % 500 == 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    });
                    // The count is shared by all workers, so a rise may come from another thread's
                    // refusal. refusedSeen is therefore a sign that drops were visible, not an
                    // exact number.
                    if (d.droppedCount() > before)
                        refusedSeen.fetch_add(1);
                }
            });
        }
        for (auto &w : workers)
            w.join();
        QVERIFY(d.drain(std::chrono::seconds(30)));

        std::int64_t admitted = 0;
        for (int t = 0; t < threads; ++t) {
            QVERIFY2(std::is_sorted(ran[t].begin(), ran[t].end()), "a thread's units ran out of order");
            // Equal values are neighbours in a sorted list, so this check relies on the order
            // check before it.
            QVERIFY2(std::adjacent_find(ran[t].begin(), ran[t].end()) == ran[t].end(), "a unit ran twice");
            admitted += std::int64_t(ran[t].size());
        }
        // 16 threads with 4000 units each make 64,000 calls; each one must show up either as run
        // or as dropped.
        QCOMPARE(admitted + d.droppedCount(), std::int64_t(threads) * perThread);
        QVERIFY2(d.droppedCount() > 0, "the slots never ran out; the test shows nothing about drops");
        QVERIFY(refusedSeen.load() > 0);

        // Every slot is free again: with the queue held, exactly 128 units are admitted.
        const std::int64_t dropped = d.droppedCount();
        std::binary_semaphore release{0};
        std::atomic<int> admittedWhileHeld{0};
        // This unit blocks the queue and keeps its own slot meanwhile. The wait is bounded, so the
        // queue moves on after 20 seconds even if release() is never reached.
        d.record([&] {
            release.try_acquire_for(std::chrono::seconds(20));
            admittedWhileHeld.fetch_add(1);
        });
        for (int i = 0; i < 200; ++i)
            d.record([&] { admittedWhileHeld.fetch_add(1); });
        // One holding unit and 200 more make 201 calls. With 128 slots, 73 of them are refused.
        QCOMPARE(d.droppedCount() - dropped, std::int64_t(201 - MobileDiagnosticCaptureGate::slotCount));
        release.release();
        QVERIFY(d.drain(std::chrono::seconds(10)));
        QCOMPARE(admittedWhileHeld.load(), int(MobileDiagnosticCaptureGate::slotCount));
    }

    // A unit that throws still gives its slot back; the next units run.
    void throwingUnitReturnsItsSlot()
    {
        MobileDiagnostics d({.journalPath = test::makeTempDir("capture-gate") + "/journal-v1.json"});
        std::atomic<int> ran{0};
        // 384 throwing units go through one at a time. If a throw kept its slot, the gate would be
        // full after 128 and the final unit would be dropped instead of run.
        for (int i = 0; i < 3 * MobileDiagnosticCaptureGate::slotCount; ++i) {
            d.record([] { throw std::runtime_error("unit failed"); });
            QVERIFY(d.drain(std::chrono::seconds(5)));
        }
        d.record([&] { ran.fetch_add(1); });
        QVERIFY(d.drain(std::chrono::seconds(5)));
        QCOMPARE(ran.load(), 1);
        QCOMPARE(d.droppedCount(), std::int64_t(0));
    }
};

QTEST_GUILESS_MAIN(TstCaptureGate)
#include "tst_capture_gate.moc"
