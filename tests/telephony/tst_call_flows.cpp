// The call flows' action bookkeeping over the real executor and a scripted engine: the common
// action pattern, refused transactions, the call system's time-outs, the provider reset and
// failing everything outstanding; error metadata; call-change posts; transient engine errors.
#include "call_flows_rig.h"

#include "callsystem/callsystem_testing.h"
#include "api/models/url_error.h"
#include "platform/log.h"
#include "storage/keychain_error.h"
#include "telephony/coordinator/coordinator_error_metadata.h"
#include "telephony/coordinator/coordinator_utilities.h"

#include <QTest>

#include <cerrno>
#include <system_error>

using namespace velmora;
using namespace velmora::telephony;
using namespace velmora::telephony::test;

namespace {

// Builds the chain from the inside out, so the outermost error has code 1 and the innermost has
// code `depth`. For depth 3 it makes 3 without a cause, then 2 around it, then 1 around that. A
// depth of 0 gives a null pointer.
std::exception_ptr domainChain(int depth)
{
    std::exception_ptr error;
    for (int i = depth; i >= 1; --i)
        error = std::make_exception_ptr(VelmoraDomainError(QStringLiteral("NSCocoaErrorDomain"), i, error));
    return error;
}

// Data tables can hold a name more easily than an exception, so each row names its error and this
// builds it. The names must match the first column of errorMetadata_data(); a name not listed here
// gives a null pointer.
std::exception_ptr namedError(const QString &name)
{
    using callsystem::CallSystemError;
    if (name == "transaction")
        return std::make_exception_ptr(
            CallSystemError::requestTransaction(callsystem::RequestTransactionErrorCode::unentitled));
    if (name == "incoming")
        return std::make_exception_ptr(CallSystemError::incomingCall(callsystem::IncomingCallErrorCode::filteredByBlockList));
    if (name == "url-timeout")
        return std::make_exception_ptr(api::URLError(api::URLError::Code::timedOut));
    if (name == "keychain-status")
        return std::make_exception_ptr(storage::VelmoraKeychainError::unexpectedStatus(-25308));
    if (name == "keychain-data")
        return std::make_exception_ptr(storage::VelmoraKeychainError::invalidData());
    if (name == "errno")
        return std::make_exception_ptr(std::system_error(ETIMEDOUT, std::generic_category()));
    if (name == "engine")
        return std::make_exception_ptr(BaresipEngineError::operationFailed(57));
    if (name == "telephony")
        return std::make_exception_ptr(VelmoraTelephonyError::actionFailed());
    // The cause comes from this same function, which gives an error with an unlisted domain around
    // one whose domain is known.
    if (name == "foreign")
        return std::make_exception_ptr(VelmoraDomainError(QStringLiteral("org.freedesktop.DBus.Error.NoReply"), 5,
                                                          namedError("url-timeout")));
    if (name == "nested") {
        try {
            try {
                throw api::URLError(api::URLError::Code::notConnectedToInternet);
            } catch (...) {
                // std::throw_with_nested stores the exception being handled at that moment, so it
                // must be called inside the catch block. The outer handler then picks up the
                // combined exception.
                std::throw_with_nested(std::runtime_error("sign-in failed"));
            }
        } catch (...) {
            return std::current_exception();
        }
    }
    if (name == "chain-9")
        return domainChain(9);
    if (name == "chain-3")
        return domainChain(3);
    return nullptr;
}

}  // namespace

// Most tests set up the coordinator's maps by hand through the rig, act once, and then ask
// bookkeepingLeft() what remains. An empty list means that the action left nothing behind in the
// maps it looks at.
class TstCallFlows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        isolateTestFolders();
        diagnosticEvents();
    }

    // Every row of the common pattern settles the requester exactly once and leaves no
    // bookkeeping of the action behind.
    void commonPattern_data()
    {
        // `outcome` is what the requester hears, `actionComplete` is the state of the call-system
        // action, and `commandRan` tells whether the engine saw the mute. They are separate
        // because they can disagree: in the "stale" row the engine did run the command, yet the
        // requester is told that it failed.
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("actionComplete");
        QTest::addColumn<bool>("commandRan");
        QTest::newRow("no record") << "no-record" << "callNotFound" << true << false;
        QTest::newRow("already complete") << "complete" << "actionTimedOut" << true << false;
        QTest::newRow("admission closed") << "closed" << "closed" << true << false;
        QTest::newRow("epoch changed since the request") << "epoch" << "closed" << true << false;
        QTest::newRow("no engine") << "no-engine" << "sipEngineUnavailable" << true << false;
        QTest::newRow("stale generation") << "stale" << "actionFailed" << true << true;
        QTest::newRow("replaced executor") << "replaced" << "actionFailed" << true << true;
        // The row cancels the token directly, without the call system failing the action first.
        // The requester is still told of a time-out, but the action itself stays incomplete.
        QTest::newRow("executor cancelled") << "cancelled" << "actionTimedOut" << false << false;
        // The number after the colon is the engine's own code, so the requester gets the engine's
        // error and not a general failure.
        QTest::newRow("engine error") << "engine-error" << "operationFailed:2" << true << true;
        QTest::newRow("success") << "success" << "none" << true << true;
    }
    void commonPattern()
    {
        QFETCH(QString, row);
        QFETCH(QString, outcome);
        QFETCH(bool, actionComplete);
        QFETCH(bool, commandRan);
        CallFlowsRig rig(row != "no-engine");
        const VelmoraCallRecord record = makeCallRecord("c1");
        // Without a stored record the action's uuid leads to no call, which is what produces
        // callNotFound.
        if (row != "no-record")
            rig.store(record);
        auto action = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, true);
        Requester requester;
        // Registration comes before the row's disturbance. The "epoch" row depends on this order,
        // because its request has to belong to the epoch that is replaced below.
        QVERIFY(rig.registerRequested(action, requester));
        // Null in the "no-engine" row, which the log check further down allows for. In the
        // "replaced" row this still points at the first engine, the one holding the command.
        std::shared_ptr<FakeSipEngine> engine = rig.engine;

        if (row == "complete")
            action->fail();
        if (row == "closed") {
            // The accessor returns a reference into the coordinator, so the write needs the lock.
            // The block gives the lock back before performActionCommand() runs.
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->commandAdmissionOpen(guard.held()) = false;
        }
        if (row == "epoch") {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->commandAdmissionEpoch(guard.held()) = uuid::generate();
            // Admission is still open here, so the refusal in this row can only come from the
            // changed epoch.
            QVERIFY(rig.coordinator->commandAdmissionOpen(guard.held()));
        }
        if (row == "engine-error")
            engine->setResult("setMuted", 2);
        // The engine stops inside setMuted until it is released. That opens a gap between the
        // start of the command and its completion, in which the row can act.
        if (row == "replaced" || row == "stale")
            engine->hold("setMuted");
        // Keeps the executor busy with another command, so the mute stays queued and can still be
        // cancelled. It goes on when "reregister" is released.
        if (row == "cancelled")
            rig.blockQueue();

        // A stale row's completion names another lifecycle: the body's record was renewed.
        VelmoraCallRecord submitted = record;
        // The completion below captures this copy by reference and changes it, so it must live
        // until the requester has been answered; it does, as the function waits for that.
        VelmoraCallCoordinator::ActionCommandBody body;
        // The operation copies just the call id out of the record, because it runs later, when the
        // reference to the record may no longer be valid.
        body.makeOperation = [](const VelmoraCallRecord &r) {
            return [callId = r.callId](SipEngine &e) { e.setMuted(true, callId); };
        };
        // This body settles the action itself and returns true. It passes a record with a new
        // lifecycle generation, so the generation no longer agrees with the stored call and the
        // success is turned into actionFailed.
        if (row == "stale") {
            body.completed = [&rig, action, &submitted](const VelmoraSipCommandExecutor::Completion &completion,
                                                        const VelmoraCallRecord &, const auto &) {
                submitted.lifecycleGeneration = uuid::generate();
                rig.coordinator->settleActionCommand(action, submitted, rig.coordinator->commandExecutor(), completion);
                return true;
            };
        }
        rig.coordinator->performActionCommand(action, body);

        if (row == "replaced" || row == "stale") {
            // Waiting here makes sure that the command has started. If the executor were replaced
            // earlier, the mute might not run at all, and the row expects that it did.
            QVERIFY(engine->waitUntilHeld("setMuted", 5000));
            if (row == "replaced")
                rig.coordinator->install(std::make_shared<FakeSipEngine>(), std::nullopt);
            engine->release("setMuted");
        }
        if (row == "cancelled") {
            const auto token = rig.tokenOf(*action);
            QVERIFY(token);
            // cancel() succeeds because the command has not begun. The queue is released only
            // afterwards; in the other order the mute could start first and the cancel would come
            // too late.
            QVERIFY(token->cancel());
            engine->release("reregister");
        }
        QTRY_COMPARE_WITH_TIMEOUT(requester.count(), 1, 5000);
        // The line above waits for the first answer; this pause lets a second one arrive, so that
        // the repeated count can prove "exactly once".
        rig.settle(50);
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), outcome);
        QCOMPARE(action->isComplete(), actionComplete);
        QCOMPARE(engine ? engine->log.lines().contains("setMuted c1") : false, commandRan);
        QStringList left = rig.bookkeepingLeft();
        left.removeAll("latestMute");  // the newest mute action of a call outlives its settlement
        QCOMPARE(left, QStringList());
        // settling again reaches nobody
        rig.coordinator->completeAction(action, std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        QCOMPARE(requester.count(), 1);
    }

    // A transaction the call system refuses reaches the requester once, on the main queue, as
    // transactionFailed, after the log line and the diagnostics event.
    void refusedTransaction()
    {
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        // Started before the request, so the refusal's log line falls within the capture.
        log::Capture capture;
        const QString line =
            "telephony: callkit.request.rejected operation=transaction causes=velmora.callsystem.request-transaction:1";
        bool lineBefore = false;
        bool onMain = false;
        std::vector<std::exception_ptr> received;
        // The switch is not tied to this rig, so it is turned off again once the refusal has
        // arrived; otherwise later tests would be refused as well.
        callsystem::testing::setTransactionsUnentitled(true);
        rig.coordinator->requestTransaction(std::make_shared<callsystem::SetMutedCallAction>(record.uuid, true),
                                            [&](std::exception_ptr error) {
                                                // Sampled inside the completion, since the order is
                                                // what matters: the log line must already exist when
                                                // the requester hears of the refusal. The checks
                                                // stay outside, because a failing QVERIFY would only
                                                // leave the lambda.
                                                lineBefore = capture.lines().contains(line);
                                                onMain = MainQueue::isMainThread();
                                                received.push_back(error);
                                            });
        QTRY_COMPARE_WITH_TIMEOUT(int(received.size()), 1, 5000);
        callsystem::testing::setTransactionsUnentitled(false);
        rig.settle(50);
        QCOMPARE(int(received.size()), 1);
        QVERIFY(lineBefore);
        QVERIFY(onMain);
        QCOMPARE(errorName(received[0]), QStringLiteral("transactionFailed"));
        try {
            // Rethrowing is the way to get at the typed error behind an exception_ptr. The
            // original domain and code must survive in underlying(), because the user's text is
            // chosen from them.
            std::rethrow_exception(received[0]);
        } catch (const VelmoraTelephonyError &e) {
            QCOMPARE(e.underlying().domain, QStringLiteral("velmora.callsystem.request-transaction"));
            QCOMPARE(e.underlying().code, std::int64_t(1));
            QVERIFY(e.localizedDescription().startsWith(QString::fromUtf8("O sistema não autorizou a chamada.")));
        }
        QCOMPARE(rig.bookkeepingLeft(), QStringList());
        const auto events = diagnosticEvents();
        // Events of other actions may be in the list too, so the entry is looked up by its code
        // and not by position.
        const auto event = std::find_if(events.begin(), events.end(), [](const MobileDiagnosticEvent &e) {
            return e.code == QLatin1String("callkit.transaction_rejected");
        });
        QVERIFY(event != events.end());
        QCOMPARE(event->category, QStringLiteral("call"));
        QCOMPARE(event->severity, QStringLiteral("error"));
        QCOMPARE(event->error_type, std::optional<QString>("velmora.callsystem.request-transaction"));
        // The numeric code 1 is kept as text in the event.
        QCOMPARE(event->exception_code, std::optional<QString>("1"));
    }

    // With admission closed nothing is asked of the call system: `closed` at once.
    void requestWhileAdmissionClosed()
    {
        CallFlowsRig rig;
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->commandAdmissionOpen(guard.held()) = false;
        }
        Requester requester;
        // The uuid belongs to no stored call, and still the answer is `closed` and not
        // callNotFound. The count is checked without waiting, so the answer comes before
        // requestTransaction() returns.
        rig.coordinator->requestTransaction(std::make_shared<callsystem::SetMutedCallAction>(uuid::generate(), true),
                                            requester.completion());
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), QStringLiteral("closed"));
        QCOMPARE(rig.bookkeepingLeft(), QStringList());
    }

    // The call system's time-out of a queued command: a mute's token is cancelled and its
    // command never runs; an end command stays queued and runs.
    void systemTimeoutOfAQueuedCommand_data()
    {
        // `engineLine` is the log entry the command would leave in the fake engine. The test
        // expects it exactly when `cancelled` is false.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("engineLine");
        QTest::newRow("mute") << "mute" << true << "setMuted c1";
        QTest::newRow("end") << "end" << false << "hangUp c1";
    }
    void systemTimeoutOfAQueuedCommand()
    {
        QFETCH(QString, kind);
        QFETCH(bool, cancelled);
        QFETCH(QString, engineLine);
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        std::shared_ptr<callsystem::CallAction> action;
        VelmoraCallCoordinator::ActionCommandBody body;
        if (kind == "mute") {
            action = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, true);
            body.makeOperation = [](const VelmoraCallRecord &r) {
                return [id = r.callId](SipEngine &e) { e.setMuted(true, id); };
            };
        } else {
            action = std::make_shared<callsystem::EndCallAction>(record.uuid);
            body.makeOperation = [](const VelmoraCallRecord &r) { return [id = r.callId](SipEngine &e) { e.hangUp(id); }; };
        }
        Requester requester;
        QVERIFY(rig.registerRequested(action, requester));
        // The queue must be blocked before the action is performed. Otherwise the command could
        // start at once, and there would be no queued command left to time out.
        rig.blockQueue();
        rig.coordinator->performActionCommand(action, body);
        const auto token = rig.tokenOf(*action);
        QVERIFY(token);

        log::Capture capture;
        action->fail();  // the call system fails a timed-out action before telling the delegate
        // Calls the delegate entry directly, in the role of the call system. The requester is
        // answered within this call, which is why the count is checked without a wait.
        rig.coordinator->timedOutPerformingAction(rig.coordinator->callSystemProvider(), action);
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        // A mute that comes late would surprise the user, so its token ends as cancelled. An end
        // command keeps its token alive: the call still has to be hung up in the engine although
        // the requester was told of a time-out.
        QCOMPARE(token->state() == VelmoraSipCommandToken::State::cancelled, cancelled);
        // value(0) gives an empty text when no line matches, so a missing log line shows up as a
        // failed comparison and not as an index out of range.
        QCOMPARE(capture.lines().filter("callkit.action.system-timeout").value(0),
                 QStringLiteral("telephony: callkit.action.system-timeout type=") + action->typeName());

        const auto events = diagnosticEvents();
        // The time-out event names neither a call nor an error type, and the check insists that
        // both stay unset.
        QVERIFY(std::any_of(events.begin(), events.end(), [](const MobileDiagnosticEvent &e) {
            return e.code == QLatin1String("callkit.action_timeout") && e.category == QLatin1String("call") &&
                   e.severity == QLatin1String("error") && !e.call_id && !e.error_type;
        }));

        // Lets the queue go on: a cancelled mute is skipped when its turn comes, while hangUp runs
        // now.
        rig.engine->release("reregister");
        rig.settle(50);
        QCOMPARE(rig.engine->log.lines().contains(engineLine), !cancelled);
        // Still 1 after the end command has completed: its late result must not reach a requester
        // who has already been told of the time-out.
        QCOMPARE(requester.count(), 1);
        QStringList left = rig.bookkeepingLeft();
        left.removeAll("latestMute");
        QCOMPARE(left, QStringList());
    }

    // The time-out of an answer waiting for its INVITE takes the waiting answer with it.
    void systemTimeoutOfAWaitingAnswer()
    {
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("in-1", "incoming", "incoming");
        rig.store(record);
        auto answer = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        // Belongs to the same call as `answer` but is another action. It shows that the waiting
        // answer is matched by the action and not by the call.
        auto other = std::make_shared<callsystem::AnswerCallAction>(record.uuid);
        Requester requester;
        QVERIFY(rig.registerRequested(answer, requester));
        // The map gets a copy of this item. Copies share their cancelled state, so the local one
        // shows whether the coordinator cancelled its own.
        WorkItem timeout([] {});
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            rig.coordinator->pendingIncomingAnswers(guard.held())["in-1"] = {answer, record.lifecycleGeneration, timeout};
        }
        // another action's time-out leaves the waiting answer alone
        rig.coordinator->timedOutPerformingAction(rig.coordinator->callSystemProvider(), other);
        QVERIFY(!timeout.isCancelled());
        // Unlike in the queued-command test, the action was not failed beforehand, so its
        // completion below is the coordinator's doing.
        rig.coordinator->timedOutPerformingAction(rig.coordinator->callSystemProvider(), answer);
        QVERIFY(timeout.isCancelled());
        QVERIFY(answer->isComplete());
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), QStringLiteral("actionTimedOut"));
        QCOMPARE(rig.bookkeepingLeft(), QStringList());
    }

    // A provider reset through the call system: every call finished with "system-reset", every
    // map empty, every requester told actionFailed.
    void providerReset()
    {
        CallFlowsRig rig;
        VelmoraCallRecord ringing = makeCallRecord("in-1", "incoming", "incoming");
        const VelmoraCallRecord active = makeCallRecord("out-1", "outgoing", "active");
        // Set before storing, so the reset has to deal with a call whose answer was requested but
        // is still waiting.
        ringing.answerRequested = true;
        rig.store(ringing);
        rig.store(active);
        auto mute = std::make_shared<callsystem::SetMutedCallAction>(active.uuid, true);
        auto hold = std::make_shared<callsystem::SetHeldCallAction>(active.uuid, true);
        auto answer = std::make_shared<callsystem::AnswerCallAction>(ringing.uuid);
        Requester muteRequester, holdRequester;
        QVERIFY(rig.registerRequested(mute, muteRequester));
        QVERIFY(rig.registerRequested(hold, holdRequester));
        WorkItem answerTimeout([] {});
        WorkItem holdTimeout([] {});
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            VelmoraCallCoordinator &c = *rig.coordinator;
            c.registerActionToken(guard.held(), mute, std::make_shared<VelmoraSipCommandToken>());
            c.registerActionToken(guard.held(), hold, std::make_shared<VelmoraSipCommandToken>());
            // This cause is keyed by a uuid that belongs to none of the stored calls. It is gone
            // afterwards only if the map is cleared as a whole, not just for the calls being
            // finished.
            c.pendingEndCauses(guard.held())[uuid::generate()] = "normal-clearing";
            c.pendingIncomingAnswers(guard.held())["in-1"] = {answer, ringing.lifecycleGeneration, answerTimeout};
            // The gate repeats the action, call and generation of the hold, and the map and the
            // reservation below use the same action id. The entries thus describe one hold in
            // progress, as they would in a real one.
            VelmoraPendingHoldConfirmation confirmation;
            confirmation.gate.actionId = hold->uuid();
            confirmation.gate.callId = "out-1";
            confirmation.gate.lifecycleGeneration = active.lifecycleGeneration;
            confirmation.record = active;
            confirmation.timeout = holdTimeout;
            c.pendingHoldConfirmations(guard.held())[hold->uuid()] = confirmation;
            c.holdTransitionReservations(guard.held())["out-1"] = {hold->uuid(), active.lifecycleGeneration, true};
        }
        // Makes sure that the rig reports 10 kinds of bookkeeping before the reset, so that the
        // empty list afterwards shows clearing and not a setup that never took hold.
        QCOMPARE(rig.bookkeepingLeft().size(), 10);

        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        callsystem::testing::resetProvider(rig.coordinator->callSystemProvider());
        // Waits for the first requester; the pause after it leaves room for a second answer or a
        // late call change to show up in the counts below.
        QTRY_COMPARE_WITH_TIMEOUT(muteRequester.count(), 1, 5000);
        rig.settle(50);
        QCOMPARE(muteRequester.last(), QStringLiteral("actionFailed"));
        QCOMPARE(holdRequester.count(), 1);
        QVERIFY(mute->isComplete());
        QVERIFY(hold->isComplete());
        QVERIFY(answer->isComplete());
        QVERIFY(answerTimeout.isCancelled());
        QVERIFY(holdTimeout.isCancelled());
        QCOMPARE(rig.bookkeepingLeft(), QStringList());
        // One change for each of the two stored calls, although one was ringing and the other was
        // active. Both report the same final state and cause.
        QCOMPARE(int(changes.received.size()), 2);
        for (const QVariantMap &change : changes.received) {
            QCOMPARE(change.value("state").toString(), QStringLiteral("ended"));
            QCOMPARE(change.value("cause").toString(), QStringLiteral("system-reset"));
        }
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->calls(guard.held()).empty());
        QVERIFY(rig.coordinator->callIdsByUUID(guard.held()).empty());
        QVERIFY(!rig.coordinator->isCallKitAudioActive());
    }

    // Failing everything outstanding leaves the answer attempt of a call that is already up,
    // clears the pending answer's answerRequested, and cancels the tokens.
    void failOutstandingActions()
    {
        CallFlowsRig rig;
        VelmoraCallRecord up = makeCallRecord("in-up", "incoming", "active");
        VelmoraCallRecord waiting = makeCallRecord("in-wait", "incoming", "incoming");
        waiting.answerRequested = true;
        rig.store(up);
        rig.store(waiting);
        auto upAnswer = std::make_shared<callsystem::AnswerCallAction>(up.uuid);
        auto waitingAnswer = std::make_shared<callsystem::AnswerCallAction>(waiting.uuid);
        auto mute = std::make_shared<callsystem::SetMutedCallAction>(up.uuid, false);
        auto token = std::make_shared<VelmoraSipCommandToken>();
        Requester requester;
        QVERIFY(rig.registerRequested(mute, requester));
        {
            VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
            VelmoraCallCoordinator &c = *rig.coordinator;
            // An attempt whose command was accepted, for a call already in the "active" state.
            // Failing it now would report a working call as unanswered, so it has to survive.
            VelmoraIncomingAnswerAttempt attempt;
            attempt.record = up;
            attempt.action = upAnswer;
            attempt.commandAccepted = true;
            c.incomingAnswerAttempts(guard.held())["in-up"] = attempt;
            c.pendingIncomingAnswers(guard.held())["in-wait"] = {waitingAnswer, waiting.lifecycleGeneration, WorkItem([] {})};
            c.registerActionToken(guard.held(), mute, token);
        }
        // Runs to its end before returning: the requester, the tokens and the waiting answer are
        // all checked without a wait.
        rig.coordinator->failOutstandingActions(std::make_exception_ptr(VelmoraTelephonyError::actionFailed()));
        QCOMPARE(requester.count(), 1);
        QCOMPARE(requester.last(), QStringLiteral("actionFailed"));
        QCOMPARE(token->state(), VelmoraSipCommandToken::State::cancelled);
        QVERIFY(waitingAnswer->isComplete());
        QVERIFY(!upAnswer->isComplete());
        // The list is empty even though the attempt for "in-up" is still there, as the last check
        // proves, so bookkeepingLeft() does not cover answer attempts. The latest-mute entry is
        // gone here, unlike after a normal settlement.
        QCOMPARE(rig.bookkeepingLeft(), QStringList());
        // The call itself stays stored. Clearing the flag puts it back to waiting, so it no longer
        // looks as if an answer were under way.
        QVERIFY(!rig.stored("in-wait")->answerRequested);
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        QVERIFY(rig.coordinator->incomingAnswerAttempts(guard.held()).count("in-up"));
    }

    // Admission of a performed action against the epoch of its request; a newer mute becomes
    // the call's latest.
    void latestMuteAction()
    {
        CallFlowsRig rig;
        const VelmoraCallRecord record = makeCallRecord("c1");
        rig.store(record);
        auto first = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, true);
        auto second = std::make_shared<callsystem::SetMutedCallAction>(record.uuid, false);
        auto dtmf = std::make_shared<callsystem::PlayDTMFCallAction>(record.uuid, "1");
        VelmoraCoordinatorLockGuard guard(rig.coordinator->lock());
        VelmoraCallCoordinator &c = *rig.coordinator;
        // Registration order decides which mute is the latest: `second` replaces `first`. Both
        // tokens stay pending, so with the DTMF action the count is 3.
        c.registerActionToken(guard.held(), first, std::make_shared<VelmoraSipCommandToken>());
        c.registerActionToken(guard.held(), second, std::make_shared<VelmoraSipCommandToken>());
        c.registerActionToken(guard.held(), dtmf, std::make_shared<VelmoraSipCommandToken>());
        QCOMPARE(c.latestMuteActionIds(guard.held()).at("c1"), second->uuid());
        // Neither a mute nor a DTMF action may touch the hold entry, which is tracked on its own.
        QVERIFY(c.latestHoldActionIds(guard.held()).empty());
        QCOMPARE(int(c.pendingActionTokens(guard.held()).size()), 3);
        QCOMPARE(c.recordForCallUUID(guard.held(), record.uuid)->callId, QStringLiteral("c1"));
        // A uuid that no stored call has gives an empty result, so callers must check it before
        // using the record.
        QVERIFY(!c.recordForCallUUID(guard.held(), uuid::generate()));
    }

    // The perform entries fail their actions until their flows are built.
    void performEntriesFailTheirActions()
    {
        CallFlowsRig rig;
        // The record is deliberately not stored, so the action names a call that the coordinator
        // does not know.
        const VelmoraCallRecord record = makeCallRecord("c1");
        // the hold body is built: an action for a call it does not know fails with callNotFound
        auto action = std::make_shared<callsystem::SetHeldCallAction>(record.uuid, true);
        Requester requester;
        QVERIFY(rig.registerRequested(action, requester));
        rig.coordinator->performSetHeldCallAction(rig.coordinator->callSystemProvider(), action);
        // Checked right after the call: an unknown call is refused at once, without going through
        // the executor.
        QCOMPARE(requester.last(), QStringLiteral("callNotFound"));
        QVERIFY(action->isComplete());
    }

    void errorMetadata_data()
    {
        // Domain and code describe the outermost error; the chain lists it and then its causes,
        // outermost first, joined by " > ". The codes are written as qint64 because a QTest column
        // accepts only values of its declared type.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("chain");
        QTest::newRow("transaction refused") << "transaction" << "velmora.callsystem.request-transaction" << qint64(1)
                                             << "velmora.callsystem.request-transaction:1";
        QTest::newRow("incoming report refused") << "incoming" << "velmora.callsystem.incoming-call" << qint64(4)
                                                 << "velmora.callsystem.incoming-call:4";
        QTest::newRow("URL time-out") << "url-timeout" << "NSURLErrorDomain" << qint64(-1001) << "NSURLErrorDomain:-1001";
        QTest::newRow("keychain status") << "keychain-status" << "NSOSStatusErrorDomain" << qint64(-25308)
                                         << "NSOSStatusErrorDomain:-25308";
        // Errors without a recognised domain share one replacement name but keep a code, 1 here
        // and 9 in the "own error" row.
        QTest::newRow("keychain data") << "keychain-data" << "unrecognized_system_error" << qint64(1)
                                       << "unrecognized_system_error:1";
        // The code column uses the ETIMEDOUT constant, while the chain spells out 110, its value
        // on Linux.
        QTest::newRow("errno") << "errno" << "NSPOSIXErrorDomain" << qint64(ETIMEDOUT) << "NSPOSIXErrorDomain:110";
        QTest::newRow("engine number") << "engine" << "NSPOSIXErrorDomain" << qint64(57) << "NSPOSIXErrorDomain:57";
        QTest::newRow("own error") << "telephony" << "unrecognized_system_error" << qint64(9)
                                   << "unrecognized_system_error:9";
        // The unfamiliar D-Bus name is replaced, its code 5 is kept, and the walk still goes on to
        // the cause. A recognised cause is therefore not lost behind an unknown wrapper.
        QTest::newRow("foreign domain with a cause") << "foreign" << "unrecognized_system_error" << qint64(5)
                                                     << "unrecognized_system_error:5 > NSURLErrorDomain:-1001";
        // A std::runtime_error has no number, so its code is 0. The cause is found through the
        // standard nesting and not through an error type of the program's own.
        QTest::newRow("nested exception") << "nested" << "unrecognized_system_error" << qint64(0)
                                          << "unrecognized_system_error:0 > NSURLErrorDomain:-1009";
        QTest::newRow("three deep") << "chain-3" << "NSCocoaErrorDomain" << qint64(1)
                                    << "NSCocoaErrorDomain:1 > NSCocoaErrorDomain:2 > NSCocoaErrorDomain:3";
        // The chain ends after eight entries. The ninth error, with code 9, is dropped without any
        // mark in the text.
        QTest::newRow("nine deep") << "chain-9" << "NSCocoaErrorDomain" << qint64(1)
                                   << "NSCocoaErrorDomain:1 > NSCocoaErrorDomain:2 > NSCocoaErrorDomain:3 > "
                                      "NSCocoaErrorDomain:4 > NSCocoaErrorDomain:5 > NSCocoaErrorDomain:6 > "
                                      "NSCocoaErrorDomain:7 > NSCocoaErrorDomain:8";
    }
    void errorMetadata()
    {
        QFETCH(QString, error);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(QString, chain);
        const VelmoraCallKitErrorMetadata metadata(namedError(error));
        QCOMPARE(metadata.domain, domain);
        QCOMPARE(qint64(metadata.code), code);
        QCOMPARE(metadata.causeChain, chain);
    }

    // An error that names itself as its cause gives one entry.
    void errorMetadataSelfLoop()
    {
        std::exception_ptr error = std::make_exception_ptr(VelmoraDomainError("AVFoundationErrorDomain", -11800));
        // Catching by reference changes the object that `error` points to, not a copy. This relies
        // on std::rethrow_exception throwing the stored object itself, as the usual Linux runtimes
        // do.
        auto setCause = [&error](std::exception_ptr cause) {
            try {
                std::rethrow_exception(error);
            } catch (VelmoraDomainError &e) {
                e.setUnderlying(std::move(cause));
            }
        };
        // The error now holds a pointer to itself, so a walk that simply followed causes would
        // repeat the same entry up to the limit. The single entry expected below shows that the
        // repetition is noticed.
        setCause(error);
        const VelmoraCallKitErrorMetadata metadata(error);
        setCause(nullptr);  // breaks the cycle
        QCOMPARE(metadata.causeChain, QStringLiteral("AVFoundationErrorDomain:-11800"));
        QCOMPARE(metadata.domain, QStringLiteral("AVFoundationErrorDomain"));
    }

    // A hidden record posts and records nothing; a "sip-NNN" cause reaches diagnostics as the
    // SIP status, other causes without one; the cause is posted unchanged.
    void postCallChanged_data()
    {
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("cause");
        // -1 stands for "no status" because the column is a plain number; the test turns it into
        // an empty optional before comparing.
        QTest::addColumn<qint64>("sipStatus");  // -1: none
        QTest::newRow("hidden") << false << "sip-486" << qint64(-1);
        QTest::newRow("busy") << true << "sip-486" << qint64(486);
        QTest::newRow("normal clearing") << true << "normal-clearing" << qint64(-1);
    }
    void postCallChanged()
    {
        QFETCH(bool, visible);
        QFETCH(QString, cause);
        QFETCH(qint64, sipStatus);
        CallFlowsRig rig(false);
        // A new call id for each row, so the lookup below cannot pick up a "call.state" event that
        // another row or test recorded.
        VelmoraCallRecord record = makeCallRecord(uuid::lowerString(uuid::generate()), "outgoing", "failed");
        record.isVisibleToApp = visible;
        Observed changes(VelmoraCallCoordinator::callChangedNotification);
        rig.coordinator->postCallChanged(record, cause);
        QCOMPARE(int(changes.received.size()), visible ? 1 : 0);
        const auto events = diagnosticEvents();
        const auto event = std::find_if(events.begin(), events.end(), [&](const MobileDiagnosticEvent &e) {
            return e.code == QLatin1String("call.state") && e.call_id == record.callId;
        });
        // Visibility decides about both channels: the hidden row has neither a notification nor a
        // diagnostics event.
        QCOMPARE(event != events.end(), visible);
        // The hidden row ends here, because `event` is the end iterator and must not be
        // dereferenced.
        if (!visible)
            return;
        QCOMPARE(changes.received[0].value("cause").toString(), cause);
        // The number is taken from the cause: "sip-486" gives 486, while "normal-clearing" gives
        // no status at all. The check before this one confirms that the posted cause keeps its
        // full text.
        QCOMPARE(event->sip_status, sipStatus < 0 ? std::nullopt : std::optional<qint64>(sipStatus));
        // The severity follows the record's "failed" state and not the cause, so even
        // "normal-clearing" is recorded as an error here.
        QCOMPARE(event->severity, QStringLiteral("error"));
    }

    void transientEngineErrors_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("transient");
        // One row for each number, named after it, so a failure shows directly which number is no
        // longer treated as transient.
        for (int n : {32, 35, 50, 51, 53, 54, 57, 60, 65, 100})
            QTest::addRow("engine %d", n) << QString::number(n) << true;
        QTest::newRow("engine 1") << "1" << false;
        QTest::newRow("engine 22") << "22" << false;
        // The engine's numbers do not follow Linux errno values: 110 means a time-out on Linux,
        // yet as an engine number it is not transient. Testing against the system's constants
        // would therefore give wrong answers.
        QTest::newRow("Linux ETIMEDOUT 110") << "110" << false;
        QTest::newRow("trust store") << "trust" << false;
        QTest::newRow("telephony error") << "telephony" << false;
        QTest::newRow("no error") << "none" << false;
    }
    void transientEngineErrors()
    {
        QFETCH(QString, error);
        QFETCH(bool, transient);
        std::exception_ptr e;
        bool number = false;
        // toInt() reports through `number` whether the text was numeric, so one column can hold
        // both engine numbers and named errors. "none" matches no branch and leaves the pointer
        // null, which must be accepted and count as not transient.
        const int code = error.toInt(&number);
        if (number)
            e = std::make_exception_ptr(BaresipEngineError::operationFailed(code));
        else if (error == "trust")
            e = std::make_exception_ptr(BaresipEngineError::trustStoreUnavailable());
        else if (error == "telephony")
            e = std::make_exception_ptr(VelmoraTelephonyError::actionTimedOut());
        QCOMPARE(isTransientEngineError(e), transient);
    }

    // Text values read back exactly their own names.
    void rawValues()
    {
        using Result = VelmoraSipCommandExecutor::TerminationResult;
        // Each result is turned into text and back, so a name changed in only one of the two
        // directions fails here.
        for (Result r : {Result::submitted, Result::failed, Result::timedOut, Result::unavailable})
            QCOMPARE(terminationResultFromRaw(VelmoraSipCommandExecutor::rawValue(r)), std::optional<Result>(r));
        QCOMPARE(VelmoraSipCommandExecutor::rawValue(Result::timedOut), QStringLiteral("timedOut"));
        using Reason = VelmoraIncomingExecutionLease::FinishReason;
        QStringList names;
        // Walks the enum by number, which relies on the values running from 0 without gaps and on
        // `connected` being the last. A reason added after it would be missed until this bound is
        // changed.
        for (int i = 0; i <= int(Reason::connected); ++i) {
            const QString name = VelmoraIncomingExecutionLease::rawValue(Reason(i));
            QCOMPARE(finishReasonFromRaw(name), std::optional<Reason>(Reason(i)));
            names << name;
        }
        // Round trips alone would still pass if a name were changed on both sides. The literal
        // list fixes the spelling and the order of the enum.
        QCOMPARE(names, (QStringList{"nativeEnded", "remoteEnded", "deadline", "systemExpired", "unavailable",
                                     "commandFailed", "preparationFailed", "sessionEnded", "systemReset", "connected"}));
        // Matching is exact: a capital letter, a hyphen or a trailing space is enough to be
        // refused, and the result is then empty instead of a default value.
        for (const char *bad : {"Submitted", "timed-out", "", "connected "}) {
            QVERIFY(!terminationResultFromRaw(bad));
            QVERIFY(!finishReasonFromRaw(bad));
        }
    }

    // Each step makes a single field differ and then equal again, so an equality that leaves out
    // the resolution or the media failure flag fails at that step.
    void holdGateEquality()
    {
        VelmoraHoldActionConfirmationGate a;
        a.actionId = uuid::generate();
        a.callId = "c1";
        // Copied rather than built again, because the action id is random and a second gate would
        // differ from the start.
        VelmoraHoldActionConfirmationGate b = a;
        QVERIFY(a == b);
        b.terminalResolution = VelmoraHoldActionConfirmationGate::Resolution::confirmed;
        QVERIFY(!(a == b));
        a.terminalResolution = VelmoraHoldActionConfirmationGate::Resolution::confirmed;
        QVERIFY(a == b);
        a.mediaFailureObserved = true;
        QVERIFY(!(a == b));
    }
};

QTEST_GUILESS_MAIN(TstCallFlows)
#include "tst_call_flows.moc"
