// The answer action over the real call-system layer, the real executor and a scripted engine,
// with a manual clock for the ringing grace and the answer's timers: the checks before the
// answer, the terminal check's limit, the wait for the INVITE, the engine's results, the
// confirmation and what forces or spares its expiry.
#include "call_flows_rig.h"
#include "manual_schedule.h"

#include "api/models/url_error.h"
#include "platform/log.h"

#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// A coordinator whose provider times actions out after `actionTimeout`, and whose answer
// timers and ringing clock run on one manual schedule.
struct AnswerRig {
    // Declared before the coordinator, which keeps a pointer to it through Fixed. Members are
    // destroyed in reverse order, so the keychain, the schedule and the delay lists go after the
    // rig's own reference to the coordinator.
    storage::VelmoraKeychainStore keychain{QStringLiteral("velmora.test.answer"),
                                           std::make_shared<storage::MemoryKeychainBackend>()};
    ManualSchedule schedule;
    // The seconds asked of each answer timer, in the order asked. Tests read them to check both
    // that a timer was set and how long it was, without waiting for it.
    std::vector<double> preflightDelays, confirmationDelays, inviteDelays;
    std::shared_ptr<VelmoraCallCoordinator> coordinator;
    std::shared_ptr<FakeSipEngine> engine;
    // Member initialisers run before the constructor's body, so this observer is in place before
    // the coordinator exists.
    Observed changes{VelmoraCallCoordinator::callChangedNotification};

    // The action time-out runs on the real clock, unlike the answer timers. 45 s outlasts the
    // waits made here, so the call system does not end an action unless a test passes a shorter
    // value (800 ms or 5 s).
    explicit AnswerRig(bool withEngine = true, std::chrono::milliseconds actionTimeout = std::chrono::seconds(45))
    {
        // A start well above zero leaves room for deadlines that already lie in the past, such as
        // 970 for one 30 s old.
        schedule.now = 1000;
        VelmoraCallCoordinator::Fixed fixed;
        fixed.keychain = &keychain;
        fixed.adjustProviderConfiguration = [actionTimeout](callsystem::ProviderConfiguration &c) {
            c.actionTimeout = actionTimeout;
            c.showsIncomingCallNotification = false;
            c.playsRingtone = false;
            c.inhibitsSleep = false;
        };
        coordinator = VelmoraCallCoordinator::make(fixed);
        // The hooks are replaced before start() and before an engine is installed, so nothing runs
        // with the real timers or the real terminal check. A test that needs a terminal check sets
        // its own before it rings the call.
        VelmoraCallCoordinator::Injected &in = coordinator->injected;
        in.makeSignallingPathSource = nullptr;
        in.checkIncomingTerminal = nullptr;
        in.watchIncomingRealtime = [](const VelmoraIncomingCallIdentity &, const QString &, const QUuid &) {};
        in.unwatchIncomingRealtime = [](const QUuid &) {};
        // The age of a ringing call is read from the manual schedule, so it grows only when a test
        // advances it.
        in.ringingNow = schedule.clock();
        in.scheduleRingingTimeout = [](double, WorkItem) {};  // the ringing lease is not under test
        // These three timers note their delay and then queue on the one manual schedule, so a
        // single advance() can fire whichever of them are due.
        in.scheduleIncomingPreflightTimeout = timer(&preflightDelays);
        in.scheduleAnswerConfirmationTimeout = timer(&confirmationDelays);
        coordinator->scheduleAnswerInviteWait = timer(&inviteDelays);
        // a ringing call's lifecycle checks run once: their polling is not under test here
        coordinator->scheduleIncomingLifecyclePoll = [](double, WorkItem) {};
        coordinator->start();
        if (withEngine) {
            engine = std::make_shared<FakeSipEngine>();
            coordinator->install(engine, std::nullopt);
            settle();
        }
    }

    // Wraps the manual scheduler so that each request is noted before it is queued. The closure
    // keeps the bare pointer, so the list must live as long as the coordinator may call it; the
    // rig's own members do, provided the rig is not copied or moved.
    VelmoraCallCoordinator::Schedule timer(std::vector<double> *delays)
    {
        auto run = schedule.scheduler();
        return [run, delays](double seconds, WorkItem item) mutable {
            delays->push_back(seconds);
            run(seconds, std::move(item));
        };
    }

    // Drains the command queue first and then runs the event loop, because what a command leads to
    // may still have to be delivered on this thread. The order matters: events handled before the
    // queue is empty would miss the last results. Without an engine there may be no executor, and
    // only the event loop runs.
    void settle(int ms = 30)
    {
        if (const auto executor = coordinator->commandExecutor())
            executor->waitForQueuedWork(std::chrono::milliseconds(5000));
        QTest::qWait(ms);
    }

    // An incoming call known to the call system, its INVITE bound when `sipReady`.
    VelmoraCallRecord ring(const QString &callId, bool sipReady, const QString &direction = QStringLiteral("incoming"),
                           const QString &state = QStringLiteral("incoming"))
    {
        VelmoraCallRecord record = makeCallRecord(callId, direction, state);
        // 30 s ahead of the manual clock, so 1030 at the start. Tests that need an overdue call
        // store the record again with an earlier deadline.
        record.signallingDeadline = schedule.now + 30;
        storeCall(*coordinator, record);
        CallUpdate update;
        update.remoteHandle = CallHandle{CallHandle::Type::PhoneNumber, record.from};
        // 0 while unanswered, 1 when accepted, -1 when refused. It is shared with the completion,
        // which may still be called after a failed wait has let this method return.
        auto reported = std::make_shared<int>(0);
        coordinator->callSystemProvider().reportNewIncomingCall(record.uuid, update,
                                                                [reported](std::exception_ptr e) { *reported = e ? -1 : 1; });
        // On failure the QTRY macros execute a plain return, which does not compile in a method
        // that returns a record; the void lambda gives them a place to return from. A failure is
        // recorded, but ring() carries on.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(*reported, 1, 5000); }();
        if (sipReady) {
            // The engine's "incoming" event is what binds the INVITE. The record is read back
            // afterwards because the coordinator's stored copy may have changed, and the caller
            // needs the current one.
            coordinator->engineCallStateDidChange(callId, QStringLiteral("incoming"), std::nullopt);
            record = *storedCall(*coordinator, callId);
        }
        return record;
    }

    // A requested answer, as the phone controller makes one.
    std::shared_ptr<callsystem::AnswerCallAction> answer(const VelmoraCallRecord &record, const Requester &requester)
    {
        // The action goes through the call system as a transaction, so the handler gets it the way
        // a real request arrives. It is returned so that a test can deliver the same object again
        // or look at its completion.
        auto action = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        coordinator->requestTransaction(action, requester.completion());
        return action;
    }

    // True from the time the answer is taken up until it is confirmed, refused or expired; an
    // answer waiting for its INVITE is also listed in the pending answers. Takes the coordinator's
    // lock itself.
    bool hasAttempt(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return coordinator->incomingAnswerAttempts(guard.held()).count(callId) > 0;
    }
    bool hasPendingAnswer(const QString &callId)
    {
        VelmoraCoordinatorLockGuard guard(coordinator->lock());
        return coordinator->pendingIncomingAnswers(guard.held()).count(callId) > 0;
    }
    // Counts the answer commands in the engine's log for all calls; 0 when the rig has no engine.
    int answersSent() const { return int(engine ? engine->log.lines().filter(QRegularExpression("^answer ")).size() : 0); }

    // "state/cause" of the call's last change, "" when none was posted.
    QString lastChange(const QString &callId) const
    {
        // Searches from the newest notification backwards. A change without a cause reads as
        // "incoming/", which keeps it distinct from the empty string for no change at all.
        for (auto it = changes.received.rbegin(); it != changes.received.rend(); ++it) {
            if (it->value("callId").toString() == callId)
                return it->value("state").toString() + '/' + it->value("cause").toString();
        }
        return QString();
    }
};

}  // namespace

// Each test builds its own rig, so no call, timer or log passes from one to another. The usual
// course is to ring a call, request the answer, wait for the requester's completion, then settle
// and count again, which shows a completion or engine command that comes once too often.
class TstAnswerAction : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // What the action and the call come to, by the state of the call and the engine's result.
    void outcomes_data()
    {
        // In the outcome column "none" means the action completed without an error. In the end
        // column "-" leaves the call's fate unchecked.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("engineResult");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("answersSent");
        QTest::addColumn<QString>("end");  // the call's last change; "" while it stays
        QTest::newRow("answered") << "ringing" << 0 << "none" << 1 << "";
        // The grace is 30 s past the signalling deadline. With the clock at 1000, a deadline of
        // 971 is 29 s old and the answer still goes out; 970 is exactly 30 s old and is refused
        // before the engine is asked.
        QTest::newRow("a second before the ringing grace ends") << "grace-1" << 0 << "none" << 1 << "";
        QTest::newRow("at the ringing grace") << "grace" << 0 << "incomingCallUnavailable" << 0 << "-";
        // Codes 2 and 57 both end the call as unavailable, while another code, such as 5, is
        // passed on in the error and ends it as an engine failure. In all three cases the command
        // did reach the engine, hence one answer sent.
        QTest::newRow("engine: no such call") << "ringing" << 2 << "incomingCallUnavailable" << 1
                                              << "failed/incoming-call-unavailable";
        QTest::newRow("engine: no engine context") << "ringing" << 57 << "incomingCallUnavailable" << 1
                                                   << "failed/incoming-call-unavailable";
        QTest::newRow("engine: other error") << "ringing" << 5 << "operationFailed:5" << 1
                                             << "failed/engine-answer-failed";
        // Neither this row nor the next reaches the engine: an outgoing call cannot be answered,
        // and answering a call that is already active succeeds with nothing to do. Both leave the
        // call as it was.
        QTest::newRow("outgoing call") << "outgoing" << 0 << "callNotFound" << 0 << "";
        QTest::newRow("already active") << "active" << 0 << "none" << 0 << "";
        QTest::newRow("no engine") << "no-engine" << 0 << "sipEngineUnavailable" << 0 << "failed/engine-unavailable";
    }
    void outcomes()
    {
        QFETCH(QString, setup);
        QFETCH(int, engineResult);
        QFETCH(QString, outcome);
        QFETCH(int, answersSent);
        QFETCH(QString, end);
        AnswerRig rig(setup != "no-engine");
        VelmoraCallRecord record;
        // These two are rung without the engine's "incoming" event, which would report a state
        // other than the one under test.
        if (setup == "outgoing")
            record = rig.ring("c1", false, "outgoing", "ringing");
        else if (setup == "active")
            record = rig.ring("c1", false, "incoming", "active");
        else
            record = rig.ring("c1", setup != "no-engine");
        if (setup == "grace-1" || setup == "grace") {
            // Set after ring(), which always gives a deadline 30 s ahead; storing the record again
            // replaces it.
            record.signallingDeadline = rig.schedule.now - (setup == "grace" ? 30 : 29);
            storeCall(*rig.coordinator, record);
        }
        if (engineResult)
            rig.engine->setResult("answer", engineResult);

        Requester requester;
        rig.answer(record, requester);
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        // Gives a second completion or a late command time to show before the counts are compared.
        rig.settle();
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(requester.count(), 1);
        QCOMPARE(rig.answersSent(), answersSent);
        if (end != "-") {
            // Only a failure counts as an end here; other last changes, such as "incoming/", are
            // read as "". A call that ended is no longer stored, so the next check expects a
            // record exactly when no end is named.
            QCOMPARE(rig.lastChange("c1").startsWith("failed/") ? rig.lastChange("c1") : QString(), end);
            QCOMPARE(storedCall(*rig.coordinator, "c1").has_value(), end.isEmpty());
        }
        // Answers the engine accepted leave the call marked as requested and start one 10 s
        // confirmation timer. The active call is left out because no command was sent for it.
        if (outcome == "none" && answersSent == 1) {
            QVERIFY(storedCall(*rig.coordinator, "c1")->answerRequested);
            QCOMPARE(rig.confirmationDelays, std::vector<double>{10});
        }
    }

    // The call system handing the same action over again leaves the first delivery running.
    void sameActionTwice()
    {
        AnswerRig rig;
        const VelmoraCallRecord record = rig.ring("c1", true);
        // Holding the command at the gate keeps the first delivery unfinished while the second one
        // arrives.
        rig.engine->hold("answer");
        Requester requester;
        const auto action = rig.answer(record, requester);
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->held("answer"), 1, 5000);
        // Calls the handler directly with the same object. It must neither complete the action,
        // which would answer the requester early, nor drop the attempt that the first delivery
        // still needs.
        rig.coordinator->performAnswerCallAction(rig.coordinator->callSystemProvider(), action);
        QTest::qWait(20);
        QCOMPARE(requester.count(), 0);
        QVERIFY(!action->isComplete());
        QVERIFY(rig.hasAttempt("c1"));
        rig.engine->release("answer");
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        QCOMPARE(requester.last(), QStringLiteral("none"));
        QCOMPARE(rig.answersSent(), 1);
    }

    // The terminal check before the answer: the first of the check and its 1.5 s limit goes on.
    void preflight_data()
    {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("answersSent");
        // A check that hangs, fails or knows nothing does not stop the answer; only evidence that
        // the call has ended does.
        QTest::newRow("never returns: the limit goes on") << "hangs" << "none" << 1;
        QTest::newRow("nothing known") << "none" << "none" << 1;
        QTest::newRow("the check fails") << "throws" << "none" << 1;
        QTest::newRow("ended elsewhere") << "ended" << "callNotFound" << 0;
    }
    void preflight()
    {
        QFETCH(QString, check);
        QFETCH(QString, outcome);
        QFETCH(int, answersSent);
        AnswerRig rig;
        auto gate = std::make_shared<QTimer>();  // the hanging check waits for it (60 s at most)
        gate->setSingleShot(true);
        gate->start(60000);
        auto asked = std::make_shared<bool>(false);  // the answer's check, not the ringing call's
        rig.coordinator->injected.checkIncomingTerminal =
            [check, gate, asked](VelmoraIncomingCallIdentity, QString) -> QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>> {
            // Until the flag is set, the ringing call's own checks learn nothing, so they can
            // neither hang nor end the call before the answer is requested.
            if (!*asked)
                co_return std::nullopt;
            if (check == "hangs")
                co_await qCoro(*gate).waitForTimeout();
            if (check == "throws")
                throw api::URLError(api::URLError::Code::timedOut);
            if (check == "ended")
                co_return VelmoraIncomingAttemptEvidence{VelmoraIncomingAttemptTerminal::ended, QStringLiteral("e1"), {}};
            co_return std::nullopt;
        };
        // The closure is stored inside the coordinator, so a strong pointer in it would keep the
        // coordinator alive for ever.
        auto weak = std::weak_ptr<VelmoraCallCoordinator>(rig.coordinator);
        // Replaces the cancellation flow with a plain finish(), so that the "ended" row releases
        // the call directly and its answer is given up with callNotFound.
        rig.coordinator->incomingLifecycleFlows.cancelIncomingCall =
            [weak](const QString &callId, const std::optional<VelmoraIncomingCallIdentity> &, const QString &cause, bool) {
                if (const auto self = weak.lock())
                    self->finish(callId, QStringLiteral("ended"), cause);
            };
        const VelmoraCallRecord record = rig.ring("c1", true);
        rig.settle();
        *asked = true;
        Requester requester;
        rig.answer(record, requester);
        QTRY_COMPARE_WITH_TIMEOUT(rig.preflightDelays.size(), size_t(1), 5000);
        QCOMPARE(rig.preflightDelays[0], 1.5);
        // While the check hangs, the answer is held back and one preflight is counted. Advancing
        // the manual clock by 1.5 s fires the limit, and the answer goes on without the check.
        if (check == "hangs") {
            QTest::qWait(50);
            QCOMPARE(rig.answersSent(), 0);
            QCOMPARE(rig.coordinator->incomingAnswerPreflightCount(), size_t(1));
            rig.schedule.advance(1.5);
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        rig.settle();
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(rig.answersSent(), answersSent);
        QCOMPARE(rig.coordinator->incomingAnswerPreflightCount(), size_t(0));
        // the late end of a check that hung changes nothing
        gate->start(0);
        // Lets the event loop resume the check that was still waiting. Its result comes after the
        // limit has already decided, so the counts must stay as they were.
        QTest::qWait(30);
        QCOMPARE(requester.count(), 1);
        QCOMPARE(rig.answersSent(), answersSent);
        rig.coordinator->finish("c1", QStringLiteral("ended"), QStringLiteral("normal-clearing"));  // its checks stop
    }

    // An answer before the INVITE waits for it (30 s); the INVITE's arrival submits it.
    void waitForTheInvite_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("end");
        QTest::newRow("the INVITE comes") << "invite" << "none" << "";
        QTest::newRow("the INVITE never comes") << "nothing" << "actionTimedOut" << "failed/answer-confirmation-timeout";
        QTest::newRow("the caller cancels") << "cancel" << "callNotFound" << "ended/normal-clearing";
        // With admission closed the arriving INVITE does not lead to an engine command: the
        // requester gets "closed" and the call ends with the confirmation cause.
        QTest::newRow("admission closed when the INVITE comes") << "closed" << "closed"
                                                                << "failed/answer-confirmation-timeout";
    }
    void waitForTheInvite()
    {
        QFETCH(QString, then);
        QFETCH(QString, outcome);
        QFETCH(QString, end);
        AnswerRig rig;
        log::Capture log;
        const VelmoraCallRecord record = rig.ring("c1", false);
        Requester requester;
        rig.answer(record, requester);
        QTRY_VERIFY_WITH_TIMEOUT(rig.hasPendingAnswer("c1"), 5000);
        // The full 30 s, since the 45 s action time-out leaves more than that.
        QCOMPARE(rig.inviteDelays, std::vector<double>{30});
        QVERIFY(!log.linesStartingWith("callkit.answer.queue.accepted").isEmpty());
        // One second short of the limit, so the wait must still be open. The row's event happens
        // here, at 1029, and the later advance(1) reaches the 30 s mark.
        rig.schedule.advance(29);
        QCOMPARE(requester.count(), 0);

        if (then == "closed") {
            // The guard lasts only for this block, so the lock is free again before the engine
            // event is delivered below.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->commandAdmissionOpen(guard.held()) = false;
        }
        if (then == "invite" || then == "closed")
            rig.coordinator->engineCallStateDidChange("c1", QStringLiteral("incoming"), std::nullopt);
        // The engine gives no cause here; the expected "ended/normal-clearing" shows that the
        // coordinator supplies one.
        if (then == "cancel")
            rig.coordinator->engineCallStateDidChange("c1", QStringLiteral("ended"), std::nullopt);
        // Lets an arrived INVITE be submitted before the clock reaches the limit of the wait.
        rig.settle();
        rig.schedule.advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        rig.settle();
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(rig.answersSent(), then == "invite" ? 1 : 0);
        // States that begin with "answer" and a bare "incoming/" belong to a call that is still
        // going on, so they are compared as "".
        QCOMPARE(rig.lastChange("c1").startsWith("answer") || rig.lastChange("c1") == "incoming/" ? QString()
                                                                                                    : rig.lastChange("c1"),
                 end);
        // Runs past every timer left. In the INVITE row that includes the 10 s confirmation, which
        // expires because the engine never reports the call up; the requester must still not be
        // called a second time.
        rig.schedule.advance(30);
        QCOMPARE(requester.count(), 1);
    }

    // A call released while its answer waits (for the INVITE, or at the terminal check): the
    // answer ends with callNotFound at once, and nothing of it is left to fire later.
    void releaseGivesUpTheAnswer_data()
    {
        QTest::addColumn<QString>("waiting");
        QTest::newRow("for the INVITE") << "invite";
        QTest::newRow("at the terminal check") << "check";
    }
    void releaseGivesUpTheAnswer()
    {
        QFETCH(QString, waiting);
        AnswerRig rig;
        log::Capture log;
        auto gate = std::make_shared<QTimer>();  // the check waits for it (60 s at most)
        gate->setSingleShot(true);
        gate->start(60000);
        auto asked = std::make_shared<bool>(false);  // the answer's check, not the ringing call's
        if (waiting == "check") {
            rig.coordinator->injected.checkIncomingTerminal =
                [gate, asked](VelmoraIncomingCallIdentity, QString) -> QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>> {
                if (*asked)
                    co_await qCoro(*gate).waitForTimeout();
                co_return std::nullopt;
            };
        }
        // The row at the check has its INVITE bound, so the check is all that holds the answer
        // back. The other row has no check installed and waits for the INVITE alone.
        const VelmoraCallRecord record = rig.ring("c1", waiting == "check");
        rig.settle();
        *asked = true;
        Requester requester;
        rig.answer(record, requester);
        if (waiting == "invite")
            QTRY_VERIFY_WITH_TIMEOUT(rig.hasPendingAnswer("c1"), 5000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(rig.coordinator->incomingAnswerPreflightCount(), size_t(1), 5000);

        rig.coordinator->finish("c1", QStringLiteral("ended"), QStringLiteral("normal-clearing"));
        // Compared without a wait: finish() itself must complete the action and clear the attempt,
        // the pending answer and the preflight before it returns.
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), QStringLiteral("callNotFound"));
        QVERIFY(!rig.hasAttempt("c1"));
        QVERIFY(!rig.hasPendingAnswer("c1"));
        QCOMPARE(rig.coordinator->incomingAnswerPreflightCount(), size_t(0));

        // Sets off whatever could still fire: the hanging check returns, and 31 s passes both the
        // 1.5 s limit and the 30 s wait.
        gate->start(0);
        rig.schedule.advance(31);
        rig.settle();
        QCOMPARE(requester.count(), 1);
        QCOMPARE(rig.answersSent(), 0);
        QVERIFY(log.linesStartingWith("callkit.answer.pending-timeout").isEmpty());
    }

    // A second answer for a call already waiting for its INVITE is refused.
    void secondQueueingIsRefused()
    {
        AnswerRig rig;
        const VelmoraCallRecord record = rig.ring("c1", false);
        Requester first;
        const auto action = rig.answer(record, first);
        QTRY_VERIFY_WITH_TIMEOUT(rig.hasPendingAnswer("c1"), 5000);
        // a second path to the wait (a submission finding the INVITE gone) for the same call
        auto other = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        {
            // Puts the second action in the attempt's place while the first one is still queued,
            // all under the lock. The block ends before submitAnswer() is called.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            auto &attempts = rig.coordinator->incomingAnswerAttempts(guard.held());
            attempts["c1"].action = other;
        }
        rig.coordinator->submitAnswer(other, record);
        // The refusal is immediate and reaches only the second action; the first stays uncompleted
        // and keeps its place in the queue.
        QVERIFY(other->isComplete());
        QCOMPARE(first.count(), 0);
        QVERIFY(rig.hasPendingAnswer("c1"));
    }

    // The confirmation: the engine must report the call up within 10 s of the submission.
    void confirmation_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("end");
        QTest::newRow("up in time") << "active" << "";
        QTest::newRow("up before the command returned") << "active-early" << "";
        QTest::newRow("held in time") << "held" << "";
        // The cause tells the two expiries apart: a network path that changed during the answer
        // gives its own cause, and otherwise the plain confirmation time-out is named.
        QTest::newRow("never up") << "never" << "failed/answer-confirmation-timeout";
        QTest::newRow("never up, path changed") << "path" << "failed/answer-network-change-timeout";
    }
    void confirmation()
    {
        QFETCH(QString, row);
        QFETCH(QString, end);
        AnswerRig rig;
        const VelmoraCallRecord record = rig.ring("c1", true);
        if (row == "active-early")
            rig.engine->hold("answer");
        Requester requester;
        rig.answer(record, requester);
        if (row == "active-early") {
            QTRY_COMPARE_WITH_TIMEOUT(rig.engine->held("answer"), 1, 5000);
            // The call comes up while the command is still at the gate. The attempt may go only
            // when both have happened, the call being up and the command accepted.
            rig.coordinator->engineCallStateDidChange("c1", QStringLiteral("active"), std::nullopt);
            QVERIFY(rig.hasAttempt("c1"));  // kept until the command is accepted
            rig.engine->release("answer");
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        QCOMPARE(requester.last(), QStringLiteral("none"));
        // The row's name doubles as the state the engine reports; "held" confirms an answer as
        // well as "active" does.
        if (row == "active" || row == "held")
            rig.coordinator->engineCallStateDidChange("c1", row, std::nullopt);
        if (row == "path") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            // The mark carries the call's lifecycle generation, which ties it to this call and not
            // merely to its id.
            rig.coordinator->changedIncomingPaths(guard.held())["c1"] = record.lifecycleGeneration;
        }
        if (!end.isEmpty())
            QVERIFY(rig.hasAttempt("c1"));
        else
            QVERIFY(!rig.hasAttempt("c1"));
        // Reaches the 10 s limit in every row. For a confirmed call this must change nothing; for
        // the others it fails and removes the call. The action was completed earlier, so the
        // requester hears nothing more.
        rig.schedule.advance(10);
        rig.settle();
        QCOMPARE(requester.count(), 1);
        QCOMPARE(storedCall(*rig.coordinator, "c1").has_value(), end.isEmpty());
        if (!end.isEmpty())
            QCOMPARE(rig.lastChange("c1"), end);
        QVERIFY(!rig.hasAttempt("c1"));
    }

    // The call system timing the action out forces the expiry whatever the call's state; the
    // reset of outstanding actions spares a call that is already up.
    void expiryTriggers_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("callUp");
        QTest::addColumn<bool>("ends");
        QTest::newRow("system time-out, ringing") << "timeout" << false << true;
        QTest::newRow("system time-out, already up") << "timeout" << true << true;
        QTest::newRow("reset of outstanding actions, ringing") << "reset" << false << true;
        QTest::newRow("reset of outstanding actions, already up") << "reset" << true << false;
    }
    void expiryTriggers()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, callUp);
        QFETCH(bool, ends);
        // The 800 ms pass in real time, so this trigger needs no advance of the schedule. The
        // reset rows use 45 s to keep the call system's own time-out out of the way.
        AnswerRig rig(true, trigger == "timeout" ? std::chrono::milliseconds(800) : std::chrono::milliseconds(45000));
        const VelmoraCallRecord record = rig.ring("c1", true);
        // The command stays at the gate, so the action is still outstanding when the trigger
        // comes.
        rig.engine->hold("answer");
        Requester requester;
        rig.answer(record, requester);
        QTRY_COMPARE_WITH_TIMEOUT(rig.engine->held("answer"), 1, 5000);
        if (callUp)
            rig.coordinator->engineCallStateDidChange("c1", QStringLiteral("active"), std::nullopt);
        if (trigger == "reset")
            rig.coordinator->failOutstandingActions(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        else
            QTRY_VERIFY_WITH_TIMEOUT(!rig.hasAttempt("c1"), 5000);
        QTest::qWait(20);
        QCOMPARE(storedCall(*rig.coordinator, "c1").has_value(), !ends);
        QCOMPARE(rig.hasAttempt("c1"), !ends);
        QCOMPARE(requester.count(), 1);
        // An expiry gives the requester actionTimedOut, even in the reset row where
        // failOutstandingActions() was handed actionFailed. When the call is spared, that
        // actionFailed is what the requester gets, while the call and its attempt remain.
        if (ends) {
            QCOMPARE(rig.lastChange("c1"), QStringLiteral("failed/answer-confirmation-timeout"));
            QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        } else {
            QCOMPARE(requester.last(), QStringLiteral("actionFailed"));
        }
        // The engine's late success must not complete the action again.
        rig.engine->release("answer");
        rig.settle();
        QCOMPARE(requester.count(), 1);
    }

    // Every wait is cut to the time left before the action's own time-out.
    void waitsEndBeforeTheActionTimesOut()
    {
        AnswerRig rig(true, std::chrono::seconds(5));
        rig.coordinator->injected.checkIncomingTerminal =
            [](VelmoraIncomingCallIdentity, QString) -> QCoro::Task<std::optional<VelmoraIncomingAttemptEvidence>> {
            co_return std::nullopt;
        };
        const VelmoraCallRecord record = rig.ring("c1", false);
        Requester requester;
        rig.answer(record, requester);
        QTRY_VERIFY_WITH_TIMEOUT(rig.hasPendingAnswer("c1"), 5000);
        QCOMPARE(rig.preflightDelays.size(), size_t(1));
        // 1.5 s fits within the 5 s action time-out, so this wait is not cut.
        QCOMPARE(rig.preflightDelays[0], 1.5);
        QCOMPARE(rig.inviteDelays.size(), size_t(1));
        // Uncut, this would be 30 s. It must be below 5 because some of the action's time has been
        // used, and above 3.5 because setting up takes little real time; the manual clock does not
        // move here.
        QVERIFY2(rig.inviteDelays[0] > 3.5 && rig.inviteDelays[0] < 5, qPrintable(QString::number(rig.inviteDelays[0])));

        rig.coordinator->engineCallStateDidChange("c1", QStringLiteral("incoming"), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        QCOMPARE(rig.confirmationDelays.size(), size_t(1));
        // The same bounds for the confirmation, which would otherwise be 10 s: it too gets only
        // what is left of the action's 5 s.
        QVERIFY2(rig.confirmationDelays[0] > 3.5 && rig.confirmationDelays[0] < 5,
                 qPrintable(QString::number(rig.confirmationDelays[0])));
        rig.coordinator->finish("c1", QStringLiteral("ended"), QStringLiteral("normal-clearing"));  // its checks stop
    }
};

// Provides a QCoreApplication without a GUI; the waits and timers above need its event loop.
QTEST_GUILESS_MAIN(TstAnswerAction)
#include "tst_answer_action.moc"
