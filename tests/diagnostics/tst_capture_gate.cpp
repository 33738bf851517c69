// The capture gate: at most 128 units inside, refusals counted exactly and saturated.
#include "diagnostics/capture_gate.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace velmora;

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
        QCOMPARE(gate.takeDropped(), std::int64_t(2));
        QCOMPARE(gate.dropped(), std::int64_t(0));
        QVERIFY(!gate.tryEnter());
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
                    const int now = inside.fetch_add(1) + 1;
                    int seen = mostInside.load();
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
};

QTEST_GUILESS_MAIN(TstCaptureGate)
#include "tst_capture_gate.moc"
