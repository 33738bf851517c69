// The engine clock over libre's timers, as the engine's state machines use it: a handler may
// destroy or restart its own timer, starting a running timer replaces its expiry, a cancelled
// timer never fires.
#include "engine/ua/libre.h"
#include "engine/ua/re_clock.h"

#include <QTest>

#include <functional>
#include <memory>

using velmora::engine::Timer;
using velmora::ua::ReClock;

namespace {

// Runs libre's loop until a handler cancels it, at most `boundMs`; false when the bound hit.
bool runLoop(std::uint64_t boundMs)
{
    struct tmr guard;
    tmr_init(&guard);
    bool bounded = false;
    tmr_start(&guard, boundMs, [](void *arg) {
        *static_cast<bool *>(arg) = true;
        re_cancel();
    }, &bounded);
    re_main(nullptr);
    tmr_cancel(&guard);
    return !bounded;
}

}  // namespace

class TstReClock : public QObject {
    Q_OBJECT

    ReClock clock_;

private slots:
    void initTestCase() { QCOMPARE(libre_init(), 0); }
    void cleanupTestCase() { libre_close(); }

    void aHandlerMayDestroyItsTimer()
    {
        std::unique_ptr<Timer> timer = clock_.makeTimer();
        int fired = 0;
        timer->start(1, [&] {
            timer.reset();
            ++fired;
            re_cancel();
        });
        QVERIFY(runLoop(2000));
        QCOMPARE(fired, 1);
        QVERIFY(!timer);
    }

    void aHandlerMayRestartItsTimer()
    {
        std::unique_ptr<Timer> timer = clock_.makeTimer();
        int fired = 0;
        std::function<void()> tick = [&] {
            QVERIFY(!timer->isRunning());
            if (++fired < 3)
                timer->start(1, tick);
            else
                re_cancel();
        };
        timer->start(1, tick);
        QVERIFY(runLoop(2000));
        QCOMPARE(fired, 3);
    }

    void startingARunningTimerReplacesItsExpiry()
    {
        std::unique_ptr<Timer> timer = clock_.makeTimer();
        std::unique_ptr<Timer> after = clock_.makeTimer();
        QStringList fired;
        timer->start(50, [&] { fired << "poll"; });
        timer->start(1, [&] {
            fired << "kick";
            after->start(100, [] { re_cancel(); });  // past the replaced 50 ms
        });
        QVERIFY(timer->isRunning());
        QVERIFY(runLoop(2000));
        QCOMPARE(fired, QStringList{"kick"});
    }

    void aCancelledTimerNeverFires()
    {
        std::unique_ptr<Timer> timer = clock_.makeTimer();
        std::unique_ptr<Timer> after = clock_.makeTimer();
        bool fired = false;
        timer->start(1, [&] { fired = true; });
        timer->cancel();
        QVERIFY(!timer->isRunning());
        after->start(20, [] { re_cancel(); });
        QVERIFY(runLoop(2000));
        QVERIFY(!fired);
        // destroying a running timer cancels it too
        timer->start(1, [&] { fired = true; });
        timer.reset();
        after->start(20, [] { re_cancel(); });
        QVERIFY(runLoop(2000));
        QVERIFY(!fired);
    }
};

QTEST_GUILESS_MAIN(TstReClock)
#include "tst_re_clock.moc"
