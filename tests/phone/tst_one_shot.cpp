// The one-shot continuation: resumed once on the main thread, whoever completes it and how often.
#include "phone/one_shot.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <stdexcept>
#include <thread>

using namespace velmora;
using namespace velmora::phone;

namespace {

// Filled in by waitOn through a raw pointer, so it has to outlive the coroutine; both tests
// declare it before the task for that reason.
struct Seen {
    int value = 0;
    QString failure;
    bool onMainThread = false;
    int resumptions = 0;
};

// The shot is taken by value and lives in the coroutine frame. The tests complete their own copy,
// so the copies must share one state for the wait to end.
QCoro::Task<void> waitOn(OneShot<int> shot, Seen *seen)
{
    try {
        seen->value = co_await shot;
    } catch (const std::exception &e) {
        seen->failure = QString::fromUtf8(e.what());
    }
    seen->onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    // Counted last, so a test that sees 1 here finds the other fields already written.
    ++seen->resumptions;
}

}  // namespace

class TstOneShot : public QObject {
    Q_OBJECT
private slots:
    void completions_data()
    {
        QTest::addColumn<bool>("fromAnotherThread");
        QTest::addColumn<bool>("beforeTheWait");
        QTest::newRow("main thread, while waiting") << false << false;
        QTest::newRow("main thread, before the wait") << false << true;
        QTest::newRow("another thread, while waiting") << true << false;
    }
    void completions()
    {
        QFETCH(bool, fromAnotherThread);
        QFETCH(bool, beforeTheWait);
        OneShot<int> shot("test");
        Seen seen;
        // The first completion wins and returns true; a later value or failure returns false and
        // changes nothing.
        const auto complete = [&] {
            QVERIFY(shot.resume(7));
            QVERIFY(!shot.resume(8));
            QVERIFY(!shot.fail(std::make_exception_ptr(std::runtime_error("late"))));
        };
        std::optional<QCoro::Task<void>> task;
        if (beforeTheWait) {
            complete();
            task.emplace(waitOn(shot, &seen));
        } else {
            task.emplace(waitOn(shot, &seen));
            QCOMPARE(seen.resumptions, 0);
            if (fromAnotherThread) {
                std::thread other(complete);
                // The main thread is blocked in join, so the resumption can only happen there once
                // the event loop runs in the wait below.
                other.join();
            } else {
                complete();
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.resumptions, 1, 2000);
        // The wait above stops at the first resumption; these 20 ms give a second one time to show
        // up.
        QTest::qWait(20);
        QCOMPARE(seen.resumptions, 1);
        QCOMPARE(seen.value, 7);
        QVERIFY(seen.failure.isEmpty());
        QVERIFY(seen.onMainThread);
    }

    void failureFirstWins()
    {
        OneShot<int> shot("test");
        Seen seen;
        auto task = waitOn(shot, &seen);
        QVERIFY(shot.fail(std::make_exception_ptr(std::runtime_error("refused"))));
        QVERIFY(!shot.resume(1));
        QTRY_COMPARE_WITH_TIMEOUT(seen.resumptions, 1, 2000);
        QCOMPARE(seen.failure, QStringLiteral("refused"));
        // The co_await threw before its assignment, so the initial 0 is still there.
        QCOMPARE(seen.value, 0);
    }
};

QTEST_GUILESS_MAIN(TstOneShot)
#include "tst_one_shot.moc"
