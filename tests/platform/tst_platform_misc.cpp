/*
 * Checks small platform helpers one at a time: UUID text, tasks shared between coroutines,
 * deferred starts, cancellation, log capture, stored settings and the uptime clock. initTestCase
 * runs first and redirects the user defaults, which the persistence test relies on when it looks
 * below XDG_CONFIG_HOME. The shared-task tests start several waiters on one task and then spin the
 * event loop with QCoro::waitFor until each has finished.
 */
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/shared_task.h"
#include "platform/user_defaults.h"
#include "platform/uuid.h"

#include "support/coro_test.h"
#include "support/temp_env.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;

class TstPlatformMisc : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { velmora::test::isolateUserDefaults(); }

    void strictUuid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("lower") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true;
        QTest::newRow("upper") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << true;
        QTest::newRow("mixed") << "0f8FAD5b-d9cb-469f-A165-70867728950e" << true;
        QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << true;
        QTest::newRow("braces") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << false;
        QTest::newRow("no dashes") << "0f8fad5bd9cb469fa16570867728950e" << false;
        QTest::newRow("short") << "0f8fad5b-d9cb-469f-a165-70867728950" << false;
        QTest::newRow("long") << "0f8fad5b-d9cb-469f-a165-70867728950ee" << false;
        QTest::newRow("non-hex") << "0f8fad5b-d9cb-469f-a165-70867728950g" << false;
        // Still 36 characters with four dashes, but the first dash sits at index 9 instead of 8,
        // so a check of length and character set alone would accept it.
        QTest::newRow("dash moved") << "0f8fad5bd-9cb-469f-a165-70867728950e" << false;
        QTest::newRow("urn") << "urn:uuid:0f8fad5b-d9cb-469f-a165-708677" << false;
        QTest::newRow("empty") << "" << false;
        // The last character takes two bytes in UTF-8 but one QString unit, so the length is the
        // right 36 and the text must fail on the character itself.
        QTest::newRow("non-latin") << QString::fromUtf8("0f8fad5b-d9cb-469f-a165-70867728950é") << false;
    }

    void strictUuid()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(velmora::uuid::isStrict(text), valid);
        // Both entry points must agree on each row, so a caller may test with one and parse with
        // the other.
        QCOMPARE(velmora::uuid::parseStrict(text).has_value(), valid);
        // The check above has returned on a mismatch, so the optional holds a value here. The
        // round trip also folds case: the "upper" and "mixed" rows come back in lower case.
        if (valid)
            QCOMPARE(velmora::uuid::lowerString(*velmora::uuid::parseStrict(text)), text.toLower());
    }

    void uuidTextCase()
    {
        QUuid id = velmora::uuid::generate();
        QString lower = velmora::uuid::lowerString(id);
        QCOMPARE(lower, lower.toLower());
        QCOMPARE(velmora::uuid::upperString(id), lower.toUpper());
        QVERIFY(velmora::uuid::isStrict(lower));
        QCOMPARE(id.version(), QUuid::Random);
    }

    void sharedTaskRunsOnceForAllWaiters()
    {
        int runs = 0;
        auto shared = velmora::SharedTask<int>::start([&]() -> QCoro::Task<int> {
            ++runs;
            co_await QCoro::sleepFor(20ms);
            co_return 42;
        });
        std::vector<int> results;
        // A coroutine lambda reads its captures through the closure object, so the closure is a
        // named local that outlives the suspended waiters.
        auto waiter = [&]() -> QCoro::Task<void> { results.push_back(co_await shared.result()); };
        // All three ask for the result before the event loop turns. The 20 ms timer cannot have
        // fired yet, so none of them finds a stored value.
        auto a = waiter(), b = waiter(), c = waiter();
        QCoro::waitFor(a);
        QCoro::waitFor(b);
        QCoro::waitFor(c);
        QCOMPARE(runs, 1);
        QCOMPARE(results, (std::vector<int>{42, 42, 42}));
        // A late waiter gets the stored result without another run.
        QCOMPARE(QCoro::waitFor(shared.result()), 42);
        QCOMPARE(runs, 1);
    }

    void sharedTaskGivesEveryWaiterTheWholeValue()
    {
        // A QString can be left empty when it is moved from, unlike an int. Handing the stored
        // result to the first waiter by move would show up here as missing text for the others.
        auto shared = velmora::SharedTask<QString>::start([]() -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(10ms);
            co_return QStringLiteral("access-token-2");
        });
        QStringList results;
        auto waiter = [&]() -> QCoro::Task<void> { results.append(co_await shared.result()); };
        auto a = waiter(), b = waiter(), c = waiter();
        QCoro::waitFor(a);
        QCoro::waitFor(b);
        QCoro::waitFor(c);
        QCOMPARE(results, QStringList({"access-token-2", "access-token-2", "access-token-2"}));
        QCOMPARE(QCoro::waitFor(shared.result()), QStringLiteral("access-token-2"));
    }

    void sharedTaskFailureReachesEveryWaiter()
    {
        auto shared = velmora::SharedTask<void>::start([]() -> QCoro::Task<void> {
            co_await QCoro::sleepFor(10ms);
            // Thrown after a suspension, so the error does not surface in start(); it has to be
            // kept and rethrown at each co_await of the result.
            throw std::runtime_error("refresh failed");
        });
        int failures = 0;
        QString message;
        auto waiter = [&]() -> QCoro::Task<void> {
            try {
                co_await shared.result();
            } catch (const std::runtime_error &e) {
                ++failures;
                message = QString::fromUtf8(e.what());
            }
        };
        auto a = waiter(), b = waiter(), c = waiter();
        // The waiters catch the error themselves, so these calls return normally and the count
        // below is what proves that each one saw it.
        QCoro::waitFor(a);
        QCoro::waitFor(b);
        QCoro::waitFor(c);
        QCOMPARE(failures, 3);
        QCOMPARE(message, QStringLiteral("refresh failed"));
    }

    void startSoonWaitsForTheNextTurn()
    {
        bool started = false;
        velmora::startSoon(this, [&]() -> QCoro::Task<void> {
            started = true;
            co_return;
        });
        // The body has no suspension point and would finish at once if it were called directly, so
        // a false flag shows that the start was left to the event loop.
        QVERIFY(!started);
        QTRY_VERIFY_WITH_TIMEOUT(started, 2000);
    }

    void cancellationIsSharedByCopies()
    {
        velmora::CancellationToken token;
        // Copied before the cancel, so the copy can only learn of it through state shared with the
        // original.
        velmora::CancellationToken copy = token;
        QVERIFY(!copy.isCancelled());
        token.cancel();
        QVERIFY(copy.isCancelled());
        QVERIFY_THROWS_EXCEPTION(velmora::CancellationError, copy.throwIfCancelled());
    }

    void logLinesAreCaptured()
    {
        velmora::log::Capture capture;
        velmora::log::write("telephony", "sip.call.state=ringing cause=-");
        QCOMPARE(capture.lines(), QStringList{"telephony: sip.call.state=ringing cause=-"});
        // The prefix is matched against the message without its category: the whole line starts
        // with "telephony: ", yet "sip.call" finds it.
        QCOMPARE(capture.linesStartingWith("sip.call").size(), 1);
        QCOMPARE(capture.linesStartingWith("sip.registration").size(), 0);
    }

    void userDefaultsPersistInTheIsolatedFolder()
    {
        auto &defaults = velmora::UserDefaults::standard();
        // Needs a settings folder without leftovers from another run, hence the isolation in
        // initTestCase.
        QVERIFY(!defaults.contains("velmora.test.flag"));
        defaults.setValue("velmora.test.flag", true);
        defaults.setValue("velmora.test.text", "mic");
        QVERIFY(defaults.boolValue("velmora.test.flag"));
        QCOMPARE(defaults.stringValue("velmora.test.text").value(), QStringLiteral("mic"));
        QVERIFY(QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velmora/Velmora.conf"));
        defaults.remove("velmora.test.flag");
        // A missing key reads as false, so boolValue() alone cannot tell "absent" from "stored as
        // false"; contains() can.
        QVERIFY(!defaults.boolValue("velmora.test.flag"));
    }

    // A write that cannot reach the disk says so; once the folder is back the next one does too.
    void userDefaultsReportWriteFailures()
    {
        const QString folder = velmora::test::makeTempDir("defaults") + "/settings";
        QVERIFY(QDir().mkpath(folder));
        velmora::UserDefaults defaults(folder + "/Velmora.conf");
        QVERIFY(defaults.setValue("velmora.test.kept", 1));

        // A regular file where the folder was: nothing can be written, whoever runs the test.
        QVERIFY(QDir(folder).removeRecursively());
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!defaults.setValue("velmora.test.flag", true));
        QVERIFY(defaults.boolValue("velmora.test.flag"));  // kept in memory
        // Removing follows the same rule as setting: the change counts in memory, and the result
        // tells that it did not reach the disk.
        QVERIFY(!defaults.remove("velmora.test.kept"));
        QVERIFY(!defaults.sync());

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        // The same object recovers once the folder exists again; it need not be reopened.
        QVERIFY(defaults.setValue("velmora.test.after", 2));
        QVERIFY(defaults.remove("velmora.test.after"));
        // A second object on the same path must agree that the key is gone. It was removed while
        // writes failed, and the later successful writes must not bring it back.
        QVERIFY(velmora::UserDefaults(folder + "/Velmora.conf").contains("velmora.test.kept") == false);
    }

    void uptimeIsMonotonic()
    {
        double a = velmora::clock::uptimeSeconds();
        // The comparison below is strict, so the wait has to be longer than one step of the clock.
        QTest::qWait(5);
        QVERIFY(velmora::clock::uptimeSeconds() > a);
    }
};

QTEST_GUILESS_MAIN(TstPlatformMisc)
#include "tst_platform_misc.moc"
