// The SIP command executor over a fake engine: admission and epochs, tokens, the barrier, the
// termination drain, ordering under concurrent submitters, and a drain that times out at exit.
#include "telephony_fakes.h"

#include "platform/serial_queue.h"
#include "platform/uuid.h"
#include "support/child_process.h"
#include "support/coro_test.h"
#include "telephony/baresip_engine_error.h"
#include "telephony/sip_command_executor.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <limits>
#include <thread>

#include <pthread.h>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

using Executor = VelmoraSipCommandExecutor;
using TokenState = VelmoraSipCommandToken::State;

Q_DECLARE_METATYPE(std::optional<QUuid>)

namespace {

// What one submission's completion saw.
struct Outcome {
    // Written by the completion and polled by the test. A plain bool is enough because completions
    // arrive on the main thread, where the test also waits.
    bool called = false;
    bool onMainThread = false;
    // Set by Rig::submit once the executor's submit has returned.
    bool submitReturned = false;
    // A copy of submitReturned taken inside the completion. False would mean that the completion
    // ran before submit had returned to its caller.
    bool afterSubmitReturned = false;
    QUuid generation;
    std::exception_ptr error;
};

// The executor's error kind of an outcome, or none.
std::optional<VelmoraSipCommandExecutorError::Kind> executorErrorOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VelmoraSipCommandExecutorError &e) {
        return e.kind();
    } catch (...) {
    }
    // Reached for an exception of another type. The caller then sees no kind, so its comparison
    // fails as an ordinary test failure instead of an exception escaping the test.
    return std::nullopt;
}

// The engine's error code of an outcome. A refusal by the executor is another exception type and
// gives no value, so it can't be mistaken for a failed operation.
std::optional<std::int32_t> engineCodeOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const BaresipEngineError &e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

// One executor over its own fake engine, fresh for each test row, so held commands, preset results
// and the log don't carry over.
struct Rig {
    std::shared_ptr<FakeSipEngine> engine = std::make_shared<FakeSipEngine>();
    // Must stay declared before `executor`: members are initialised in declaration order, and the
    // executor's initialiser reads both this and `engine`. It is kept because reopening or a
    // barrier replaces the executor's current epoch.
    QUuid firstEpoch = uuid::generate();
    std::shared_ptr<Executor> executor =
        std::make_shared<Executor>(engine, Executor::commandQueueLabel, firstEpoch);

    // Submits `command` ("reregister", "reject ID", ...) and records its completion in `out`.
    std::shared_ptr<VelmoraSipCommandToken> submit(Outcome &out, const std::optional<QUuid> &epoch,
                                                   std::function<void(SipEngine &)> operation,
                                                   std::shared_ptr<VelmoraSipCommandToken> token = nullptr)
    {
        // The completion captures `out` by reference, so the Outcome has to outlive it. Tests
        // therefore wait for `called` before they leave the scope that holds it.
        auto result = executor->submit(uuid::generate(), epoch,
                                       token ? token : std::make_shared<VelmoraSipCommandToken>(),
                                       std::move(operation), [&out](const Executor::Completion &c) {
                                           out.called = true;
                                           out.onMainThread = MainQueue::isMainThread();
                                           out.afterSubmitReturned = out.submitReturned;
                                           out.generation = c.generation;
                                           out.error = c.error;
                                       });
        // Must follow the submit call, since the completion compares against this flag to tell
        // whether it ran inside submit.
        out.submitReturned = true;
        return result;
    }
};

bool waitFor(const Outcome &out, int timeoutMs = 5000)
{
    return velmora::test::waitUntil([&] { return out.called; }, timeoutMs);
}

// Turns the awaitable submit into flags a test can poll. `executor`, `error` and `done` are
// references and must outlive the coroutine, while `epoch` and `op` are copied into its frame.
// Callers drop the returned task: a QCoro task starts at once and runs on without its handle.
QCoro::Task<void> runAsyncSubmit(Executor &executor, std::optional<QUuid> epoch, std::function<void(SipEngine &)> op,
                                 std::exception_ptr &error, bool &done)
{
    try {
        co_await executor.submit(uuid::generate(), epoch, std::move(op));
    } catch (...) {
        error = std::current_exception();
    }
    // Set last, after success and failure alike, so a test that sees `done` can read a settled
    // `error`.
    done = true;
}

// Awaits the barrier in the same way as runAsyncSubmit and also notes which thread the coroutine
// resumed on. The call runs up to its first suspension before returning, so a test can check at
// once that admission has closed.
QCoro::Task<void> runBarrier(Executor &executor, std::optional<QUuid> epoch, std::function<void(SipEngine &)> op,
                             std::exception_ptr &error, bool &done, bool &resumedOnMain)
{
    try {
        co_await executor.closeAndSubmitBarrier(uuid::generate(), epoch, std::move(op));
    } catch (...) {
        error = std::current_exception();
    }
    // Taken after the try block, so it covers a thrown error as well as a normal return.
    resumedOnMain = MainQueue::isMainThread();
    done = true;
}

}  // namespace

class TstSipCommandExecutor : public QObject {
    Q_OBJECT
private slots:
    // Which submissions are admitted: open admission, no epoch or the current one; after a
    // reopen the previous epoch is refused, and after a barrier everything is.
    void admission_data()
    {
        QTest::addColumn<QString>("before");    // "", "reopen" or "barrier"
        QTest::addColumn<QString>("epoch");     // "none", "current" or "previous"
        QTest::addColumn<bool>("admitted");
        QTest::newRow("no epoch, open") << "" << "none" << true;
        QTest::newRow("current epoch") << "" << "current" << true;
        QTest::newRow("no epoch after a reopen") << "reopen" << "none" << true;
        QTest::newRow("new epoch after a reopen") << "reopen" << "current" << true;
        QTest::newRow("pre-reopen epoch") << "reopen" << "previous" << false;
        QTest::newRow("no epoch after a barrier") << "barrier" << "none" << false;
        QTest::newRow("old epoch after a barrier") << "barrier" << "previous" << false;
    }
    void admission()
    {
        QFETCH(QString, before);
        QFETCH(QString, epoch);
        QFETCH(bool, admitted);
        Rig rig;
        if (before == "reopen") {
            rig.executor->reopenAdmission(uuid::generate());
        } else if (before == "barrier") {
            std::exception_ptr error;
            bool done = false;
            bool onMain = false;
            // The barrier is awaited to its end before the real submission, so the refusal under
            // test comes from a closed executor and not from one that is still closing.
            runBarrier(*rig.executor, std::nullopt, [](SipEngine &e) { e.unregister(); }, error, done, onMain);
            QVERIFY(velmora::test::waitUntil([&] { return done; }, 5000));
            QVERIFY(!error);
        }
        // Stays empty for "none", which is a submission bound to no epoch. "current" is read after
        // the setup step and so names the epoch that the reopen installed.
        std::optional<QUuid> expected;
        if (epoch == "current")
            expected = rig.executor->admissionEpoch();
        else if (epoch == "previous")
            expected = rig.firstEpoch;

        Outcome out;
        const auto token = rig.submit(out, expected, [](SipEngine &e) { e.reregister(); });
        // Holds for refusals too: a refused command reports through the main queue later and
        // doesn't call back from within submit.
        QVERIFY(!out.called);  // never inside submit
        QVERIFY(waitFor(out));
        QVERIFY(out.onMainThread);
        QVERIFY(out.afterSubmitReturned);
        if (admitted) {
            QVERIFY(!out.error);
            QCOMPARE(token->state(), TokenState::finished);
            QVERIFY(!token->cancellationRequested());
            QVERIFY(rig.engine->log.lines().contains("reregister"));
        } else {
            QCOMPARE(executorErrorOf(out.error), std::optional(VelmoraSipCommandExecutorError::Kind::closed));
            // A refused token ends as cancelled even though nobody called cancel() on it.
            QCOMPARE(token->state(), TokenState::cancelled);
            QVERIFY(token->cancellationRequested());
            // Without this wait the next check could pass merely because a wrongly queued
            // operation had not run yet.
            QVERIFY(rig.executor->waitForQueuedWork(std::chrono::milliseconds(2000)));
            QVERIFY(!rig.engine->log.lines().contains("reregister"));
        }
    }

    // The completion carries the submitter's generation and the operation's own error.
    void completionCarriesGenerationAndError()
    {
        Rig rig;
        // Makes the fake's hangUp fail with code 60, which must come back unchanged in the
        // completion.
        rig.engine->setResult("hangUp", 60);
        Outcome out;
        const QUuid generation = uuid::generate();
        // Calls the executor directly because Rig::submit makes up a generation of its own and
        // gives the test no way to know it.
        rig.executor->submit(generation, std::nullopt, std::make_shared<VelmoraSipCommandToken>(),
                             [](SipEngine &e) { e.hangUp("c1"); },
                             [&out](const Executor::Completion &c) {
                                 out.called = true;
                                 out.generation = c.generation;
                                 out.error = c.error;
                             });
        QVERIFY(waitFor(out));
        QCOMPARE(out.generation, generation);
        QCOMPARE(engineCodeOf(out.error), std::optional<std::int32_t>(60));
    }

    // Operations run on the executor's own thread, never the main one, one after the other.
    void runsOnItsQueue()
    {
        Rig rig;
        Outcome a, b;
        // Linux limits a thread name to 16 bytes including the terminating null, so 15 characters
        // of the label are left to compare.
        char name[16] = {};
        rig.submit(a, std::nullopt, [&name](SipEngine &e) {
            // Has to be asked from within the operation, since pthread_self() names the thread
            // that is executing it.
            pthread_getname_np(pthread_self(), name, sizeof name);
            e.dial("c1", "100");
        });
        rig.submit(b, std::nullopt, [](SipEngine &e) { e.answer("c2"); });
        QVERIFY(waitFor(a) && waitFor(b));
        const auto dialThread = rig.engine->threadOf("dial");
        // Checked before the dereference below: there is no thread to compare if dial was never
        // recorded.
        QVERIFY(dialThread);
        QVERIFY(*dialThread != std::this_thread::get_id());
        QCOMPARE(rig.engine->threadOf("answer"), dialThread);
        // The log order shows that the two operations ran in the order they were submitted.
        QCOMPARE(rig.engine->log.lines(), QStringList({"dial c1", "answer c2"}));
        QCOMPARE(QByteArray(name), QByteArray("velmora.app.sip"));  // the label's first 15 bytes
    }

    // A token cancelled while queued never runs its operation and delivers `cancelled`.
    void cancelBeforeStart()
    {
        Rig rig;
        // Holding the first command keeps the queue busy, so the second is certain to be still
        // waiting when its token is cancelled.
        rig.engine->hold("reregister");
        Outcome first, second;
        rig.submit(first, std::nullopt, [](SipEngine &e) { e.reregister(); });
        QVERIFY(rig.engine->waitUntilHeld("reregister", 5000));
        const auto token = rig.submit(second, std::nullopt, [](SipEngine &e) { e.answer("c1"); });
        token->cancel();
        // The state changes as soon as cancel() returns, while the first command still blocks the
        // queue. The completion with the error follows later.
        QCOMPARE(token->state(), TokenState::cancelled);
        rig.engine->release("reregister");
        QVERIFY(waitFor(first) && waitFor(second));
        // Cancelling the second token must leave the command ahead of it untouched.
        QVERIFY(!first.error);
        QCOMPARE(executorErrorOf(second.error), std::optional(VelmoraSipCommandExecutorError::Kind::cancelled));
        QVERIFY(!rig.engine->log.lines().contains("answer c1"));
    }

    // Cancelling a running command does not stop it: its real outcome arrives.
    void cancelWhileRunning_data()
    {
        QTest::addColumn<int>("code");
        QTest::newRow("succeeds") << 0;
        QTest::newRow("fails with 35") << 35;
    }
    void cancelWhileRunning()
    {
        QFETCH(int, code);
        Rig rig;
        rig.engine->hold("setHeld");
        rig.engine->setResult("setHeld", code);
        Outcome out;
        const auto token = rig.submit(out, std::nullopt, [](SipEngine &e) { e.setHeld(true, "c1"); });
        // Waiting until the operation is inside the engine rules out a cancel that lands before
        // the start, which would end in `cancelled` as in cancelBeforeStart.
        QVERIFY(rig.engine->waitUntilHeld("setHeld", 5000));
        QCOMPARE(token->state(), TokenState::started);
        token->cancel();
        rig.engine->release("setHeld");
        QVERIFY(waitFor(out));
        // With code 0 the command succeeds despite the cancel, and with 35 the engine's own error
        // arrives. Neither row yields the executor's `cancelled`.
        if (code == 0)
            QVERIFY(!out.error);
        else
            QCOMPARE(engineCodeOf(out.error), std::optional<std::int32_t>(code));
        // The token ends as finished, not cancelled. The request remains visible only through
        // cancellationRequested().
        QCOMPARE(token->state(), TokenState::finished);
        QVERIFY(token->cancellationRequested());
    }

    // Commands admitted before the barrier run first and complete; later ones, and a second
    // barrier, are refused with `closed`.
    void barrier()
    {
        Rig rig;
        rig.engine->hold("dial");
        Outcome before;
        // Read before the barrier, because closing admission also replaces the epoch, as checked
        // below.
        const QUuid epoch = rig.executor->admissionEpoch();
        rig.submit(before, epoch, [](SipEngine &e) { e.dial("c1", "100"); });
        // With dial held, the barrier's operation has to queue behind it. That leaves a stretch in
        // which admission is closed but the barrier has not yet run.
        QVERIFY(rig.engine->waitUntilHeld("dial", 5000));

        std::exception_ptr barrierError;
        bool barrierDone = false;
        bool onMain = false;
        runBarrier(*rig.executor, epoch, [](SipEngine &e) { e.unregister(); }, barrierError, barrierDone, onMain);
        // Checked without waiting: admission closes when the barrier is requested, not when its
        // operation runs.
        QVERIFY(!rig.executor->isAcceptingCommands());
        QVERIFY(rig.executor->admissionEpoch() != epoch);

        Outcome after;
        rig.submit(after, std::nullopt, [](SipEngine &e) { e.answer("c2"); });
        std::exception_ptr secondError;
        bool secondDone = false;
        bool secondOnMain = false;
        runBarrier(*rig.executor, std::nullopt, [](SipEngine &e) { e.reregister(); }, secondError, secondDone,
                   secondOnMain);
        // Checked while dial is still held, so the refusal can't have waited for the queue or for
        // the first barrier.
        QVERIFY(secondDone);  // refused at once
        QCOMPARE(executorErrorOf(secondError), std::optional(VelmoraSipCommandExecutorError::Kind::closed));

        rig.engine->release("dial");
        QVERIFY(waitFor(before) && waitFor(after));
        QVERIFY(velmora::test::waitUntil([&] { return barrierDone; }, 5000));
        QVERIFY(!before.error);
        QVERIFY(!barrierError);
        QVERIFY(onMain);
        QCOMPARE(executorErrorOf(after.error), std::optional(VelmoraSipCommandExecutorError::Kind::closed));
        // The exact list proves two things: unregister ran after dial, and neither answer nor
        // reregister reached the engine.
        QCOMPARE(rig.engine->log.lines(), QStringList({"dial c1", "unregister"}));
    }

    // The barrier's own failure reaches its caller.
    void barrierThrowsItsOperationsError()
    {
        Rig rig;
        rig.engine->setResult("unregister", 100);
        std::exception_ptr error;
        bool done = false;
        bool onMain = false;
        runBarrier(*rig.executor, std::nullopt, [](SipEngine &e) { e.unregister(); }, error, done, onMain);
        QVERIFY(velmora::test::waitUntil([&] { return done; }, 5000));
        // Code 100 is the one preset on the engine, so the error came from the operation and is
        // not a refusal.
        QCOMPARE(engineCodeOf(error), std::optional<std::int32_t>(100));
    }

    // The awaitable submit returns after the operation, or throws its error or the refusal.
    void asyncSubmit_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::addColumn<int>("code");
        QTest::newRow("runs") << false << 0;
        QTest::newRow("operation fails") << false << 57;
        QTest::newRow("refused") << true << 0;
    }
    void asyncSubmit()
    {
        QFETCH(bool, closed);
        QFETCH(int, code);
        Rig rig;
        rig.engine->setResult("reregister", code);
        // Taken before the reopen below, so in the "refused" row it is the previous epoch. In the
        // other rows it is still current.
        std::optional<QUuid> epoch = rig.executor->admissionEpoch();
        if (closed)
            rig.executor->reopenAdmission(uuid::generate());
        std::exception_ptr error;
        bool done = false;
        runAsyncSubmit(*rig.executor, epoch, [](SipEngine &e) { e.reregister(); }, error, done);
        QVERIFY(!done);  // even a refusal arrives later, on the main queue
        QVERIFY(velmora::test::waitUntil([&] { return done; }, 5000));
        // Tested before `code` because a refused operation never reaches the engine and its preset
        // result plays no part.
        if (closed)
            QCOMPARE(executorErrorOf(error), std::optional(VelmoraSipCommandExecutorError::Kind::closed));
        else if (code)
            QCOMPARE(engineCodeOf(error), std::optional<std::int32_t>(code));
        else
            QVERIFY(!error);
    }

    // Finite timeouts are limited to the range from 0 to 1 second: 5.0 becomes 1.0, 0.25 stays and
    // -1.0 becomes 0.0. Values that are not finite give 0.0, and that includes positive infinity,
    // which does not count as "longer than 1".
    void drainTimeoutClamp_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<double>("applied");
        QTest::newRow("5 s") << 5.0 << 1.0;
        QTest::newRow("0.25 s") << 0.25 << 0.25;
        QTest::newRow("-1 s") << -1.0 << 0.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0.0;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 0.0;
    }
    void drainTimeoutClamp()
    {
        QFETCH(double, timeout);
        QFETCH(double, applied);
        QCOMPARE(Executor::clampedDrainTimeout(timeout), applied);
    }

    // Behind a command gated for 1.5 s the drain gives up after its clamped timeout with
    // `timedOut`, and its final operation never runs.
    void drainBehindABusyQueue_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        // The upper limits of 1400 and 400 ms stay below the 1500 ms gate, so a drain that waited
        // for the busy command to end would fail the row.
        QTest::newRow("5 s acts as 1 s") << 5.0 << 950 << 1400;
        QTest::newRow("-1 s acts as 0 s") << -1.0 << 0 << 400;
        QTest::newRow("not a number acts as 0 s") << std::numeric_limits<double>::quiet_NaN() << 0 << 400;
        QTest::newRow("infinity acts as 0 s") << std::numeric_limits<double>::infinity() << 0 << 400;
    }
    void drainBehindABusyQueue()
    {
        QFETCH(double, timeout);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        Rig rig;
        rig.engine->hold("reregister", 1500);
        Outcome busy;
        rig.submit(busy, std::nullopt, [](SipEngine &e) { e.reregister(); });
        // The timer starts only once the command occupies the queue, so the measured time is that
        // of the drain and not of the executor getting going.
        QVERIFY(rig.engine->waitUntilHeld("reregister", 5000));

        // Atomic because the operation would write it on the executor's thread while the test
        // reads it on the main one.
        std::atomic<bool> finalRan{false};
        QElapsedTimer timer;
        timer.start();
        const auto result = rig.executor->drainForTermination(rig.executor->admissionEpoch(), timeout,
                                                              [&finalRan](SipEngine &) { finalRan = true; });
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(Executor::rawValue(result), QStringLiteral("timedOut"));
        QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
        // A drain that times out still leaves admission closed.
        QVERIFY(!rig.executor->isAcceptingCommands());

        // The gated command must finish and the queue must empty before finalRan is read. Checked
        // earlier, it could be false just because the final operation was still waiting its turn.
        QVERIFY(waitFor(busy));
        QVERIFY(rig.executor->waitForQueuedWork(std::chrono::milliseconds(5000)));
        QVERIFY(!finalRan);
    }

    // A drain on an idle executor runs its operation; on a closed one it is `unavailable`.
    void drainResults_data()
    {
        QTest::addColumn<QString>("setup");  // "", "barrier", "stale epoch"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("ran");
        QTest::newRow("runs") << "" << 0 << "submitted" << true;
        QTest::newRow("operation throws") << "" << 60 << "failed" << true;
        QTest::newRow("closed by a barrier") << "barrier" << 0 << "unavailable" << false;
        QTest::newRow("epoch no longer current") << "stale epoch" << 0 << "unavailable" << false;
    }
    void drainResults()
    {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QString, result);
        QFETCH(bool, ran);
        Rig rig;
        rig.engine->setResult("unregister", code);
        // Read before the setup step, so both the barrier and the reopen turn it into an outdated
        // epoch.
        QUuid epoch = rig.executor->admissionEpoch();
        if (setup == "barrier") {
            std::exception_ptr error;
            bool done = false;
            bool onMain = false;
            runBarrier(*rig.executor, std::nullopt, [](SipEngine &) {}, error, done, onMain);
            QVERIFY(velmora::test::waitUntil([&] { return done; }, 5000));
        } else if (setup == "stale epoch") {
            rig.executor->reopenAdmission(uuid::generate());
        }
        QElapsedTimer timer;
        timer.start();
        const auto outcome = rig.executor->drainForTermination(epoch, 1.0, [](SipEngine &e) { e.unregister(); });
        QCOMPARE(Executor::rawValue(outcome), result);
        // `unavailable` must come back at once. Half the 1 second timeout is the limit, so a drain
        // that sat out its timeout is caught.
        if (!ran)
            QVERIFY(timer.elapsed() < 500);
        // An operation that throws counts as run: with code 60 the result is `failed`, yet
        // unregister is in the log.
        QCOMPARE(rig.engine->log.lines().contains("unregister"), ran);
    }

    // 200 commands submitted from 4 threads run one at a time, in the order admitted.
    void concurrentSubmittersKeepAdmissionOrder()
    {
        Rig rig;
        std::mutex admission;  // makes the admission order observable
        std::vector<int> admitted;
        std::vector<int> ran;
        std::mutex ranLock;
        std::atomic<int> running{0};
        std::atomic<int> overlap{0};
        std::atomic<int> completions{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    // Held across both the push_back and the submit. If it covered only one of
                    // them, another thread could slip in between and `admitted` would no longer
                    // match the order the executor saw.
                    std::lock_guard guard(admission);
                    // Unique over all threads, from 0 to 199: thread 2 with i = 7 gives 107.
                    const int id = t * 50 + i;
                    admitted.push_back(id);
                    rig.executor->submit(
                        uuid::generate(), std::nullopt, std::make_shared<VelmoraSipCommandToken>(),
                        [&, id](SipEngine &) {
                            // fetch_add returns the count before the addition, so anything but 0
                            // means another operation was running at that moment.
                            if (running.fetch_add(1) != 0)
                                ++overlap;
                            {
                                // Guards `ran` even if operations overlap, so such a failure shows
                                // up in the overlap count and not as a corrupted vector.
                                std::lock_guard g(ranLock);
                                ran.push_back(id);
                            }
                            // Lets other threads run while the counter is raised, which makes an
                            // overlap more likely to be noticed.
                            std::this_thread::yield();
                            running.fetch_sub(1);
                        },
                        [&completions](const Executor::Completion &c) {
                            // Refused or failed commands are not counted, so a single one keeps
                            // the total below 200 and the wait below times out.
                            if (!c.error)
                                ++completions;
                        });
                }
            });
        }
        // Joined before waiting, as the submitting threads use this function's locals by
        // reference. The main thread is blocked meanwhile, and the completions are delivered
        // during the wait that follows.
        for (auto &thread : threads)
            thread.join();
        QVERIFY(velmora::test::waitUntil([&] { return completions == 200; }, 10000));
        QCOMPARE(overlap.load(), 0);
        QCOMPARE(ran, admitted);
    }

    // A child program drains behind a 3 s gated command, gets `timedOut` within 1.1 s and
    // returns from main: it exits with 0, whether it dropped its executor or kept it.
    void timedOutDrainThenExit_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("executor dropped") << "exit-drain";
        QTest::newRow("executor kept") << "exit-drain-kept";
    }
    void timedOutDrainThenExit()
    {
        QFETCH(QString, mode);
        const velmora::test::ProcessEnd end = velmora::test::runToEnd(QStringLiteral(COORDINATOR_CHILD), {mode}, 20000);
        QVERIFY2(end.finished, end.output.constData());
        QVERIFY2(!end.crashed && end.code == 0, end.output.constData());
        QVERIFY2(end.output.contains("drain timedOut"), end.output.constData());
        const QByteArray marker("elapsed_ms=");
        const qsizetype at = end.output.indexOf(marker);
        // indexOf gives -1 when the marker is missing, and the slice below would then start at the
        // wrong place.
        QVERIFY(at >= 0);
        // Takes the text from the marker to the end of its line, so "elapsed_ms=1004" gives 1004.
        // Text that is not a number gives 0 and fails the range check.
        const int elapsed = end.output.mid(at + marker.size()).split('\n').first().trimmed().toInt();
        QVERIFY2(elapsed >= 900 && elapsed <= 1100, end.output.constData());
        // Sanitizer reports are searched for in the output because some, such as those worded
        // "runtime error", can leave the exit code at 0.
        QVERIFY2(!end.output.contains("Sanitizer"), end.output.constData());
        QVERIFY2(!end.output.contains("runtime error"), end.output.constData());
    }
};

QTEST_GUILESS_MAIN(TstSipCommandExecutor)
#include "tst_sip_command_executor.moc"
