// The engine's lifecycle and command channel: one engine per process, start-up failures,
// stop, posting to a stopped engine, the 5000 ms wait and what becomes of timed-out commands.
#include "engine_events.h"

#include "engine/velmora_baresip.h"
#include "engine/velmora_baresip_command.h"
#include "engine/velmora_baresip_testing.h"
#include "support/private_network.h"
#include "support/temp_env.h"
#include "support/test_pki.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace velmora::test;
namespace testing = velmora::engine::testing;

namespace {

// The process's threads that are not exiting, as "tid name". A joined thread can still be
// listed in /proc/self/task a moment after pthread_join returned (the kernel wakes the joiner
// before it unlists the thread); such a thread has PF_EXITING in its flags and does not count.
QStringList liveThreads()
{
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    QStringList live;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Each directory here is named after a thread id. A thread can vanish between the listing and
    // the read, so a failed open is skipped and not treated as an error.
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;  // gone meanwhile
        // "tid (name) state ppid pgrp session tty_nr tpgid flags ..."
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        // The last closing parenthesis is the right one, because a thread name may itself contain
        // parentheses or spaces.
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open) {
            live.append(tid);  // unreadable: counted
            continue;
        }
        // close + 2 skips the parenthesis and the space after it, so the state is field 0, ppid 1,
        // pgrp 2, session 3, tty_nr 4, tpgid 5 and the flags field 6. A line with too few fields
        // falls through and is counted as a live thread.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 6 && (fields[6].toULong() & kExiting))
            continue;
        live.append(tid + ' ' + QString::fromUtf8(line.mid(open + 1, close - open - 1)));
    }
    return live;
}

QString threadsText(const QStringList &before, const QStringList &after)
{
    return QStringLiteral("threads before: %1; after: %2")
        .arg(before.join(QStringLiteral(", ")), after.join(QStringLiteral(", ")));
}

// Returns a new byte array on each call. A pointer from caPath().constData() is valid only until
// the end of the full expression: long enough as an argument of a start call, but not to be
// stored.
QByteArray caPath()
{
    return TestPki::shared().caFile.toUtf8();
}

// Holds the SIP thread inside a command of one type until released.
class Gate {
public:
    // Arms the gate for the next command of this type. One gate serves one hold, since released_
    // is never set back: after release() a newly armed type would pass straight through.
    void block(unsigned type)
    {
        std::lock_guard<std::mutex> lock(lock_);
        blockedType_ = type;
    }
    // SIP thread
    void taken(unsigned type)
    {
        // A unique_lock, because the wait below has to give up the mutex while the SIP thread is
        // held; otherwise release() and takenTypes() could not get in.
        std::unique_lock<std::mutex> lock(lock_);
        // Recorded before the type is compared, so the list holds every command the SIP thread
        // took, including the held one.
        takenTypes_.push_back(type);
        changed_.notify_all();
        if (type != blockedType_)
            return;
        // Disarmed before waiting, so a later command of the same type is not held a second time.
        blockedType_ = 0;
        holding_ = true;
        changed_.notify_all();
        // The predicate covers a release that comes before the hold: released_ is then already
        // true and the wait returns at once, so no wake-up can be lost.
        changed_.wait(lock, [this] { return released_; });
        holding_ = false;
    }
    // True once the SIP thread stands inside the blocked command, false if that does not happen
    // within ms. Tests wait here before going on, so that what they post next is certain to queue
    // behind the held command.
    bool waitHolding(int ms)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return holding_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<unsigned> takenTypes()
    {
        std::lock_guard<std::mutex> lock(lock_);
        // A copy made under the lock, since the SIP thread may still be appending.
        return takenTypes_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    // 0 means that nothing is blocked; it is free for this use because 0 is not a supported
    // command number.
    unsigned blockedType_ = 0;
    bool holding_ = false;
    bool released_ = false;
    std::vector<unsigned> takenTypes_;
};

// Only the pointer is handed over, so the Hooks object has to outlive the scope. Where an
// EngineGuard is used too, it is declared after the scope: the engine then stops while the hooks
// are still installed, and they are removed afterwards.
struct HookScope {
    explicit HookScope(testing::Hooks *h) { testing::setHooks(h); }
    ~HookScope() { testing::setHooks(nullptr); }
};

// Start refuses null callbacks, so tests that do not look at events pass these two.
void noCall(void *, const char *, int, const char *) {}
void noRegistration(void *, int, const char *) {}

}  // namespace

// A process can run only one engine, so each test has to stop its own before it ends, by
// EngineGuard or by hand; a leftover engine would make the next start return VELMORA_EBUSY.
class TstEngineLifecycle : public QObject {
    Q_OBJECT
private slots:
    void secondStartIsBusyAndLeavesTheFirstRunning()
    {
        EngineEvents events;
        EngineGuard first(startEngine(&events));
        QVERIFY(first.get());
        struct velmora_baresip *second = nullptr;
        QCOMPARE(velmora_baresip_start(&second, caPath().constData(), noCall, noRegistration, nullptr),
                 int(VELMORA_EBUSY));
        QVERIFY(!second);
        // Clearing the path change needs no account and returns 0 on a running engine, which makes
        // it the plain sign of life used throughout these tests.
        QCOMPARE(velmora_baresip_clear_path_change(first.get()), 0);
    }

    void startsAgainAfterStop()
    {
        // The guard goes out of scope at the end of each round and stops the engine before the
        // next start. The event collector is declared first and so outlives the engine that
        // reports to it.
        for (int i = 0; i < 3; ++i) {
            EngineEvents events;
            EngineGuard engine(startEngine(&events));
            QVERIFY(engine.get());
            QCOMPARE(velmora_baresip_clear_path_change(engine.get()), 0);
        }
    }

    void refusesBadStartArguments_data()
    {
        QTest::addColumn<bool>("out");
        QTest::addColumn<QByteArray>("ca");
        // A separate flag, because constData() of a null QByteArray still points to an empty
        // string; a real null pointer has to be passed explicitly.
        QTest::addColumn<bool>("nullCa");
        QTest::addColumn<bool>("callCallback");
        QTest::addColumn<bool>("registrationCallback");
        const QByteArray ca = caPath();
        QTest::newRow("no out parameter") << false << ca << false << true << true;
        QTest::newRow("no CA path") << true << QByteArray() << true << true << true;
        QTest::newRow("empty CA path") << true << QByteArray("") << false << true << true;
        // The path becomes the value of one "key\tvalue\n" line in the configuration text, so a
        // line feed inside it would begin an entry of its own, here a second sip_verify_server.
        QTest::newRow("line feed") << true << (ca + "\nsip_verify_server\tno") << false << true << true;
        QTest::newRow("carriage return") << true << (ca + "\r") << false << true << true;
        QTest::newRow("no call callback") << true << ca << false << false << true;
        QTest::newRow("no registration callback") << true << ca << false << true << false;
    }

    void refusesBadStartArguments()
    {
        QFETCH(bool, out);
        QFETCH(QByteArray, ca);
        QFETCH(bool, nullCa);
        QFETCH(bool, callCallback);
        QFETCH(bool, registrationCallback);
        // Counted before and after, so a refused start must not leave a thread behind either.
        const QStringList threads = liveThreads();
        struct velmora_baresip *engine = nullptr;
        QCOMPARE(velmora_baresip_start(out ? &engine : nullptr, nullCa ? nullptr : ca.constData(),
                                       callCallback ? noCall : nullptr,
                                       registrationCallback ? noRegistration : nullptr, nullptr),
                 int(VELMORA_EINVAL));
        QVERIFY(!engine);
        const QStringList after = liveThreads();
        QVERIFY2(after.size() == threads.size(), qPrintable(threadsText(threads, after)));
    }

    void failedStartupStepReturnsItsErrorAndLeavesNothing_data()
    {
        QTest::addColumn<int>("step");
        for (int step = 1; step <= 12; ++step)
            QTest::newRow(qPrintable(QStringLiteral("step %1").arg(step))) << step;
    }

    void failedStartupStepReturnsItsErrorAndLeavesNothing()
    {
        QFETCH(int, step);
        testing::Hooks hooks;
        // 99 stands for "not reported": if the teardown hook never runs, the comparison with 0
        // fails instead of passing by default.
        std::size_t timers = 99;
        // Only the chosen step fails; the others return 0 and proceed. VELMORA_ENODEV has to come
        // back unchanged from the start call, which shows that the step's own error is passed on.
        hooks.startupStep = [step](int s) { return s == step ? int(VELMORA_ENODEV) : 0; };
        hooks.teardownTimers = [&](std::size_t n) { timers = n; };
        const QStringList threads = liveThreads();
        {
            // The inner block removes the hooks before the next start; otherwise the same step
            // would fail again there.
            HookScope scope(&hooks);
            struct velmora_baresip *engine = nullptr;
            QCOMPARE(velmora_baresip_start(&engine, caPath().constData(), noCall, noRegistration, nullptr),
                     int(VELMORA_ENODEV));
            QVERIFY(!engine);
        }
        const QStringList after = liveThreads();
        QVERIFY2(after.size() == threads.size(), qPrintable(threadsText(threads, after)));
        // For step 1 no timer report is demanded. From step 2 on, the teardown must have run and
        // counted no armed timer.
        if (step > 1)
            QCOMPARE(timers, std::size_t(0));
        // nothing is left behind: the next start works
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        QCOMPARE(velmora_baresip_clear_path_change(engine.get()), 0);
    }

    void unreadableTrustStoreFailsTheStart()
    {
        struct velmora_baresip *engine = nullptr;
        // The directory exists and only the file is missing. Any non-zero error will do, as the
        // exact code is left open.
        const QByteArray missing = (makeTempDir("velmora-ca") + "/missing.pem").toUtf8();
        const int err = velmora_baresip_start(&engine, missing.constData(), noCall, noRegistration, nullptr);
        QVERIFY(err != 0);
        QVERIFY(!engine);
    }

    void postingToAnEngineThatIsNotRunningIsNotConnected()
    {
        EngineEvents events;
        // A plain pointer and not a guard, because the test stops the engine itself and goes on
        // using the old handle to see that it is turned away.
        struct velmora_baresip *engine = startEngine(&events);
        QVERIFY(engine);
        velmora_baresip_stop(engine);
        velmora_baresip_stop(engine);  // harmless
        QCOMPARE(velmora_baresip_clear_path_change(engine), int(VELMORA_ENOTCONN));
        QCOMPARE(velmora_baresip_reregister(engine), int(VELMORA_ENOTCONN));

        EngineGuard running(startEngine(&events));
        // A handle that did not come from a start: 64 zero bytes, aligned to 16 for the cast. It
        // is refused although another engine is running, and the last check shows that stopping it
        // did not touch that engine.
        alignas(16) char stranger[64] = {};
        auto *other = reinterpret_cast<struct velmora_baresip *>(stranger);
        QCOMPARE(velmora_baresip_clear_path_change(other), int(VELMORA_ENOTCONN));
        velmora_baresip_stop(other);  // not the current engine: no effect
        QCOMPARE(velmora_baresip_clear_path_change(running.get()), 0);
    }

    void refusesBeforePosting_data()
    {
        // The calls have different signatures, so a row carries only a number that the switch in
        // the test maps to a call. A new row needs a case with the same number.
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("expected");
        QTest::newRow("configure with port 0") << 1 << int(VELMORA_EINVAL);
        QTest::newRow("configure without password") << 2 << int(VELMORA_EINVAL);
        QTest::newRow("claim without linked id") << 3 << int(VELMORA_EINVAL);
        QTest::newRow("devices without out record") << 4 << int(VELMORA_EINVAL);
        QTest::newRow("query without out record") << 5 << int(VELMORA_EINVAL);
        QTest::newRow("submit without engine") << 6 << int(VELMORA_EINVAL);
    }

    void refusesBeforePosting()
    {
        QFETCH(int, command);
        QFETCH(int, expected);
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        struct velmora_baresip *e = engine.get();
        // -1 is no expected result, so a number without a case fails the comparison.
        int result = -1;
        switch (command) {
        // Only one argument is wrong in each case, port 0 here and the null password in the next
        // one, so the refusal can be traced to it.
        case 1: result = velmora_baresip_configure_account(e, "h", 0, "tls", "d", "u", "a", "p", ""); break;
        case 2: result = velmora_baresip_configure_account(e, "h", 5061, "tls", "d", "u", "a", nullptr, ""); break;
        case 3: result = velmora_baresip_claim_incoming(e, "id", nullptr); break;
        case 4: result = velmora_baresip_select_audio_devices(e, "", "", true, nullptr); break;
        case 5: result = velmora_baresip_query_audio_devices(e, nullptr); break;
        case 6: result = velmora_baresip_submit(nullptr, velmora_baresip_command_alloc(VELMORA_CMD_CLEAR_PATH_CHANGE)); break;
        }
        QCOMPARE(result, expected);
    }

    void commandNumbersOutsideTheTableAreNotSupported_data()
    {
        QTest::addColumn<uint>("type");
        QTest::newRow("0") << 0u;
        QTest::newRow("21") << 21u;
    }

    void commandNumbersOutsideTheTableAreNotSupported()
    {
        QFETCH(uint, type);
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        // An unknown number gets VELMORA_ENOTSUP and not VELMORA_EINVAL, which keeps it apart from
        // a bad argument.
        QCOMPARE(velmora_baresip_submit(engine.get(), velmora_baresip_command_alloc(type)), int(VELMORA_ENOTSUP));
    }

    void recordIsPostedOnlyOnce()
    {
        // The channel is used on its own here, without an engine or SIP thread, so each step in
        // the life of a record can be checked in a fixed order.
        struct velmora_baresip_channel channel;
        QCOMPARE(velmora_baresip_channel_init(&channel), 0);
        QCOMPARE(velmora_baresip_channel_open(&channel), 0);
        QCOMPARE(velmora_baresip_channel_open(&channel), int(VELMORA_EBUSY));
        struct velmora_baresip_command *record = velmora_baresip_command_alloc(VELMORA_CMD_CLEAR_PATH_CHANGE);
        // Claims success but delivers the record to nobody, so it stays queued until the channel
        // is closed and drained.
        auto push = [](void *, uint32_t, void *) { return 0; };
        QCOMPARE(velmora_baresip_channel_enqueue(&channel, &record->completion, record->type, push, nullptr), 0);
        QCOMPARE(velmora_baresip_channel_enqueue(&channel, &record->completion, record->type, push, nullptr),
                 int(VELMORA_EALREADY));
        QCOMPARE(velmora_baresip_channel_destroy(&channel), int(VELMORA_EBUSY));
        // closing completes it unexecuted; draining drops the queue's reference
        velmora_baresip_channel_close(&channel);
        // A wait of 0 ms is enough, because closing has already completed the record; no thread
        // has to do anything more.
        QCOMPARE(velmora_baresip_completion_wait(&record->completion, 0), int(VELMORA_ENOTCONN));
        // Still busy after closing: the completed record is in the queue until the drain. The
        // order is therefore close, drain, destroy.
        QCOMPARE(velmora_baresip_channel_destroy(&channel), int(VELMORA_EBUSY));
        velmora_baresip_channel_drain(&channel);
        velmora_baresip_completion_release(&record->completion);
        QCOMPARE(velmora_baresip_channel_destroy(&channel), 0);
    }

    void failedPushLeavesTheRecordToItsCaller_data()
    {
        // The rows differ in who drops the queue's reference: enqueue itself after the failed
        // push, or the drain that runs inside the push.
        QTest::addColumn<bool>("drainedMeanwhile");
        QTest::newRow("queue gone") << false;
        QTest::newRow("closed and drained while pushing") << true;
    }

    // A push that fails takes the queue's reference back exactly once: the caller's release
    // frees the record, once.
    void failedPushLeavesTheRecordToItsCaller()
    {
        QFETCH(bool, drainedMeanwhile);
        // Counts frees. It has to be 0 while the caller still holds its reference and 1 after the
        // release: an early 1 means a reference was dropped twice, a final 0 means one was never
        // given back.
        std::atomic<int> freed{0};
        testing::Hooks hooks;
        hooks.commandFree = [&](const velmora_baresip_command *) { ++freed; };
        HookScope scope(&hooks);
        struct velmora_baresip_channel channel;
        QCOMPARE(velmora_baresip_channel_init(&channel), 0);
        QCOMPARE(velmora_baresip_channel_open(&channel), 0);
        struct velmora_baresip_command *record = velmora_baresip_command_alloc(VELMORA_CMD_CLEAR_PATH_CHANGE);
        QVERIFY(record);
        auto gone = [](void *, uint32_t, void *) { return int(VELMORA_ENOTCONN); };
        // Closes and drains the channel from within enqueue and then reports failure. Enqueue has
        // to notice that the queue's reference is already gone, and it must not hold a lock that
        // close or drain needs while it pushes.
        auto drained = [](void *context, uint32_t, void *) {
            auto *c = static_cast<struct velmora_baresip_channel *>(context);
            velmora_baresip_channel_close(c);
            velmora_baresip_channel_drain(c);
            return int(VELMORA_ENOTCONN);
        };
        QCOMPARE(velmora_baresip_channel_enqueue(&channel, &record->completion, record->type,
                                                 drainedMeanwhile ? +drained : +gone, &channel),
                 int(VELMORA_ENOTCONN));
        QCOMPARE(freed.load(), 0);
        // In the second row the channel was already closed by the push, so this is a repeated
        // close and must do no harm.
        velmora_baresip_channel_close(&channel);
        // Destroying works although the caller still holds the record: only what is in the queue
        // keeps a channel busy.
        QCOMPARE(velmora_baresip_channel_destroy(&channel), 0);
        velmora_baresip_completion_release(&record->completion);
        QCOMPARE(freed.load(), 1);
    }

    // Callers on several threads at once: every command is answered, with its own result.
    void concurrentCallersAllGetTheirResults()
    {
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        constexpr int kThreads = 4;
        constexpr int kCommands = 1500;
        std::vector<std::future<int>> callers;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because it changes with the loop; the engine is shared by
            // reference and stays alive until the callers are collected below.
            callers.push_back(std::async(std::launch::async, [&, t] {
                // The workers only count mismatches; the comparison is made on the test's own
                // thread afterwards.
                int failures = 0;
                for (int i = 0; i < kCommands; ++i) {
                    // alternate a command that succeeds with one that fails without an account
                    const int expected = (i + t) % 2 ? int(VELMORA_ENOENT) : 0;
                    const int r = expected ? velmora_baresip_reregister(engine.get())
                                           : velmora_baresip_clear_path_change(engine.get());
                    failures += r != expected;
                }
                return failures;
            }));
        }
        for (auto &caller : callers) {
            // The time limit is checked before get(), which would otherwise block without end on a
            // caller that was never answered.
            QCOMPARE(caller.wait_for(std::chrono::seconds(40)), std::future_status::ready);
            QCOMPARE(caller.get(), 0);
        }
    }

    void waiterDuringStopReturnsNotConnectedAtOnce()
    {
        Gate gate;
        testing::Hooks hooks;
        hooks.commandTaken = [&](unsigned type) { gate.taken(type); };
        HookScope scope(&hooks);
        EngineEvents events;
        struct velmora_baresip *engine = startEngine(&events);
        gate.block(VELMORA_CMD_CLEAR_PATH_CHANGE);

        auto running = std::async(std::launch::async, [&] { return velmora_baresip_clear_path_change(engine); });
        QVERIFY(gate.waitHolding(5000));
        // Queued behind the held command, so the SIP thread cannot take it before the stop.
        auto waiting = std::async(std::launch::async, [&] { return velmora_baresip_reregister(engine); });
        QTest::qWait(50);  // let it reach its wait
        // On a thread of its own, because stop does not return while the SIP thread is held, as
        // the check with a wait of 0 ms shows below.
        auto stopping = std::async(std::launch::async, [&] { velmora_baresip_stop(engine); });

        // the SIP thread is still held, yet the waiting caller is already answered
        QCOMPARE(waiting.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        QCOMPARE(waiting.get(), int(VELMORA_ENOTCONN));
        QCOMPARE(stopping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

        gate.release();
        QCOMPARE(running.get(), 0);  // a taken command runs to its end
        QCOMPARE(stopping.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const auto taken = gate.takenTypes();
        // The waiting command was answered by the stop and never executed; the list is read only
        // after the stop has returned, when nothing can be added any more.
        QCOMPARE(std::count(taken.begin(), taken.end(), unsigned(VELMORA_CMD_REREGISTER)), 0);
    }

    void commandNotTakenInTimeTimesOutAndNeverRuns()
    {
        Gate gate;
        std::mutex freedLock;
        std::vector<QByteArray> freedPasswords;
        testing::Hooks hooks;
        hooks.commandTaken = [&](unsigned type) { gate.taken(type); };
        // Runs while the record can still be read and copies the bytes where the password was.
        // text[5] is the password because the port is not a text: host, transport, domain and the
        // two user names take 0 to 4. The length is given explicitly, since a zeroed text would
        // otherwise be copied as empty.
        hooks.commandFree = [&](const velmora_baresip_command *record) {
            if (record->type != VELMORA_CMD_CONFIGURE_ACCOUNT)
                return;
            std::lock_guard<std::mutex> lock(freedLock);
            freedPasswords.emplace_back(record->text[5], int(std::strlen("secret-pass")));
        };
        HookScope scope(&hooks);
        EngineEvents events;
        EngineGuard engine(startEngine(&events));
        gate.block(VELMORA_CMD_CLEAR_PATH_CHANGE);

        auto started = std::async(std::launch::async, [&] { return velmora_baresip_clear_path_change(engine.get()); });
        QVERIFY(gate.waitHolding(5000));
        const auto t0 = std::chrono::steady_clock::now();
        // Called on the test's own thread, which therefore blocks for the full command wait while
        // the SIP thread is held.
        const int timedOut = velmora_baresip_configure_account(engine.get(), "127.0.0.1", 5061, "tls",
                                                               "velmora.test", "alice", "alice",
                                                               "secret-pass", "Alice");
        QCOMPARE(timedOut, int(VELMORA_ETIMEDOUT));
        QVERIFY(std::chrono::steady_clock::now() - t0 >= std::chrono::milliseconds(VELMORA_BARESIP_COMMAND_WAIT_MS));
        // the held command has begun: it still returns its real result, after the 5000 ms
        QCOMPARE(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        gate.release();
        QCOMPARE(started.get(), 0);

        // one more round trip: the SIP thread has reached and dropped the abandoned record
        QCOMPARE(velmora_baresip_clear_path_change(engine.get()), 0);
        const auto taken = gate.takenTypes();
        QCOMPARE(std::count(taken.begin(), taken.end(), unsigned(VELMORA_CMD_CONFIGURE_ACCOUNT)), 0);
        // VELMORA_ENOENT means that no account exists, so the timed-out configuration had no
        // effect later on either.
        QCOMPARE(velmora_baresip_reregister(engine.get()), int(VELMORA_ENOENT));  // no account
        std::lock_guard<std::mutex> lock(freedLock);
        QCOMPARE(freedPasswords.size(), std::size_t(1));
        // Eleven zero bytes, the length of the password: the text was overwritten before the
        // record was freed.
        QCOMPARE(freedPasswords[0], QByteArray(int(std::strlen("secret-pass")), '\0'));
    }

    void configurationHasExactlyTheBuiltInKeys()
    {
        // a folder with a space: the whole path is the CA file, not its first word
        const QString dir = makeTempDir("velmora-ca") + "/trust store";
        QVERIFY(QDir().mkpath(dir));
        const QString ca = dir + "/ca.pem";
        QVERIFY(QFile::copy(TestPki::shared().caFile, ca));

        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::string> ids;
        testing::Hooks hooks;
        hooks.configurationLoaded = [&](const auto &e, const std::string &id) {
            // The hook runs once per start: the entries are replaced, while the ids are collected
            // so that the two starts can be compared.
            entries = e;
            ids.push_back(id);
        };
        HookScope scope(&hooks);
        for (int i = 0; i < 2; ++i) {
            struct velmora_baresip *engine = nullptr;
            QCOMPARE(velmora_baresip_start(&engine, ca.toUtf8().constData(), noCall, noRegistration, nullptr), 0);
            velmora_baresip_stop(engine);
        }
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"sip_transports", "tls"}, {"sip_trans_def", "tls"}, {"sip_cafile", ca.toStdString()},
            {"sip_verify_server", "yes"}, {"filter_registrar", "tls"}, {"call_max_calls", "4"},
            {"call_hold_other_calls", "no"}, {"call_accept", "yes"},
            {"audio_player", "audiounit,default"}, {"audio_source", "audiounit,default"},
            {"audio_alert", "audiounit,default"}, {"ausrc_format", "s16"}, {"auplay_format", "s16"},
            {"auenc_format", "s16"}, {"audec_format", "s16"}, {"audio_buffer", "20-160"},
            {"audio_telev_pt", "101"}, {"audio_jitter_buffer_type", "adaptive"},
            {"audio_jitter_buffer_ms", "40-200"},
        };
        // The size is checked first, so that the loop over the 19 expected entries cannot read
        // past the end. The loop compares by index, so the order of the keys is fixed as well.
        QCOMPARE(entries.size(), std::size_t(19));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            QCOMPARE(entries[i].first, expected[i].first);
            QCOMPARE(entries[i].second, expected[i].second);
        }
        QCOMPARE(ids.size(), std::size_t(2));
        const QRegularExpression layout(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
        for (const std::string &id : ids)
            QVERIFY2(layout.match(QString::fromStdString(id)).hasMatch(), id.c_str());
        // The id is made anew for each start, even with the same CA file in the same process.
        QVERIFY(ids[0] != ids[1]);
    }

    void configurationTextHasA2048ByteLimit()
    {
        // the text without the path: every "key\tvalue\n" line of the table
        const int fixed = 414;
        const QString dir = makeTempDir("velmora-ca");
        auto pathOfLength = [&](int length) {
            QString p = dir + "/";
            // Pads the file name so that the whole path has the requested length. A path of 1633
            // characters gives a text of 2047 bytes, which is accepted, and one of 1634 gives
            // 2048, which is refused.
            p += QString(length - p.size(), QLatin1Char('c'));
            return p.toUtf8();
        };
        struct velmora_baresip *engine = nullptr;
        // one byte short of the limit: the text fits, the (missing) file fails later
        int err = velmora_baresip_start(&engine, pathOfLength(2047 - fixed).constData(), noCall, noRegistration, nullptr);
        QVERIFY(err != 0);
        QVERIFY(err != int(VELMORA_ENAMETOOLONG));
        err = velmora_baresip_start(&engine, pathOfLength(2048 - fixed).constData(), noCall, noRegistration, nullptr);
        QCOMPARE(err, int(VELMORA_ENAMETOOLONG));
        QVERIFY(!engine);
    }

    void stopLeavesNoTimerArmed()
    {
        std::size_t timers = 99;
        testing::Hooks hooks;
        hooks.teardownTimers = [&](std::size_t n) { timers = n; };
        HookScope scope(&hooks);
        EngineEvents events;
        struct velmora_baresip *engine = startEngine(&events);
        // an account registering with a port nobody serves: retries are scheduled
        QCOMPARE(velmora_baresip_configure_account(engine, "127.0.0.1", 9, "tls", "velmora.test",
                                                   "alice", "alice", "alice-secret", ""), 0);
        QCOMPARE(velmora_baresip_reregister(engine), 0);
        // Waiting for the reported failure makes sure that the first attempt is over and the stop
        // meets an account in its retry phase.
        QVERIFY(events.waitFor("reg error register-failed", 5000));
        const auto t0 = std::chrono::steady_clock::now();
        velmora_baresip_stop(engine);
        // Stop may not sit out a pending retry; it has to cancel it and return well before the
        // limit.
        QVERIFY(std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5));
        QCOMPARE(timers, std::size_t(0));
    }
};

VELMORA_ISOLATED_NETWORK_TEST_MAIN(TstEngineLifecycle)
#include "tst_engine_lifecycle.moc"
