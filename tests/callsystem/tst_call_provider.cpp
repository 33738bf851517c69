// The provider without desktop alerts: transaction checks, queued delivery, time-outs, reports,
// action effects, audio session, reset and re-entrant delegates.
#include "recording_delegate.h"

#include "callsystem/call_controller.h"
#include "callsystem/call_system_error.h"
#include "callsystem/callsystem_testing.h"
#include "platform/clock.h"

#include <QTest>

#include <optional>

using namespace velmora;
using namespace velmora::callsystem;
using namespace velmora::callsystem::test;
using telephony::CallEndedReason;
using telephony::CallHandle;
using telephony::CallUpdate;

namespace {

// Switches off the notification, the ringtone and the sleep inhibition, so the tests touch neither
// desktop nor sound. The default time-out of 45 s is far longer than the 5 s waits used below, so
// an action left open does not time out in the middle of an ordinary test; tests about time-outs
// pass 200 or 300 ms instead.
ProviderConfiguration quiet(std::chrono::milliseconds timeout = std::chrono::milliseconds(45'000))
{
    ProviderConfiguration configuration;
    configuration.actionTimeout = timeout;
    configuration.showsIncomingCallNotification = false;
    configuration.playsRingtone = false;
    configuration.inhibitsSleep = false;
    return configuration;
}

// A plain copy of what an error carried, so that tests can compare it after the exception object
// is gone.
struct Failure {
    QString domain;
    std::int64_t code = -1;
};

// An exception_ptr can't be read directly, so the error is rethrown and caught here. No value
// means success.
std::optional<Failure> failureOf(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so success has to leave before the
    // try block.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const CallSystemError &e) {
        return Failure{e.domain(), e.code()};
    } catch (...) {
        // The code -2 equals no expected code in the tests, neither a refusal (0 to 7) nor the -1
        // that marks an accepted row, so a foreign exception type can't pass for an expected
        // refusal.
        return Failure{QStringLiteral("other"), -2};
    }
}

// What a completion received, and whether it ran before the call that queued it returned.
struct Outcome {
    // Read this before failure: an empty failure means success only once done is true.
    bool done = false;
    bool early = false;
    std::optional<Failure> failure;
};

// One provider with its recording delegate, plus a controller that is built without any reference
// to the provider. Members are destroyed in reverse order, so the provider goes before the rig
// drops its own reference to the delegate. The helpers that wait return false on failure, and
// callers wrap them in QVERIFY.
struct Rig {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::unique_ptr<Provider> provider;
    CallController controller;

    explicit Rig(ProviderConfiguration configuration = quiet())
        : provider(std::make_unique<Provider>(std::move(configuration)))
    {
        provider->setDelegate(delegate);
    }

    // Sends the transaction without waiting. The flag "returned" turns true only after
    // requestTransaction has come back, so a completion that runs inside the call still sees false
    // and marks the outcome as early.
    std::shared_ptr<Outcome> request(const Transaction &transaction)
    {
        // Both objects are shared and captured by value, because the completion runs from the
        // event loop, possibly after the caller has thrown the returned outcome away, as
        // outgoing() does.
        auto outcome = std::make_shared<Outcome>();
        auto returned = std::make_shared<bool>(false);
        controller.requestTransaction(transaction, [outcome, returned](std::exception_ptr error) {
            outcome->early = !*returned;
            outcome->done = true;
            outcome->failure = failureOf(error);
        });
        *returned = true;
        return outcome;
    }

    // Reports incoming call n without waiting, with the same early check as request(). The number
    // ends in n, so call 3 comes from +351912345673.
    std::shared_ptr<Outcome> report(uint n)
    {
        auto outcome = std::make_shared<Outcome>();
        auto returned = std::make_shared<bool>(false);
        CallUpdate update;
        update.remoteHandle = CallHandle{CallHandle::Type::PhoneNumber, QStringLiteral("+35191234567%1").arg(n)};
        provider->reportNewIncomingCall(callId(n), update, [outcome, returned](std::exception_ptr error) {
            outcome->early = !*returned;
            outcome->done = true;
            outcome->failure = failureOf(error);
        });
        *returned = true;
        return outcome;
    }

    // Settles the next delivered action of the call the way given, once it arrives.
    bool settle(const std::shared_ptr<Action> &action, bool fulfil)
    {
        // Looks for this very object, not for a matching UUID, while the event loop runs. The list
        // of performed actions is never emptied, so an action that arrived earlier is found at
        // once.
        const bool delivered = QTest::qWaitFor(
            [&] {
                for (const auto &a : delegate->performed)
                    if (a == action)
                        return true;
                return false;
            },
            5000);
        // An action that never arrived is left untouched. If the delegate has already settled it
        // in its entry, this is a second settlement and has no effect.
        if (delivered)
            fulfil ? action->fulfill() : action->fail();
        // Lets work queued by the settlement run, such as the audio entry, so that callers can
        // compare the delegate's lines right after this returns.
        turns();
        return delivered;
    }

    // An outgoing call n whose start was fulfilled.
    bool outgoing(uint n)
    {
        auto action = std::make_shared<StartCallAction>(callId(n), CallHandle{CallHandle::Type::PhoneNumber, "200"});
        // The outcome is dropped: a refused request shows up as an action that is never delivered,
        // so settle() returns false after 5 s.
        request(Transaction(action));
        return settle(action, true);
    }

    // An incoming call n that was reported (and, when asked, answered).
    bool incoming(uint n, bool answered = false)
    {
        auto outcome = report(n);
        // The report must have completed without an error before an answer is requested; a
        // time-out and a refusal both end here.
        if (!QTest::qWaitFor([&] { return outcome->done; }, 5000) || outcome->failure)
            return false;
        if (!answered)
            return true;
        auto action = std::make_shared<AnswerCallAction>(callId(n));
        request(Transaction(action));
        return settle(action, true);
    }

    // Returns a copy of the call as it stands now, or no value when the UUID is not live. The copy
    // doesn't follow later changes, so ask again after each step.
    std::optional<Call> call(uint n) const
    {
        for (const auto &c : controller.callObserver().calls())
            if (c.uuid == callId(n))
                return c;
        return std::nullopt;
    }
};

// The state that transactionChecks() builds before it sends a row's transaction. The digit in a
// name is the UUID of the call; fourCalls uses UUIDs 1 to 4, and none still has a delegate but no
// calls.
enum class Setup { none, noDelegate, incoming1, answered1, outgoing1, fourCalls, unentitled };

using MakeTransaction = std::function<Transaction()>;

Transaction one(std::shared_ptr<Action> action)
{
    return Transaction(std::move(action));
}

// Only builds the action; the call comes into being when the action is requested.
std::shared_ptr<Action> start(uint n)
{
    return std::make_shared<StartCallAction>(callId(n), CallHandle{CallHandle::Type::Generic, "201"});
}

}  // namespace

// QTest keeps column values in QVariant, so both types must be known to the meta-type system. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(MakeTransaction)

class TestCallProvider : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this after each data row, also after a failed one. The switch is not tied to a
    // rig, so without this the row that sets it could affect the rows after it.
    void cleanup() { testing::setTransactionsUnentitled(false); }

    // Each row names a starting state, a transaction and the expected code. Some rows break two
    // rules at once to pin down which check wins.
    void transactionChecks_data()
    {
        QTest::addColumn<Setup>("setup");
        // The column holds a factory rather than a transaction, so the actions are created while
        // the row runs and no action object is shared between rows.
        QTest::addColumn<MakeTransaction>("transaction");
        QTest::addColumn<int>("code");  // -1: accepted

        auto answer = [](uint n) { return MakeTransaction([n] { return one(std::make_shared<AnswerCallAction>(callId(n))); }); };
        auto end = [](uint n) { return MakeTransaction([n] { return one(std::make_shared<EndCallAction>(callId(n))); }); };
        auto startOf = [](uint n) { return MakeTransaction([n] { return one(start(n)); }); };
        MakeTransaction empty = [] { return Transaction(); };

        QTest::newRow("no delegate") << Setup::noDelegate << startOf(1) << 2;
        // Breaks two rules, no delegate (2) and no actions (3); the missing delegate has to win.
        QTest::newRow("no delegate before empty") << Setup::noDelegate << empty << 2;
        QTest::newRow("empty") << Setup::none << empty << 3;
        QTest::newRow("start of a live uuid") << Setup::incoming1 << startOf(1) << 5;
        // UUID 9 is unused, so the limit of four calls is the one reason left to refuse it.
        QTest::newRow("start with four calls up") << Setup::fourCalls << startOf(9) << 7;
        // UUID 1 is live and the limit is reached as well; 5 rather than 7 shows that the UUID is
        // checked first.
        QTest::newRow("live uuid before the limit") << Setup::fourCalls << startOf(1) << 5;
        QTest::newRow("answer of no call") << Setup::incoming1 << answer(9) << 4;
        QTest::newRow("end of no call") << Setup::none << end(9) << 4;
        QTest::newRow("mute of no call") << Setup::incoming1
                                         << MakeTransaction([] { return one(std::make_shared<SetMutedCallAction>(callId(9), true)); })
                                         << 4;
        QTest::newRow("hold of no call") << Setup::incoming1
                                         << MakeTransaction([] { return one(std::make_shared<SetHeldCallAction>(callId(9), true)); })
                                         << 4;
        QTest::newRow("dtmf of no call") << Setup::incoming1
                                         << MakeTransaction([] { return one(std::make_shared<PlayDTMFCallAction>(callId(9), "1")); })
                                         << 4;
        // The start of call 2 would be fine by itself, but the end names call 3, which doesn't
        // exist. The whole transaction is refused, and the test's check on the number of calls
        // proves that the start left no call behind.
        QTest::newRow("second action of one transaction") << Setup::none
                                                           << MakeTransaction([] {
                                                                  Transaction t;
                                                                  t.addAction(start(2));
                                                                  t.addAction(std::make_shared<EndCallAction>(callId(3)));
                                                                  return t;
                                                              })
                                                           << 4;
        // Both entries are the same object and thus name the same new UUID, yet the repeated
        // object (6) is reported and not a UUID in use (5).
        QTest::newRow("one action twice") << Setup::none
                                          << MakeTransaction([] {
                                                 auto a = start(2);
                                                 return Transaction(std::vector<std::shared_ptr<Action>>{a, a});
                                             })
                                          << 6;
        // The start itself is valid, so the refusal can come from nothing but the switch set in
        // the setup.
        QTest::newRow("not entitled") << Setup::unentitled << startOf(2) << 1;
        QTest::newRow("start") << Setup::none << startOf(1) << -1;
        QTest::newRow("answer of a ringing call") << Setup::incoming1 << answer(1) << -1;
        // An answer needs a live call, not a ringing one: this row and the next are accepted for a
        // call that is already connected and for an outgoing one.
        QTest::newRow("answer of a connected call") << Setup::answered1 << answer(1) << -1;
        QTest::newRow("answer of an outgoing call") << Setup::outgoing1 << answer(1) << -1;
        QTest::newRow("end of a live call") << Setup::outgoing1 << end(1) << -1;
    }

    // Builds the state, sends the transaction and checks both ways out: an accepted one delivers
    // exactly one more action, a refused one delivers nothing and leaves the number of calls as it
    // was.
    void transactionChecks()
    {
        QFETCH(Setup, setup);
        QFETCH(MakeTransaction, transaction);
        QFETCH(int, code);

        Rig rig;
        switch (setup) {
        case Setup::noDelegate:
            rig.provider->setDelegate({});
            break;
        case Setup::incoming1:
            QVERIFY(rig.incoming(1));
            break;
        case Setup::answered1:
            QVERIFY(rig.incoming(1, true));
            break;
        case Setup::outgoing1:
            QVERIFY(rig.outgoing(1));
            break;
        case Setup::fourCalls:
            for (uint n = 1; n <= 4; ++n)
                QVERIFY(rig.incoming(n));
            break;
        case Setup::unentitled:
            testing::setTransactionsUnentitled(true);
            break;
        case Setup::none:
            break;
        }
        // Taken after the setup, because the setup itself makes calls and deliveries. With
        // answered1 there is already one call and one performed action, so an accepted row must
        // end at two.
        const auto callsBefore = rig.controller.callObserver().calls().size();
        const int performedBefore = static_cast<int>(rig.delegate->performed.size());
        // Kept in a local so that the delivered pointer can later be compared with the one that
        // was sent.
        Transaction t = transaction();
        auto outcome = rig.request(t);
        // The outcome must still be open here, even for a refusal: errors are queued too and are
        // not handed over inside the call.
        QVERIFY(!outcome->done);
        QVERIFY(QTest::qWaitFor([&] { return outcome->done; }, 5000));
        QVERIFY(!outcome->early);
        // The perform entry comes after the completion, so an accepted action needs more turns to
        // arrive, and a refused one gets the chance to show up wrongly.
        turns();
        if (code < 0) {
            QVERIFY(!outcome->failure);
            QCOMPARE(static_cast<int>(rig.delegate->performed.size()), performedBefore + 1);
            QCOMPARE(rig.delegate->performed.back(), t.actions().front());
        } else {
            QVERIFY(outcome->failure);
            QCOMPARE(outcome->failure->domain, QString::fromLatin1(CallSystemError::requestTransactionDomain));
            QCOMPARE(outcome->failure->code, code);
            QCOMPARE(static_cast<int>(rig.delegate->performed.size()), performedBefore);
            QCOMPARE(rig.controller.callObserver().calls().size(), callsBefore);
        }
    }

    // The completion comes first, the perform entry on a later turn with the very same object;
    // the start's call is there as soon as the request returns.
    void performFollowsCompletion()
    {
        Rig rig;
        auto action = std::make_shared<StartCallAction>(callId(1), CallHandle{CallHandle::Type::PhoneNumber, "200"});
        bool completed = false;
        rig.controller.requestTransaction(action, [&](std::exception_ptr error) {
            QVERIFY(!error);
            completed = true;
            // Written into the delegate's own list, so that one list shows the order of completion
            // and perform entry.
            rig.delegate->lines << "completion";
        });
        QVERIFY(!completed);
        // No event loop turn has run since the request, so the call must have been created inside
        // it, before the completion and before the delegate hears of it.
        const auto calls = rig.controller.callObserver().calls();
        QCOMPARE(calls.size(), 1u);
        QCOMPARE(calls[0], (Call{callId(1), true, false, false, false}));

        QCoreApplication::processEvents();
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->performed.size() == 1; }, 5000));
        QCOMPARE(rig.delegate->lines, (QStringList{"completion", "start 01"}));
        // QCOMPARE needs the same type on both sides, hence the cast to the base. It compares
        // pointers, so an equal copy would not pass.
        QCOMPARE(rig.delegate->performed[0], std::static_pointer_cast<Action>(action));
        // The recording delegate settles nothing by default, so the delivered action is still
        // open, and its time-out date is already set.
        QVERIFY(!action->isComplete());
        QVERIFY(action->timeoutDate() > 0);
    }

    // A start that fails takes its call with it. A time-out counts as a failure, so the call
    // remains only in the row that is fulfilled in time.
    void timeOut_data()
    {
        QTest::addColumn<int>("settle");  // 0 never, 1 fulfil in time, 2 fail in time
        QTest::addColumn<int>("timeouts");
        QTest::addColumn<bool>("callRemains");
        QTest::newRow("left open") << 0 << 1 << false;
        QTest::newRow("fulfilled in time") << 1 << 0 << true;
        QTest::newRow("failed in time") << 2 << 0 << false;
    }

    // The time-out fires once, at the configured time after delivery, with the action complete
    // and its fail effect applied; a late fulfil changes nothing.
    void timeOut()
    {
        QFETCH(int, settle);
        QFETCH(int, timeouts);
        QFETCH(bool, callRemains);

        // The same 300 ms in seconds, the unit of timeoutDate() and of the uptime clock.
        constexpr double timeout = 0.3;
        Rig rig(quiet(std::chrono::milliseconds(300)));
        auto action = std::make_shared<StartCallAction>(callId(1), CallHandle{CallHandle::Type::PhoneNumber, "200"});
        rig.request(Transaction(action));
        QVERIFY(QTest::qWaitFor([&] { return !rig.delegate->performed.empty(); }, 5000));
        // Read a little after the real delivery, since the wait has to notice it first. If
        // delivery was at 10.00 and this reads 10.05, the date is 10.30 and has to lie between
        // 10.25 and 10.35.
        const double delivered = clock::uptimeSeconds();
        QVERIFY(action->timeoutDate() <= delivered + timeout);
        QVERIFY(action->timeoutDate() >= delivered + timeout - 0.1);
        if (settle == 1)
            action->fulfill();
        else if (settle == 2)
            action->fail();

        // The word "complete" is taken from the action when the entry runs, so a time-out entry
        // with a still open action would log "open" and not be counted.
        const QString line = QStringLiteral("timeout StartCallAction complete");
        if (timeouts) {
            QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count(line) > 0; }, 5000));
            // Allows the timer to fire up to 5 ms early.
            QVERIFY(clock::uptimeSeconds() >= action->timeoutDate() - 0.005);
            // If this took effect, the audio session would be activated and the count at the end
            // would be 1 instead of 0.
            action->fulfill();  // too late
        }
        // 400 ms is longer than the 300 ms time-out, so a timer left running for a settled action
        // would have fired by now, and a repeated entry would show in the count.
        QTest::qWait(400);  // past the time-out, bounded
        QCOMPARE(rig.delegate->count(line), timeouts);
        QVERIFY(action->isComplete());
        QCOMPARE(rig.call(1).has_value(), callRemains);
        QCOMPARE(rig.delegate->count("activate"), settle == 1 ? 1 : 0);
    }

    void incomingReports()
    {
        Rig rig;
        auto first = rig.report(1);
        QVERIFY(!first->done);
        // Sent before the first report has completed, so the duplicate must be recognised by the
        // call itself and not by a finished report.
        auto again = rig.report(1);
        QVERIFY(QTest::qWaitFor([&] { return again->done; }, 5000));
        QVERIFY(first->done && !first->failure && !first->early && !again->early);
        QVERIFY(again->failure);
        QCOMPARE(again->failure->domain, QString::fromLatin1(CallSystemError::incomingCallDomain));
        QCOMPARE(again->failure->code, 2);

        for (uint n = 2; n <= 4; ++n)
            QVERIFY(rig.incoming(n));
        // Four calls are up and UUID 5 is new, so this hits the limit. A report has its own domain
        // and codes: the limit is 0 here but 7 for a transaction, a live UUID 2 instead of 5.
        auto fifth = rig.report(5);
        QVERIFY(QTest::qWaitFor([&] { return fifth->done; }, 5000));
        QVERIFY(fifth->failure);
        QCOMPARE(fifth->failure->domain, QString::fromLatin1(CallSystemError::incomingCallDomain));
        QCOMPARE(fifth->failure->code, 0);

        const auto calls = rig.controller.callObserver().calls();
        QCOMPARE(calls.size(), 4u);
        // The calls are listed in the order they were reported, and neither the duplicate nor the
        // fifth one left a trace.
        for (uint n = 1; n <= 4; ++n)
            QCOMPARE(calls[n - 1], (Call{callId(n), false, false, false, false}));
        QVERIFY(rig.delegate->lines.isEmpty());

        // Ending one makes room again.
        rig.provider->reportCallEnded(callId(2), 0, CallEndedReason::remoteEnded);
        // Checked without an event loop turn: the call is gone as soon as the report returns.
        QVERIFY(!rig.call(2));
        QVERIFY(rig.incoming(5));
    }

    void callReports()
    {
        Rig rig;
        auto action = std::make_shared<StartCallAction>(callId(1), CallHandle{CallHandle::Type::PhoneNumber, "200"});
        rig.request(Transaction(action));
        // The start has not been delivered yet, but its call exists since the request, so reports
        // already reach it. Connecting changes none of the compared fields, and repeating a report
        // does no harm.
        rig.provider->reportOutgoingStartedConnecting(callId(1), 0);
        rig.provider->reportOutgoingStartedConnecting(callId(1), 0);
        QCOMPARE(*rig.call(1), (Call{callId(1), true, false, false, false}));
        rig.provider->reportOutgoingConnected(callId(1), 0);
        rig.provider->reportOutgoingConnected(callId(1), 0);
        QCOMPARE(*rig.call(1), (Call{callId(1), true, false, true, false}));

        // Unknown UUIDs are ignored.
        rig.provider->reportOutgoingConnected(callId(7), 0);
        rig.provider->reportCallEnded(callId(7), 0, CallEndedReason::failed);
        QCOMPARE(rig.controller.callObserver().calls().size(), 1u);

        rig.provider->reportCallEnded(callId(1), 0, CallEndedReason::remoteEnded);
        QVERIFY(rig.controller.callObserver().calls().empty());
        // The call is gone, so by now its UUID is as unknown as 7 was above.
        rig.provider->reportCallEnded(callId(1), 0, CallEndedReason::remoteEnded);
        turns();
        // The start is still delivered although its call has ended. Fulfilling it must neither
        // bring the call back nor activate the audio session.
        QVERIFY(rig.settle(action, true));  // an action of an ended call changes nothing
        QVERIFY(rig.controller.callObserver().calls().empty());
        QCOMPARE(rig.delegate->count("activate"), 0);
    }

    // The connected and onHold columns count only where the call remains.
    void effects_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fulfil");
        QTest::addColumn<bool>("remains");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("onHold");

        // A fulfilled start does not connect the call; that takes reportOutgoingConnected. A
        // fulfilled answer does connect it.
        QTest::newRow("start fulfilled") << true << "start" << true << true << false << false;
        QTest::newRow("start failed") << true << "start" << false << false << false << false;
        QTest::newRow("answer fulfilled") << false << "answer" << true << true << true << false;
        // Unlike a failed start, a failed answer keeps the call, still unconnected. A failed end
        // keeps it too.
        QTest::newRow("answer failed") << false << "answer" << false << true << false << false;
        QTest::newRow("end fulfilled") << false << "end" << true << false << false << false;
        QTest::newRow("end failed") << false << "end" << false << true << false << false;
        QTest::newRow("hold fulfilled") << true << "hold" << true << true << false << true;
        QTest::newRow("hold failed") << true << "hold" << false << true << false << false;
        QTest::newRow("mute fulfilled") << true << "mute" << true << true << false << false;
        QTest::newRow("dtmf failed") << true << "dtmf" << false << true << false << false;
    }

    // What fulfilling or failing each action does to its call; a second settlement is ignored.
    void effects()
    {
        QFETCH(bool, outgoing);
        QFETCH(QString, kind);
        QFETCH(bool, fulfil);
        QFETCH(bool, remains);
        QFETCH(bool, connected);
        QFETCH(bool, onHold);

        Rig rig;
        std::shared_ptr<Action> action;
        // A start brings its own call; the other kinds need a live one first, or the request would
        // be refused.
        if (kind == "start") {
            action = start(1);
        } else {
            QVERIFY(outgoing ? rig.outgoing(1) : rig.incoming(1));
            if (kind == "answer")
                action = std::make_shared<AnswerCallAction>(callId(1));
            else if (kind == "end")
                action = std::make_shared<EndCallAction>(callId(1));
            else if (kind == "hold")
                action = std::make_shared<SetHeldCallAction>(callId(1), true);
            else if (kind == "mute")
                action = std::make_shared<SetMutedCallAction>(callId(1), true);
            else
                action = std::make_shared<PlayDTMFCallAction>(callId(1), "5");
        }
        rig.request(Transaction(action));
        QVERIFY(rig.settle(action, fulfil));
        // Settles the opposite way. For "start fulfilled", a fail that took effect would remove
        // the call and break the remains check.
        fulfil ? action->fail() : action->fulfill();  // ignored
        QVERIFY(action->isComplete());
        auto call = rig.call(1);
        QCOMPARE(call.has_value(), remains);
        if (call) {
            QCOMPARE(call->isOutgoing, outgoing);
            QCOMPARE(call->hasConnected, connected);
            QCOMPARE(call->isOnHold, onHold);
        }
    }

    // One activation after the first fulfilled start or answer, one deactivation after the last
    // call; hold and a failed start change nothing.
    void audioSession()
    {
        Rig rig;
        // Comes first, while the session has never been active, so an activation by a failed start
        // could not go unnoticed.
        auto failed = start(3);
        rig.request(Transaction(failed));
        QVERIFY(rig.settle(failed, false));
        QCOMPARE(rig.delegate->count("activate"), 0);

        QVERIFY(rig.incoming(1, true));
        QCOMPARE(rig.delegate->count("activate"), 1);
        QVERIFY(rig.provider->audioSession().isActive());
        QVERIFY(rig.outgoing(2));
        auto hold = std::make_shared<SetHeldCallAction>(callId(1), true);
        rig.request(Transaction(hold));
        QVERIFY(rig.settle(hold, true));
        // Ends the call that activated the session while call 2 is still up, so the session has to
        // stay active.
        auto end = std::make_shared<EndCallAction>(callId(1));
        rig.request(Transaction(end));
        QVERIFY(rig.settle(end, true));
        QCOMPARE(rig.delegate->count("activate"), 1);
        QCOMPARE(rig.delegate->count("deactivate"), 0);

        rig.provider->reportCallEnded(callId(2), 0, CallEndedReason::remoteEnded);
        // The deactivation entry is queued, so it needs some turns to arrive.
        turns();
        QCOMPARE(rig.delegate->count("deactivate"), 1);
        QVERIFY(!rig.provider->audioSession().isActive());

        // A new call activates again.
        QVERIFY(rig.outgoing(4));
        QCOMPARE(rig.delegate->count("activate"), 2);
        // The delegate logs these longer lines when the session's state contradicts the entry.
        // count() matches whole lines and would miss them, so they are searched for here.
        QCOMPARE(rig.delegate->lines.filter("activate inactive").size() + rig.delegate->lines.filter("deactivate active").size(), 0);
    }

    // Reset: calls gone, open and queued actions complete without time-out entries, audio
    // inactive without an entry, then the reset entry.
    void reset()
    {
        // The 200 ms time-out ends within the 400 ms wait below, so a timer that survived the
        // reset would leave a line.
        Rig rig(quiet(std::chrono::milliseconds(200)));
        QVERIFY(rig.incoming(1, true));
        auto open = std::make_shared<SetMutedCallAction>(callId(1), true);
        rig.request(Transaction(open));
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->performed.back() == open; }, 5000));
        // Requested without a turn afterwards, so the reset meets it before its delivery, while
        // the mute above is delivered but unsettled.
        auto queued = std::make_shared<SetHeldCallAction>(callId(1), true);
        rig.request(Transaction(queued));
        const auto before = rig.delegate->lines;

        testing::resetProvider(*rig.provider);
        QVERIFY(rig.controller.callObserver().calls().empty());
        QVERIFY(open->isComplete());
        QVERIFY(queued->isComplete());
        QVERIFY(!rig.provider->audioSession().isActive());
        QTest::qWait(400);
        // Exactly one new line: no hold entry for the queued action, no time-out and no
        // deactivation.
        QCOMPARE(rig.delegate->lines, before + QStringList{"reset"});

        // The provider works on afterwards.
        QVERIFY(rig.outgoing(2));
        // The count includes the activation before the reset, so 2 means one new activation.
        QCOMPARE(rig.delegate->count("activate"), 2);
    }

    // A delegate that calls back into the layer from every entry never runs nested, and no
    // completion runs before its call returned.
    void reentrancy()
    {
        Rig rig(quiet(std::chrono::milliseconds(300)));
        int early = 0;
        int completions = 0;
        rig.delegate->answer = RecordingDelegate::Answer::fulfill;
        rig.delegate->inside = [&](const std::shared_ptr<Action> &action) {
            // Completions must not run before this entry's calls into the layer have returned.
            auto returnedAt = std::make_shared<bool>(false);
            // Each entry has its own flag, held by the completions that outlive the entry; the
            // counters are shared by them all.
            auto check = [&early, &completions, returnedAt](std::exception_ptr) {
                ++completions;
                if (!*returnedAt)
                    ++early;
            };
            // The entry for this action requests the next one, so the chain keeps going for as
            // long as call 1 is live. After that the request is refused, which still counts as a
            // completion.
            rig.controller.requestTransaction(std::make_shared<PlayDTMFCallAction>(callId(1), "9"), check);
            // The report succeeds while UUID 8 is free and is refused as a duplicate afterwards;
            // both paths must complete late.
            rig.provider->reportNewIncomingCall(callId(8), {}, check);
            rig.provider->reportOutgoingConnected(callId(1), 0);
            if (action)
                action->fulfill();
            *returnedAt = true;
        };

        QVERIFY(rig.outgoing(1));
        QVERIFY(rig.incoming(2, true));
        for (auto action : std::vector<std::shared_ptr<Action>>{
                 std::make_shared<SetMutedCallAction>(callId(2), true), std::make_shared<SetHeldCallAction>(callId(2), true),
                 std::make_shared<PlayDTMFCallAction>(callId(2), "1"), std::make_shared<EndCallAction>(callId(2))})
            rig.request(Transaction(action));
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("end 02") == 1; }, 5000));

        // A timed-out action: nobody settles it.
        rig.delegate->answer = RecordingDelegate::Answer::none;
        // A copy is needed: the new function replaces the old one in the delegate and would call
        // itself without end if it went through the member.
        auto inside = rig.delegate->inside;
        rig.delegate->inside = [&, inside](const std::shared_ptr<Action> &action) {
            // The old function fulfils whatever it is given, so the mute has to bypass it to stay
            // open until its time-out. Other actions are still settled by it.
            if (!std::dynamic_pointer_cast<SetMutedCallAction>(action))
                inside(action);
        };
        rig.request(Transaction(std::make_shared<SetMutedCallAction>(callId(1), false)));
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("timeout SetMutedCallAction complete") == 1; }, 5000));
        rig.delegate->answer = RecordingDelegate::Answer::fulfill;

        for (const auto &c : rig.controller.callObserver().calls())
            rig.provider->reportCallEnded(c.uuid, 0, CallEndedReason::remoteEnded);
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("deactivate") >= 1; }, 5000));
        testing::resetProvider(*rig.provider);
        QVERIFY(QTest::qWaitFor([&] { return rig.delegate->count("reset") == 1; }, 5000));
        // Runs the completions that the last entries queued, so that the early count covers them
        // too.
        turns(50);

        // Proves that each of these entries really ran with the re-entrant calls in it. Entries
        // can repeat, hence at least one and not exactly one.
        for (const QString entry : {"start 01", "answer 02", "mute 02 on", "hold 02 on", "dtmf 02 1", "end 02",
                                    "dtmf 01 9", "activate", "deactivate", "reset"})
            QVERIFY2(rig.delegate->count(entry) >= 1, qPrintable(entry));
        QCOMPARE(rig.delegate->nested, 0);
        QCOMPARE(early, 0);
        // Without any completion the early count would be zero for no reason.
        QVERIFY(completions > 0);
    }
};

// Builds a QCoreApplication, which gives the tests the event loop they wait on without needing a
// display.
QTEST_GUILESS_MAIN(TestCallProvider)
#include "tst_call_provider.moc"
