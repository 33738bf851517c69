// The desktop alert of ringing calls against doubles on a private bus: the notification's
// arguments, its closing, its actions reaching the delegate, no server at all, and the logind
// sleep inhibitor.
#include "recording_delegate.h"

#include "callsystem/call_controller.h"
#include "callsystem/callsystem_testing.h"
#include "platform/log.h"
#include "support/keyring_fixture.h"
#include "support/logind_double.h"
#include "support/notification_server_double.h"

#include <QTest>

using namespace velmora;
using namespace velmora::callsystem;
using namespace velmora::callsystem::test;
using namespace velmora::test;
using telephony::CallEndedReason;
using telephony::CallHandle;
using telephony::CallUpdate;

namespace {

// Sets all three switches the tests here depend on, so none of them rests on a default. The
// argument moves only the notification: alerting(false) still inhibits sleep and still plays
// nothing.
ProviderConfiguration alerting(bool notification = true)
{
    ProviderConfiguration configuration;
    configuration.showsIncomingCallNotification = notification;
    configuration.playsRingtone = false;  // the ringtone has its own test with a sound server
    configuration.inhibitsSleep = true;
    return configuration;
}

// The name is passed through unchanged, so an absent name and a present but empty one stay two
// different inputs. notifyArguments has a row for each.
CallUpdate caller(const QString &number, const std::optional<QString> &name)
{
    CallUpdate update;
    update.remoteHandle = CallHandle{CallHandle::Type::PhoneNumber, number};
    update.localizedCallerName = name;
    return update;
}

// One provider, its delegate and a controller for a single test. Members go in reverse order, so
// the controller and then the provider are destroyed while the delegate still exists. The provider
// sits in a unique_ptr so that a test can destroy it early and look at what its end releases.
struct Rig {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<Provider> provider;
    CallController controller;
    // Counts only the reports that completed without an error, so 1 after one report means the
    // call was accepted and its completion ran once.
    int reported = 0;

    explicit Rig(ProviderConfiguration configuration = alerting())
        : provider(std::make_unique<Provider>(std::move(configuration)))
    {
        provider->setDelegate(delegate);
        // Suits the tests that only request an action and watch its effect. actionInvoked sets the
        // answer to none and fulfils the action by hand.
        delegate->answer = RecordingDelegate::Answer::fulfill;
    }

    // The completion captures this and may run on a later turn, so the rig has to stay alive and
    // in place while a report is pending.
    void report(uint n, const CallUpdate &update = caller("+351912345678", QStringLiteral("Ana Silva")))
    {
        provider->reportNewIncomingCall(callId(n), update, [this](std::exception_ptr error) {
            if (!error)
                ++reported;
        });
    }

    // The error is dropped on purpose of the signature: the tests judge a request by what reaches
    // the delegate, the servers or the observer, not by its completion.
    void request(std::shared_ptr<Action> action)
    {
        controller.requestTransaction(std::move(action), [](std::exception_ptr) {});
    }
};

}  // namespace

class TestIncomingCallAlert : public QObject {
    Q_OBJECT

    KeyringFixture bus_;
    // The doubles live for the whole run and are shared by the tests. They are declared after the
    // bus, so they are destroyed before the bus they were started on.
    NotificationServerDouble server_;
    LogindDouble logind_;

    // logind_.inhibitors is not cleared here and grows from test to test. That is why the
    // inhibitor tests first take its size and count from there.
    void clearDoubles()
    {
        server_.notifications.clear();
        server_.closed.clear();
        logind_.refuse = false;
        logind_.refusals = 0;
    }

private slots:
    // The order matters: the bus has to run before its address can be exported or given to the
    // doubles. The system bus address has to be in the environment before anything opens the
    // system bus, because the connection reads it when it is opened.
    void initTestCase()
    {
        QString error;
        QVERIFY2(bus_.start(KeyringFixture::Mode::NoSecretService, &error), qPrintable(error));
        // The same private bus stands in for the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.busAddress().toLocal8Bit());
        QVERIFY2(server_.start(bus_.busAddress(), &error), qPrintable(error));
        QVERIFY2(logind_.start(bus_.busAddress(), &error), qPrintable(error));
    }

    // Qt Test runs this before each test function and each data row, so a row such as "decline"
    // starts with empty lists and can count from zero.
    void init() { clearDoubles(); }

    // What the last test's provider sent on its way out reaches the server before the next test.
    void cleanup() { QVERIFY(NotificationServerDouble::flush()); }

    // The summary is the caller's name when there is one and the number otherwise. The third row
    // holds a name that is present but empty, which has to fall back to the number like an absent
    // one.
    void notifyArguments_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("summary");
        QTest::newRow("caller name") << std::optional<QString>(QStringLiteral("Ana Silva")) << "Ana Silva";
        QTest::newRow("no caller name") << std::optional<QString>() << "+351912345678";
        QTest::newRow("empty caller name") << std::optional<QString>(QString()) << "+351912345678";
    }

    void notifyArguments()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, summary);

        Rig rig;
        rig.report(1, caller("+351912345678", name));
        // The notification crosses the bus asynchronously, so the test polls while running the
        // event loop and gives up after 5 s.
        QVERIFY(QTest::qWaitFor([&] { return server_.notifications.size() == 1; }, 5000));
        const auto &n = server_.notifications[0];
        QCOMPARE(n.appName, QStringLiteral("Velmora"));
        // In the Desktop Notifications protocol 0 asks for a new notification instead of replacing
        // a shown one.
        QCOMPARE(n.replacesId, 0u);
        QCOMPARE(n.summary, summary);
        // The body is the number in every row, also when the summary already shows it.
        QCOMPARE(n.body, QStringLiteral("+351912345678"));
        QCOMPARE(n.actions, (QStringList{"answer", "Atender", "decline", "Recusar"}));
        // toInt() converts, so this line alone would accept an int. The next one pins the type,
        // since the protocol defines urgency as a byte and 2 as critical.
        QCOMPARE(n.hints.value("urgency").toInt(), 2);
        QCOMPARE(n.hints.value("urgency").metaType(), QMetaType::fromType<uchar>());
        // A resident notification is not removed by the server when one of its actions is invoked,
        // so taking it away is left to the provider, as actionInvoked checks.
        QCOMPARE(n.hints.value("resident").toBool(), true);
        QCOMPARE(n.hints.value("suppress-sound").toBool(), true);
        // 0 means the notification does not expire by itself, so it stays up for as long as the
        // call rings.
        QCOMPARE(n.expireTimeout, 0);
        QCOMPARE(rig.reported, 1);
    }

    void closed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("answered") << "answer";
        QTest::newRow("ended") << "end";
        QTest::newRow("remote end") << "remote";
        QTest::newRow("reset") << "reset";
    }

    // Takes one ringing call through each way it can stop ringing and expects one close with the
    // id the server gave out. The first two go through the controller and the delegate, the other
    // two act on the provider directly.
    void closed()
    {
        QFETCH(QString, how);

        Rig rig;
        rig.report(1);
        QVERIFY(QTest::qWaitFor([&] { return server_.notifications.size() == 1; }, 5000));
        // The double can list the notification before the provider has read the reply that carries
        // its id. Without these turns the test could end the call while the id is still unknown
        // and cover a different path.
        turns();  // the id has arrived
        const uint id = server_.notifications[0].id;
        if (how == "answer")
            rig.request(std::make_shared<AnswerCallAction>(callId(1)));
        else if (how == "end")
            rig.request(std::make_shared<EndCallAction>(callId(1)));
        else if (how == "remote")
            rig.provider->reportCallEnded(callId(1), 0, CallEndedReason::remoteEnded);
        else
            testing::resetProvider(*rig.provider);
        QVERIFY(QTest::qWaitFor([&] { return server_.closed.size() == 1; }, 5000));
        QCOMPARE(server_.closed[0], id);
        // The wait above ends at the first close. These 100 ms give a second one time to show up
        // before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(server_.closed.size(), 1u);
    }

    // A click reaches the delegate as an answer or end action of that call, once however
    // often it is clicked, and without a requester.
    void actionInvoked_data()
    {
        // The entry is the line the delegate records: the action, then the call, here 02 for
        // callId(2). "remains" tells whether that call is still observed afterwards, as an
        // answered call is and a declined one is not.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("remains");
        QTest::newRow("answer") << "answer" << "answer 02" << true;
        QTest::newRow("decline") << "decline" << "end 02" << false;
    }

    void actionInvoked()
    {
        QFETCH(QString, key);
        QFETCH(QString, entry);
        QFETCH(bool, remains);

        Rig rig;
        // The delegate leaves the action open, so the second click arrives while the first action
        // is still unfinished. That is the case in which a repeated click must not make a second
        // action.
        rig.delegate->answer = RecordingDelegate::Answer::none;
        rig.report(1);
        // Two calls ring at once, so the notification's id has to lead to the right call. The
        // clicks go to the second one.
        rig.report(2, caller("+351910000002", std::nullopt));
        QVERIFY(QTest::qWaitFor([&] { return server_.notifications.size() == 2; }, 5000));
        turns();
        const uint id = server_.notifications[1].id;
        server_.invokeAction(id, key);
        server_.invokeAction(id, key);
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->performed.size() == 1; }, 5000));
        // Time for an unwanted second action to reach the delegate before its lines are compared
        // with exactly one entry.
        QTest::qWait(100);
        QCOMPARE(rig.delegate->lines, QStringList{entry});
        // The notification goes only after the action is fulfilled by hand. The single id in the
        // next check also shows that the first call's notification stayed open.
        rig.delegate->performed[0]->fulfill();
        QVERIFY(QTest::qWaitFor([&] { return !server_.closed.empty(); }, 5000));
        QCOMPARE(server_.closed, std::vector<uint>{id});

        // Needs both the call's id and hasConnected, so call 2 still ringing would not count as
        // answered.
        bool present = false;
        for (const auto &call : rig.controller.callObserver().calls())
            present = present || (call.uuid == callId(2) && call.hasConnected);
        QCOMPARE(present, remains);
        // Call 1 keeps ringing in both rows: with the answer, calls 1 and 2 make 2; with the
        // decline, only call 1 is left.
        QCOMPARE(rig.controller.callObserver().calls().size(), remains ? 2u : 1u);
    }

    // A call ended in the turn that reported it shows nothing.
    void placeholderShowsNothing()
    {
        // No event loop turn runs between the report and the end, so the call is gone before a
        // notification would be sent. The report itself still completes without an error, hence 1
        // at the end.
        Rig rig;
        rig.report(1);
        rig.provider->reportCallEnded(callId(1), 0, CallEndedReason::failed);
        QTest::qWait(300);
        QVERIFY(server_.notifications.empty());
        QVERIFY(server_.closed.empty());
        QCOMPARE(rig.reported, 1);
    }

    void settingTurnsItOff()
    {
        Rig rig(alerting(false));
        rig.report(1);
        // Waiting for the completion first makes sure the call was accepted; an empty list before
        // that would prove nothing.
        QVERIFY(QTest::qWaitFor([&] { return rig.reported == 1; }, 5000));
        QTest::qWait(200);
        QVERIFY(server_.notifications.empty());
    }

    // The first call takes one "sleep" "block" inhibitor; the last one going closes it.
    void sleepInhibitor()
    {
        // The index the next inhibitor will get. With 3 already listed, the test waits for 4
        // entries and looks at index 3.
        const std::size_t first = logind_.inhibitors.size();
        Rig rig;
        rig.report(1);
        rig.report(2);
        QVERIFY(QTest::qWaitFor([&] { return logind_.inhibitors.size() == first + 1; }, 5000));
        // A reference into the double's list, read only in the checks right below, before another
        // call can add an entry.
        const auto &inhibitor = logind_.inhibitors[first];
        QCOMPARE(inhibitor.what, QStringLiteral("sleep"));
        QCOMPARE(inhibitor.who, QStringLiteral("Velmora"));
        QVERIFY(!inhibitor.why.isEmpty());
        QCOMPARE(inhibitor.mode, QStringLiteral("block"));
        // Answering neither takes a second inhibitor nor releases the one held: the call goes on,
        // only no longer ringing.
        rig.request(std::make_shared<AnswerCallAction>(callId(1)));
        QTest::qWait(200);
        QCOMPARE(logind_.inhibitors.size(), first + 1);
        QVERIFY(!logind_.isReleased(first));

        // Call 1 is still there, so ending call 2 must leave the inhibitor alone. Only the end of
        // call 1 below releases it.
        rig.provider->reportCallEnded(callId(2), 0, CallEndedReason::remoteEnded);
        QTest::qWait(100);
        QVERIFY(!logind_.isReleased(first));
        rig.provider->reportCallEnded(callId(1), 0, CallEndedReason::remoteEnded);
        QVERIFY(QTest::qWaitFor([&] { return logind_.isReleased(first); }, 5000));

        // An outgoing call takes a new one.
        rig.request(std::make_shared<StartCallAction>(callId(3), CallHandle{CallHandle::Type::PhoneNumber, "200"}));
        QVERIFY(QTest::qWaitFor([&] { return logind_.inhibitors.size() == first + 2; }, 5000));
        QVERIFY(!logind_.isReleased(first + 1));
        // Call 3 has not ended, so this release comes from the provider's destruction and not from
        // a call going away.
        rig.provider.reset();
        QVERIFY(QTest::qWaitFor([&] { return logind_.isReleased(first + 1); }, 5000));
    }

    // The call went before logind answered: the descriptor it sends is closed at once.
    void inhibitorAnsweredLate()
    {
        // The report and its end run in one turn, as in placeholderShowsNothing, yet here the
        // request to logind does go out. The first wait sees it granted, the second sees that the
        // unneeded descriptor was not kept.
        const std::size_t first = logind_.inhibitors.size();
        Rig rig;
        rig.report(1);
        rig.provider->reportCallEnded(callId(1), 0, CallEndedReason::failed);
        QVERIFY(QTest::qWaitFor([&] { return logind_.inhibitors.size() == first + 1; }, 5000));
        QVERIFY(QTest::qWaitFor([&] { return logind_.isReleased(first); }, 5000));
    }

    void inhibitorRefused()
    {
        // Has to be set before the report, which is what makes the provider ask. init() puts it
        // back before the next test.
        logind_.refuse = true;
        Rig rig;
        rig.report(1);
        QVERIFY(QTest::qWaitFor([&] { return logind_.refusals == 1; }, 5000));
        rig.request(std::make_shared<AnswerCallAction>(callId(1)));
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("activate") == 1; }, 5000));
        rig.request(std::make_shared<EndCallAction>(callId(1)));
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("deactivate") == 1; }, 5000));
        // Still 1 after the answer and the end: a refusal is not followed by another request
        // during the same call.
        QCOMPARE(logind_.refusals, 1);
    }

    // Without a notification server or logind, reports and actions work; the missing server is
    // one log line per notification.
    void withoutServers()
    {
        // Stops both doubles for the rest of the run. Qt Test runs the slots in the order they are
        // declared, so a test that needs a server has to stand above this one.
        server_.stop();
        logind_.stop();
        const std::size_t inhibitors = logind_.inhibitors.size();
        // Created before the rig, so it already listens when the report causes the log line.
        log::Capture capture;
        Rig rig;
        rig.report(1);
        QVERIFY(QTest::qWaitFor([&] { return rig.reported == 1; }, 5000));
        QVERIFY(QTest::qWaitFor(
            [&] { return !capture.linesStartingWith("incoming.notification.unavailable").isEmpty(); },
            5000));
        rig.request(std::make_shared<AnswerCallAction>(callId(1)));
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("activate") == 1; }, 5000));
        rig.request(std::make_shared<EndCallAction>(callId(1)));
        QVERIFY(QTest::qWaitFor([&] { return rig.controller.callObserver().calls().empty(); }, 5000));
        QTest::qWait(100);
        // The answer and the end find no notification to close and must not log the missing server
        // again.
        QCOMPARE(capture.linesStartingWith("incoming.notification.unavailable").size(), 1);
        QVERIFY(server_.notifications.empty());
        QCOMPARE(logind_.inhibitors.size(), inhibitors);
    }
};

// A guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestIncomingCallAlert)
#include "tst_incoming_call_alert.moc"
